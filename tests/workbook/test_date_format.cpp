/*
 * Checks how date_format_info classifies a number format code and which time details it finds in
 * it. The first table names one kind per code; kind_of folds the returned info into the same
 * words, and is_date_format is held against the same rows. The second table compares single fields
 * of the info, above all whether an "m" means month or minute. The codes are plain strings, so no
 * workbook is read.
 */
#include "workbook/date_format.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// What a format code is, in one word: none, date, time, datetime or elapsed.
QString kind_of(const DateFormatInfo &info) {
    // The order matters: the last line is reached only by codes that are neither plain numbers nor
    // hold a date, so elapsed there just splits the time-only codes in two.
    if (!info.is_date_or_time())
        return u"none"_s;
    if (info.date_and_time())
        return u"datetime"_s;
    if (info.date_only())
        return u"date"_s;
    return info.elapsed ? u"elapsed"_s : u"time"_s;
}

} // namespace

class TestDateFormat : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void kind_data();
    void kind();
    void time_parts_data();
    void time_parts();
};

void TestDateFormat::kind_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("kind");

    QTest::newRow("yyyy-mm-dd") << u"yyyy-mm-dd"_s << u"date"_s;
    QTest::newRow("d/m/yy") << u"d/m/yy"_s << u"date"_s;
    QTest::newRow("m/d/yyyy") << u"m/d/yyyy"_s << u"date"_s;
    QTest::newRow("upper case") << u"DD/MM/YYYY"_s << u"date"_s;
    QTest::newRow("month names") << u"mmm yy"_s << u"date"_s;
    QTest::newRow("weekday") << u"dddd"_s << u"date"_s;
    // In C++ source the doubled backslash is one: the code is yyyy\-mm\-dd, where the backslash
    // makes the next character a literal.
    QTest::newRow("escaped separators") << u"yyyy\\-mm\\-dd"_s << u"date"_s;
    QTest::newRow("locale tag and quotes")
        << u"[$-F800]dddd\\,\\ mmmm\\ dd\\,\\ yyyy"_s << u"date"_s;
    // The bracketed tags and the quoted units are passed over; the kind comes from yyyy, m and d
    // alone.
    QTest::newRow("quoted CJK units") << u"[DBNum1][$-804]yyyy\"年\"m\"月\"d\"日\""_s << u"date"_s;
    QTest::newRow("h:mm") << u"h:mm"_s << u"time"_s;
    // The same "mm" that is a month in yyyy-mm-dd is minutes here, because seconds follow it.
    QTest::newRow("mm:ss") << u"mm:ss"_s << u"time"_s;
    QTest::newRow("h:mm AM/PM") << u"h:mm AM/PM"_s << u"time"_s;
    QTest::newRow("time with locale tag") << u"[$-409]h:mm:ss AM/PM;@"_s << u"time"_s;
    // Brackets around h, m or s turn the code into a running total instead of a time of day,
    // unlike tags such as [$-409] or [Red].
    QTest::newRow("[h]:mm") << u"[h]:mm"_s << u"elapsed"_s;
    QTest::newRow("[mm]:ss") << u"[mm]:ss"_s << u"elapsed"_s;
    QTest::newRow("[SS]") << u"[SS]"_s << u"elapsed"_s;
    QTest::newRow("date and time") << u"yyyy-mm-dd hh:mm"_s << u"datetime"_s;
    QTest::newRow("date and 12-hour time") << u"m/d/yy h:mm AM/PM"_s << u"datetime"_s;

    QTest::newRow("General") << u"General"_s << u"none"_s;
    QTest::newRow("empty") << QString() << u"none"_s;
    QTest::newRow("0.00") << u"0.00"_s << u"none"_s;
    QTest::newRow("0%") << u"0%"_s << u"none"_s;
    QTest::newRow("$#,##0.00") << u"$#,##0.00"_s << u"none"_s;
    QTest::newRow("0.00E+00") << u"0.00E+00"_s << u"none"_s;
    QTest::newRow("@") << u"@"_s << u"none"_s;
    // From here on, date letters stand where they must not count: the D and y of "Day" are quoted,
    // so only the 0 is left as a format.
    QTest::newRow("quoted Day") << u"\"Day\"0"_s << u"none"_s;
    QTest::newRow("quoted days after") << u"0 \"days\""_s << u"none"_s;
    QTest::newRow("escaped d") << u"0\\d"_s << u"none"_s;
    // The "d" of Red and, below, the S and D of USD sit inside brackets and must not be read as
    // seconds or days.
    QTest::newRow("[Red]0.00") << u"[Red]0.00"_s << u"none"_s;
    QTest::newRow("[$-409]#,##0.00") << u"[$-409]#,##0.00"_s << u"none"_s;
    QTest::newRow("currency tag") << u"#,##0.00 [$€-407]"_s << u"none"_s;
    QTest::newRow("symbol tag with letters") << u"[$USD-409] #,##0.00"_s << u"none"_s;
    // An underscore leaves a gap as wide as the next character and a star repeats the next
    // character, so neither of those characters is a format letter.
    QTest::newRow("accounting fillers")
        << u"_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)"_s << u"none"_s;
    // The "s" is what the star repeats, not seconds.
    QTest::newRow("fill character") << u"0*s"_s << u"none"_s;
    QTest::newRow("condition tag") << u"[Blue][<=100]0;0"_s << u"none"_s;
    // The first section decides: here it is the plain "0", so the yyyy after the semicolon does
    // not make the code a date.
    QTest::newRow("date in second section only") << u"0;yyyy"_s << u"none"_s;
    // Broken codes must end as "none": an open bracket is no elapsed hour, an open quote swallows
    // the yyyy, and a final backslash has no character after it to escape.
    QTest::newRow("unclosed tag") << u"[h"_s << u"none"_s;
    QTest::newRow("unclosed quote") << u"\"yyyy"_s << u"none"_s;
    QTest::newRow("lone backslash") << u"0\\"_s << u"none"_s;
}

