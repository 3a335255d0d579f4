/*
 * Reads spreadsheet fixtures that are odd but usable, and checks both what comes out and which
 * warnings come with it. For a table-driven test, a data method fills rows with a file name and
 * expected strings, and Qt Test runs the test method once per row. The workbook is turned into
 * short strings for comparison. Warnings are compared as complete ordered lists, after the path
 * from fixture() has been put in front.
 */
#include "workbook/read_options.h"
#include "workbook/workbook.h"
#include "workbook_test_support.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Irregularities that other readers step over: the workbook is read, what
// could not be placed is left out, and each kind of it gives one warning
// line that names the file. Fixtures from tests/data/tolerant_make_fixtures.py.
class TestTolerantXlsx : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs a slot with its _data slot by name alone, so the two must be renamed together.
    void stepped_over_data();
    void stepped_over();
    void no_warnings_for_a_regular_file();
    void sheet_kinds_data();
    void sheet_kinds();
};

void TestTolerantXlsx::stepped_over_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("sheets");
    QTest::addColumn<QStringList>("warnings"); // after "<path>: "
    QTest::addColumn<QString>("cells");        // of the first sheet, "A1|B1" style by row
    const QString usual = u"; the sheets are read from their usual part names."_s;
    // Three bad indexes make one warning with a count, not three. The dashes in the third row are
    // places without a cell, and the 4 after them shows that reading goes on past the bad ones and
    // keeps its column.
    QTest::newRow("empty, out-of-range and unreadable shared-text indexes")
        << u"xlsx_tolerant_shared_text_index.xlsx"_s << u"Sheet1 3x4"_s
        << QStringList{u"sheet \"Sheet1\": 3 cells refer to a shared text that is missing; "
                       u"left empty."_s}
        << u"first 1.5|second|- - - 4"_s;
    // With its one cell dropped the sheet shrinks to 0x0, so no row is walked in stepped_over()
    // and the expected grid is the empty string.
    QTest::newRow("index past a one-entry table")
        << u"xlsx_bad_missing_shared_text.xlsx"_s << u"Sheet1 0x0"_s
        << QStringList{u"sheet \"Sheet1\": 1 cell refers to a shared text that is missing; "
                       u"left empty."_s}
        << QString();
    QTest::newRow("sheet entries without a part")
        << u"xlsx_tolerant_sheet_without_part.xlsx"_s << u"Data 2x2"_s
        << QStringList{u"sheet \"Module\" has no part in the file; it is left out."_s,
                       u"sheet \"Lost\" has no part in the file; it is left out."_s}
        << u"first 1.5|second"_s;
    // The warning about the relationships comes before the one about the sheet. First and Third
    // are still found under the usual part names, while Second has no part there.
    QTest::newRow("workbook relationships missing")
        << u"xlsx_tolerant_no_relationships.xlsx"_s << u"First 2x2|Third 1x1"_s
        << QStringList{u"xl/_rels/workbook.xml.rels is missing"_s + usual,
                       u"sheet \"Second\" has no part in the file; it is left out."_s}
        << u"first 1.5|second"_s;
    QTest::newRow("workbook relationships not XML")
        << u"xlsx_tolerant_broken_relationships.xlsx"_s << u"First 2x2|Third 1x1"_s
        << QStringList{u"xl/_rels/workbook.xml.rels is damaged"_s + usual,
                       u"sheet \"Second\" has no part in the file; it is left out."_s}
        << u"first 1.5|second"_s;
    QTest::newRow("2007 beta namespaces")
        << u"xlsx_tolerant_beta_namespace.xlsx"_s << u"Beta 2x2"_s << QStringList{}
        << u"first 1.5|second"_s;
    QTest::newRow("strict namespaces")
        << u"xlsx_strict_handmade.xlsx"_s << u"Strict 1x2"_s << QStringList{}
        << u"strict text 0.25"_s;
}

