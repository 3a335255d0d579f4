/*
 * Checks how a stored cell becomes a typed value, and how that value then reads. Each row of
 * numbers_data describes a number cell and the date system of its workbook; numbers builds the
 * cell, passes it through cell_value and compares the kind, the plain text and the formatted text.
 * The other tests cover cells that are not plain numbers, and the conversion between calendar
 * dates and day counts.
 */
#include "workbook/cell.h"
#include "core/cell_format.h"
#include "core/cell_value.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Lets a failed comparison print the kind as a word. A value outside the enum gives an empty
// string, which matches no expected kind.
QString kind_name(CellValue::Kind kind) {
    using K = CellValue::Kind;
    switch (kind) {
    case K::Absent:
        return u"absent"_s;
    case K::Whole:
        return u"whole"_s;
    case K::Float:
        return u"float"_s;
    case K::Boolean:
        return u"boolean"_s;
    case K::Text:
        return u"text"_s;
    case K::Error:
        return u"error"_s;
    case K::DateTime:
        return u"datetime"_s;
    case K::Date:
        return u"date"_s;
    case K::TimeOfDay:
        return u"time"_s;
    case K::Duration:
        return u"duration"_s;
    }
    return {};
}

// Builds the cell as a loader would leave it. The whole flag is what the cell claims, and
// cell_value may decide otherwise.
Cell number_cell(double v, bool whole, const QString &format) {
    Cell c;
    c.type = CellType::Number;
    c.number = v;
    c.whole = whole;
    c.format = format;
    return c;
}

} // namespace

class TestCellValue : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void numbers_data();
    void numbers();
    void other_cells();
    void calendar_round_trip();
};

// The kind depends on number, whole flag, format and date system together, so one serial can give
// a date, a time or a plain number.
void TestCellValue::numbers_data() {
    QTest::addColumn<double>("number");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("date1904");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("display");

    const QString ymd = u"yyyy-mm-dd"_s;
    QTest::newRow("whole") << 5.0 << true << u"General"_s << false << u"whole"_s << u"5"_s
                           << u"5"_s;
    QTest::newRow("float") << 5.0 << false << u"General"_s << false << u"float"_s << u"5.0"_s
                           << u"5.0"_s;
    // The flag is not believed when the number has a fraction.
    QTest::newRow("whole flag on a fraction")
        << 2.5 << true << u"General"_s << false << u"float"_s << u"2.5"_s << u"2.5"_s;
    QTest::newRow("1900: a day in 2024")
        << 45366.0 << true << ymd << false << u"date"_s << u"2024-03-15"_s << u"2024-03-15"_s;
    QTest::newRow("1900: serial 1")
        << 1.0 << true << ymd << false << u"date"_s << u"1900-01-01"_s << u"1900-01-01"_s;
    QTest::newRow("1900: serial 59")
        << 59.0 << true << ymd << false << u"date"_s << u"1900-02-28"_s << u"1900-02-28"_s;
    // In the 1900 system serial 59 is 28 February and 61 is 1 March. Serial 60 would be 29
    // February 1900, a day that did not exist, so the cell stays a number.
    QTest::newRow("1900: serial 60 has no day")
        << 60.0 << true << ymd << false << u"whole"_s << u"60"_s << u"60"_s;
    QTest::newRow("1900: serial 60 with a time")
        << 60.5 << false << u"yyyy-mm-dd hh:mm"_s << false << u"float"_s << u"60.5"_s << u"60.5"_s;
    // A format with just a time ignores the day, so the gap at 60 does not matter and the half day
    // gives 12:00.
    QTest::newRow("1900: serial 60 as a time of day")
        << 60.5 << false << u"h:mm"_s << false << u"time"_s << u"12:00:00"_s << u"12:00"_s;
    QTest::newRow("1900: serial 61")
        << 61.0 << true << ymd << false << u"date"_s << u"1900-03-01"_s << u"1900-03-01"_s;
    QTest::newRow("1900: serial 0")
        << 0.0 << true << ymd << false << u"date"_s << u"1899-12-31"_s << u"1899-12-31"_s;
    // The last serial that is a date. One more would need the year 10000 and stays a number.
    QTest::newRow("1900: last day")
        << 2958465.0 << true << ymd << false << u"date"_s << u"9999-12-31"_s << u"9999-12-31"_s;
    QTest::newRow("1900: past the last day")
        << 2958466.0 << true << ymd << false << u"whole"_s << u"2958466"_s << u"2958466"_s;
    QTest::newRow("negative serial")
        << -1.0 << true << ymd << false << u"whole"_s << u"-1"_s << u"-1"_s;
    QTest::newRow("1904: serial 0")
        << 0.0 << true << ymd << true << u"date"_s << u"1904-01-01"_s << u"1904-01-01"_s;
    // The two systems lie 1462 days apart: 43904 + 1462 = 45366, the serial of the same day in the
    // 1900 rows.
    QTest::newRow("1904: a day in 2024")
        << 43904.0 << true << ymd << true << u"date"_s << u"2024-03-15"_s << u"2024-03-15"_s;
    // 1904 was a leap year, so 60 days after 1 January is 1 March, and this system has no gap.
    QTest::newRow("1904: serial 60 is a real day")
        << 60.0 << true << ymd << true << u"date"_s << u"1904-03-01"_s << u"1904-03-01"_s;
    // The fraction is the part of the day: 0.4375 * 24 = 10.5 hours, or 10:30.
    QTest::newRow("date-time") << 45366.4375 << false << u"yyyy-mm-dd hh:mm"_s << false
                               << u"datetime"_s << u"2024-03-15 10:30:00"_s
                               << u"2024-03-15 10:30"_s;
    QTest::newRow("date-only format drops the time")
        << 45366.4375 << false << ymd << false << u"date"_s << u"2024-03-15"_s << u"2024-03-15"_s;
    QTest::newRow("time of day drops the date") << 45366.4375 << false << u"h:mm:ss"_s << false
                                                << u"time"_s << u"10:30:00"_s << u"10:30:00"_s;
    // 631 minutes are 10:31, but the quotient is not exact in binary. Cutting instead of rounding
    // could show 10:30:59.
    QTest::newRow("10:31 rounds to the millisecond")
        << 631.0 / 1440.0 << false << u"hh:mm:ss"_s << false << u"time"_s << u"10:31:00"_s
        << u"10:31:00"_s;
    QTest::newRow("milliseconds kept") << (37800.25 / 86400.0) << false << u"h:mm:ss.00"_s << false
                                       << u"time"_s << u"10:30:00.250000"_s << u"10:30:00.25"_s;
    // This lies about 86 microseconds before midnight. Rounding reaches 24:00, which must carry
    // into the day and turn serial 0 into serial 1.
    QTest::newRow("just below midnight rounds up")
        << 0.999999999 << false << u"yyyy-mm-dd hh:mm"_s << false << u"datetime"_s
        << u"1900-01-01 00:00:00"_s << u"1900-01-01 00:00"_s;
    QTest::newRow("elapsed") << 26.5 / 24.0 << false << u"[h]:mm"_s << false << u"duration"_s
                             << u"1 day, 2:30:00"_s << u"26:30"_s;
    // Elapsed time may be negative, whereas a negative time of day, in the next row, stays a
    // number.
    QTest::newRow("negative elapsed") << -1.5 / 24.0 << false << u"[h]:mm"_s << true
                                      << u"duration"_s << u"-1 day, 22:30:00"_s << u"-1:30"_s;
    QTest::newRow("negative time of day")
        << -0.25 << false << u"h:mm"_s << false << u"float"_s << u"-0.25"_s << u"-0.25"_s;
    // Far beyond any day count a 64-bit integer could hold, so it must stay a number.
    QTest::newRow("huge serial") << 1e300 << false << ymd << false << u"float"_s << u"1e+300"_s
                                 << u"1e+300"_s;
}

