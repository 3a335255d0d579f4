#include "workbook/read_options.h"
#include "workbook/workbook.h"
#include "workbook_test_support.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Compound files whose sector table is damaged where the workbook does not
// need it read, with a warning; damage inside the workbook's own stream
// still refuses the file. Fixtures from tests/data/compound_make_fixtures.py.
class TestMendedCompound : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void reading_data();
    void reading();
};

void TestMendedCompound::reading_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("expected"); // sheets and the last cell, or the failure reason
    const QString whole = u"Mended 300x1 | number 747.5 | General"_s;
    QTest::newRow("free entry pointing nowhere, DIFAT claimed")
        << u"xls_mended_free_entry.xls"_s << whole;
    QTest::newRow("table sector past the end of the file")
        << u"xls_mended_missing_sector.xls"_s << whole;
    QTest::newRow("the workbook stream's chain broken")
        << u"xls_mended_cut_chain.xls"_s << u"the file is damaged ("_s;
}

void TestMendedCompound::reading() {
    QFETCH(QString, file);
    QFETCH(QString, expected);
    const QString path = fixture(file);
    const WorkbookResult result = read_workbook(path, ReadOptions{});
    if (expected.startsWith(u"the file"_s)) {
        QVERIFY(!result.workbook);
        QVERIFY2(result.error.startsWith(u"Cannot read "_s + path + u": "_s + expected),
                 qPrintable(result.error));
        return;
    }
    QVERIFY2(result.workbook, qPrintable(result.error));
    const Sheet &sheet = result.workbook->sheets.at(0);
    QCOMPARE(describe_sheets(*result.workbook) + u" | "_s +
                 describe(sheet.cell(sheet.row_count() - 1, 0)),
             expected);
    QCOMPARE(result.warnings,
             QStringList{path + u": the compound document's sector table is damaged; it was "
                                u"read without the entries that point nowhere."_s});
}

QTEST_GUILESS_MAIN(TestMendedCompound)
#include "test_mended_compound.moc"
