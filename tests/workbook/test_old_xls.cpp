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
    void quirks_data();
    void quirks();
};

void TestOldXls::quirks_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("date");
    QTest::newRow("row before") << 2 << 0 << u"text \"row 3\" | General"_s << false;
    QTest::newRow("formula under the BIFF4 id is kept")
        << 3 << 0 << u"number 4 whole | General"_s << false;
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
    QVERIFY2(result.workbook, qPrintable(result.error));
    const Cell *cell = result.workbook->sheets.at(0).cell(row, column);
    QCOMPARE(describe(cell), expected);
    QCOMPARE(is_date_format(cell->format), date);
}

QTEST_GUILESS_MAIN(TestOldXls)
#include "test_old_xls.moc"
