/*
 * Turns workbook cells into CellValue objects and day counts into calendar dates. cell_value picks
 * the kind from the cell type and, for numbers, from the date and time codes of the format. A
 * serial is rounded to milliseconds, split into day and time, and the day goes through serial_day.
 * Numbers that cannot be shown as a date or time fall back to number_value.
 */
#include "core/cell_value.h"

#include "workbook/cell.h"
#include "workbook/date_format.h"

#include <cmath>

namespace {

constexpr qint64 MS_PER_DAY = 86'400'000;
// Far beyond any real duration; keeps the millisecond count well inside 64 bits.
constexpr double MAX_SERIAL_DAYS = 1e8;

// Two bases are needed around the missing day 60: serial 59 counts from 1899-12-31 to 1900-02-28,
// and serial 61 from 1899-12-30 to 1900-03-01.
constexpr qint64 DAY_1899_12_30 = days_from_civil(1899, 12, 30);
constexpr qint64 DAY_1899_12_31 = days_from_civil(1899, 12, 31);
constexpr qint64 DAY_1904_01_01 = days_from_civil(1904, 1, 1);
constexpr qint64 DAY_9999_12_31 = days_from_civil(9999, 12, 31);

// The calendar day of a whole serial, or false when it has none.
bool serial_day(qint64 serial_days, bool date1904, qint64 &days) {
    if (serial_days < 0)
        return false;
    if (date1904) {
        days = DAY_1904_01_01 + serial_days;
    } else if (serial_days < 60) {
        days = DAY_1899_12_31 + serial_days;
    } else if (serial_days == 60) {
        return false; // 1900-02-29 does not exist
    } else {
        days = DAY_1899_12_30 + serial_days;
    }
    // days is already set when this returns false, so callers must use it only on true.
    return days <= DAY_9999_12_31;
}

CellValue number_value(const CellView &cell) {
    const double v = cell.number;
    // Truncation catches a whole flag on a number with a fraction, which would otherwise lose it
    // in the plain text.
    if (cell.whole && std::isfinite(v) && std::trunc(v) == v)
        return CellValue::whole(v);
    return CellValue::floating(v);
}

} // namespace

void civil_from_days(qint64 days, qint64 &year, int &month, int &day) {
    // Undoes the shift at the end of days_from_civil. Years here start in March, which puts the
    // leap day last. Day 0 gives era 4, year 369 of the era, day 306 and mp 10, hence 1970-01-01.
    days += 719468;
    const qint64 era = civil_floor_div(days, 146097);
    const qint64 doe = days - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the previous March-based year, so they add one.
    year = yoe + era * 400 + (month <= 2);
}

CellValue CellValue::from_text(QString t) {
    CellValue c;
    c.kind = Kind::Text;
    c.text = std::move(t);
    return c;
}

CellValue CellValue::error(QString code) {
    CellValue c;
    c.kind = Kind::Error;
    c.text = std::move(code);
    return c;
}

CellValue CellValue::date(int year, int month, int day) {
    CellValue c;
    c.kind = Kind::Date;
    c.days = days_from_civil(year, month, day);
    return c;
}

CellValue CellValue::date_time(int year, int month, int day, int hour, int minute, int second,
                               int microsecond) {
    CellValue c;
    c.kind = Kind::DateTime;
    c.days = days_from_civil(year, month, day);
    // The LL factors make the sum 64-bit; a day in microseconds overflows int.
    c.micros = ((hour * 60LL + minute) * 60LL + second) * 1'000'000LL + microsecond;
    return c;
}

CellValue CellValue::time_of_day(int hour, int minute, int second, int microsecond) {
    CellValue c;
    c.kind = Kind::TimeOfDay;
    c.micros = ((hour * 60LL + minute) * 60LL + second) * 1'000'000LL + microsecond;
    return c;
}

CellValue CellValue::duration(qint64 microseconds) {
    CellValue c;
    c.kind = Kind::Duration;
    c.micros = microseconds;
    return c;
}

CellValue cell_value(const CellView &cell, bool date1904) {
    // Formats matter only for numbers, so other cells skip parsing theirs.
    if (cell.type != CellType::Number)
        return cell_value(cell, date1904, DateFormatInfo{});
    return cell_value(cell, date1904, date_format_info(cell.format));
}

CellValue cell_value(const CellView &cell, bool date1904, const DateFormatInfo &format) {
    switch (cell.type) {
    case CellType::Absent:
        return {};
    case CellType::Boolean:
        return CellValue::boolean(cell.number != 0.0);
    case CellType::Text:
        return CellValue::from_text(cell.text.toString());
    case CellType::Error:
        return CellValue::error(cell.text.toString());
    case CellType::Number:
        break;
    }
    const double serial = cell.number;
    // Checked before the conversion: 1e8 days are 8.64e18 microseconds, still within qint64.
    if (!format.is_date_or_time() || !std::isfinite(serial) || std::fabs(serial) > MAX_SERIAL_DAYS)
        return number_value(cell);

    // Spreadsheets keep times to the millisecond; rounding there first keeps
    // 10:31 from showing as 10:30:59.999999.
    const qint64 ms = std::llround(serial * double(MS_PER_DAY));
    // Comes before the negative test because durations keep their sign: -0.5 under [h]:mm is minus
    // twelve hours.
    if (format.time_only() && format.elapsed)
        return CellValue::duration(ms * 1000);
    if (ms < 0)
        return number_value(cell);
    // Splitting after rounding lets a time just short of midnight carry into the next day instead
    // of showing 24:00.
    const qint64 serial_days = ms / MS_PER_DAY;
    const qint64 micros = (ms % MS_PER_DAY) * 1000;
    // The day part is dropped, so 1.5 under h:mm is 12:00.
    if (format.time_only()) {
        CellValue c;
        c.kind = CellValue::Kind::TimeOfDay;
        c.micros = micros;
        return c;
    }
    qint64 days = 0;
    if (!serial_day(serial_days, date1904, days))
        return number_value(cell);
    CellValue c;
    c.kind = format.date_only() ? CellValue::Kind::Date : CellValue::Kind::DateTime;
    c.days = days;
    // A date-only format discards the time, so 45000.75 and 45000 give the same value.
    c.micros = format.date_only() ? 0 : micros;
    return c;
}
