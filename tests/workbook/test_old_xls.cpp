/*
 * Reads old-format .xls fixtures through read_workbook and compares cells, sheet lists and error
 * messages with exact texts. The describe helpers turn a cell into its value and number format, or
 * a workbook into sheet names and sizes, so one string comparison covers both type and content. No
 * state passes between the slots: a test opens its fixture afresh, checks that a workbook came
 * back, and then looks at cells by row and column counted from 0.
 */
#include "workbook/date_format.h"
#include "workbook/read_options.h"
#include "workbook/workbook.h"
#include "workbook_test_support.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Records and formats that writers other than the current ones leave in
// .xls files, and the older formats themselves; fixtures from
// tests/data/old_xls_make_fixtures.py.
class TestOldXls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs the slots by name: quirks runs once for each row that quirks_data adds, so the
    // two must be renamed together, and the column names must match the QFETCH names.
    void quirks_data();
    void quirks();
    void biff5_data();
    void biff5();
    void biff5_same_as_biff8_data();
    void biff5_same_as_biff8();
    void single_sheet_data();
    void single_sheet();
    void refused_data();
    void refused();
};

void TestOldXls::quirks_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("date");
    // The text counts rows from 1 and the lookup from 0, hence "row 3" at row index 2. The formula
    // stands right below it, at index 3.
    QTest::newRow("row before") << 2 << 0 << u"text \"row 3\" | General"_s << false;
    QTest::newRow("formula under the BIFF4 id is kept")
        << 3 << 0 << u"number 4 whole | General"_s << false;
    // In column 1 the row index is the format number less 50, so format 57 is at row 7. Formats
    // 50, 52 and 57 share the month text; 51, 53, 54 and 58 share the day text.
    const QString month = u"number 37438 whole | yyyy\"年\"m\"月\""_s;
    const QString day = u"number 37438 whole | m\"月\"d\"日\""_s;
    QTest::newRow("format 50") << 0 << 1 << month << true;
    QTest::newRow("format 51") << 1 << 1 << day << true;
    QTest::newRow("format 52") << 2 << 1 << month << true;
    QTest::newRow("format 53") << 3 << 1 << day << true;
    QTest::newRow("format 54") << 4 << 1 << day << true;
    QTest::newRow("format 55")
        << 5 << 1 << u"number 37438 whole | 上午/下午h\"时\"mm\"分\""_s << true;
    QTest::newRow("format 56")
        << 6 << 1 << u"number 37438 whole | 上午/下午h\"时\"mm\"分\"ss\"秒\""_s << true;
    QTest::newRow("format 57") << 7 << 1 << month << true;
    QTest::newRow("format 58") << 8 << 1 << day << true;
}

void TestOldXls::quirks() {
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, expected);
    QFETCH(bool, date);
    const WorkbookResult result = read_workbook(fixture(u"xls_quirks_biff.xls"_s));
    // A failed check returns from the slot, so the workbook is not dereferenced below when the
    // read failed; the reader's own error is printed instead.
    QVERIFY2(result.workbook, qPrintable(result.error));
    const auto cell = result.workbook->sheets.at(0).cell(row, column);
    QCOMPARE(describe(cell), expected);
    // Tests the format string itself: the quoted characters around y, m, d or h must not hide that
    // it is a date, and General must not pass for one.
    QCOMPARE(is_date_format(cell->format), date);
}

// Excel 5.0/95 files: byte strings in the workbook's code page.
void TestOldXls::biff5_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("expected");
    const QString cyrillic = u"xls_cyrillic_biff5.xls"_s;
    const QString japanese = u"xls_japanese_biff5.xls"_s;
    QTest::newRow("1251 LABEL") << cyrillic << 0 << 0 << u"text \"Привет\" | General"_s;
    QTest::newRow("1251 STRING after a formula")
        << cyrillic << 3 << 1 << u"text \"Ёлка\" | General"_s;
    QTest::newRow("1251 RSTRING") << cyrillic << 4 << 0 << u"text \"Жук\" | General"_s;
    QTest::newRow("932 double-byte LABEL") << japanese << 0 << 0 << u"text \"東京\" | General"_s;
    // In code page 932 these four characters take one byte each, while the two of 東京 take two
    // bytes each. Together the rows catch a decoder that assumes a single width.
    QTest::newRow("932 half-width katakana")
        << japanese << 3 << 1 << u"text \"ｶﾀｶﾅ\" | General"_s;
    QTest::newRow("NUMBER, custom FORMAT") << cyrillic << 0 << 1 << u"number 2.25 | 0.0"_s;
    // In the expected texts "whole" marks a number without a fraction: -12 has it, 2.25 above does
    // not.
    QTest::newRow("RK") << cyrillic << 1 << 0 << u"number -12 whole | General"_s;
    QTest::newRow("MULRK, built-in date format")
        << cyrillic << 1 << 2 << u"number 37438 whole | mm-dd-yy"_s;
    QTest::newRow("BOOLERR error") << cyrillic << 2 << 1 << u"error #DIV/0! | General"_s;
    QTest::newRow("formula boolean") << cyrillic << 3 << 2 << u"boolean false | General"_s;
    QTest::newRow("custom date format") << cyrillic << 4 << 1 << u"number 45000 whole | yyyy-mm-dd"_s;
}

