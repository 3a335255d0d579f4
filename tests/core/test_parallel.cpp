/*
 * Checks that run_parallel shares one pool of work among its threads, however many could be
 * started, and hands a helper's exception to the caller. The limit set through
 * set_thread_start_budget outlasts the call, so cleanup lifts it after each test and data row.
 */
#include "core/parallel.h"

#include <QTest>
#include <QThread>

#include <new>
#include <stdexcept>

class TestParallel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { set_thread_start_budget(-1); }

    // However many threads the system grants, every item is done once.
    void shares_the_work_data() {
        QTest::addColumn<int>("budget");
        QTest::addColumn<int>("ran");
        QTest::newRow("no limit") << -1 << 4;
        QTest::newRow("one helper thread") << 1 << 2;
        QTest::newRow("no thread to be had") << 0 << 1;
    }
    void shares_the_work() {
        QFETCH(int, budget);
        QFETCH(int, ran);
        set_thread_start_budget(budget);
        std::atomic<int> next{0}, done{0};
        // fetch_add returns the old value, so the draws 0 to 999 pass and each belongs to one
        // thread. The returned count includes the caller: a budget of 1 gives 2.
        const int threads = run_parallel(4, [&](bool) {
            while (next.fetch_add(1) < 1000)
                done.fetch_add(1);
        });
        QCOMPARE(threads, ran);
        QCOMPARE(done.load(), 1000);
    }

    // A failure on a helper thread stops the others and reaches the caller
    // as the exception it was.
    void hands_on_the_failure() {
        std::atomic<bool> stop{false};
        std::atomic<int> calls{0};
        bool caught = false;
        try {
            run_parallel(
                4,
                [&](bool calling_thread) {
                    calls.fetch_add(1);
                    if (!calling_thread)
                        throw std::bad_alloc();
                    // Ends only once a helper's failure sets stop; otherwise the test would hang.
                    while (!stop.load())
                        QThread::yieldCurrentThread();
                },
                &stop);
        } catch (const std::bad_alloc &) {
            caught = true;
        }
        QVERIFY(caught);
        QVERIFY(stop.load());
        QCOMPARE(calls.load(), 4);
    }
};

QTEST_GUILESS_MAIN(TestParallel)
#include "test_parallel.moc"
