#include "cli/report_command.h"

#include "report/font_registry.h"
#include "core/job_file.h"

#include "core/job_state.h"
#include "report/pdf_page_counter.h"
#include "core/preview_state.h"
#include "report/report_assembly.h"
#include "report/report_writer.h"
#include "core/sheet_loader.h"
#include <QDir>

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>

#include <unistd.h>

using namespace Qt::StringLiterals;

static void print_error(const QString &text) {
    const QByteArray line = (u"rowcraft-report: "_s + text + u'\n').toUtf8();
    std::fputs(line.constData(), stderr);
}

// Ctrl-C or a kill while a report is written: stop it, so that the partial
// file is removed rather than left behind.
static std::atomic<bool> *g_cancel = nullptr;
static_assert(std::atomic<bool>::is_always_lock_free);

static std::atomic<int> g_signals_seen{0};

// The first signal asks the report to stop (it then removes its partial file
// and says so); a second one, for a stop that takes too long, removes the
// partial file here and ends the process at once.
extern "C" void cancel_on_signal(int) {
    if (g_signals_seen.fetch_add(1) > 0) {
        remove_partial_files_now();
        static const char text[] = "rowcraft-report: stopped; nothing was written\n";
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text, sizeof text - 1);
        ::_exit(EXIT_GENERATION_FAILED);
    }
    if (g_cancel)
        g_cancel->store(true);
}

static void stop_on_signals() {
    struct sigaction action {};
    action.sa_handler = cancel_on_signal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(s, &action, nullptr);
}

