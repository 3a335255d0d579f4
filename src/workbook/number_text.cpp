#include "workbook/number_text.h"

#include <charconv>
#include <cstdint>

// Most numbers in sheets have at most 15 significant digits and a short
// fraction: then digits / 10^k, both exact doubles, is the correctly
// rounded value, as from_chars would give it, at a fraction of the cost.
// Everything else goes to from_chars.
bool parse_number(std::string_view text, double &number) {
    static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative)
        ++i;
    std::uint64_t digits = 0;
    int significant = 0;
    int fraction = -1; // digits after the point, -1 before it
    bool any = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            any = true;
            if (significant > 0 || c != '0')
                ++significant;
            digits = digits * 10 + std::uint64_t(c - '0');
            if (fraction >= 0)
                ++fraction;
        } else if (c == '.' && fraction < 0) {
            fraction = 0;
        } else {
            break;
        }
    }
    if (i == text.size() && any && significant <= 15 && fraction <= 22) {
        const double value = double(digits);
        number = fraction > 0 ? value / powers[fraction] : value;
        if (negative)
            number = -number;
        return true;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size();
}
