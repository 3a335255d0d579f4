/*
 * Reads OpenDocument spreadsheets, zipped and flat, and checks their cells, sheets, limits and
 * refusals. Most tests go through the local read helper, which turns a fixture name into a result;
 * refused calls read_workbook itself, because its path may lead to a shortened copy. Single cells
 * are compared as the text from describe, which gives type, value and format code, and whole
 * workbooks as the lines from describe_workbook.
 */
#include "workbook/date_format.h"
#include "workbook/read_options.h"
#include "workbook/workbook.h"
#include "workbook_test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// OpenDocument spreadsheets; fixtures from tests/data/ods_csv_make_fixtures.py:
// ods_values.ods and .fods as LibreOffice saves them, ods_texts.fods as
// other producers write text:p.
class TestOdsReader : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cells_data();
    void cells();
    void flat_same_as_zipped();
    void sheets_data();
    void sheets();
    void repeats_cost_nothing();
    void refused_data();
    void refused();
};

static WorkbookResult read(const QString &name, ReadOptions options = {}) {
    return read_workbook(fixture(name), options);
}

void TestOdsReader::cells_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("sheet");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("expected");
    // Whether the cell's format code is one of a date or time. The cell type does not tell: dates
    // and times are stored as plain numbers.
    QTest::addColumn<bool>("date");

    const QString values = u"ods_values.ods"_s;
    // The three numbers are sheet, row and column, counted from 0.
    QTest::newRow("float under a fixed style") << values << 0 << 1 << 1 << u"number 1234.5 | 0.00"_s << false;
    QTest::newRow("whole float") << values << 0 << 2 << 1 << u"number 42 whole | General"_s << false;
    QTest::newRow("grouped") << values << 0 << 3 << 1 << u"number -1234567.891 | #,##0.00"_s << false;
    QTest::newRow("percentage") << values << 0 << 4 << 1 << u"number 0.256 | 0.0%"_s << false;
    // The style used for negatives maps values >= 0 to its positive form.
    QTest::newRow("currency") << values << 0 << 5 << 1
                              << u"number 1234.5 | #,##0.00\" \"\"€\""_s << false;
    // Dates are day counts: 45366 is 15 March 2024. The separators come out quoted in the format
    // code, and it must still be recognised as a date.
    QTest::newRow("date") << values << 0 << 6 << 1
                          << u"number 45366 whole | yyyy\"-\"mm\"-\"dd"_s << true;
    // The fraction is the part of the day: 0.4375 of 24 hours is 10:30.
    QTest::newRow("date-time") << values << 0 << 7 << 1
                               << u"number 45366.4375 | dd\".\"mm\".\"yyyy\" \"hh\":\"mm"_s << true;
    // 0.437673611... of 86,400 seconds is 37,815 seconds, or 10:30:15.
    QTest::newRow("time of day") << values << 0 << 8 << 1
                                 << u"number 0.43767361111111114 | hh\":\"mm\":\"ss"_s << true;
    // A duration may pass one day: 1.1041666... days are 26.5 hours, and the bracketed h lets them
    // show as 26:30.
    QTest::newRow("duration") << values << 0 << 9 << 1
                              << u"number 1.1041666666666667 | [h]\":\"mm"_s << true;
    QTest::newRow("boolean") << values << 0 << 10 << 1 << u"boolean true | General"_s << false;
    QTest::newRow("spans") << values << 0 << 11 << 1
                           << u"text \"Plain bold and more\" | General"_s << false;
    QTest::newRow("paragraphs and spaces") << values << 0 << 12 << 1
                                           << u"text \"firstsecond\nthird   spaced\" | General"_s
                                           << false;
    // Before the 1900 date system: the text as saved.
    QTest::newRow("date before 1900") << values << 0 << 13 << 1
                                      << u"text \"06/01/50 12:00 AM\" | m\"/\"d\"/\"yy\" \"hh\":\"mm\" \"AM/PM"_s
                                      << true;
    QTest::newRow("error result") << values << 0 << 14 << 1 << u"error #DIV/0! | General"_s << false;
    QTest::newRow("formula result") << values << 0 << 15 << 1 << u"number 84 whole | General"_s << false;
    QTest::newRow("columns repeated") << values << 1 << 1 << 2 << u"number 7 whole | General"_s << false;
    QTest::newRow("row repeated, second copy") << values << 1 << 3 << 1 << u"number 2 whole | General"_s << false;
    QTest::newRow("merged cell") << values << 1 << 4 << 0 << u"text \"merged\" | General"_s << false;
    // The covered cell is absent but still takes its column: "after" is expected in column 2, and
    // would slip to column 1 if covered cells were skipped.
    QTest::newRow("covered cell holds nothing") << values << 1 << 4 << 1 << u"absent"_s << false;
    QTest::newRow("after the covered cell") << values << 1 << 4 << 2 << u"text \"after\" | General"_s << false;
    // Five rows, 0 to 4, and 1000 empty ones come before it, which puts this text in row 1005. A
    // repeat counted once would move it up.
    QTest::newRow("after 1000 repeated empty rows") << values << 1 << 1005 << 0
                                                    << u"text \"after the gap\" | General"_s << false;

    const QString texts = u"ods_texts.fods"_s;
    QTest::newRow("nested spans") << texts << 0 << 0 << 0
                                  << u"text \"Plain bold and nested deeper\" | General"_s << false;
    QTest::newRow("line break, paragraphs, spaces, tab")
        << texts << 0 << 1 << 0 << u"text \"first\nsecond\nthird   spaced\ttab\" | General"_s << false;
    QTest::newRow("comment left out, link text kept") << texts << 0 << 2 << 0
                                                      << u"text \"shown link\" | General"_s << false;
    // The cell holds both a stored string value and a paragraph, and the stored value wins.
    QTest::newRow("string value over the paragraph") << texts << 0 << 3 << 0
                                                     << u"text \"stored\" | General"_s << false;
    QTest::newRow("no value type") << texts << 0 << 4 << 0 << u"text \"no value type\" | General"_s
                                   << false;
    QTest::newRow("unreadable float keeps its text") << texts << 0 << 5 << 0
                                                     << u"text \"n/a\" | General"_s << false;
    // -0.0625 days are minus one and a half hours. With no style to name a format, the value type
    // supplies one: this row and the next two pin it for time, currency and percentage.
    QTest::newRow("negative time without a style") << texts << 0 << 6 << 0
                                                   << u"number -0.0625 | [h]:mm:ss"_s << true;
    QTest::newRow("currency without a style") << texts << 0 << 6 << 1
                                              << u"number 5 whole | \"$\"#,##0.00"_s << false;
    QTest::newRow("percentage without a style") << texts << 0 << 6 << 2
                                                << u"number 0.5 | 0.00%"_s << false;
    // Column 16383 is the last of 16,384. A repeat that runs past it is cut there, and the cells
    // before the edge keep their value.
    QTest::newRow("repeat past the last column, kept") << texts << 0 << 8 << 16383
                                                       << u"number 1 whole | General"_s << false;
}