// The kind of an input is decided by its signature: a workbook archive or
// compound file is never taken for a PDF because "%PDF" occurs inside it.
static bool is_pdf_input(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return path.endsWith(u".pdf"_s, Qt::CaseInsensitive);
    const QByteArray head = f.read(1024);
    if (head.startsWith("PK\x03\x04") || head.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        return false;
    // A PDF may carry bytes before its header; readers look in the first kilobyte.
    return path.endsWith(u".pdf"_s, Qt::CaseInsensitive) || head.contains("%PDF-");
}

// Empty when the file can be opened for reading, otherwise why not.
static QString unreadable_reason(const QString &path) {
    const QFileInfo info(path);
    if (!info.exists())
        return path + u": no such file"_s;
    if (info.isDir())
        return path + u": is a folder, not a file"_s;
    // Opening a pipe waits for a writer; a device may never end.
    if (!info.isFile())
        return path + u": is not a regular file"_s;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return u"Cannot read "_s + path + u": "_s + f.errorString();
    return QString();
}

// register_fonts() reports a missing font file on standard output; this
// command keeps standard output for the trace, so without --trace the
// lines go to standard error instead.
static void register_fonts_for(bool trace) {
    if (trace) {
        register_fonts();
        return;
    }
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    if (saved >= 0)
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
    register_fonts();
    std::fflush(stdout);
    if (saved >= 0) {
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
    }
}

static QString absolute(const QString &path) {
    return absolute_path_in(QDir::currentPath(), path);
}

int run_report_command(const CliOptions &o) {
    ReportProgress progress;
    g_cancel = &progress.cancel;
    stop_on_signals();

    // The inputs: a job file, or files in the order given.
    JobFile job;
    QStringList input_paths;
    QList<bool> input_is_pdf;
    if (!o.job_path.isEmpty()) {
        const JobFileResult r = read_job_file(o.job_path);
        if (!r.job) {
            print_error(r.error);
            return EXIT_USAGE;
        }
        job = *r.job;
        for (const JobSection &s : job.sections)
            if (s.kind != JobSectionKind::Toc && !input_paths.contains(s.path))
                input_paths.append(s.path);
    } else {
        job.language = o.language;
        job.orientation = o.landscape ? Orientation::Landscape : Orientation::Portrait;
        job.settings.toc = o.toc;
        job.settings.start_page = o.start_page;
        job.settings.start_from_page = o.start_from_page;
        job.settings.page_numbering = o.page_numbering;
        job.settings.numbering = o.numbering;
        job.settings.pdfa = o.pdfa;
        job.title = o.report_title;
        for (const QString &input : o.inputs)
            input_paths.append(absolute(input));
    }

    // Writing the report over one of its own inputs (or the job naming them)
    // would destroy that file.
    const QString output_canonical = QFileInfo(o.output).canonicalFilePath();
    if (!output_canonical.isEmpty() && !o.job_path.isEmpty() &&
        QFileInfo(o.job_path).canonicalFilePath() == output_canonical) {
        print_error(u"the output "_s + o.output + u" is the job file; choose another"_s);
        return EXIT_USAGE;
    }
    if (!output_canonical.isEmpty()) {
        for (const QString &p : input_paths) {
            if (QFileInfo(p).canonicalFilePath() == output_canonical) {
                print_error(u"the output "_s + o.output + u" is also an input; choose another"_s);
                return EXIT_USAGE;
            }
        }
    }

    QStringList unreadable;
    for (const QString &p : input_paths) {
        const QString why = unreadable_reason(p);
        if (!why.isEmpty())
            unreadable.append(why);
    }
    if (!unreadable.isEmpty()) {
        for (const QString &why : std::as_const(unreadable))
            print_error(why);
        return EXIT_GENERATION_FAILED;
    }

    // Each workbook is read once, however many sections name it.
    QStringList workbook_paths;
    if (!o.job_path.isEmpty()) {
        workbook_paths = job_workbook_paths(job);
    } else {
        for (const QString &p : std::as_const(input_paths)) {
            input_is_pdf.append(is_pdf_input(p));
            if (!input_is_pdf.constLast() && !workbook_paths.contains(p))
                workbook_paths.append(p);
        }
    }
    JobWorkbooks workbooks;
    for (const QString &p : std::as_const(workbook_paths)) {
        SheetLoadResult r = load_sheet_pages(p, &progress.cancel);
        if (r.cancelled || progress.cancel.load()) {
            print_error(u"cancelled; nothing was written"_s);
            return EXIT_GENERATION_FAILED;
        }
        if (!r.error.isEmpty()) {
            print_error(r.error);
            return EXIT_GENERATION_FAILED;
        }
        workbooks.insert(p, std::move(r.sheets));
    }

    if (o.job_path.isEmpty()) {
        for (qsizetype i = 0; i < input_paths.size(); ++i) {
            const QString &p = input_paths[i];
            if (input_is_pdf[i]) {
                JobSection s;
                s.kind = JobSectionKind::Pdf;
                s.path = p;
                if (o.titles)
                    s.title = QFileInfo(p).fileName();
                job.sections.append(s);
                continue;
            }
            for (const std::shared_ptr<const SheetTexts> &texts : workbooks.value(p)) {
                JobSection s;
                s.path = p;
                s.sheet = texts->sheet_name();
                if (o.titles)
                    s.title = texts->sheet_name();
                job.sections.append(s);
            }
        }
    }

    // The queue as the program would hold it, numbered by the same walk.
    PreviewState state;
    const JobStateResult built = job_to_preview_state(job, workbooks, state, pdf_page_counter());
    for (const QString &w : built.warnings)
        print_error(u"warning: "_s + w);
    if (!built.missing.isEmpty()) {
        for (const QString &m : built.missing)
            print_error(m);
        return EXIT_GENERATION_FAILED;
    }

    register_fonts_for(o.trace);
    const ReportJob report_job = make_report_job(state);

    std::mutex progress_mutex;
    int last_done = -1;
    int last_total = 0;
    if (o.progress) {
        progress.on_progress = [&](int done, int total) {
            const std::lock_guard lock(progress_mutex);
            if (done == last_done && total == last_total)
                return;
            last_done = done;
            last_total = total;
            std::fprintf(stderr, "PAGES %d/%d\n", done, total);
        };
    }
    progress.trace = [trace = o.trace](const QString &line) {
        if (!trace)
            return;
        const QByteArray bytes = (line + u'\n').toUtf8();
        std::fputs(bytes.constData(), stdout);
    };

    const ReportResult result = run_report(report_job, o.output, progress);
    std::fflush(stdout);
    g_cancel = nullptr;
    if (result.cancelled) {
        print_error(u"cancelled; nothing was written"_s);
        return EXIT_GENERATION_FAILED;
    }
    if (!result.ok()) {
        print_error(result.error);
        return EXIT_GENERATION_FAILED;
    }
    if (o.progress && last_done != last_total)
        std::fprintf(stderr, "PAGES %d/%d\n", last_total, last_total);
    return EXIT_OK;
}
