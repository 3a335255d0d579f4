/*
 * Checks that a cell value under a number format code comes out as the text the spreadsheet shows.
 * The fixture workbooks hold value, code and expected text side by side, and read_cases turns each
 * row after the first into a case. Those cases are checked against the stored text, LibreOffice's
 * CSV export and the sheet loader's output; two further tables use values and codes written here.
 * As the first row is skipped, case i sits in worksheet row i + 2 and at index i + 1 of the CSV
 * lines.
 */
#include "core/sheet_loader.h"
#include "core/shown_format.h"
#include "test_data.h"
#include "workbook/cell.h"
#include "workbook/workbook.h"

#include <QFile>
#include <QHash>
#include <QTest>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(Cell)

namespace {

// One case of a fixture workbook: A the value under its format, B the code as
// written, C the text the spreadsheet shows, D what the case is about.
struct Case {
    Cell cell;
    QString code;
    QString expected;
    QString about;
};

// Reads the first sheet only and starts at row index 1. An unreadable fixture ends the whole
// program through qFatal rather than giving an empty list. date1904 is written only when the
// caller passes a pointer.
QList<Case> read_cases(const QString &name, bool *date1904 = nullptr) {
    QList<Case> cases;
    const WorkbookResult read = read_workbook(fixture(name));
    if (!read.workbook)
        qFatal("cannot read %s: %s", qPrintable(name), qPrintable(read.error));
    if (date1904)
        *date1904 = read.workbook->date1904;
    const Sheet &sheet = read.workbook->sheets.front();
    for (int row = 1; row < sheet.row_count(); ++row) {
        // An empty value cell is a case of its own: the default Cell stays and is formatted like
        // the others. Columns B to D are dereferenced without such a test, so each fixture row
        // must fill them.
        const auto value = sheet.cell(row, 0);
        Cell cell; // a copy that outlives the workbook
        if (value) {
            cell.type = value->type;
            cell.whole = value->whole;
            cell.number = value->number;
            cell.text = value->text.toString();
            cell.format = value->format;
        }
        cases.append({cell, sheet.cell(row, 1)->text.toString(), sheet.cell(row, 2)->text.toString(),
                      sheet.cell(row, 3)->text.toString()});
    }
    return cases;
}

// The first field of each line of a CSV file as LibreOffice writes it
// (fields with commas or quotes in double quotes, quotes doubled).
QStringList first_fields(const QString &name) {
    QFile file(fixture(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(name));
    const QString text = QString::fromUtf8(file.readAll());
    QStringList out;
    qsizetype i = 0;
    while (i < text.size()) {
        QString field;
        if (text[i] == u'"') {
            ++i;
            while (i < text.size()) {
                // A doubled quote must be tested before a single one, or the first of the pair
                // would end the field. For "a""b",x the pair adds one quote and moves on by two,
                // the next lone quote closes, and the field is a"b.
                if (text[i] == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                    field += u'"';
                    i += 2;
                } else if (text[i] == u'"') {
                    ++i;
                    break;
                } else {
                    field += text[i++];
                }
            }
        } else {
            while (i < text.size() && text[i] != u',' && text[i] != u'\n')
                field += text[i++];
        }
        out.append(field);
        // The rest of the line: quoted fields may hold line breaks, ours hold none.
        const qsizetype end = text.indexOf(u'\n', i);
        // With no further line break the index jumps to the end and stops the loop. A file that
        // ends in a line break also stops here, since end + 1 equals the size, so no empty extra
        // entry upsets the count checked in against_libreoffice_data.
        i = end < 0 ? text.size() : end + 1;
    }
    return out;
}

QString shown(const Cell &cell, bool date1904) {
    QString out;
    append_shown_cell(out, cell, ShownFormat(cell.format), date1904);
    return out;
}

// Where LibreOffice's texts differ from the spreadsheet's on purpose, keyed
// by format and expected text, with the reason.
const QHash<QString, QString> &libreoffice_differences() {
    // Only the keys steer the test; the reasons are there for the reader. A key is the format
    // code, then " | ", then the expected text with its spaces kept, so one entry covers each case
    // with that code and text, in both workbooks. Changing an expected text in a fixture means
    // changing its key here.
    static const QHash<QString, QString> d = {
        {u"General | 0.333333333"_s, u"LibreOffice's General keeps 15 digits; the spreadsheet's "
                                     u"General shows 11 characters"_s},
        {u"General | 0.666666667"_s, u"General: 15 digits against 11 characters"_s},
        {u"General | 1.23457E+11"_s, u"General: LibreOffice writes all 12 digits"_s},
        {u"General | 3.141592654"_s, u"General: 15 digits against 11 characters"_s},
        {u"General | 1.23456E-05"_s, u"General: LibreOffice writes the decimals out"_s},
        {u"General | 1E+20"_s, u"General: LibreOffice pads the exponent to three digits"_s},
        {u"0.00 | TRUE"_s, u"LibreOffice shows a boolean as a number under a number format"_s},
        {u"#.## | 5."_s, u"the spreadsheet keeps the point of a whole number, LibreOffice drops it"_s},
        {u"_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_) |   1,234.50 "_s,
         u"fill: one instance of the fill character, LibreOffice writes none"_s},
        {u"_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_) |   (1,234.50)"_s, u"fill"_s},
        {u"_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_) |   -   "_s, u"fill"_s},
        {u"* 0 |  5"_s, u"fill"_s},
        {u"yyyy-mm-dd | 1900-02-29"_s,
         u"the spreadsheet counts a 29 February 1900; LibreOffice's serials before 61 are one day "
         u"earlier"_s},
        {u"m/d/yyyy | 2/28/1900"_s, u"1900 leap-year day"_s},
        {u"m/d/yyyy | 1/1/1900"_s, u"1900 leap-year day"_s},
        {u"m/d/yyyy | 1/0/1900"_s, u"1900 leap-year day: serial 0"_s},
        {u"yyyy-mm-dd | ########"_s, u"LibreOffice shows dates past 9999"_s},
        {u"m/d/yyyy | ########"_s, u"LibreOffice shows negative dates"_s},
        {u"[h]:mm | ########"_s, u"LibreOffice shows negative times in the 1900 system"_s},
        {u"h:mm A/P | 6:00 A"_s, u"the spreadsheet writes A/P in the case of the code"_s},
        {u"h:mm:ss | 10:30:01"_s, u"the spreadsheet rounds to the second shown, LibreOffice cuts"_s},
        {u"h:mm:ss | 0:00:00"_s, u"rounding to the second shown"_s},
        {u"[$-F400]h:mm:ss AM/PM | 6:00:00 PM"_s,
         u"the system long time of the spreadsheet's English has no leading zero"_s},
        {u"[DBNum1][$-804]yyyy-mm-dd | 2023-03-15"_s,
         u"numeral tags are recognised and their digits left Western"_s},
        {u"yyyy\"年\"m\"月\"d\"日\" | 2023年3月15日"_s,
         u"LibreOffice shows East Asian built-in ids as its own short date"_s},
        {u"yyyy\"年\"m\"月\" | 2023年3月"_s, u"East Asian built-in id"_s},
        {u"上午/下午h\"时\"mm\"分\" | 下午6时00分"_s, u"East Asian built-in id"_s},
        {u"h:mm | -12:00"_s, u"the 1904 system shows negative times with a minus"_s},
    };
    return d;
}

} // namespace

class TestShownFormat : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fixture_cases_data();
    void fixture_cases();
    void against_libreoffice_data();
    void against_libreoffice();
    void edge_values_data();
    void edge_values();
    void odd_codes_show_something_data();
    void odd_codes_show_something();
    void loader_shows_the_same_texts();
};

