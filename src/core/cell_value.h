#pragma once

#include <QString>
#include <QtGlobal>

struct CellView;
struct DateFormatInfo;

// One cell value as the display texts see it. Numbers under a date or time
// format arrive here as one of the four date kinds, made with the workbook's
// date system by cell_value().
struct CellValue {
    enum class Kind : quint8 {
        Absent,
        Whole,     // number: a whole number as stored
        Float,     // number: a floating-point number
        Boolean,   // number: 1 or 0
        Text,      // text
        Error,     // text: the error code, e.g. "#DIV/0!"
        DateTime,  // days + micros (time of day)
        Date,      // days
        TimeOfDay, // micros since midnight
        Duration,  // micros, signed
    };

    Kind kind = Kind::Absent;
    double number = 0.0; // Whole, Float, Boolean
    qint64 days = 0;     // DateTime, Date: days since 1970-01-01 (proleptic Gregorian)
    qint64 micros = 0;   // DateTime, TimeOfDay: 0 to 86,399,999,999; Duration: any sign
    QString text;        // Text, Error

    static CellValue absent() { return {}; }
    static CellValue whole(double v) { return with_number(Kind::Whole, v); }
    static CellValue floating(double v) { return with_number(Kind::Float, v); }
    static CellValue boolean(bool v) { return with_number(Kind::Boolean, v ? 1.0 : 0.0); }
    static CellValue from_text(QString t);
    static CellValue error(QString code);
    // Date kinds from calendar fields; out-of-range fields are not checked
    // beyond what the arithmetic needs (callers pass real dates).
    static CellValue date(int year, int month, int day);
    static CellValue date_time(int year, int month, int day, int hour, int minute, int second,
                               int microsecond = 0);
    static CellValue time_of_day(int hour, int minute, int second, int microsecond = 0);
    static CellValue duration(qint64 microseconds);

    bool is_number() const {
        return kind == Kind::Whole || kind == Kind::Float || kind == Kind::Boolean;
    }

private:
    static CellValue with_number(Kind k, double v) {
        CellValue c;
        c.kind = k;
        c.number = v;
        return c;
    }
};

constexpr qint64 civil_floor_div(qint64 a, qint64 b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days since 1970-01-01 in the proleptic Gregorian calendar (the days of
// CellValue), counted in eras of 400 years.
constexpr qint64 days_from_civil(qint64 year, int month, int day) {
    year -= month <= 2;
    const qint64 era = civil_floor_div(year, 400);
    const qint64 yoe = year - era * 400;
    const qint64 doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}
void civil_from_days(qint64 days, qint64 &year, int &month, int &day);

// The value of a workbook cell. A number under a date or time format (see
// is_date_format) becomes a date kind by the format's codes: only time codes
// give a time of day (a duration when an elapsed [h], [m] or [s] is among
// them), only date codes a date, both a date-time. Serials are rounded to the
// millisecond. Date system 1900: serial 1 is 1900-01-01 and serial 0 the day
// before (shown by spreadsheets as "1900-01-00"); serial 60 stands for
// 1900-02-29, a day that does not exist, so a date or date-time on that day
// stays a number rather than showing a wrong date; from 61 on the serial
// counts from 1899-12-30. Date system 1904: serial 0 is 1904-01-01. Negative
// serials and dates after 9999-12-31 have no date or time of day either and
// stay numbers (durations may be negative). A whole-flagged number that is
// not integral or not finite is a floating-point number.
CellValue cell_value(const CellView &cell, bool date1904);
// The same with the format's date information already worked out (the sheet
// loader parses each distinct format once).
CellValue cell_value(const CellView &cell, bool date1904, const DateFormatInfo &format);
