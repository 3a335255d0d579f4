/*
 * Converts ISO date and time text to day numbers and seconds, and day numbers to spreadsheet
 * serials. The readers consume what they accept from the front of the view, so a caller can chain
 * them and then look at what is left. After a failure the view may already be partly consumed and
 * should not be parsed further.
 */
#include "workbook/iso_date.h"

#include <array>
#include <charconv>
#include <string>

// Counts years from March, which puts the leap day at the end of the year; January and February
// therefore belong to the year before.
qint64 days_from_civil(qint64 year, unsigned month, unsigned day) {
    year -= month <= 2;
    // Division truncates towards zero, so negative years are shifted first to round down: year -1
    // falls in era -1, not 0.
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = unsigned(year - era * 400);
    // The months from March on repeat a pattern of 153 days in five months. April is month 1 of
    // that count: (153 + 2) / 5 = 31 days before it.
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01, so the
    // latter gives 0.
    return era * 146097 + qint64(day_of_era) - 719468;
}

bool read_digits(std::string_view &text, std::size_t count, int &value) {
    if (text.size() < count)
        return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The view is still untouched here, but value may hold the digits read so far.
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    text.remove_prefix(count);
    return true;
}

std::optional<qint64> read_calendar_date(std::string_view &text) {
    int year, month, day;
    if (!read_digits(text, 4, year) || text.empty() || text[0] != '-')
        return std::nullopt;
    text.remove_prefix(1);
    if (!read_digits(text, 2, month) || text.empty() || text[0] != '-')
        return std::nullopt;
    text.remove_prefix(1);
    if (!read_digits(text, 2, day))
        return std::nullopt;
    static constexpr std::array<int, 12> lengths = {31, 29, 31, 30, 31, 30,
                                                    31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || day > lengths[std::size_t(month - 1)] ||
        (month == 2 && day == 29 && !leap))
        return std::nullopt;
    return days_from_civil(year, unsigned(month), unsigned(day));
}

std::optional<double> read_clock_time(std::string_view &text, int max_hour) {
    int hour, minute, second = 0;
    if (!read_digits(text, 2, hour) || text.empty() || text[0] != ':')
        return std::nullopt;
    text.remove_prefix(1);
    if (!read_digits(text, 2, minute))
        return std::nullopt;
    double fraction = 0;
    if (!text.empty() && text[0] == ':') {
        text.remove_prefix(1);
        if (!read_digits(text, 2, second))
            return std::nullopt;
        if (!text.empty() && (text[0] == '.' || text[0] == ',')) {
            // The digits are copied behind "0." so that point and comma read alike: ",25" becomes
            // "0.25". A mark without digits adds nothing.
            std::size_t length = 1;
            while (length < text.size() && text[length] >= '0' && text[length] <= '9')
                ++length;
            std::string digits("0.");
            digits.append(text.substr(1, length - 1));
            std::from_chars(digits.data(), digits.data() + digits.size(), fraction);
            text.remove_prefix(length);
        }
    }
    if (hour > max_hour || minute > 59 || second > 60)
        return std::nullopt;
    return hour * 3600.0 + minute * 60.0 + second + fraction;
}

std::optional<qint64> date_serial(qint64 civil, bool date1904) {
    if (date1904) {
        const qint64 serial = civil - days_from_civil(1904, 1, 1);
        return serial < 0 ? std::nullopt : std::optional<qint64>(serial);
    }
    // Counting from 1899-12-30 is right from 1 March 1900 (61) on. Earlier days move down by one,
    // so 1 January 1900 goes from 2 to 1, and 60 is never returned.
    qint64 serial = civil - days_from_civil(1899, 12, 30);
    if (serial < 61) // the 1900 system counts a 29 February 1900 that never was
        --serial;
    return serial < 1 ? std::nullopt : std::optional<qint64>(serial);
}
