/*
 * Checks the text that a cell value shows under a spreadsheet number format. The main test is a
 * table: display_text_data fills rows of value, format and expected text, and Qt Test then runs
 * display_text once per row to compare them with what format_excel_cell returns. The safe_value
 * pair works the same way for the conversion that takes no format. The last test parses the format
 * beforehand and appends to an existing buffer, and must get the same text as the one-call route.
 */
#include "core/cell_format.h"
#include "core/cell_value.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

// Qt Test keeps table columns as meta types, so this makes CellValue usable in addColumn and
// QFETCH.
Q_DECLARE_METATYPE(CellValue)

namespace {

// Makes a Float value, whose plain text keeps a decimal part even when the number is integral:
// num(5.0) reads "5.0", while whole(5) reads "5".
CellValue num(double v) {
    return CellValue::floating(v);
}
// Takes a double, so a row can hold an integral value beyond 64 bits, such as 1e20.
CellValue whole(double v) {
    return CellValue::whole(v);
}
CellValue text(const QString &t) {
    return CellValue::from_text(t);
}
// Durations are counted in microseconds: 60 * 60 * 1,000,000 for an hour. The product is too large
// for 32 bits, hence qint64.
constexpr qint64 HOUR = 3'600'000'000;
constexpr qint64 MINUTE = 60'000'000;

} // namespace

// Qt Test runs the private slots as tests and pairs a slot with the one of the same name plus
// _data, so both must be renamed together.
class TestCellFormat : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void display_text_data();
    void display_text();
    void safe_value_data();
    void safe_value();
    void same_text_through_parsed_format();
};

