#include "cli/report_command.h"
#include "cli/native_names.h"

#include "report/font_registry.h"
#include "core/job_file.h"

#include "core/job_state.h"
#include "core/parallel.h"
#include "report/pdf_page_counter.h"
#include "core/preview_state.h"
#include "report/render_ahead.h"
#include "report/report_assembly.h"
#include "report/report_writer.h"
#include "core/sheet_loader.h"
#include "core/text_tables.h"
#include <QDir>

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <exception>
#include <system_error>
#include <thread>
#include <memory>
#include <cstdio>
#include <mutex>
#include <new>

#include <unistd.h>

using namespace Qt::StringLiterals;

static void print_error(const QString &text) {
    const QByteArray line = (u"rowcraft-report: "_s + shown_names(text) + u'\n').toUtf8();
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
        remove_job_link_now();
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
// A pipe or device is not opened here (that may wait for ever); the path
// check refuses it before anything is read.
static bool is_pdf_input(const QString &path) {
    QFile f(path);
    if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly))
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
    // A working folder whose path is too long to spell is reached through
    // its handle (messages show the name as given).
    if (QDir::currentPath().isEmpty() && !QDir::isAbsolutePath(path))
        return u"/proc/self/cwd/"_s + path;
    return absolute_path_in(QDir::currentPath(), path);
}

namespace {

// One run of the command. The steps below fill it in order; each returns
// EXIT_OK to go on or the status to stop with, having said why on standard
// error. Command-line inputs become a job in the first step, so every later
// step is the same for them and for --job.
struct CommandRun {
    const CliOptions &o;
    ReportProgress progress;
    JobFile job;
    QStringList input_paths; // every file the job names, once each, in order of first use
    QStringList password_files; // --password-file and the sections' ones, absolute, once each
    QHash<QString, QString> passwords; // password file -> its password
    JobWorkbooks workbooks;
    PreviewState state;
    bool fonts_registered = false;
    // The first sections' pages, rendered while later workbooks are read.
    std::unique_ptr<RenderAhead> ahead;
    int known_sections = 0; // of job.sections, handed to `ahead`
};

// The job the command line describes: its settings, one section per PDF
// input and one for every sheet of each workbook input.
JobFile job_from_command_line(const CliOptions &o) {
    JobFile job;
    job.language = o.language;
    job.orientation = o.landscape ? Orientation::Landscape : Orientation::Portrait;
    job.settings.toc = o.toc;
    job.settings.start_page = o.start_page;
    job.settings.start_from_page = o.start_from_page;
    job.settings.page_numbering = o.page_numbering;
    job.settings.numbering = o.numbering;
    job.settings.cell_text = o.cell_text;
    job.settings.pdfa = o.pdfa;
    job.title = o.report_title;
    for (const QString &input : o.inputs) {
        JobSection s;
        s.path = absolute(input);
        if (is_pdf_input(s.path)) {
            s.kind = JobSectionKind::Pdf;
            if (o.titles)
                s.title = QFileInfo(s.path).fileName();
        } else {
            s.hidden_sheets = o.hidden_sheets;
        }
        job.sections.append(s); // a workbook section without a sheet stands for every sheet
    }
    return job;
}

int read_job(CommandRun &r) {
    if (r.o.job_path.isEmpty()) {
        r.job = job_from_command_line(r.o);
    } else {
        const JobFileResult read = read_job_file(r.o.job_path);
        if (!read.ok()) {
            print_error(read.error);
            return EXIT_USAGE;
        }
        r.job = *read.job;
    }
    for (const JobSection &s : r.job.sections)
        if (s.kind != JobSectionKind::Toc && !r.input_paths.contains(s.path))
            r.input_paths.append(s.path);
    if (!r.o.password_file.isEmpty())
        r.password_files.append(absolute(r.o.password_file));
    for (const JobSection &s : r.job.sections)
        if (!s.password_file.isEmpty() && !r.password_files.contains(s.password_file))
            r.password_files.append(s.password_file);
    return EXIT_OK;
}

// The first line of a password file, without its line end; empty with
// `error` set when there is none. Only the first 64 KiB are looked at.
QString read_password_file(const QString &path, QString &error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = u"Cannot read the password file "_s + path + u": "_s + f.errorString();
        return {};
    }
    QByteArray line = f.read(64 * 1024);
    if (const qsizetype end = line.indexOf('\n'); end >= 0)
        line.truncate(end);
    if (line.endsWith('\r'))
        line.chop(1);
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString password = utf8.decode(line);
    if (utf8.hasError()) {
        error = u"the password file "_s + path + u" is not UTF-8 text"_s;
        return {};
    }
    if (password.isEmpty())
        error = u"the password file "_s + path + u" holds no password on its first line"_s;
    return password;
}