void TestOdsReader::cells() {
    QFETCH(QString, file);
    QFETCH(int, sheet);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, expected);
    QFETCH(bool, date);
    const WorkbookResult result = read(file);
    QVERIFY2(result.workbook, qPrintable(result.error));
    const auto cell = result.workbook->sheets.at(sheet).cell(row, column);
    QCOMPARE(describe(cell), expected);
    // The row for the covered cell has no cell and so no format to check; its date value is not
    // used.
    if (cell)
        QCOMPARE(is_date_format(cell->format), date);
}

// LibreOffice's flat file of the same workbook reads the same, cell by cell.
void TestOdsReader::flat_same_as_zipped() {
    const WorkbookResult zipped = read(u"ods_values.ods"_s);
    const WorkbookResult flat = read(u"ods_values.fods"_s);
    QVERIFY2(zipped.workbook, qPrintable(zipped.error));
    QVERIFY2(flat.workbook, qPrintable(flat.error));
    QCOMPARE(describe_workbook(*flat.workbook), describe_workbook(*zipped.workbook));
    // The same zipped file is read again with expat_only set and must match the default way line
    // by line.
    ReadOptions expat;
    expat.expat_only = true;
    const WorkbookResult slow = read(u"ods_values.ods"_s, expat);
    QVERIFY2(slow.workbook, qPrintable(slow.error));
    QCOMPARE(describe_workbook(*slow.workbook), describe_workbook(*zipped.workbook));
}