// Values must be streamed in the order and with the types of the three columns. The row name is
// what a failure report shows. An expected QString() stands for empty text, since Qt compares null
// and empty strings as equal.
void TestCellFormat::display_text_data() {
    QTest::addColumn<CellValue>("value");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expected");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const CellValue stamp = CellValue::date_time(2024, 3, 15, 10, 30, 0);

    // Worked examples, as they stand.
    QTest::newRow("0.256 0.0%") << num(0.256) << u"0.0%"_s << u"25.6%"_s;
    QTest::newRow("0.256 0%") << num(0.256) << u"0%"_s << u"26%"_s;
    // 0.125 * 100 is exactly 12.5, a tie, which goes to the even neighbour 12 and not to 13.
    QTest::newRow("0.125 0% half to even") << num(0.125) << u"0%"_s << u"12%"_s;
    QTest::newRow("0.1234 0.00%") << num(0.1234) << u"0.00%"_s << u"12.34%"_s;
    QTest::newRow("-0.05 0.00%") << num(-0.05) << u"0.00%"_s << u"-5.00%"_s;
    QTest::newRow("whole 1 0%") << whole(1) << u"0%"_s << u"100%"_s;
    QTest::newRow("$ grouped") << num(1234.5) << u"$#,##0.00"_s << u"$1,234.50"_s;
    // The minus sign goes between the symbol and the amount.
    QTest::newRow("$ negative") << num(-1234.5) << u"$#,##0.00"_s << u"$-1,234.50"_s;
    // The symbol moves ahead of the amount wherever the format puts it, and the blank beside it is
    // dropped.
    QTest::newRow("€ after amount") << num(1234.5) << u"#,##0.00 €"_s << u"€1,234.50"_s;
    QTest::newRow("£ one decimal") << num(1234.5) << u"£#,##0.0"_s << u"£1,234.5"_s;
    // A currency format without a decimal point gets two decimals, even for a whole number.
    QTest::newRow("¥ no point: 2 decimals") << whole(1234) << u"¥#,##0"_s << u"¥1,234.00"_s;
    QTest::newRow("no grouping outside currency") << num(1234.5) << u"#,##0.00"_s << u"1234.50"_s;
    // The negative section is not applied: the value keeps its minus sign, and the parentheses and
    // the padding code leave no trace.
    QTest::newRow("parentheses not imitated")
        << num(-1234.5) << u"#,##0.00_);(#,##0.00)"_s << u"-1234.50"_s;
    // The double nearest to 2.675 lies slightly below it, so this is no tie and rounds down.
    QTest::newRow("2.675 stored below half") << num(2.675) << u"0.00"_s << u"2.67"_s;
    QTest::newRow("quoted unit") << num(12.345) << u"0.0 \"kg\""_s << u"12.3"_s;
    // A format without decimals does not round; the value falls back to its plain text.
    QTest::newRow("0 keeps 2.5") << num(2.5) << u"0"_s << u"2.5"_s;
    QTest::newRow("#,##0 float") << num(1234.5) << u"#,##0"_s << u"1234.5"_s;
    QTest::newRow("#,##0 whole") << whole(1234) << u"#,##0"_s << u"1234"_s;
    QTest::newRow("general 5.0") << num(5.0) << u"General"_s << u"5.0"_s;
    // Plain text uses as many digits as it takes to read back the same double, here 17.
    QTest::newRow("general 0.1+0.2") << num(0.1 + 0.2) << u"General"_s << u"0.30000000000000004"_s;
    QTest::newRow("general true") << CellValue::boolean(true) << u"General"_s << u"True"_s;
    // Under a number format a boolean counts as 1 or 0; under General it stays a word.
    QTest::newRow("true 0.00") << CellValue::boolean(true) << u"0.00"_s << u"1.00"_s;
    QTest::newRow("date-time under general") << stamp << u"General"_s << u"2024-03-15 10:30:00"_s;
    QTest::newRow("text under currency") << text(u"n/a"_s) << u"$#,##0.00"_s << u"n/a"_s;
    QTest::newRow("text under percent") << text(u"abc"_s) << u"0%"_s << u"abc"_s;

    // Worked examples with their mended results.
    QTest::newRow("[$€-407] tag") << num(1234.5) << u"#,##0.00 [$€-407]"_s << u"€1,234.50"_s;
    // Nothing stands between the $ and the hyphen, so the tag names a locale and no symbol.
    // Without a currency the grouping is dropped too.
    QTest::newRow("[$-409] locale tag is no currency")
        << num(1234.5) << u"[$-409]#,##0.00"_s << u"1234.50"_s;
    QTest::newRow("scientific") << num(12345.678) << u"0.00E+00"_s << u"1.23E+04"_s;
    QTest::newRow("date and time codes") << stamp << u"yyyy-mm-dd hh:mm"_s << u"2024-03-15 10:30"_s;
    // Bracketed hours do not wrap at 24, so 26 hours and 30 minutes stay 26:30.
    QTest::newRow("[h]:mm elapsed")
        << CellValue::duration(26 * HOUR + 30 * MINUTE) << u"[h]:mm"_s << u"26:30"_s;

    // Currency tags and escapes as other programs write them.
    QTest::newRow("[$£-809] tag") << num(1234.5) << u"[$£-809]#,##0.00"_s << u"£1,234.50"_s;
    QTest::newRow("[$$-409] tag") << num(1234.5) << u"[$$-409]#,##0.00"_s << u"$1,234.50"_s;
    QTest::newRow("escaped blank before tag")
        << num(1234.5) << u"#,##0.00\\ [$€-407]"_s << u"€1,234.50"_s;
    // The tag's text is taken as the symbol as it stands, even with several letters, and no blank
    // follows it.
    QTest::newRow("tag symbol outside the ten")
        << num(1234.5) << u"[$CHF-807] #,##0.00"_s << u"CHF1,234.50"_s;
    QTest::newRow("escaped $") << num(1234.5) << u"\\$#,##0.00"_s << u"$1,234.50"_s;
    QTest::newRow("quoted symbol counts") << num(2) << u"\"€\"0.0"_s << u"€2.0"_s;
    // The euro sign comes first in the format, yet $ is chosen: position does not decide between
    // two symbols.
    QTest::newRow("$ wins over € by list order") << num(1) << u"€0.00\"$\""_s << u"$1.00"_s;
    // The symbol is searched for in the whole format, so one in the negative section marks a
    // positive value as well.
    QTest::newRow("currency in negative section only")
        << num(5) << u"0.00;\"£\"-0.00"_s << u"£5.00"_s;
    // A percent sign decides first: 0.5 is scaled to 50.00% and the $ is ignored.
    QTest::newRow("percent beats currency") << num(0.5) << u"$0.00%"_s << u"50.00%"_s;
    QTest::newRow("currency grouping millions")
        << num(1234567.891) << u"$#,##0.00"_s << u"$1,234,567.89"_s;
    QTest::newRow("currency below a thousand") << whole(100) << u"$#,##0.00"_s << u"$100.00"_s;
    // The amount rounds to zero, but the sign of the value is kept.
    QTest::newRow("currency rounds to negative zero")
        << num(-0.001) << u"$#,##0.00"_s << u"$-0.00"_s;
    QTest::newRow("currency of a boolean") << CellValue::boolean(false) << u"$0.00"_s << u"$0.00"_s;

    // Decimals come from the first section's fraction only.
    QTest::newRow("decimals of later section ignored") << num(2.5) << u"0;0.000"_s << u"2.5"_s;
    // -2.25 is exact in binary, so one decimal is a true tie and goes to -2.2. The three decimals
    // of the second section would have shown -2.250.
    QTest::newRow("first section decimals, tie to even")
        << num(-2.25) << u"0.0;[Red]-0.000"_s << u"-2.2"_s;
    QTest::newRow("quoted point ignored") << num(3.14159) << u"0.00 \"x.0000\""_s << u"3.14"_s;
    // Just the zeros after the point count as decimals: one here, none in the next row, which
    // therefore shows the plain text.
    QTest::newRow("optional digits are not decimals") << num(3.14159) << u"0.0#"_s << u"3.1"_s;
    QTest::newRow("only optional digits: plain") << num(3.14159) << u"0.##"_s << u"3.14159"_s;
    QTest::newRow("percent decimals stop at the sign")
        << num(0.5) << u"0.0%;0.000%"_s << u"50.0%"_s;
    QTest::newRow("escaped percent is literal") << num(0.5) << u"0\\%"_s << u"0.5"_s;

    // Fixed-point rounding.
    QTest::newRow("negative zero keeps sign") << num(-0.004) << u"0.00"_s << u"-0.00"_s;
    // Both this value and 0.375 are exact ties. One goes down to 0.12 and the other up to 0.38, so
    // rounding ties in a single direction would fail one of the rows.
    QTest::newRow("exact half to even") << num(0.125) << u"0.00"_s << u"0.12"_s;
    QTest::newRow("exact half up to even") << num(0.375) << u"0.00"_s << u"0.38"_s;
    QTest::newRow("whole under decimals") << whole(-42) << u"0.000"_s << u"-42.000"_s;
    QTest::newRow("big value fixed") << num(1e20) << u"0.0"_s << u"100000000000000000000.0"_s;

    // Scientific.
    QTest::newRow("sci small") << num(0.000123) << u"0.00E+00"_s << u"1.23E-04"_s;
    QTest::newRow("sci negative") << num(-12345.678) << u"0.00E+00"_s << u"-1.23E+04"_s;
    QTest::newRow("sci one exponent digit") << whole(12345) << u"0.0E+0"_s << u"1.2E+4"_s;
    // With E- in the format, a positive exponent is written without a sign.
    QTest::newRow("sci E- shows no plus") << num(12345.678) << u"0.00E-00"_s << u"1.23E04"_s;
    QTest::newRow("sci zero") << whole(0) << u"0.00E+00"_s << u"0.00E+00"_s;
    // The mantissa 9.8765 rounds to 10, which must carry into the exponent: 1E+05, not 10E+04.
    QTest::newRow("sci no decimals") << num(98765) << u"0E+00"_s << u"1E+05"_s;
    // The zeros after E+ set a minimum width, so a three-digit exponent is shown in full.
    QTest::newRow("sci big exponent") << num(1.5e300) << u"0.0E+00"_s << u"1.5E+300"_s;

    // Not-a-number and infinities.
    QTest::newRow("nan general") << num(nan) << u"General"_s << QString();
    QTest::newRow("nan number") << num(nan) << u"0.00"_s << QString();
    QTest::newRow("nan percent") << num(nan) << u"0%"_s << QString();
    QTest::newRow("nan currency") << num(nan) << u"$0.00"_s << QString();
    QTest::newRow("nan date") << num(nan) << u"yyyy-mm-dd"_s << QString();
    QTest::newRow("inf general") << num(inf) << u"General"_s << u"inf"_s;
    QTest::newRow("-inf number") << num(-inf) << u"0.00"_s << u"-inf"_s;
    // An infinity takes no decimals or grouping, but the currency symbol still precedes it.
    QTest::newRow("inf currency") << num(inf) << u"$#,##0.00"_s << u"$inf"_s;

    // Plain texts.
    QTest::newRow("whole plain") << whole(-42) << u"General"_s << u"-42"_s;
    QTest::newRow("whole beyond 64 bits")
        << whole(1e20) << u"General"_s << u"100000000000000000000"_s;
    QTest::newRow("false plain") << CellValue::boolean(false) << u"General"_s << u"False"_s;
    QTest::newRow("false percent") << CellValue::boolean(false) << u"0%"_s << u"0%"_s;
    // These rows pin where plain text changes notation: 1e-05 and 1e16 use an exponent, while
    // 0.0001 and 1e15 are written out.
    QTest::newRow("1e-05") << num(1e-05) << u"General"_s << u"1e-05"_s;
    QTest::newRow("0.0001 stays fixed") << num(0.0001) << u"General"_s << u"0.0001"_s;
    QTest::newRow("1e+16") << num(1e16) << u"General"_s << u"1e+16"_s;
    QTest::newRow("below 1e16 fixed") << num(1e15) << u"General"_s << u"1000000000000000.0"_s;
    QTest::newRow("17 digits exponent")
        << num(123456789012345678.0) << u"General"_s << u"1.2345678901234568e+17"_s;
    QTest::newRow("1e-300") << num(1e-300) << u"General"_s << u"1e-300"_s;
    QTest::newRow("negative zero plain") << num(-0.0) << u"General"_s << u"-0.0"_s;
    QTest::newRow("negative fraction plain") << num(-0.5) << u"General"_s << u"-0.5"_s;
    QTest::newRow("error code") << CellValue::error(u"#DIV/0!"_s) << u"0.00"_s << u"#DIV/0!"_s;
    QTest::newRow("absent") << CellValue::absent() << u"0.00"_s << QString();
    QTest::newRow("empty text") << text(QString()) << u"0.00"_s << QString();
    // The last argument is in microseconds. A fraction prints with six digits, and is left out
    // when zero, as for the stamp under General.
    QTest::newRow("date-time fraction plain")
        << CellValue::date_time(2024, 3, 15, 10, 30, 0, 250000) << u"General"_s
        << u"2024-03-15 10:30:00.250000"_s;
    QTest::newRow("date plain") << CellValue::date(2024, 3, 15) << u"General"_s << u"2024-03-15"_s;
    QTest::newRow("time of day plain")
        << CellValue::time_of_day(9, 5, 3, 120) << u"General"_s << u"09:05:03.000120"_s;
    QTest::newRow("duration plain")
        << CellValue::duration(2 * HOUR + 30 * MINUTE) << u"General"_s << u"2:30:00"_s;
    QTest::newRow("duration one day")
        << CellValue::duration(26 * HOUR + 30 * MINUTE) << u"General"_s << u"1 day, 2:30:00"_s;
    QTest::newRow("duration two days")
        << CellValue::duration(50 * HOUR + 30 * MINUTE) << u"General"_s << u"2 days, 2:30:00"_s;
    QTest::newRow("duration zero") << CellValue::duration(0) << u"General"_s << u"0:00:00"_s;
    // The day count is rounded down and the rest stays positive: minus one hour is -1 day plus 23
    // hours. Likewise -25 hours is -2 days plus 23.
    QTest::newRow("duration negative")
        << CellValue::duration(-HOUR) << u"General"_s << u"-1 day, 23:00:00"_s;
    QTest::newRow("duration minus two days")
        << CellValue::duration(-25 * HOUR) << u"General"_s << u"-2 days, 23:00:00"_s;

    // Dates.
    QTest::newRow("date-time loses time under date format")
        << stamp << u"yyyy-mm-dd"_s << u"2024-03-15"_s;
    // A date comes out as year-month-day whatever order and widths the format asks for.
    QTest::newRow("date under d/m/yy")
        << CellValue::date(2024, 3, 5) << u"d/m/yy"_s << u"2024-03-05"_s;
    QTest::newRow("escaped date codes")
        << CellValue::date(2024, 3, 15) << u"yyyy\\-mm\\-dd"_s << u"2024-03-15"_s;
    QTest::newRow("early year padded")
        << CellValue::date(1899, 12, 31) << u"yyyy-mm-dd"_s << u"1899-12-31"_s;
    QTest::newRow("text under date format") << text(u"soon"_s) << u"yyyy-mm-dd"_s << u"soon"_s;
    // Formatting does not turn a number into a date. That is done earlier, by cell_value, so a
    // number arriving here stays a number.
    QTest::newRow("number under date format") << whole(60) << u"yyyy-mm-dd"_s << u"60"_s;
    QTest::newRow("boolean under date format")
        << CellValue::boolean(true) << u"yyyy-mm-dd"_s << u"True"_s;
    QTest::newRow("duration under date format")
        << CellValue::duration(26 * HOUR + 30 * MINUTE) << u"yyyy-mm-dd"_s << u"1 day, 2:30:00"_s;
    QTest::newRow("time of day under date-only format")
        << CellValue::time_of_day(9, 5, 3) << u"yyyy-mm-dd"_s << u"09:05:03"_s;
    // A date without a time counts as midnight when the format asks for hours.
    QTest::newRow("date under date and time codes")
        << CellValue::date(2024, 3, 15) << u"yyyy-mm-dd hh:mm"_s << u"2024-03-15 00:00"_s;
    QTest::newRow("date and time with seconds")
        << stamp << u"yyyy-mm-dd hh:mm:ss"_s << u"2024-03-15 10:30:00"_s;
    // The date part has its fixed form, while the time part follows the format: 15:07 becomes 3:07
    // PM.
    QTest::newRow("date and 12-hour time") << CellValue::date_time(2024, 3, 15, 15, 7, 0)
                                           << u"m/d/yyyy h:mm AM/PM"_s << u"2024-03-15 3:07 PM"_s;

    // Times.
    const CellValue morning = CellValue::time_of_day(9, 5, 3, 250000);
    QTest::newRow("h:mm") << morning << u"h:mm"_s << u"9:05"_s;
    QTest::newRow("hh:mm pads") << morning << u"hh:mm"_s << u"09:05"_s;
    QTest::newRow("h:mm:ss") << morning << u"h:mm:ss"_s << u"9:05:03"_s;
    QTest::newRow("seconds fraction") << morning << u"hh:mm:ss.000"_s << u"09:05:03.250"_s;
    QTest::newRow("one fraction digit") << morning << u"mm:ss.0"_s << u"05:03.2"_s;
    QTest::newRow("minutes and seconds only") << morning << u"mm:ss"_s << u"05:03"_s;
    // 10:30:59 must not become 10:31, because a clock shows the minute that has begun.
    QTest::newRow("minutes are cut, not rounded")
        << CellValue::time_of_day(10, 30, 59) << u"h:mm"_s << u"10:30"_s;
    QTest::newRow("PM") << CellValue::time_of_day(13, 5, 0) << u"h:mm AM/PM"_s << u"1:05 PM"_s;
    // On the 12-hour clock hour 0 is written as 12 AM, and hour 12 as 12 PM.
    QTest::newRow("midnight AM") << CellValue::time_of_day(0, 30, 0) << u"h:mm AM/PM"_s
                                 << u"12:30 AM"_s;
    QTest::newRow("noon PM") << CellValue::time_of_day(12, 0, 0) << u"hh:mm:ss am/pm"_s
                             << u"12:00:00 PM"_s;
    QTest::newRow("A/P") << CellValue::time_of_day(23, 15, 0) << u"h:mm A/P"_s << u"11:15 P"_s;
    QTest::newRow("date-time under time format") << stamp << u"h:mm"_s << u"10:30"_s;
    QTest::newRow("date under time format")
        << CellValue::date(2024, 3, 15) << u"h:mm"_s << u"0:00"_s;
    // A clock format would show 2:00 and lose a whole day, so the plain text is used.
    QTest::newRow("duration under clock format")
        << CellValue::duration(26 * HOUR) << u"h:mm"_s << u"1 day, 2:00:00"_s;
    QTest::newRow("elapsed seconds")
        << CellValue::duration(26 * HOUR + 30 * MINUTE) << u"[h]:mm:ss"_s << u"26:30:00"_s;
    // All the hours go into the minutes: 26 * 60 + 30 = 1590.
    QTest::newRow("elapsed minutes")
        << CellValue::duration(26 * HOUR + 30 * MINUTE) << u"[mm]:ss"_s << u"1590:00"_s;
    // The sign stands before the magnitude, unlike in plain text, where the day count is rounded
    // down.
    QTest::newRow("elapsed negative")
        << CellValue::duration(-(HOUR + 30 * MINUTE)) << u"[h]:mm"_s << u"-1:30"_s;
    QTest::newRow("elapsed time of day") << morning << u"[h]:mm"_s << u"9:05"_s;
    // Elapsed hours have no meaning for a date-time, which falls back to its plain text.
    QTest::newRow("elapsed over a date-time") << stamp << u"[h]:mm"_s << u"2024-03-15 10:30:00"_s;
    QTest::newRow("time with locale tag")
        << CellValue::time_of_day(18, 45, 10) << u"[$-409]h:mm:ss AM/PM"_s << u"6:45:10 PM"_s;
}

