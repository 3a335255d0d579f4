/*
 * Checks how read_workbook() handles .xls, with fixtures saved by LibreOffice and others built by
 * hand from BIFF records. Data methods name a fixture, a place and an expected string; the test
 * methods read the fixture afresh for each row and compare what describe(), describe_sheets() or
 * describe_workbook() makes of it. Rows and columns count from 0. The last test lowers one reading
 * limit at a time and checks the exact error text.
 */
#include "workbook/read_options.h"
#include "workbook/workbook.h"
#include "workbook_test_support.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestXlsReader : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void values_data();
    void values();
    void cells_data();
    void cells();
    void formats_data();
    void formats();
    void sheets_data();
    void sheets();
    void date_system_data();
    void date_system();
    void same_as_xlsx_data();
    void same_as_xlsx();
    void limits();
};

// LibreOffice's .xls copy of xlsx_values_xlsxwriter.xlsx, column B.
void TestXlsReader::values_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("expected");
    QTest::newRow("whole") << 0 << u"number 42 whole | General"_s;
    QTest::newRow("float") << 1 << u"number 2.5 | General"_s;
    QTest::newRow("float written whole") << 2 << u"number 5 whole | General"_s;
    // 1e+20 has no fraction, but it lies above 2^53, where a double no longer holds each integer,
    // so the word "whole" is not expected.
    QTest::newRow("integral but not below 2^53") << 3 << u"number 1e+20 | General"_s;
    QTest::newRow("negative") << 4 << u"number -7 whole | General"_s;
    // As a double the sum is 0.30000000000000004; at 16 significant digits that is written as 0.3.
    QTest::newRow("0.1 + 0.2, written with 16 digits") << 5 << u"number 0.3 | General"_s;
    QTest::newRow("true") << 6 << u"boolean true | General"_s;
    QTest::newRow("false") << 7 << u"boolean false | General"_s;
    QTest::newRow("text") << 8 << u"text \"Grüße, 東京\" | General"_s;
    QTest::newRow("formula number") << 9 << u"number 42 whole | General"_s;
    // LibreOffice stores a text result as the number 0 with no STRING record.
    QTest::newRow("formula text as LibreOffice saves it") << 10 << u"number 0 whole | General"_s;
    QTest::newRow("formula boolean") << 11 << u"boolean true | General"_s;
    QTest::newRow("formula error") << 12 << u"error #DIV/0! | General"_s;
    QTest::newRow("rich text") << 13 << u"text \"plain bold end\" | General"_s;
    QTest::newRow("control character") << 14 << u"text \"a\u0001b\" | General"_s;
    // In .xlsx text _x0041_ can spell the letter A; here the seven characters must stay as they
    // are.
    QTest::newRow("escape look-alike") << 15 << u"text \"_x0041_\" | General"_s;
    QTest::newRow("line break") << 16 << u"text \"one\ntwo\" | General"_s;
}

void TestXlsReader::values() {
    QFETCH(int, row);
    QFETCH(QString, expected);
    const WorkbookResult result = read_workbook(fixture(u"xls_values_libreoffice.xls"_s));
    QVERIFY2(result.workbook, qPrintable(result.error));
    const Sheet &sheet = result.workbook->sheets.at(0);
    QCOMPARE(sheet.row_count(), 17);
    QCOMPARE(sheet.column_count(), 2);
    QCOMPARE(describe(sheet.cell(row, 1)), expected);
}