void TestDateFormat::kind() {
    QFETCH(QString, code);
    QFETCH(QString, kind);
    const DateFormatInfo info = date_format_info(code);
    QCOMPARE(kind_of(info), kind);
    // is_date_format is true for times and elapsed times as well, not for dates alone.
    QCOMPARE(is_date_format(code), kind != u"none"_s);
}

void TestDateFormat::time_parts_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("minutes"); // an "m" read as minutes
    QTest::addColumn<bool>("seconds");
    QTest::addColumn<int>("top"); // DateFormatInfo::TopUnit
    QTest::addColumn<bool>("padded");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<bool>("twelve_hour");

    using T = DateFormatInfo::TopUnit;
    // With no time unit in the code the top unit is None, and the padded value of this row is not
    // compared.
    QTest::newRow("m alone is a month")
        << u"m"_s << false << false << int(T::None) << false << 0 << false;
    QTest::newRow("m after h") << u"h:m"_s << true << false << int(T::Hours) << false << 0 << false;
    // The quoted "h" and the spaces lie between hour and "m", yet the "m" still counts as
    // following the hour.
    QTest::newRow("m after h across a literal")
        << u"h \"h\" m"_s << true << false << int(T::Hours) << false << 0 << false;
    // The top unit is the largest one present, here minutes, and a single letter means it is not
    // padded.
    QTest::newRow("m before s") << u"m:ss"_s << true << true << int(T::Minutes) << false << 0
                                << false;
    // Three letters are a month name whatever stands before them, so minutes stays false although
    // an hour comes first.
    QTest::newRow("mmm after h is a month")
        << u"h mmm"_s << false << false << int(T::Hours) << false << 0 << false;
    // Both readings in one code: the mm after yyyy is the month, the one after hh is minutes. The
    // two letters of hh make the top unit padded.
    QTest::newRow("month then minute")
        << u"yyyy-mm-dd hh:mm"_s << true << false << int(T::Hours) << true << 0 << false;
    QTest::newRow("elapsed then minutes")
        << u"[h]:mm"_s << true << false << int(T::Hours) << false << 0 << false;
    QTest::newRow("elapsed padded")
        << u"[hh]:mm"_s << true << false << int(T::Hours) << true << 0 << false;
    QTest::newRow("fraction of seconds")
        << u"hh:mm:ss.000"_s << true << true << int(T::Hours) << true << 3 << false;
    // Five zeros are written, but second_decimals stops at 3.
    QTest::newRow("at most 3 fraction digits")
        << u"ss.00000"_s << false << true << int(T::Seconds) << true << 3 << false;
    QTest::newRow("AM/PM") << u"h:mm AM/PM"_s << true << false << int(T::Hours) << false << 0
                           << true;
    QTest::newRow("a/p") << u"h:mm a/p"_s << true << false << int(T::Hours) << false << 0 << true;
    // Without an hour in the code the AM/PM marker has no effect, so am_pm is expected to be None.
    QTest::newRow("AM/PM without hour")
        << u"mm:ss AM/PM"_s << true << true << int(T::Minutes) << true << 0 << false;
}

void TestDateFormat::time_parts() {
    QFETCH(QString, code);
    QFETCH(bool, minutes);
    QFETCH(bool, seconds);
    QFETCH(int, top);
    QFETCH(bool, padded);
    QFETCH(int, decimals);
    QFETCH(bool, twelve_hour);
    const DateFormatInfo info = date_format_info(code);
    QCOMPARE(info.minutes, minutes);
    QCOMPARE(info.seconds, seconds);
    QCOMPARE(int(info.top), top);
    // Padding describes the top unit, so it is compared only where there is one.
    if (info.top != DateFormatInfo::TopUnit::None)
        QCOMPARE(info.top_padded, padded);
    QCOMPARE(info.second_decimals, decimals);
    // Only the presence of a marker is checked; AM/PM and a/p are not told apart here.
    QCOMPARE(info.am_pm != DateFormatInfo::AmPm::None, twelve_hour);
}

QTEST_GUILESS_MAIN(TestDateFormat)
#include "test_date_format.moc"
