// The whole report of one or more workbooks, as rowcraft-report makes it
// (every sheet a section, English, portrait), timed by stage:
//   read    the workbooks read and their display texts made
//   plan    the queue built (every text measured, the page plans laid out)
//   render  the sheet pages drawn (with the report's count of the sections,
//           whose plans come with the job)
//   write   the PDF assembled and written
//   report_bench -o OUT.pdf [--threads N] [--deterministic] [--landscape] FILE...
// --deterministic writes a static /ID and no creation date, so that two
// outputs compare with cmp. One core: taskset -c 0 report_bench ...
#include "report/font_registry.h"
#include "core/job_file.h"
#include "core/job_state.h"
#include "report/pdf_page_counter.h"
#include "core/preview_state.h"
#include "report/report_assembly.h"
#include "core/report_job.h"
#include "core/sheet_loader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QString output;
    QStringList inputs;
    ReportOptions options;
    bool landscape = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-o") && i + 1 < argc)
            output = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
            options.threads = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--deterministic"))
            options.deterministic = true;
        else if (!std::strcmp(argv[i], "--landscape"))
            landscape = true;
        else
            inputs.append(QFileInfo(QString::fromLocal8Bit(argv[i])).absoluteFilePath());
    }
    if (output.isEmpty() || inputs.isEmpty()) {
        std::fprintf(stderr, "usage: report_bench -o OUT.pdf [--threads N] [--deterministic] "
                             "[--landscape] FILE...\n");
        return 2;
    }
    QElapsedTimer clock;
    clock.start();
    double t_read = 0, t_plan = 0, t_render = 0, t_write = 0;
    auto lap = [&clock]() { return double(clock.nsecsElapsed()) / 1e9; };

    JobFile job;
    job.language = u"English"_s;
    job.orientation = landscape ? Orientation::Landscape : Orientation::Portrait;
    JobWorkbooks workbooks;
    for (const QString &path : std::as_const(inputs)) {
        JobSection s;
        s.path = path;
        job.sections.append(s);
        SheetLoadResult read = load_sheet_pages(path, nullptr, {}, job.settings.cell_text);
        if (!read.ok()) {
            std::fprintf(stderr, "%s\n", qPrintable(read.error));
            return 1;
        }
        workbooks.insert(path, std::move(read.sheets));
    }
    t_read = lap();

    register_fonts();
    PreviewState state;
    const JobStateResult built = job_to_preview_state(job, workbooks, state, pdf_page_counter());
    if (!built.missing.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(built.missing.join(u'\n')));
        return 1;
    }
    const ReportJob report_job = make_report_job(state);
    t_plan = lap();

    // The report's trace marks the start of the write.
    ReportProgress progress;
    double write_start = -1;
    progress.trace = [&](const QString &line) {
        if (line.startsWith(u"Zapis końcowego PDF"_s))
            write_start = lap();
    };
    const double report_start = lap();
    const ReportResult result = run_report(report_job, output, progress, options);
    const double end = lap();
    if (!result.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(result.error));
        return 1;
    }
    if (write_start < 0)
        write_start = end;
    t_render = write_start - report_start;
    t_write = end - write_start;
    std::printf("stages: read %.3f s, plan %.3f s, render %.3f s, write %.3f s, total %.3f s "
                "(%d pages, sections %lld)\n",
                t_read, t_plan - t_read, t_render, t_write, end, result.pages_written,
                static_cast<long long>(report_job.sections.size()));
    return 0;
}
