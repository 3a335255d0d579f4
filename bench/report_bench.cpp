// The whole report of one or more workbooks, as rowcraft-report makes it
// (every sheet a section, English, portrait), timed by stage:
//   read    the workbooks read and their display texts made
//   plan    the queue built (every text measured, the page plans laid out)
//   render  the sheet pages drawn (with the report's count of the sections,
//           whose plans come with the job)
//   write   the PDF assembled and written
// Resident memory after each stage (now and peak so far) goes to standard error.
//   report_bench -o OUT.pdf [--threads N] [--deterministic] [--landscape] [--no-overlap] FILE...
// With several workbooks, the sheets of those read render while the next
// one is read (that time then counts as reading); --no-overlap reads all
// first.
// --deterministic writes a static /ID and no creation date, so that two
// outputs compare with cmp. One core: taskset -c 0 report_bench ...
#include "report/font_registry.h"
#include "core/job_file.h"
#include "core/job_state.h"
#include "report/pdf_page_counter.h"
#include "core/preview_state.h"
#include "report/render_ahead.h"
#include "report/report_assembly.h"
#include "core/report_job.h"
#include "core/sheet_loader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>
#include <cstring>

// This process's resident memory now and at its peak so far, in MB.
struct Resident {
    long now = 0, peak = 0;
};
static Resident resident() {
    Resident r;
    if (FILE *f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            std::sscanf(line, "VmRSS: %ld", &r.now);
            std::sscanf(line, "VmHWM: %ld", &r.peak);
        }
        std::fclose(f);
    }
    r.now /= 1024;
    r.peak /= 1024;
    return r;
}

using namespace Qt::StringLiterals;

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QString output;
    QStringList inputs;
    ReportOptions options;
    bool landscape = false;
    bool overlap = true;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-o") && i + 1 < argc)
            output = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
            options.threads = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--deterministic"))
            options.deterministic = true;
        else if (!std::strcmp(argv[i], "--landscape"))
            landscape = true;
        else if (!std::strcmp(argv[i], "--no-overlap"))
            overlap = false;
        else
            inputs.append(QFileInfo(QString::fromLocal8Bit(argv[i])).absoluteFilePath());
    }
    if (output.isEmpty() || inputs.isEmpty()) {
        std::fprintf(stderr, "usage: report_bench -o OUT.pdf [--threads N] [--deterministic] "
                             "[--landscape] [--no-overlap] FILE...\n");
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
    }
    // As the command line does: while a workbook is read, the sections of the
    // ones before it render.
    PreviewState state;
    RenderAhead ahead(options.threads);
    int known = 0;
    for (const QString &path : std::as_const(inputs)) {
        SheetLoadResult read = load_sheet_pages(path, nullptr, {}, job.settings.cell_text);
        if (!read.ok()) {
            std::fprintf(stderr, "%s\n", qPrintable(read.error));
            return 1;
        }
        workbooks.insert(path, std::move(read.sheets));
        if (!overlap || path == inputs.back() || job_known_sections(job, workbooks) <= known)
            continue;
        if (known == 0)
            register_fonts();
        known = job_known_sections(job, workbooks);
        JobFile part = job;
        part.sections = job.sections.mid(0, known);
        ahead.add(part, workbooks, state, pdf_page_counter());
    }
    t_read = lap();
    const Resident after_read = resident();

    if (known == 0)
        register_fonts();
    const JobStateResult built = job_to_preview_state(job, workbooks, state, pdf_page_counter());
    if (!built.missing.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(built.missing.join(u'\n')));
        return 1;
    }
    ReportJob report_job = make_report_job(state);
    const qsizetype sections = report_job.sections.size();
    // As the command line does: the job is the only holder of the texts.
    state.sheets.clear();
    state.pdf_queue.clear();
    workbooks.clear();
    t_plan = lap();
    const Resident after_plan = resident();

    // The report's trace marks the start of the write.
    ReportProgress progress;
    double write_start = -1;
    Resident after_render;
    progress.trace = [&](const QString &line) {
        if (line.startsWith(u"Zapis końcowego PDF"_s)) {
            write_start = lap();
            after_render = resident();
        }
    };
    const double report_start = lap();
    options.ahead = &ahead;
    const ReportResult result = run_report(std::move(report_job), output, progress, options);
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
                static_cast<long long>(sections));
    // On standard error, so that scripts reading the stage line see it alone.
    const Resident at_end = resident();
    std::fprintf(stderr,
                 "resident MB (now/peak): after read %ld/%ld, plan %ld/%ld, render %ld/%ld, "
                 "write %ld/%ld; sections rendered while reading: %d\n",
                 after_read.now, after_read.peak, after_plan.now, after_plan.peak, after_render.now,
                 after_render.peak, at_end.now, at_end.peak, ahead.taken());
    return 0;
}