// Every case of both fixture workbooks, read through the workbook reader:
// values, codes and the texts the spreadsheet shows for them.
void TestShownFormat::fixture_cases_data() {
    QTest::addColumn<Cell>("cell");
    QTest::addColumn<bool>("date1904");
    QTest::addColumn<QString>("expected");
    for (const QString &name : {u"shown_formats.xlsx"_s, u"shown_formats_1904.xlsx"_s}) {
        bool date1904 = false;
        const QList<Case> cases = read_cases(name, &date1904);
        // An empty list would leave the test without rows from that workbook, and nothing would
        // fail; the check turns that into a failure.
        QVERIFY(!cases.isEmpty());
        for (qsizetype i = 0; i < cases.size(); ++i) {
            const Case &c = cases[i];
            // The row name carries the worksheet row: index 0 is row 2 there, because rows count
            // from 1 and the first one is skipped.
            QTest::addRow("%s row %d, %s: %s", date1904 ? "1904" : "1900", int(i + 2),
                          qPrintable(c.about), qPrintable(c.code))
                << c.cell << date1904 << c.expected;
        }
    }
}

void TestShownFormat::fixture_cases() {
    QFETCH(Cell, cell);
    QFETCH(bool, date1904);
    QFETCH(QString, expected);
    QCOMPARE(shown(cell, date1904), expected);
}