// A failed comparison ends just the current row; the other rows still run.
void TestCellFormat::display_text() {
    QFETCH(CellValue, value);
    QFETCH(QString, format);
    QFETCH(QString, expected);
    QCOMPARE(format_excel_cell(value, format), expected);
}

void TestCellFormat::safe_value_data() {
    QTest::addColumn<CellValue>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("absent") << CellValue::absent() << QString();
    QTest::newRow("nan") << num(std::numeric_limits<double>::quiet_NaN()) << QString();
    // Neither the outer blanks nor the decimal comma may be touched.
    QTest::newRow("text unchanged") << text(u" 12,5 "_s) << u" 12,5 "_s;
    QTest::newRow("float") << num(5.0) << u"5.0"_s;
    QTest::newRow("whole") << whole(5) << u"5"_s;
    QTest::newRow("boolean") << CellValue::boolean(false) << u"False"_s;
    QTest::newRow("date-time") << CellValue::date_time(2024, 3, 15, 0, 0, 0)
                               << u"2024-03-15 00:00:00"_s;
}

void TestCellFormat::safe_value() {
    QFETCH(CellValue, value);
    QFETCH(QString, expected);
    // The leading :: is needed, because inside the class the plain name finds the test slot and
    // not the free function.
    QCOMPARE(::safe_value(value), expected);
}

// The sheet loader formats through a parsed format and appends to a reused
// buffer; what it makes must not depend on what the buffer held before.
void TestCellFormat::same_text_through_parsed_format() {
    const CellFormat format(u"#,##0.00 [$€-407]"_s);
    QString out = u"leftover"_s;
    // Empties the buffer before the append, which adds to what is there; otherwise "leftover"
    // would remain in front.
    out.resize(0);
    append_excel_cell(out, num(-1234.5), format);
    QCOMPARE(out, u"€-1,234.50"_s);
    // The one-call route must agree, so callers can switch between the two.
    QCOMPARE(format_excel_cell(num(-1234.5), format), out);
    QVERIFY(format.is_currency());
    QCOMPARE(format.decimals(), 2);
}

// Runs without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(TestCellFormat)
#include "test_cell_format.moc"
