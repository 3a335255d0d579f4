/*
 * Runs a frameless splash window from start to finish on event-loop timers. Starting it launches
 * three chains side by side: opacity rising, dots cycling and the progress bar filling. Only the
 * bar's chain leads on to the fade-out, whose last step deletes the window and then runs the
 * caller's callback. The dots have no end of their own and stop when the window is destroyed.
 */
#include "gui/splash.h"

#include "gui/styles.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace {

constexpr int FADE_STEPS = 20; // opacity moves by 1/20 (0.05) a step
constexpr int FADE_INTERVAL_MS = 30;
constexpr int DOTS_INTERVAL_MS = 400;
constexpr int PROGRESS_INTERVAL_MS = 20;
constexpr int PROGRESS_MAX = 100;

// Integer division in C++ rounds toward zero, while this rounds down for negative values too: -5
// by 2 gives -((5 + 1) / 2) = -3, not -2. b must be positive.
int floor_div(int a, int b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The window and its chains. Every chain step is a single-shot timer with the
// window as context, so the pending steps die with it.
class SplashWindow : public QWidget {
public:
    SplashWindow(QWidget *root, std::function<void()> on_done)
        : QWidget(root, Qt::Window | Qt::FramelessWindowHint | Qt::SplashScreen), m_root(root),
          m_on_done(std::move(on_done)) {
        setObjectName(u"splash"_s);
        // Closing the window early only hides it. The chains go on, and the last fade-out step
        // still deletes it and reports.
        setAttribute(Qt::WA_DeleteOnClose, false);
        setFixedSize(SPLASH_WIDTH, SPLASH_HEIGHT);
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(COLOR_BACKGROUND));
        p.setColor(QPalette::WindowText, QColor(COLOR_TEXT));
        setPalette(p);

        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addSpacing(60);
        auto *title = new QLabel(u"Rowcraft"_s, this);
        title->setObjectName(u"splash_title"_s);
        title->setFont(ui_font(22, true));
        title->setAlignment(Qt::AlignCenter);
        layout->addWidget(title);
        layout->addSpacing(10);
        m_status = new QLabel(u"Loading"_s, this);
        m_status->setObjectName(u"splash_status"_s);
        m_status->setFont(ui_font(11));
        m_status->setAlignment(Qt::AlignCenter);
        layout->addWidget(m_status);
        layout->addSpacing(20);
        m_progress = new QProgressBar(this);
        m_progress->setObjectName(u"splash_progress"_s);
        m_progress->setRange(0, PROGRESS_MAX);
        m_progress->setValue(0);
        m_progress->setTextVisible(false);
        m_progress->setFixedWidth(250);
        layout->addWidget(m_progress, 0, Qt::AlignHCenter);
        layout->addSpacing(20);
        layout->addStretch(1);

        // The screen's corner is added to the centred offset, so the splash lands on the root's
        // own screen. On a 1920 by 1080 screen the offset is (750, 410).
        QScreen *screen = root ? root->screen() : QGuiApplication::primaryScreen();
        if (screen)
            move(screen->geometry().topLeft() + splash_position(screen->geometry().size()));
        setWindowOpacity(0.0);
    }

    // Call once: a second call would run every chain twice. The fade-in ends after 19 * 30 = 570
    // ms and the fade-out starts after 101 * 20 = 2020 ms, so they don't compete for the opacity.
    // Keep that order when changing the intervals.
    void start() {
        show();
        fade_in_step(1);
        dots_step(0);
        progress_step(0);
    }

private:
    void fade_in_step(int k) {
        setWindowOpacity(static_cast<double>(k) / FADE_STEPS);
        if (k < FADE_STEPS)
            QTimer::singleShot(FADE_INTERVAL_MS, this, [this, k] { fade_in_step(k + 1); });
    }

    // n % 4 gives 0, 1, 2, 3 dots and then none again.
    void dots_step(int n) {
        m_status->setText(u"Loading"_s + QString(n % 4, u'.'));
        QTimer::singleShot(DOTS_INTERVAL_MS, this, [this, n] { dots_step(n + 1); });
    }

    // The value 101 is never shown. It gives the full bar one more interval before the fade-out
    // begins.
    void progress_step(int v) {
        if (v > PROGRESS_MAX) {
            fade_out_step(1);
            return;
        }
        m_progress->setValue(v);
        QTimer::singleShot(PROGRESS_INTERVAL_MS, this, [this, v] { progress_step(v + 1); });
    }

    void fade_out_step(int k) {
        setWindowOpacity(static_cast<double>(FADE_STEPS - k) / FADE_STEPS);
        if (k < FADE_STEPS - 1) {
            QTimer::singleShot(FADE_INTERVAL_MS, this, [this, k] { fade_out_step(k + 1); });
            return;
        }
        // The last step deletes this window, so it runs in the root's context
        // (or the application's when there is no root), not in the window's.
        QObject *context = m_root ? static_cast<QObject *>(m_root) : QCoreApplication::instance();
        // The callback is copied into the lambda because the member dies with the window. If the
        // window is already gone, the callback is not run.
        QTimer::singleShot(FADE_INTERVAL_MS, context,
                           [self = QPointer<SplashWindow>(this), done = m_on_done] {
                               if (!self)
                                   return;
                               delete self.data();
                               // Calling an empty std::function would throw.
                               if (done)
                                   done();
                           });
    }

    QWidget *m_root;
    std::function<void()> m_on_done;
    QLabel *m_status;
    QProgressBar *m_progress;
};

} // namespace

// Negative when the screen is smaller than the splash, which then overhangs on both sides.
QPoint splash_position(const QSize &screen_size) {
    return {floor_div(screen_size.width() - SPLASH_WIDTH, 2),
            floor_div(screen_size.height() - SPLASH_HEIGHT, 2)};
}

void show_splash(QWidget *root, std::function<void()> on_done) {
    auto *splash = new SplashWindow(root, std::move(on_done));
    splash->start();
}
