#pragma once

#include <QString>

// What the first section of a number-format code says about dates and times.
// Only codes outside quoted literals, backslash escapes, "_x" / "*x" fillers and
// bracketed tags count; the elapsed tags [h], [m] and [s] (any length, either
// case) are time codes. "m" is a minute when it follows an hour code or
// precedes a second code, otherwise a month; "mmm" and longer are months.
struct DateFormatInfo {
    enum class TopUnit : quint8 { None, Hours, Minutes, Seconds };
    enum class AmPm : quint8 { None, AmPm, AP };

    bool date = false;    // a year, month or day code
    bool time = false;    // an hour, minute or second code (elapsed ones included)
    bool elapsed = false; // [h], [m] or [s]: the largest time unit counts on past 24 h / 60 min
    bool hours = false;
    bool minutes = false;
    bool seconds = false;
    TopUnit top = TopUnit::None; // the largest time unit the code shows
    bool top_padded = false;     // that unit written with two letters (hh, mm, [hh])
    int second_decimals = 0;     // the "0"s after "ss." (at most 3)
    AmPm am_pm = AmPm::None;     // AM/PM or A/P: a 12-hour clock

    bool is_date_or_time() const { return date || time; }
    bool time_only() const { return time && !date; }
    bool date_only() const { return date && !time; }
    bool date_and_time() const { return date && time; }
};

DateFormatInfo date_format_info(const QString &format_code);

// True when the code's first section holds a day, month, year, hour, minute or
// second code (see DateFormatInfo): yyyy-mm-dd, d/m/yy, h:mm, [h]:mm,
// yyyy\-mm\-dd. False for General, 0.00, 0%, $#,##0.00, 0.00E+00, @, "Day"0,
// [Red]0.00, [$-409]#,##0.00.
bool is_date_format(const QString &format_code);