void TestOldXls::biff5() {
    QFETCH(QString, file);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, expected);
    const WorkbookResult result = read_workbook(fixture(file));
    QVERIFY2(result.workbook, qPrintable(result.error));
    QCOMPARE(describe(result.workbook->sheets.at(0).cell(row, column)), expected);
}

// The same cells written as BIFF5 and as BIFF8 read alike, sheet names too.
void TestOldXls::biff5_same_as_biff8_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("sheets");
    // Each entry is a sheet name with rows x columns, joined by "|". "5x3" agrees with the cells
    // looked up in biff5_data, which reach row 4 and column 2. Hidden and empty sheets are listed
    // too.
    QTest::newRow("code page 1251") << u"cyrillic"_s << u"Лист1 5x3|Hidden 1x1|Empty 0x0"_s;
    QTest::newRow("code page 932") << u"japanese"_s << u"シート 5x3|Hidden 1x1|Empty 0x0"_s;
}

void TestOldXls::biff5_same_as_biff8() {
    QFETCH(QString, name);
    QFETCH(QString, sheets);
    const WorkbookResult biff5 = read_workbook(fixture(u"xls_"_s + name + u"_biff5.xls"_s));
    const WorkbookResult biff8 = read_workbook(fixture(u"xls_"_s + name + u"_biff8.xls"_s));
    QVERIFY2(biff5.workbook, qPrintable(biff5.error));
    QVERIFY2(biff8.workbook, qPrintable(biff8.error));
    // Pins the names and sizes to a fixed text first; comparing the two reads alone would also
    // pass if both went wrong in the same way.
    QCOMPARE(describe_sheets(*biff5.workbook), sheets);
    QCOMPARE(describe_workbook(*biff5.workbook), describe_workbook(*biff8.workbook));
}

// Bare BIFF2, BIFF3 and BIFF4 worksheets (no compound file around them).
void TestOldXls::single_sheet_data() {
    QTest::addColumn<int>("version");
    for (const int version : {2, 3, 4})
        QTest::addRow("BIFF%d", version) << version;
}

void TestOldXls::single_sheet() {
    QFETCH(int, version);
    // Version 3 gives "xls_biff3_sheet", which serves both as the file name and, below, as the
    // expected name of the only sheet.
    const QString name = u"xls_biff%1_sheet"_s.arg(version);
    const WorkbookResult result = read_workbook(fixture(name + u".xls"_s));
    QVERIFY2(result.workbook, qPrintable(result.error));
    QCOMPARE(describe_sheets(*result.workbook), name + u" 4x2"_s);
    const Sheet &sheet = result.workbook->sheets.at(0);
    QCOMPARE(describe(sheet.cell(0, 0)), u"text \"Größe\" | General"_s);
    QCOMPARE(describe(sheet.cell(0, 1)), u"number 1234.5 | 0.00"_s);
    QCOMPARE(describe(sheet.cell(1, 0)), u"boolean true | General"_s);
    QCOMPARE(describe(sheet.cell(1, 1)), u"number 37438 whole | d-mmm-yy"_s);
    QCOMPARE(describe(sheet.cell(2, 0)), u"number 6.5 | General"_s);
    QCOMPARE(describe(sheet.cell(2, 1)), u"text \"result\" | General"_s);
    // 65535 is the largest unsigned 16-bit number; taken as signed it would come out as -1.
    QCOMPARE(describe(sheet.cell(3, 0)), u"number 65535 whole | General"_s);
}

void TestOldXls::refused_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason");
    QTest::newRow("Excel 4.0 workbook")
        << u"xls_biff4_workbook.xls"_s
        << u"the file is in an old .xls format (BIFF5 or older) that cannot be read; save it "
           u"again as .xlsx or as a current .xls file."_s;
}

void TestOldXls::refused() {
    QFETCH(QString, file);
    QFETCH(QString, reason);
    const WorkbookResult result = read_workbook(fixture(file));
    QVERIFY(!result.workbook);
    // The message is compared whole, with the fixture's full path in the middle, so any change to
    // the wording has to be made in refused_data as well.
    QCOMPARE(result.error, u"Cannot read "_s + fixture(file) + u": "_s + reason);
}

// Supplies a main that runs the slots without a GUI. The .moc include has to follow because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestOldXls)
#include "test_old_xls.moc"