void TestOdsReader::sheets_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("hidden");
    // Sizes are rows by columns. The hidden string has one digit per sheet in workbook order, so
    // "0010" marks the third sheet.
    QTest::newRow("several sheets, one hidden")
        << u"ods_values.ods"_s << u"Values 16x2|Repeats 1006x4|Hidden 1x1|Last 1x1"_s << u"0010"_s;
    // The 16,384 columns come from the one repeated cell that runs to the grid's edge.
    QTest::newRow("flat, one hidden") << u"ods_texts.fods"_s << u"Texts 9x16384|Hidden 1x1"_s
                                      << u"01"_s;
}

// Hidden sheets are read and marked; leaving them out is the caller's choice.
void TestOdsReader::sheets() {
    QFETCH(QString, file);
    QFETCH(QString, expected);
    QFETCH(QString, hidden);
    const WorkbookResult result = read(file);
    QVERIFY2(result.workbook, qPrintable(result.error));
    QCOMPARE(describe_sheets(*result.workbook), expected);
    QString flags;
    for (const Sheet &sheet : result.workbook->sheets)
        flags += sheet.hidden() ? u'1' : u'0';
    QCOMPARE(flags, hidden);
}

// LibreOffice ends every sheet with an empty row repeated to the last row
// and the repeats sheet has a thousand empty rows: neither costs a cell.
void TestOdsReader::repeats_cost_nothing() {
    ReadOptions options;
    options.limits.max_cells = 48; // every cell the four sheets hold, and no more
    // Exactly the size of the largest sheet, 4,024 places. If the repeated rows at the end of a
    // sheet were counted, the read would go over this limit and fail.
    options.limits.max_sheet_area = 1006 * 4;
    const WorkbookResult result = read(u"ods_values.ods"_s, options);
    QVERIFY2(result.workbook, qPrintable(result.error));
    QCOMPARE(result.workbook->sheets.at(1).row_count(), 1006);
}

void TestOdsReader::refused_data() {
    QTest::addColumn<QString>("file");
    // The number travels as text, so an empty value can mean that the fixture is read as it is.
    QTest::addColumn<QByteArray>("cut");       // when set, the file is cut to this many bytes
    QTest::addColumn<qint64>("max_cells");
    QTest::addColumn<qint64>("max_text_bytes");
    QTest::addColumn<QString>("reason");
    // Each limit row tightens one limit and leaves the other wide, so the reason can only come
    // from the one under test.
    QTest::newRow("too many cells") << u"ods_values.ods"_s << QByteArray() << qint64(10)
                                    << (qint64(1) << 30) << u"holds more than 10 cells"_s;
    QTest::newRow("too much text") << u"ods_texts.fods"_s << QByteArray() << qint64(20'000'000)
                                   << qint64(20) << u"more than 20 bytes of text"_s;
    QTest::newRow("flat file cut short") << u"ods_texts.fods"_s << QByteArray("3000")
                                         << qint64(20'000'000) << (qint64(1) << 30)
                                         << u"is not well-formed XML"_s;
    // A zip keeps its directory at the end, which a cut copy lacks. Only the general start of the
    // message is pinned down here.
    QTest::newRow("zip cut short") << u"ods_values.ods"_s << QByteArray("9000")
                                   << qint64(20'000'000) << (qint64(1) << 30) << u"Cannot read"_s;
}

void TestOdsReader::refused() {
    QFETCH(QString, file);
    QFETCH(QByteArray, cut);
    QFETCH(qint64, max_cells);
    QFETCH(qint64, max_text_bytes);
    QFETCH(QString, reason);
    QString path = fixture(file);
    // Declared outside the if: the directory is deleted with this object, and the copy in it must
    // last until the read below.
    QTemporaryDir dir;
    if (!cut.isEmpty()) {
        QFile source(path);
        QVERIFY(source.open(QIODevice::ReadOnly));
        // The copy keeps the fixture's name, and with it the suffix.
        path = dir.filePath(file);
        // The target is closed at the end of this block, which writes out its buffer before the
        // file is read.
        QFile target(path);
        QVERIFY(target.open(QIODevice::WriteOnly));
        target.write(source.read(cut.toLongLong()));
    }
    ReadOptions options;
    options.limits.max_cells = max_cells;
    options.limits.max_text_bytes = max_text_bytes;
    const WorkbookResult result = read_workbook(path, options);
    QVERIFY(!result.workbook);
    QVERIFY2(result.error.contains(reason), qPrintable(result.error));
    // The message must name the file that was read, which for a cut row is the copy and not the
    // fixture.
    QVERIFY2(result.error.contains(path), qPrintable(result.error));
}

QTEST_GUILESS_MAIN(TestOdsReader)
#include "test_ods_reader.moc"
