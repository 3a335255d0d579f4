// Times the sheet page rendering of a workbook's first sheet (all columns,
// all rows) into the page emitter, then the embedding of its fonts.
//   render_bench FILE [REPEATS] [--threads N] [--landscape] [--pdf OUT.pdf]
// Peak memory: /usr/bin/time -v render_bench FILE 1
// One core: taskset -c 0 render_bench FILE
#include "report/font_registry.h"
#include "report/font_set.h"
#include "core/resource_paths.h"
#include "core/sheet_loader.h"
#include "report/sheet_renderer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace Qt::StringLiterals;

// One job with a single section is built once and rendered in every run; each run then writes its
// fonts into a fresh QPDF. Rendering and font embedding are timed apart, and reading the workbook
// is in neither figure.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QString path, pdf_out;
    int repeats = 5, threads = 0;
    bool landscape = false;
    // The first argument that matches no option is the file, and a later one is the repeat count.
    // An option's value is taken with ++i, so it is not seen again as a file or count.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--pdf") && i + 1 < argc)
            pdf_out = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(argv[i], "--landscape"))
            landscape = true;
        else if (path.isEmpty())
            path = QString::fromLocal8Bit(argv[i]);
        else
            repeats = std::max(1, std::atoi(argv[i]));
    }
    if (path.isEmpty()) {
        std::fprintf(stderr, "usage: render_bench FILE [REPEATS] [--threads N] [--landscape] "
                             "[--pdf OUT.pdf]\n");
        return 2;
    }
    register_fonts();
    const SheetLoadResult loaded = load_sheet_pages(path);
    // A workbook without sheets ends here too, because sheets[0] is used from here on.
    if (!loaded.error.isEmpty() || loaded.sheets.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(loaded.error));
        return 1;
    }
    ReportJob job;
    job.language = u"English"_s;
    job.orientation = landscape ? Orientation::Landscape : Orientation::Portrait;
    ReportSection section;
    section.sheet_name = loaded.sheets[0]->sheet_name();
    section.title = u"Benchmark"_s;
    section.footer = path;
    section.texts = loaded.sheets[0];
    for (int c = 0; c < section.texts->column_count(); ++c)
        section.columns.append(c);
    section.headers = section.texts->headers();
    for (int r = 0; r < section.texts->row_count(); ++r)
        section.rows.append(r);
    // The list keeps its own copy of the section, so the columns, headers and rows have to be
    // filled in before this.
    job.sections.append(section);

    std::vector<double> render_times, font_times;
    size_t pages = 0;
    qint64 content_bytes = 0;
    for (int i = 0; i < repeats; ++i) {
        // A new FontSet for each run keeps the fonts of one run out of the next one's embedding
        // time. The context only points to it and to the job, so both must live through the
        // render.
        FontSet fonts;
        RenderContext ctx;
        ctx.job = &job;
        ctx.numbering = PageNumbering::from_job(job, 1 << 20);
        ctx.fonts = &fonts;
        ctx.threads = threads;
        QElapsedTimer timer;
        timer.start();
        RenderResult result = render_sheet_section(job.sections[0], 0, ctx);
        render_times.push_back(double(timer.nsecsElapsed()) / 1e9);
        if (!result.ok()) {
            std::fprintf(stderr, "%s\n", qPrintable(result.error));
            return 1;
        }
        pages = result.pages.size();
        // Reset in each run, so the size printed at the end is that of the last run and not a sum
        // over all.
        content_bytes = 0;
        for (const RenderedPage &p : result.pages)
            content_bytes += p.content.size();
        QPDF pdf;
        pdf.emptyPDF();
        timer.start();
        // Has to follow the render, which was given this FontSet through the context; the
        // resources returned are what the page objects below refer to.
        const FontResources res = fonts.write(pdf);
        font_times.push_back(double(timer.nsecsElapsed()) / 1e9);
        // Only the first run writes the file, after both times have been taken, so --pdf adds
        // nothing to the figures.
        if (i == 0 && !pdf_out.isEmpty()) {
            for (const RenderedPage &p : result.pages)
                pdf.addPage(make_page_object(pdf, p, res), false);
            // The writer works on pdf directly, so pdf must still exist when write() runs. The
            // static ID keeps the file's /ID from changing between runs.
            QPDFWriter w(pdf, pdf_out.toLocal8Bit().constData());
            w.setStaticID(true);
            w.write();
        }
    }
    // Takes the vector by value, so sorting leaves the caller's order alone. It needs at least one
    // element, which the minimum of one repeat gives.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    // A thread count of 0 or less is shown as Qt's ideal thread count for this machine.
    std::printf("%s: %zu pages, %d rows x %lld columns, %d threads, %d runs (median)\n", argv[1],
                pages, int(section.rows.size()), static_cast<long long>(section.columns.size()),
                threads > 0 ? threads : QThread::idealThreadCount(), repeats);
    std::printf("  render pages   %.3f s (%.1f MB compressed content)\n", median(render_times),
                double(content_bytes) / 1e6);
    std::printf("  embed fonts    %.3f s\n", median(font_times));
    return 0;
}