// The kind is compared first, so a wrong conversion is reported as such and not as a wrong text.
void TestCellValue::numbers() {
    QFETCH(double, number);
    QFETCH(bool, whole);
    QFETCH(QString, format);
    QFETCH(bool, date1904);
    QFETCH(QString, kind);
    QFETCH(QString, plain);
    QFETCH(QString, display);
    const Cell cell = number_cell(number, whole, format);
    const CellValue value = cell_value(cell, date1904);
    QCOMPARE(kind_name(value.kind), kind);
    QCOMPARE(plain_text(value), plain);
    QCOMPARE(format_excel_cell(value, format), display);
}

// One cell is reused from step to step, so fields that a step does not set keep their earlier
// values.
void TestCellValue::other_cells() {
    Cell c;
    // A cell with no field set counts as absent.
    QCOMPARE(kind_name(cell_value(c, false).kind), u"absent"_s);

    c.type = CellType::Text;
    c.text = u"45366"_s;
    c.format = u"yyyy-mm-dd"_s; // a text under a date format stays text
    CellValue v = cell_value(c, false);
    QCOMPARE(kind_name(v.kind), u"text"_s);
    QCOMPARE(format_excel_cell(v, c.format), u"45366"_s);

    // The text "45366" and the date format are still in the cell; the result must come from the
    // number alone.
    c.type = CellType::Boolean;
    c.number = 1;
    v = cell_value(c, false);
    QCOMPARE(kind_name(v.kind), u"boolean"_s);
    QCOMPARE(format_excel_cell(v, c.format), u"True"_s);

    c.type = CellType::Error;
    c.text = u"#N/A"_s;
    c.format = u"0.00"_s;
    v = cell_value(c, false);
    QCOMPARE(kind_name(v.kind), u"error"_s);
    QCOMPARE(format_excel_cell(v, c.format), u"#N/A"_s);
}

// Converts each day count to a date and back. An error shared by both directions would cancel out,
// so the fixed dates below check them against known facts.
void TestCellValue::calendar_round_trip() {
    // Every day from 1899 to 2100 and around the 400-year era boundaries.
    for (qint64 d = days_from_civil(1899, 1, 1); d <= days_from_civil(2100, 12, 31); ++d) {
        qint64 y = 0;
        int m = 0, day = 0;
        civil_from_days(d, y, m, day);
        QCOMPARE(days_from_civil(y, m, day), d);
    }
    QCOMPARE(days_from_civil(1970, 1, 1), qint64(0));
    // 2000 is divisible by 400 and had a 29 February, hence two days; 1900 is not and had none,
    // hence one.
    QCOMPARE(days_from_civil(2000, 3, 1) - days_from_civil(2000, 2, 28), qint64(2));
    QCOMPARE(days_from_civil(1900, 3, 1) - days_from_civil(1900, 2, 28), qint64(1));
}

QTEST_GUILESS_MAIN(TestCellValue)
#include "test_cell_value.moc"
