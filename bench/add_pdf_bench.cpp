// How long the window stops answering while Add PDF checks and counts a
// large PDF: the longest gap between the turns of a 5 ms timer on the GUI
// thread while the queue screen's check runs, against the time the same
// check takes when run on the GUI thread itself (the whole pause a user
// would see). Median of three runs per file.
//
//   add_pdf_bench FILE.pdf...
#include "core/preview_state.h"
#include "gui/queue_screen.h"
#include "report/pdf_page_counter.h"
#include "report/user_pdf.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

double median(QList<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The check on the calling thread, as Add PDF did it before (ms).
double inline_check_ms(const QString &path) {
    shared_pdf_page_count_cache().clear();
    QElapsedTimer t;
    t.start();
    const bool ok = open_user_pdf(path).ok();
    const int pages = count_pdf_pages(path);
    const double ms = t.nsecsElapsed() / 1e6;
    std::printf("  inline: %s, %d pages, %.0f ms\n", ok ? "ok" : "refused", pages, ms);
    return ms;
}

// The queue screen's check; returns {longest GUI gap, whole check} in ms.
std::pair<double, double> screen_check_ms(const QString &path) {
    shared_pdf_page_count_cache().clear();
    PreviewState state;
    state.set_language(u"English"_s);
    QueueScreen screen(state);
    screen.show();
    QElapsedTimer since_tick;
    double longest = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, since_tick.nsecsElapsed() / 1e6);
        since_tick.restart();
    });
    QSignalSpy done(&screen, &QueueScreen::pdf_check_finished);
    QElapsedTimer whole;
    whole.start();
    since_tick.start();
    ticker.start();
    screen.check_pdf_files({path});
    done.wait(600000);
    const double total = whole.nsecsElapsed() / 1e6;
    ticker.stop();
    std::printf("  screen: longest gap %.1f ms, check %.0f ms\n", longest, total);
    return {longest, total};
}

} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const QString path = QString::fromLocal8Bit(argv[i]);
        std::printf("%s\n", argv[i]);
        QList<double> inline_ms, gaps, checks;
        for (int run = 0; run < 3; ++run) {
            inline_ms.append(inline_check_ms(path));
            const auto [gap, check] = screen_check_ms(path);
            gaps.append(gap);
            checks.append(check);
        }
        std::printf("median: inline pause %.0f ms; with the worker: longest pause %.1f ms, "
                    "check %.0f ms\n",
                    median(inline_ms), median(gaps), median(checks));
    }
    return 0;
}
