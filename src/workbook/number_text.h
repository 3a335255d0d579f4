#pragma once

#include <string_view>

// Reads a number as a sheet stores it ("42", "-3.25", "1.5E-3"): the whole
// text must be the number. The result is the correctly rounded double, the
// same as std::from_chars gives (which, unlike strtod, ignores the locale).
bool parse_number(std::string_view text, double &number);
