// Times the preview screen on a big workbook, driving the real widgets on the
// offscreen platform: Next to the first page painted, a column toggle to its
// refilled paint, and single wheel steps to their paint.
//
//   preview_bench WORKBOOK [ROUNDS]
#include "gui/preview_screen.h"
#include "core/preview_state.h"
#include "gui/sheet_page_view.h"
#include "gui/styles.h"
#include "report/font_registry.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Runs the event loop until `counter` saw a paint after `before`, at most 5 s.
bool wait_for_paint(const PaintCounter &counter, int before) {
    QElapsedTimer limit;
    limit.start();
    while (counter.paints == before && limit.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The paint event is delivered before it is painted: let it finish.
    QCoreApplication::processEvents();
    return counter.paints > before;
}

struct Stats {
    double median, p95, max;
    int over_16;
};

Stats stats(QList<double> ms) {
    std::sort(ms.begin(), ms.end());
    const int over = int(std::count_if(ms.begin(), ms.end(), [](double v) { return v > 16.0; }));
    return {ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.last(), over};
}

double ms_since(const QElapsedTimer &t) {
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char *argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: preview_bench WORKBOOK [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 50;
    apply_app_style();
    register_fonts(); // the plan measures and the pages paint in the report's faces

    QWidget window;
    window.resize(1000, 600);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *area = new QWidget(&window);
    layout->addWidget(area);
    window.show();
    QCoreApplication::processEvents();

    PreviewState state;
    state.set_language(u"English"_s);
    QStringList files{QString::fromLocal8Bit(argv[1])};

    QElapsedTimer next;
    next.start();
    create_preview_frame(
        area, files, [] {}, state);
    auto *screen = area->findChild<PreviewScreen *>();
    while (!screen->is_ready() && next.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double built = ms_since(next);
    SheetPageView *view = nullptr; // the sheet on show: the first tab's
    while (!view && next.elapsed() < 60000) {
        for (SheetPageView *v : screen->findChildren<SheetPageView *>())
            if (v->isVisible())
                view = v;
        if (!view)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    if (!view) {
        std::fprintf(stderr, "no sheet was shown\n");
        return 1;
    }
    PaintCounter counter;
    view->viewport()->installEventFilter(&counter);
    wait_for_paint(counter, 0);
    const double first_paint = ms_since(next);
    std::printf("workbook: %s (%d data rows, %d columns, %d pages)\n", argv[1],
                view->sheet()->row_count(), int(view->sheet()->col_vars().size()),
                view->page_count());
    std::printf("Next -> screen built (read + widgets): %.1f ms\n", built);
    std::printf("Next -> first page painted:           %.1f ms\n", first_paint);

    // Column toggle: the click, the refill and the paint that shows it.
    auto *check = view->parentWidget()->findChild<QCheckBox *>(u"column_check"_s);
    QList<double> toggles;
    for (int i = 0; i < rounds; ++i) {
        const int before = counter.paints;
        QElapsedTimer t;
        t.start();
        check->click();
        wait_for_paint(counter, before);
        toggles.append(ms_since(t));
    }
    const Stats toggle = stats(toggles);
    std::printf("column toggle -> refilled and painted: median %.2f ms, max %.2f ms (%d rounds)\n",
                toggle.median, toggle.max, rounds);

    // One wheel notch down, then its paint; from several places in the sheet.
    QList<double> steps;
    const QPointF at(200, 200);
    for (int i = 0; i < rounds * 4; ++i) {
        if (i % 40 == 0)
            view->scroll_to_page(i / 40 * view->page_count() / 10);
        QCoreApplication::processEvents();
        const int before = counter.paints;
        QElapsedTimer t;
        t.start();
        QWheelEvent wheel(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view->viewport(), &wheel);
        wait_for_paint(counter, before);
        steps.append(ms_since(t));
    }
    const Stats step = stats(steps);
    std::printf("wheel step -> painted:                 median %.2f ms, p95 %.2f ms, max %.2f ms "
                "(%d steps, %d over 16 ms)\n",
                step.median, step.p95, step.max, int(steps.size()), step.over_16);
    std::printf("  slowest steps:");
    QList<std::pair<double, int>> slowest;
    for (int i = 0; i < steps.size(); ++i)
        slowest.append({steps[i], i});
    std::sort(slowest.begin(), slowest.end(), std::greater<>());
    for (int i = 0; i < 5 && i < slowest.size(); ++i)
        std::printf(" #%d %.2f ms", slowest[i].second, slowest[i].first);
    std::printf("\n");

    // Worst case for a jump: the whole viewport painted anew.
    QList<double> full;
    for (int i = 0; i < rounds; ++i) {
        view->scroll_to_page(i * view->page_count() / rounds);
        QCoreApplication::processEvents();
        QElapsedTimer t;
        t.start();
        view->viewport()->repaint();
        full.append(ms_since(t));
    }
    const Stats whole = stats(full);
    std::printf("whole viewport repainted:              median %.2f ms, max %.2f ms\n",
                whole.median, whole.max);
    return 0;
}
