#pragma once

#include <QtGlobal>

#include <optional>
#include <string_view>

// The pieces of ISO 8601 dates and times that the workbook formats write
// (.xlsx cells of type "d", OpenDocument date values). Each reader takes the
// pieces and keeps its own rules on what may follow them.

// Days since 1970-01-01 of a proleptic Gregorian date.
qint64 days_from_civil(qint64 year, unsigned month, unsigned day);

// Reads exactly `count` decimal digits from the front of `text`.
bool read_digits(std::string_view &text, std::size_t count, int &value);

// Reads "YYYY-MM-DD" from the front of `text`: its days_from_civil, or
// nothing for malformed text or a day the calendar does not have.
std::optional<qint64> read_calendar_date(std::string_view &text);

// Reads "hh:mm", "hh:mm:ss" or "hh:mm:ss.fff" (or ",fff") from the front of
// `text`: seconds since midnight, or nothing when malformed or past
// `max_hour`, 59 minutes or 60 seconds.
std::optional<double> read_clock_time(std::string_view &text, int max_hour);

// A calendar date (days_from_civil) as a serial of the date system: in the
// 1900 system with the spreadsheet's 29 February 1900 that never was.
// Nothing for dates before the system's first day.
std::optional<qint64> date_serial(qint64 civil, bool date1904);
