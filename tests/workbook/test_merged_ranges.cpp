/*
 * Checks that merged ranges come out alike from the different file formats, that too many of them
 * refuse the workbook, and how ranges are cleaned before they are stored. The first two go through
 * read_workbook with fixtures; kept_within_grid calls add_merged_range_within_limits directly on a
 * SheetStorage. Ranges are written as first row, first column, last row, last column, counted from
 * 0 and with both ends included.
 */
#include "workbook/read_options.h"
#include "workbook/sheet_storage.h"
#include "workbook/workbook.h"
#include "workbook_test_support.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Merged ranges as each reader finds them; fixtures from
// tests/data/merged_make_fixtures.py hold the same sheet in every format.
class TestMergedRanges : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void read_data();
    void read();
    void limit_data();
    void limit();
    void kept_within_grid();
};

void TestMergedRanges::read_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("merged");
    // The .ods keeps only ranges whose first cell holds a value; all three
    // of the fixture's do.
    const QString all = u"merged 0,1:0,2 2,1:2,3 3,0:4,0"_s;
    // In the expected text "2,1:2,3" is row 2, columns 1 to 3, and "3,0:4,0" is column 0 over rows
    // 3 and 4.
    QTest::newRow("xlsx") << u"xlsx_merged_xlsxwriter.xlsx"_s << all;
    QTest::newRow("xls") << u"xls_merged_biff.xls"_s << all;
    QTest::newRow("ods") << u"ods_merged.ods"_s << all;
    QTest::newRow("fods") << u"ods_merged.fods"_s << all;
    QTest::newRow("ods from LibreOffice") << u"ods_values.ods"_s << u"merged 4,0:4,1"_s;
}

void TestMergedRanges::read() {
    QFETCH(QString, file);
    QFETCH(QString, merged);
    // Each fixture is read with expat_only off and on, and both ways must find the same ranges.
    for (const bool expat : {false, true}) {
        ReadOptions options;
        options.expat_only = expat;
        const WorkbookResult result = read_workbook(fixture(file), options);
        QVERIFY2(result.workbook, qPrintable(result.error));
        const Sheet *sheet = nullptr;
        // The sheet is found by name because the LibreOffice workbook holds its merge on
        // "Repeats", which is not its first sheet. The pointer is good only while this round's
        // result lives.
        for (const Sheet &s : result.workbook->sheets)
            if (s.name() == u"Merged"_s || s.name() == u"Repeats"_s)
                sheet = &s;
        QVERIFY(sheet);
        QCOMPARE(describe_merged(*sheet), merged);
        // The merged texts stay in their first cells, the covered ones empty.
        if (sheet->name() == u"Merged"_s) {
            QCOMPARE(describe(sheet->cell(2, 1)),
                     u"text \"Total for the year across all three quarters\" | General"_s);
            QCOMPARE(describe(sheet->cell(2, 2)), u"absent"_s);
            QCOMPARE(describe(sheet->cell(3, 0)), u"text \"South\" | General"_s);
        }
    }
}

void TestMergedRanges::limit_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("xlsx") << u"xlsx_merged_xlsxwriter.xlsx"_s;
    QTest::newRow("xls") << u"xls_merged_biff.xls"_s;
    QTest::newRow("ods") << u"ods_merged.ods"_s;
    QTest::newRow("fods") << u"ods_merged.fods"_s;
}

void TestMergedRanges::limit() {
    QFETCH(QString, file);
    ReadOptions options;
    // The fixtures hold three ranges, so a limit of 3 still reads and 2 does not: the limit is the
    // highest number allowed.
    options.limits.max_merged_ranges = 3;
    QVERIFY(read_workbook(fixture(file), options).workbook);
    options.limits.max_merged_ranges = 2;
    const WorkbookResult result = read_workbook(fixture(file), options);
    // One range too many refuses the whole workbook; the surplus is not quietly dropped.
    QVERIFY(!result.workbook);
    QCOMPARE(result.error, u"Cannot read "_s + fixture(file) +
                               u": the workbook holds more than 2 merged ranges."_s);
}

void TestMergedRanges::kept_within_grid() {
    SheetStorage storage;
    ReadLimits limits;
    qint64 count = 0;
    QString reason;
    // The first four entries are to be dropped, the fifth trimmed and the last kept as it is.
    const QList<CellRange> given = {
        {0, 0, 0, 0},                                 // one cell: no merge
        {5, 5, 4, 6},                                 // reversed
        {-1, 0, 2, 2},                                // before the grid
        {SHEET_GRID_ROWS, 0, SHEET_GRID_ROWS + 2, 1}, // past it
        {1, SHEET_GRID_COLUMNS - 2, 1, SHEET_GRID_COLUMNS + 5}, // cut at its edge
        {2, 0, 3, 0},
    };
    // The call returns true for a dropped range as well: an unusable range is skipped and is no
    // reason to stop reading.
    for (const CellRange &r : given)
        QVERIFY(add_merged_range_within_limits(storage, r, limits, count, reason));
    // The fifth range ended at SHEET_GRID_COLUMNS + 5 and now ends at SHEET_GRID_COLUMNS - 1, the
    // last column of the grid.
    const std::vector<CellRange> expected = {{1, SHEET_GRID_COLUMNS - 2, 1, SHEET_GRID_COLUMNS - 1},
                                             {2, 0, 3, 0}};
    QVERIFY(storage.merged_ranges() == expected);
    // Six ranges were given, but the count passed along from call to call went up only for the two
    // stored, so dropped ranges do not use up the limit.
    QCOMPARE(count, 2);
}

QTEST_GUILESS_MAIN(TestMergedRanges)
#include "test_merged_ranges.moc"