// Writing the report over one of its own inputs (or the job naming them)
// would destroy that file; an input that cannot be read stops the run first.
int check_paths(CommandRun &r) {
    if (!native_output_problem().isEmpty()) {
        print_error(native_output_problem());
        return native_output_status();
    }
    const QString output_canonical = QFileInfo(r.o.output).canonicalFilePath();
    if (!output_canonical.isEmpty() && !r.o.job_path.isEmpty() &&
        QFileInfo(r.o.job_path).canonicalFilePath() == output_canonical) {
        print_error(u"the output "_s + r.o.output + u" is the job file; choose another"_s);
        return EXIT_USAGE;
    }
    if (!output_canonical.isEmpty()) {
        for (const QString &p : std::as_const(r.input_paths) + r.password_files) {
            if (QFileInfo(p).canonicalFilePath() == output_canonical) {
                print_error(u"the output "_s + r.o.output + u" is also an input; choose another"_s);
                return EXIT_USAGE;
            }
        }
    }
    QStringList unreadable;
    for (const QString &p : std::as_const(r.input_paths)) {
        const QString why = unreadable_reason(p);
        if (!why.isEmpty())
            unreadable.append(why);
    }
    for (const QString &p : std::as_const(r.password_files)) {
        QString why = unreadable_reason(p);
        if (why.isEmpty()) {
            r.passwords.insert(p, read_password_file(p, why));
        } else {
            why = u"the password file "_s + why;
        }
        if (!why.isEmpty())
            unreadable.append(why);
    }
    for (const QString &why : std::as_const(unreadable))
        print_error(why);
    return unreadable.isEmpty() ? EXIT_OK : EXIT_GENERATION_FAILED;
}

// --titles names each sheet's section after its sheet, so every sheet of a
// workbook input becomes a section of its own.
QList<JobSection> titled_sections(const CommandRun &r, const QList<JobSection> &given,
                                  const JobWorkbooks &workbooks) {
    if (!r.o.titles || !r.o.job_path.isEmpty())
        return given;
    QList<JobSection> sections;
    for (const JobSection &s : given) {
        if (s.kind != JobSectionKind::Workbook || s.sheet) {
            sections.append(s);
            continue;
        }
        for (const std::shared_ptr<const SheetTexts> &texts : workbooks.value(s.path)) {
            if (texts->hidden() && !s.hidden_sheets)
                continue;
            JobSection sheet = s;
            sheet.sheet = texts->sheet_name();
            sheet.title = texts->sheet_name();
            sections.append(sheet);
        }
    }
    return sections;
}

void register_fonts_once(CommandRun &r) {
    if (!r.fonts_registered)
        register_fonts_for(r.o.trace);
    r.fonts_registered = true;
}

// While later workbooks are read, the sections before the first one that
// needs them render (their numbers are known once `read` is).
void render_ahead(CommandRun &r, const JobWorkbooks &read) {
    const int known = job_known_sections(r.job, read);
    if (known <= r.known_sections)
        return;
    r.known_sections = known;
    JobFile part = r.job;
    part.sections = titled_sections(r, r.job.sections.mid(0, known), read);
    register_fonts_once(r);
    if (!r.ahead)
        r.ahead = std::make_unique<RenderAhead>(0, &r.progress.cancel);
    try {
        r.ahead->add(part, read, r.state, pdf_page_counter());
    } catch (const std::bad_alloc &) {
        r.ahead.reset(); // the report renders them itself, or says it cannot
    }
}