// LibreOffice's "as shown" CSV of the same workbooks agrees except where the
// spreadsheet and LibreOffice part ways (listed with the reason).
void TestShownFormat::against_libreoffice_data() {
    QTest::addColumn<Cell>("cell");
    QTest::addColumn<bool>("date1904");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("libreoffice");
    for (const QString &name : {u"shown_formats"_s, u"shown_formats_1904"_s}) {
        bool date1904 = false;
        const QList<Case> cases = read_cases(name + u".xlsx"_s, &date1904);
        const QStringList lo = first_fields(name + u"_lo.csv"_s);
        // The CSV has one line more than there are cases, its first one for the skipped row. The
        // check must come before the loop, which reads up to lo[cases.size()].
        QCOMPARE(lo.size(), cases.size() + 1);
        for (qsizetype i = 0; i < cases.size(); ++i) {
            const Case &c = cases[i];
            QTest::addRow("%s row %d: %s", date1904 ? "1904" : "1900", int(i + 2),
                          qPrintable(c.code))
                << c.cell << date1904 << c.expected << lo[i + 1];
        }
    }
}

void TestShownFormat::against_libreoffice() {
    QFETCH(Cell, cell);
    QFETCH(bool, date1904);
    QFETCH(QString, expected);
    QFETCH(QString, libreoffice);
    const QString ours = shown(cell, date1904);
    // The key has to be built just as in libreoffice_differences. A listed case must show the
    // expected text and differ from LibreOffice; an unlisted one must match LibreOffice, and its
    // expected text is left to fixture_cases.
    const QString key = cell.format + u" | "_s + expected;
    const auto known = libreoffice_differences().constFind(key);
    if (known == libreoffice_differences().constEnd()) {
        QCOMPARE(ours, libreoffice);
    } else {
        // A listed difference that no longer differs is a stale list.
        QVERIFY2(ours != libreoffice, qPrintable(u"agrees now: "_s + key));
        QCOMPARE(ours, expected);
    }
}

// Values no workbook case holds: not-a-number, infinities, the extremes.
void TestShownFormat::edge_values_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("date1904");
    QTest::addColumn<QString>("expected");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double max = std::numeric_limits<double>::max();
    const double tiny = std::numeric_limits<double>::denorm_min();
    QTest::newRow("nan") << nan << u"0.00"_s << false << QString();
    QTest::newRow("infinity") << inf << u"0.00"_s << false << u"########"_s;
    QTest::newRow("largest double") << max << u"0.00E+00"_s << false << u"1.80E+308"_s;
    QTest::newRow("largest double, General") << max << u"General"_s << false << u"1.79769E+308"_s;
    // The largest double is about 1.797E+308, so times 100 it no longer fits a double. The
    // expected text still has all 311 digits: 15 significant ones, then 296 zeros.
    QTest::newRow("largest double, percent overflows") << max << u"0%"_s << false
                                                        << u"179769313486232" + QString(296, u'0') +
                                                               u"%";
    // Five percent signs scale by 100 five times, so 1E+300 becomes 1E+310, beyond the largest
    // double. Under a fraction code that yields number signs, unlike the plain percent code above.
    QTest::newRow("percent signs scale a fraction past the largest double")
        << 1e300 << u"# ?/?%%%%%"_s << false << u"########"_s;
    QTest::newRow("smallest double") << tiny << u"0.00"_s << false << u"0.00"_s;
    QTest::newRow("smallest double, General") << tiny << u"General"_s << false << u"4.94066E-324"_s;
    // A stored negative zero shows no sign, but in the next row -0.001 rounded to two decimals
    // keeps its minus.
    QTest::newRow("negative zero") << -0.0 << u"0.0"_s << false << u"0.0"_s;
    QTest::newRow("rounds to a negative zero") << -0.001 << u"0.00"_s << false << u"-0.00"_s;
    QTest::newRow("fraction of a huge value") << 1e20 << u"# ?/?"_s << false
                                              << u"100000000000000000000"_s;
    // The seven places of the denominator are kept: the 1 is followed by six spaces.
    QTest::newRow("improper fraction of a big value") << 1e14 << u"?/???????"_s << false
                                                      << u"100000000000000/1      "_s;
    // Serials of the 1904 system are 1462 lower than those of the 1900 system for the same day.
    // Serial 2958465 in the 1900 system is 9999-12-31, so the day after it, less 1462, is the
    // first to show number signs.
    QTest::newRow("date past 9999 in 1904") << 2958466.0 - 1462 << u"yyyy"_s << true
                                            << u"########"_s;
    QTest::newRow("last date in 1904") << 2958465.0 - 1462 << u"yyyy-mm-dd"_s << true
                                       << u"9999-12-31"_s;
    // 5 is neither above 10 nor below 0 and there is no further section, so number signs appear.
    // The next row adds a section without a condition, which takes such values.
    QTest::newRow("no condition matches") << 5.0 << u"[>10]0;[<0]0"_s << false << u"########"_s;
    QTest::newRow("two conditions, else third") << 5.0 << u"[>10]\"a\";[<0]\"b\";\"c\""_s << false
                                                << u"c"_s;
}