// Records that other writers use and LibreOffice does not, built by hand.
void TestXlsReader::cells_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("expected");
    const QString results = u"xls_formula_results_biff.xls"_s;
    QTest::newRow("formula number") << results << 0 << 0 << u"number 3.5 | General"_s;
    // A SHRFMLA record can stand between a formula and the STRING record with its text, so the
    // reader has to wait for the text past it.
    QTest::newRow("formula text from STRING after SHRFMLA")
        << results << 1 << 0 << u"text \"shared text\" | General"_s;
    QTest::newRow("formula boolean") << results << 2 << 0 << u"boolean true | General"_s;
    QTest::newRow("formula error") << results << 3 << 0 << u"error #DIV/0! | General"_s;
    QTest::newRow("formula empty text") << results << 4 << 0 << u"text \"\" | General"_s;
    // The word end behind 3000 letters fails the row if the text is cut at the join or loses its
    // place there.
    QTest::newRow("formula text split by CONTINUE")
        << results << 5 << 0 << u"text \""_s + QString(3000, QChar(0x416)) + u"end\" | General"_s;
    QTest::newRow("RK integer") << results << 0 << 1 << u"number -12 whole | General"_s;
    // An RK value carries two flags beside its number: integer or double, and divided by 100 or
    // not. Integer 1234 with the division gives 12.34; 200 gives 2, which counts as whole again.
    QTest::newRow("RK integer / 100") << results << 1 << 1 << u"number 12.34 | General"_s;
    QTest::newRow("RK double") << results << 2 << 1 << u"number 1.5 | General"_s;
    QTest::newRow("RK integer / 100, integral")
        << results << 3 << 1 << u"number 2 whole | General"_s;
    // 2^53 is the first value left out: 2^53 + 1 has no double of its own and rounds to it, so a
    // reader cannot tell the two apart.
    QTest::newRow("NUMBER 2^53 is not whole")
        << results << 4 << 1 << u"number 9007199254740992 | General"_s;
    QTest::newRow("NUMBER 2^53 - 1 is whole")
        << results << 5 << 1 << u"number 9007199254740991 whole | General"_s;
    // One MULRK record holds neighbouring cells, each with its own format index, which is why the
    // third may differ from the first two.
    QTest::newRow("MULRK first, custom FORMAT") << results << 6 << 0 << u"number 7 whole | 0.0"_s;
    QTest::newRow("MULRK second") << results << 6 << 1 << u"number 8 whole | 0.0"_s;
    QTest::newRow("MULRK third, built-in format")
        << results << 6 << 2 << u"number 9 whole | mm-dd-yy"_s;
    QTest::newRow("LABEL") << results << 7 << 0 << u"text \"label text\" | General"_s;
    QTest::newRow("BOOLERR boolean") << results << 7 << 1 << u"boolean true | General"_s;
    QTest::newRow("BOOLERR error") << results << 7 << 2 << u"error #N/A | General"_s;
    // Row 9, column 9 lies outside the 8x3 grid that sheets_data() expects of this fixture. A
    // chart inside the sheet has records of its own between BOF and EOF, and taking them for cells
    // would widen the sheet.
    QTest::newRow("cell of an embedded chart is not the sheet's")
        << results << 9 << 9 << u"absent"_s;

    const QString split = u"xls_sst_split_biff.xls"_s;
    QTest::newRow("SST before the join") << split << 0 << 0 << u"text \"plain\" | General"_s;
    // The part after a join begins with a new flag byte that may change the character width, so
    // one text can mix both forms.
    QTest::newRow("SST 8-bit, then 16-bit after the join")
        << split << 1 << 0 << u"text \"abcdefЖЖЖ\" | General"_s;
    // Formatting runs follow the characters. Skipping them wrongly across the join would shift the
    // start of the next text, which the following row checks.
    QTest::newRow("SST runs across the join") << split << 2 << 0 << u"text \"rich\" | General"_s;
    QTest::newRow("SST after the runs") << split << 3 << 0 << u"text \"after\" | General"_s;

    const QString dates = u"xls_date1904_libreoffice.xls"_s;
    // Serials stay in the workbook's own date system: 43904 here is the day that a 1900 workbook
    // counts as 45366, 1462 more. Turning it into a date takes the flag that date_system() checks.
    QTest::newRow("1904 serial") << dates << 0 << 0 << u"number 43904 whole | yyyy\\-mm\\-dd"_s;
    QTest::newRow("1904 serial with time") << dates << 1 << 0 << u"number 1.5 | yyyy\\-mm\\-dd"_s;
}

void TestXlsReader::cells() {
    QFETCH(QString, file);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, expected);
    const WorkbookResult result = read_workbook(fixture(file));
    QVERIFY2(result.workbook, qPrintable(result.error));
    QCOMPARE(describe(result.workbook->sheets.at(0).cell(row, column)), expected);
}

void TestXlsReader::formats_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("code");
    QTest::newRow("general") << 0 << u"General"_s;
    QTest::newRow("builtin 2") << 1 << u"0.00"_s;
    QTest::newRow("builtin 4") << 2 << u"#,##0.00"_s;
    QTest::newRow("builtin 10") << 3 << u"0.00%"_s;
    // LibreOffice stores its own code for this one; the hand-built MULRK fixture shows the
    // built-in as mm-dd-yy.
    QTest::newRow("builtin 14") << 4 << u"m/d/yyyy"_s;
    QTest::newRow("builtin 22") << 5 << u"m/d/yyyy\\ h:mm"_s;
    QTest::newRow("builtin 46") << 6 << u"[h]:mm:ss"_s;
    QTest::newRow("builtin 49") << 7 << u"@"_s;
    QTest::newRow("custom decimals") << 8 << u"0.000"_s;
    QTest::newRow("custom euro") << 9 << u"#,##0.00\\ [$€-407]"_s;
    QTest::newRow("custom date") << 10 << u"yyyy\\-mm\\-dd"_s;
    QTest::newRow("custom quoted") << 11 << u"0.0\" kg\""_s;
}