// Each workbook is read once, however many sections name it. Several are
// read at once; their messages come in the job's order, and reading stops at
// the first that fails, as when they are read one after another.
int load_workbooks(CommandRun &r) {
    const QStringList paths = job_workbook_paths(r.job);
    // A workbook's own password file is that of its first section naming
    // one, else the one for the whole run.
    const QString run_file = r.o.password_file.isEmpty() ? QString() : absolute(r.o.password_file);
    QHash<QString, QString> own_file;
    for (const JobSection &s : std::as_const(r.job.sections))
        if (s.kind == JobSectionKind::Workbook && !s.password_file.isEmpty() &&
            !own_file.contains(s.path))
            own_file.insert(s.path, s.password_file);
    QStringList passwords;
    for (const QString &p : paths)
        passwords.append(r.passwords.value(own_file.value(p, run_file)));
    const size_t count = size_t(paths.size());
    std::vector<SheetLoadResult> reads(count);
    std::atomic<size_t> next{0};
    std::atomic<size_t> first_failed{count}; // no workbook after it need be read
    // Once the first workbooks are all read, their sections render while
    // the others are still being read. The reading runs on a thread of its
    // own so that this one, which builds the queue's page models later, also
    // builds those of the sections rendered ahead.
    std::mutex done_mutex;
    std::condition_variable read_one;
    std::vector<char> done(count); // read, well or not
    bool all_done = false;
    const auto read_all = [&] {
        run_parallel(int(std::min(size_t(usable_cores()), count)), [&](bool) {
            for (size_t i = next++; i < count; i = next++) {
                if (i > first_failed.load() || r.progress.cancel.load())
                    continue;
                SheetLoadResult read = load_sheet_pages(paths[qsizetype(i)], &r.progress.cancel,
                                                        {}, r.job.settings.cell_text,
                                                        passwords[qsizetype(i)]);
                if (!read.ok()) {
                    size_t failed = first_failed.load();
                    while (i < failed && !first_failed.compare_exchange_weak(failed, i)) {
                    }
                }
                const std::lock_guard lock(done_mutex);
                reads[i] = std::move(read);
                done[i] = 1;
                read_one.notify_all();
            }
        });
    };
    std::exception_ptr read_failure;
    std::thread reading;
    if (count > 1) {
        try {
            reading = std::thread([&] {
                try {
                    read_all();
                } catch (...) {
                    read_failure = std::current_exception();
                }
                const std::lock_guard lock(done_mutex);
                all_done = true;
                read_one.notify_all();
            });
        } catch (const std::system_error &) {
            // No thread: read here, without rendering ahead.
        }
    }
    if (!reading.joinable()) {
        read_all();
    } else {
        size_t in_order = 0; // workbooks read well from the first on
        bool no_ahead = false;
        for (;;) {
            std::unique_lock lock(done_mutex);
            read_one.wait(lock, [&] {
                return all_done || (in_order < count && done[in_order] && reads[in_order].ok());
            });
            const size_t before = in_order;
            while (in_order < count && done[in_order] && reads[in_order].ok())
                ++in_order;
            const bool finished = all_done;
            lock.unlock();
            if (in_order > before && in_order < count && !finished && !no_ahead &&
                !r.progress.cancel.load()) {
                // Nothing may leave here while the reading runs: without room
                // to plan ahead the report renders these sections itself.
                try {
                    JobWorkbooks read;
                    for (size_t j = 0; j < in_order; ++j)
                        read.insert(paths[qsizetype(j)], reads[j].sheets);
                    render_ahead(r, read);
                } catch (...) {
                    r.ahead.reset();
                    no_ahead = true;
                }
            }
            if (finished)
                break;
        }
        reading.join();
        if (read_failure)
            std::rethrow_exception(read_failure);
    }
    for (size_t i = 0; i < count; ++i) {
        SheetLoadResult &read = reads[i];
        const QString &password = passwords[qsizetype(i)];
        if (read.cancelled || r.progress.cancel.load()) {
            print_error(u"cancelled; nothing was written"_s);
            return EXIT_GENERATION_FAILED;
        }
        if (!read.ok()) {
            if (read.needs_password && password.isEmpty())
                print_error(read.error + u" Give its password with --password-file FILE"_s +
                            (r.o.job_path.isEmpty() ? u"."_s
                                                    : u" or the section's \"password_file\"."_s));
            else
                print_error(read.error);
            return EXIT_GENERATION_FAILED;
        }
        for (const QString &w : std::as_const(read.warnings))
            print_error(u"warning: "_s + w);
        r.workbooks.insert(paths[qsizetype(i)], std::move(read.sheets));
    }
    return EXIT_OK;
}

