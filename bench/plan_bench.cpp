// Times the page plan of every sheet of a workbook (measuring every text,
// then laying out) and says how it printed: the step that fitted, sizes,
// pages, and the share of non-empty cells shortened with "…".
//   plan_bench FILE [portrait|landscape] [REPEATS]
// One core: taskset -c 0 plan_bench FILE
#include "report/font_registry.h"
#include "core/page_plan.h"
#include "core/sheet_loader.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

// For each sheet the work runs in a fixed order: request every column and row, measure and lay out
// REPEATS times, then print medians and the plan of the last repeat. Exit code 2 means missing
// arguments, 1 a workbook that did not load.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: plan_bench FILE [portrait|landscape] [REPEATS]\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const QString orientation_text = argc > 2 ? QString::fromLocal8Bit(argv[2]) : u"portrait"_qs;
    const Orientation orientation =
        orientation_from_name(orientation_text).value_or(Orientation::Portrait);
    // atoi gives 0 for text that is no number, so max keeps at least one repeat; the medians below
    // index into non-empty vectors because of it.
    const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    // Must come before any measuring, since the plan measures in the report's faces.
    register_fonts();
    const SheetLoadResult loaded = load_sheet_pages(path);
    if (!loaded.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(loaded.error));
        return 1;
    }
    const QString language = u"English"_qs;
    for (const auto &texts : loaded.sheets) {
        // The request only borrows the sheet's texts; loaded owns them and outlives the loop.
        // Columns and rows start empty and are filled with every index in order.
        PlanRequest request{texts.get(), {}, {}, orientation};
        for (int c = 0; c < texts->column_count(); ++c)
            request.columns.append(c);
        for (int r = 0; r < texts->row_count(); ++r)
            request.rows.append(r);
        std::vector<double> measure_times, plan_times;
        PagePlan plan;
        for (int i = 0; i < repeats; ++i) {
            QElapsedTimer timer;
            timer.start();
            // Built anew in each repeat, so that every run pays for the whole measuring.
            const SheetMeasure measure(*texts, language, text_measure_factory());
            measure_times.push_back(double(timer.nsecsElapsed()) / 1e9);
            // start() restarts the clock, so layout time excludes the measuring but includes
            // making the measure used for wrapping.
            timer.start();
            std::unique_ptr<TextMeasure> wrap = text_measure_factory()(language);
            plan = make_page_plan(request, &measure, wrap.get());
            plan_times.push_back(double(timer.nsecsElapsed()) / 1e9);
        }
        // Sorted so that the middle element is the median: index 2 of 5 runs, and also index 2 of
        // 4, the upper of the two middle ones.
        std::sort(measure_times.begin(), measure_times.end());
        std::sort(plan_times.begin(), plan_times.end());
        qint64 filled = 0;
        for (int r = 0; r < texts->row_count(); ++r)
            for (int c = 0; c < texts->column_count(); ++c)
                filled += texts->text(r, c).isEmpty() ? 0 : 1;
        int wrapped = int(plan.cells.size());
        std::printf("%s: %d rows x %d columns (%lld non-empty cells), %s\n",
                    qPrintable(texts->sheet_name()), texts->row_count(), texts->column_count(),
                    static_cast<long long>(filled), qPrintable(orientation_text));
        std::printf("  measure %.3f s, layout %.3f s (medians of %d)\n",
                    measure_times[measure_times.size() / 2], plan_times[plan_times.size() / 2],
                    repeats);
        // A plan without pages has no page 0 to ask for its rows, hence the test on page_count().
        std::printf("  step %d, body %.2f pt, header %.2f pt, %zu column group(s), %d pages, "
                    "%d rows on page 1\n",
                    plan.step, plan.body_size, plan.header_size, plan.groups.size(),
                    plan.page_count(), plan.page_count() ? int(plan.page_rows(0).size()) : 0);
        // With 3 shortened cells among 1200 non-empty ones this shows 0.2500%; a sheet without
        // filled cells shows 0 instead of dividing by zero.
        std::printf("  wrapped cells %d, shortened %d (%.4f%% of non-empty cells)\n", wrapped,
                    plan.shortened_cells,
                    filled ? 100.0 * plan.shortened_cells / double(filled) : 0.0);
    }
    return 0;
}
