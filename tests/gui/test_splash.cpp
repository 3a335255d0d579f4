#include "gui_test_support.h"
#include "gui/splash.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// What the splash showed at one moment.
struct Sample {
    qint64 ms;
    bool splash_alive;
    bool root_visible;
    double opacity;
    int progress;
    QString status;
};

} // namespace

class TestSplash : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void position_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QPoint>("corner");
        QTest::newRow("1920 x 1080") << QSize(1920, 1080) << QPoint(750, 410);
        QTest::newRow("odd sizes round down") << QSize(1281, 801) << QPoint(430, 270);
        QTest::newRow("screen smaller than the splash") << QSize(419, 259) << QPoint(-1, -1);
    }

    void position() {
        QFETCH(QSize, screen);
        QFETCH(QPoint, corner);
        QCOMPARE(splash_position(screen), corner);
    }

    // Samples the splash every few milliseconds for its whole life and
    // checks the time line: fade-in to full opacity, the bar filled before
    // the fade-out, the dots cycling, the window destroyed before on_done,
    // and the root hidden until on_done shows it.
    void time_line() {
        QuietOpacityWarnings quiet;
        QWidget root;
        int done_calls = 0;
        bool splash_gone_at_done = false;
        bool root_hidden_at_done = false;
        qint64 done_ms = -1;
        QElapsedTimer clock;
        clock.start();
        show_splash(&root, [&] {
            ++done_calls;
            done_ms = clock.elapsed();
            splash_gone_at_done = !root.findChild<QWidget *>(u"splash"_s);
            root_hidden_at_done = !root.isVisible();
            root.show();
        });
        QPointer<QWidget> splash = root.findChild<QWidget *>(u"splash"_s);
        QVERIFY(splash);
        QVERIFY(splash->isVisible());
        QVERIFY(splash->windowFlags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(splash->size(), QSize(420, 260));
        QCOMPARE(splash->findChild<QLabel *>(u"splash_title"_s)->text(), u"Rowcraft"_s);
        auto *bar = splash->findChild<QProgressBar *>(u"splash_progress"_s);
        auto *status = splash->findChild<QLabel *>(u"splash_status"_s);
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
        // The first steps run inside show_splash.
        QCOMPARE(bar->value(), 0);
        QCOMPARE(status->text(), u"Loading"_s);
        QVERIFY(std::abs(splash->windowOpacity() - 0.05) < 0.01);

        QList<Sample> samples;
        QTimer sampler;
        sampler.setInterval(3);
        QObject::connect(&sampler, &QTimer::timeout, &sampler, [&] {
            if (!splash) {
                samples.append({clock.elapsed(), false, root.isVisible(), 0, 0, {}});
                return;
            }
            samples.append({clock.elapsed(), true, root.isVisible(), splash->windowOpacity(),
                            bar->value(), status->text()});
        });
        sampler.start();
        QTRY_COMPARE_WITH_TIMEOUT(done_calls, 1, 10000);
        QTest::qWait(100);
        sampler.stop();

        QCOMPARE(done_calls, 1);
        QVERIFY(splash_gone_at_done);
        QVERIFY(root_hidden_at_done);
        QVERIFY(splash.isNull());
        // Timer delays are minimums: nothing can end before 2590 ms.
        QVERIFY2(done_ms >= 2590, qPrintable(QString::number(done_ms)));

        double peak = 0;
        bool reached_full = false, fading_out = false, saw_full_bar = false;
        double last_opacity = 0;
        QStringList statuses;
        for (const Sample &s : samples) {
            if (!s.splash_alive)
                continue;
            QVERIFY(!s.root_visible);
            if (!statuses.contains(s.status))
                statuses.append(s.status);
            if (s.opacity >= 1.0) {
                reached_full = true;
                // Full opacity comes only after the twentieth step.
                QVERIFY2(s.ms >= 570, qPrintable(QString::number(s.ms)));
            }
            if (reached_full && s.opacity < 1.0)
                fading_out = true;
            if (!reached_full) {
                QVERIFY(s.opacity >= last_opacity);
            } else if (fading_out) {
                QVERIFY(s.opacity <= last_opacity);
                QVERIFY(s.opacity > 0.0);
                QVERIFY2(s.ms >= 2020, qPrintable(QString::number(s.ms)));
                QCOMPARE(s.progress, 100); // the bar is full before the fade-out
            }
            if (s.progress == 100)
                saw_full_bar = true;
            peak = std::max(peak, s.opacity);
            last_opacity = s.opacity;
        }
        QVERIFY(reached_full);
        QCOMPARE(peak, 1.0);
        QVERIFY(fading_out);
        QVERIFY(saw_full_bar);
        // The last opacity before destruction is one step, not zero.
        QVERIFY(std::abs(last_opacity - 0.05) < 0.01);
        QCOMPARE(statuses.mid(0, 4),
                 (QStringList{u"Loading"_s, u"Loading."_s, u"Loading.."_s, u"Loading..."_s}));
        QVERIFY(statuses.size() == 4); // and then "Loading" again, already listed
        QVERIFY(root.isVisible());
    }

    void without_on_done() {
        QuietOpacityWarnings quiet;
        QWidget root;
        show_splash(&root);
        QPointer<QWidget> splash = root.findChild<QWidget *>(u"splash"_s);
        QVERIFY(splash);
        QTRY_VERIFY_WITH_TIMEOUT(splash.isNull(), 10000);
        QVERIFY(!root.isVisible());
    }

    // A root closed during the splash takes the splash with it; nothing is
    // called afterwards.
    void root_destroyed_first() {
        QuietOpacityWarnings quiet;
        int calls = 0;
        auto *root = new QWidget;
        show_splash(root, [&calls] { ++calls; });
        QTest::qWait(300);
        delete root;
        QTest::qWait(3000);
        QCOMPARE(calls, 0);
    }
};

QTEST_MAIN(TestSplash)
#include "test_splash.moc"