int title_sheets(CommandRun &r) {
    r.job.sections = titled_sections(r, r.job.sections, r.workbooks);
    return EXIT_OK;
}

// The queue as the program would hold it, numbered by the same walk; the
// walk measures texts for the page plans, so the faces come first.
int build_queue(CommandRun &r) {
    register_fonts_once(r);
    JobStateResult built;
    try {
        built = job_to_preview_state(r.job, r.workbooks, r.state, pdf_page_counter());
    } catch (const std::bad_alloc &) {
        print_error(u"not enough memory to lay out the pages; nothing was written"_s);
        return EXIT_GENERATION_FAILED;
    }
    for (const QString &w : built.warnings)
        print_error(u"warning: "_s + w);
    for (const QString &m : built.missing)
        print_error(m);
    return built.missing.isEmpty() ? EXIT_OK : EXIT_GENERATION_FAILED;
}

int write_report(CommandRun &r) {
    ReportJob report_job;
    try {
        report_job = make_report_job(r.state);
    } catch (const std::bad_alloc &) {
        print_error(u"not enough memory to lay out the pages; nothing was written"_s);
        return EXIT_GENERATION_FAILED;
    }
    // The job now holds all the report needs: with the page models and the
    // workbooks gone, each sheet's texts go once its pages are rendered.
    r.state.sheets.clear();
    r.state.pdf_queue.clear();
    r.workbooks.clear();
    const QString language = report_job.language;

    std::mutex progress_mutex;
    int last_done = -1;
    int last_total = 0;
    if (r.o.progress) {
        r.progress.on_progress = [&](int done, int total) {
            const std::lock_guard lock(progress_mutex);
            if (done == last_done && total == last_total)
                return;
            last_done = done;
            last_total = total;
            std::fprintf(stderr, "PAGES %d/%d\n", done, total);
        };
    }
    r.progress.trace = [trace = r.o.trace](const QString &line) {
        if (!trace)
            return;
        const QByteArray bytes = (line + u'\n').toUtf8();
        std::fputs(bytes.constData(), stdout);
    };

    ReportOptions options;
    options.ahead = r.ahead.get();
    const ReportResult result =
        run_report(std::move(report_job), r.o.output, r.progress, options);
    std::fflush(stdout);
    if (result.cancelled) {
        print_error(u"cancelled; nothing was written"_s);
        return EXIT_GENERATION_FAILED;
    }
    if (!result.ok()) {
        print_error(result.error);
        return EXIT_GENERATION_FAILED;
    }
    QString renamed;
    if (!finish_output_name(renamed)) {
        print_error(renamed);
        return EXIT_GENERATION_FAILED;
    }
    if (result.missing_characters > 0)
        print_error(
            u"warning: "_s +
            fill_placeholders(translations(language).text(u"characters_not_drawn"_s),
                              {{u"count"_s, QString::number(result.missing_characters)}}));
    if (r.o.progress && last_done != last_total)
        std::fprintf(stderr, "PAGES %d/%d\n", last_total, last_total);
    if (result.shortened_cells > 0)
        print_error(u"warning: "_s +
                    fill_placeholders(translations(language).text(u"cells_shortened"_s),
                                      {{u"count"_s, QString::number(result.shortened_cells)}}));
    return EXIT_OK;
}

} // namespace

int run_report_command(const CliOptions &o) {
    CommandRun run{o, {}, {}, {}, {}, {}, {}, {}, false, nullptr, 0};
    g_cancel = &run.progress.cancel;
    stop_on_signals();
    int status = EXIT_OK;
    // The readers and the report turn running out of memory into their own
    // messages; this catches what is left (building the queue, planning its
    // pages), so the command never aborts. Nothing is written by then.
    try {
        for (const auto step : {read_job, check_paths, load_workbooks, title_sheets, build_queue,
                                write_report}) {
            status = step(run);
            if (status != EXIT_OK)
                break;
        }
    } catch (const std::bad_alloc &) {
        print_error(u"not enough memory to make the report "_s + o.output + u"; nothing was written"_s);
        status = EXIT_GENERATION_FAILED;
    }
    g_cancel = nullptr;
    return status;
}