void TestXlsReader::formats() {
    QFETCH(int, row);
    QFETCH(QString, code);
    const WorkbookResult result = read_workbook(fixture(u"xls_formats_libreoffice.xls"_s));
    QVERIFY2(result.workbook, qPrintable(result.error));
    QCOMPARE(describe(result.workbook->sheets.at(0).cell(row, 1)), u"number 1234.5 | "_s + code);
}

void TestXlsReader::sheets_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("sheets");
    // LibreOffice turns the chart sheet into a worksheet holding the chart.
    QTest::newRow("libreoffice: hidden listed, empty 0x0")
        << u"xls_sheets_libreoffice.xls"_s
        << u"First 3x1|Hidden 1x1|Chart 0x0|Empty 0x0|Last Ünïcode 1x3"_s;
    QTest::newRow("hand-built records") << u"xls_formula_results_biff.xls"_s << u"Results 8x3"_s;
    QTest::newRow("long shared texts") << u"xls_long_strings_libreoffice.xls"_s << u"Long 300x2"_s;
}

void TestXlsReader::sheets() {
    QFETCH(QString, file);
    QFETCH(QString, sheets);
    const WorkbookResult result = read_workbook(fixture(file));
    QVERIFY2(result.workbook, qPrintable(result.error));
    QCOMPARE(describe_sheets(*result.workbook), sheets);
}

void TestXlsReader::date_system_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("date1904");
    QTest::newRow("1900") << u"xls_values_libreoffice.xls"_s << false;
    QTest::newRow("1904 libreoffice") << u"xls_date1904_libreoffice.xls"_s << true;
    QTest::newRow("1904 DATEMODE record") << u"xls_formula_results_biff.xls"_s << true;
}

void TestXlsReader::date_system() {
    QFETCH(QString, file);
    QFETCH(bool, date1904);
    const WorkbookResult result = read_workbook(fixture(file));
    QVERIFY2(result.workbook, qPrintable(result.error));
    QCOMPARE(result.workbook->date1904, date1904);
}

// LibreOffice's .xls copy reads as the workbook it was made from; the long
// texts cross the SST's CONTINUE joins, in 8-bit and 16-bit form.
void TestXlsReader::same_as_xlsx_data() {
    QTest::addColumn<QString>("xls");
    QTest::addColumn<QString>("xlsx");
    QTest::newRow("long shared texts")
        << u"xls_long_strings_libreoffice.xls"_s << u"xlsx_long_strings_xlsxwriter.xlsx"_s;
    // The partner is LibreOffice's .xlsx, since the codes in the xlsxwriter file differ, such as
    // mm-dd-yy for m/d/yyyy.
    QTest::newRow("format codes, as LibreOffice writes them in both")
        << u"xls_formats_libreoffice.xls"_s << u"xlsx_formats_libreoffice.xlsx"_s;
}

void TestXlsReader::same_as_xlsx() {
    QFETCH(QString, xls);
    QFETCH(QString, xlsx);
    const WorkbookResult from_xls = read_workbook(fixture(xls));
    const WorkbookResult from_xlsx = read_workbook(fixture(xlsx));
    QVERIFY2(from_xls.workbook, qPrintable(from_xls.error));
    QVERIFY2(from_xlsx.workbook, qPrintable(from_xlsx.error));
    QCOMPARE(describe_workbook(*from_xls.workbook), describe_workbook(*from_xlsx.workbook));
}

void TestXlsReader::limits() {
    ReadOptions options;
    // The sheet has 300 rows, so 100 cells are soon used up.
    options.limits.max_cells = 100;
    const QString file = fixture(u"xls_long_strings_libreoffice.xls"_s);
    WorkbookResult result = read_workbook(file, options);
    QVERIFY(!result.workbook);
    QCOMPARE(result.error,
             u"Cannot read "_s + file + u": the workbook holds more than 100 cells."_s);

    // Starting from the defaults again drops the limit set before, so each failure comes from a
    // single limit.
    options = {};
    // As in the .xlsx twin, the texts include 9000 Latin and 9000 Cyrillic letters, at least
    // 27,000 bytes in UTF-8 or UTF-16.
    options.limits.max_text_bytes = 20000;
    result = read_workbook(file, options);
    QVERIFY(!result.workbook);
    QCOMPARE(result.error,
             u"Cannot read "_s + file + u": the workbook holds more than 20,000 bytes of text."_s);

    options = {};
    // For .xls the part limit applies to the workbook stream, and 4096 bytes is shown as 4 KiB.
    options.limits.max_part_bytes = 4096;
    result = read_workbook(file, options);
    QVERIFY(!result.workbook);
    QCOMPARE(result.error, u"Cannot read "_s + file +
                               u": the file is too large (its workbook stream holds more than 4 "
                               u"KiB)."_s);
}

QTEST_GUILESS_MAIN(TestXlsReader)
#include "test_xls_reader.moc"
