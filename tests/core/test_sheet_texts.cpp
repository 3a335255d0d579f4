// Sheet texts kept in runs of rows, and the runs let go once nothing reads them.

#include "core/sheet_texts.h"
#include "sheet_texts_support.h"

#include <QtTest>

using namespace Qt::StringLiterals;

class TestSheetTexts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void forgets_whole_runs_before_a_row_data();
    void forgets_whole_runs_before_a_row();
};

// A run holds 2^run_bits rows: with 4 bits, 100 rows make six runs of 16 and a last one of rows 96
// to 99. kept_from is before rounded down to a run's start, so 40 gives 32, but the last run is
// never let go.
void TestSheetTexts::forgets_whole_runs_before_a_row_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("run_bits");
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("kept_from"); // the first row still readable
    QTest::newRow("inside the first run") << 100 << 4 << 15 << 0;
    QTest::newRow("at a run's start") << 100 << 4 << 32 << 32;
    QTest::newRow("inside a later run") << 100 << 4 << 40 << 32;
    QTest::newRow("the last, short run stays") << 100 << 4 << 100 << 96;
    QTest::newRow("past the end") << 100 << 4 << 1000 << 96;
    QTest::newRow("nothing") << 100 << 4 << 0 << 0;
    QTest::newRow("a negative row") << 100 << 4 << -5 << 0;
    QTest::newRow("one run only") << 100 << 31 << 100 << 0;
}

void TestSheetTexts::forgets_whole_runs_before_a_row() {
    QFETCH(int, rows);
    QFETCH(int, run_bits);
    QFETCH(int, before);
    QFETCH(int, kept_from);
    const QStringList headers{u"A"_s, u"B"_s, u"C"_s};
    // 31 bits stands for texts made in one piece, which make_texts gives.
    const std::shared_ptr<const SheetTexts> texts =
        run_bits >= 31 ? make_texts(u"S"_s, headers, rows)
                       : make_texts_in_runs(u"S"_s, headers, rows, run_bits);
    const size_t freed = texts->forget_rows_before(before);
    // Something is freed exactly when at least one whole run lies before the row.
    QCOMPARE(freed > 0, kept_from > 0);
    // The rows kept read as before, also after a second call.
    QCOMPARE(texts->forget_rows_before(before), size_t(0));
    // Forgetting changes neither the row count nor the numbering.
    QCOMPARE(texts->row_count(), rows);
    // Starts at kept_from because the rows before it are gone and must not be read.
    for (int r = kept_from; r < rows; ++r)
        for (int c = 0; c < 3; ++c)
            QCOMPARE(texts->text(r, c).toString(), u"r%1c%2"_s.arg(r).arg(c));
}

QTEST_GUILESS_MAIN(TestSheetTexts)
#include "test_sheet_texts.moc"