void TestTolerantXlsx::stepped_over() {
    QFETCH(QString, file);
    QFETCH(QString, sheets);
    QFETCH(QStringList, warnings);
    QFETCH(QString, cells);
    const WorkbookResult result = read_workbook(fixture(file));
    // QVERIFY2 leaves the method on failure, so the workbook is dereferenced below only when it
    // exists.
    QVERIFY2(result.workbook, qPrintable(result.error));
    QCOMPARE(describe_sheets(*result.workbook), sheets);
    QStringList expected;
    for (const QString &warning : warnings)
        expected << fixture(file) + u": "_s + warning;
    QCOMPARE(result.warnings, expected);

    const Sheet &sheet = result.workbook->sheets.at(0);
    QStringList rows;
    for (int r = 0; r < sheet.row_count(); ++r) {
        QStringList row;
        for (int c = 0; c < sheet.column_count(); ++c) {
            const auto cell = sheet.cell(r, c);
            row << (!cell                         ? u"-"_s
                    : cell->type == CellType::Text ? cell->text.toString()
                                                   : QString::number(cell->number));
        }
        // Only the blanks at the end go: "second", "-" becomes "second", while "-", "-", "-", "4"
        // stays as it is. A row without any cell becomes an empty string, yet still takes its
        // place between the bars.
        while (!row.isEmpty() && row.constLast() == u"-"_s)
            row.removeLast();
        rows << row.join(u' ');
    }
    QCOMPARE(rows.join(u'|'), cells);
}

void TestTolerantXlsx::no_warnings_for_a_regular_file() {
    const WorkbookResult result = read_workbook(fixture(u"xlsx_values_xlsxwriter.xlsx"_s));
    QVERIFY2(result.workbook, qPrintable(result.error));
    QVERIFY(result.warnings.isEmpty());
}

// Hidden sheets are read and marked; sheets without a table of cells are
// named in a notice each and not listed.
void TestTolerantXlsx::sheet_kinds_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("sheets"); // name:visibility
    QTest::addColumn<QStringList>("notices");
    // The fragments start inside the quoted sheet name, because sheet_kinds() adds the path and
    // the opening quote before them and the common ending after them.
    QTest::newRow(".xlsx") << u"xlsx_tolerant_sheet_kinds.xlsx"_s
                           << u"Shown:0|Hidden:1|Secret:2"_s
                           << QStringList{u"Chart\" is a chart sheet"_s, u"Dialog\" is a dialog sheet"_s,
                                          u"Macros\" is a macro sheet"_s};
    // BIFF8 stores sheet names as Unicode and BIFF5 as bytes in a code page; both must come out as
    // the same Cyrillic name.
    QTest::newRow(".xls BIFF8") << u"xls_cyrillic_biff8.xls"_s << u"Лист1:0|Hidden:1|Empty:0"_s
                                << QStringList{};
    QTest::newRow(".xls BIFF5") << u"xls_cyrillic_biff5.xls"_s << u"Лист1:0|Hidden:1|Empty:0"_s
                                << QStringList{};
}

void TestTolerantXlsx::sheet_kinds() {
    QFETCH(QString, file);
    QFETCH(QString, sheets);
    QFETCH(QStringList, notices);
    const WorkbookResult result = read_workbook(fixture(file));
    QVERIFY2(result.workbook, qPrintable(result.error));
    QStringList seen;
    // The cast ties the test to the enum's numbers, so reordering the enumerators would break it.
    for (const Sheet &sheet : result.workbook->sheets)
        seen << sheet.name() + u':' + QString::number(int(sheet.visibility()));
    QCOMPARE(seen.join(u'|'), sheets);
    QStringList expected;
    for (const QString &notice : notices)
        expected << fixture(file) + u": sheet \""_s + notice +
                        u", which holds no table of cells; it is not printed."_s;
    QCOMPARE(result.warnings, expected);
}

QTEST_GUILESS_MAIN(TestTolerantXlsx)
#include "test_tolerant_xlsx.moc"