void TestShownFormat::edge_values() {
    QFETCH(double, value);
    QFETCH(QString, code);
    QFETCH(bool, date1904);
    QFETCH(QString, expected);
    QCOMPARE(shown_number_text(value, code, date1904), expected);
}

// Damaged or odd codes never fail: each parses into something that shows.
void TestShownFormat::odd_codes_show_something_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("expected");
    // The expected texts belong to the one value odd_codes_show_something uses, 1234.5. A code
    // without decimals rounds the half up to 1235.
    QTest::newRow("empty code is General") << QString() << u"1234.5"_s;
    QTest::newRow("unclosed quote") << u"0\"kg"_s << u"1235kg"_s;
    // Without its closing bracket the whole code is literal text, so even the 0 is no digit place.
    QTest::newRow("unclosed bracket: a literal") << u"[Red0"_s << u"[Red0"_s;
    QTest::newRow("trailing backslash") << u"0\\"_s << u"1235"_s;
    QTest::newRow("five sections: the fifth is ignored") << u"0;0;0;@;\"x\""_s << u"1235"_s;
    // The condition holds for 1234.5, but its section has nothing to write, so the text is empty.
    QTest::newRow("only a condition") << u"[>0]"_s << QString();
    QTest::newRow("condition without number") << u"[>]0.0"_s << u"1234.5"_s;
    QTest::newRow("unknown bracket tag") << u"[NatNum3]0"_s << u"1235"_s;
    QTest::newRow("lower-case general") << u"general"_s << u"1234.5"_s;
    QTest::newRow("many decimals") << u"0."_s + QString(40, u'0') << u"1234.5"_s + QString(39, u'0');
    // The second point is written where it stands, and the digit place after it takes the next
    // decimal, 0.
    QTest::newRow("two points") << u"0.0.0"_s << u"1234.5.0"_s;
    QTest::newRow("slash without digits after") << u"#/"_s << u"1235/"_s;
}

void TestShownFormat::odd_codes_show_something() {
    QFETCH(QString, code);
    QFETCH(QString, expected);
    QCOMPARE(shown_number_text(1234.5, code), expected);
}

// The loader in the as-shown mode gives each fixture cell the text the
// engine gives it, on several threads as on one.
void TestShownFormat::loader_shows_the_same_texts() {
    const QList<Case> cases = read_cases(u"shown_formats.xlsx"_s);
    const SheetLoadResult result =
        load_sheet_pages(fixture(u"shown_formats.xlsx"_s), nullptr, {}, CellTextMode::AsShown);
    // The error is checked first, because front() needs at least one sheet.
    QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
    const SheetTexts &texts = *result.sheets.front();
    // The loader's rows leave out the first sheet row, so row here matches the index in cases.
    QCOMPARE(texts.row_count(), int(cases.size()));
    for (int row = 0; row < texts.row_count(); ++row) {
        QCOMPARE(texts.text(row, 0).toString(), cases[row].expected);
        QCOMPARE(texts.text(row, 2).toString(), cases[row].expected); // a text stays a text
    }
}

QTEST_GUILESS_MAIN(TestShownFormat)
#include "test_shown_format.moc"
