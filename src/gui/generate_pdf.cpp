#include "gui/generate_pdf.h"

#include "gui/dialogs.h"
#include "gui/log_line.h"
#include "core/preview_state.h"
#include "core/report_job.h"
#include "core/text_tables.h"

#include <QDir>
#include <QList>
#include <QThread>

#include <new>
#include <QUrl>
#include <QWidget>

#include <mutex>

using namespace Qt::StringLiterals;

namespace {

// The reports running now (GUI thread only).
QList<ReportGeneration *> &running() {
    static QList<ReportGeneration *> list;
    return list;
}

} // namespace

// The part of a generation that the worker thread reads and writes. The
// worker holds it by shared pointer, so it outlives a generation object
// that is destroyed while the worker still finishes.
struct ReportGeneration::Shared {
    ReportJob job;
    ReportProgress progress;
    ReportResult result; // written by the worker before it ends
    std::atomic<int> done{0};
    std::atomic<int> total{0};
    std::atomic<bool> progress_posted{false};
};

ReportGeneration::ReportGeneration(PreviewState &state, QString output_path, QWidget *dialog_parent,
                                   GenerateOptions options)
    : QObject(dialog_parent), m_state(state), m_output_path(std::move(output_path)),
      m_dialog_parent(dialog_parent), m_options(std::move(options)),
      m_shared(std::make_shared<Shared>()) {}

ReportGeneration::~ReportGeneration() {
    if (m_thread) {
        m_shared->progress.cancel = true;
        m_thread->wait();
        delete m_thread;
    }
    running().removeAll(this);
    if (m_busy && running().isEmpty())
        Q_EMIT ReportGenerationMonitor::instance().busy_changed(false);
}

void ReportGeneration::start() {
    bool job_made = true;
    try {
        m_shared->job = make_report_job(m_state);
    } catch (const std::bad_alloc &) {
        // The queue's job did not fit: the run below ends at once and says so.
        m_shared->job = ReportJob();
        m_shared->result.error = u"not enough memory to lay out the pages"_s;
        m_shared->result.out_of_memory = true;
        job_made = false;
    }

    const std::function<void(int, int, std::atomic<bool> &)> hook = m_options.on_worker_progress;
    Shared *shared = m_shared.get();
    m_shared->progress.on_progress = [this, shared, hook](int done, int total) {
        if (hook)
            hook(done, total, shared->progress.cancel);
        shared->done = done;
        shared->total = total;
        // One queued call per burst; it reads the latest values when it runs.
        if (!shared->progress_posted.exchange(true))
            QMetaObject::invokeMethod(this, &ReportGeneration::post_progress, Qt::QueuedConnection);
    };
    m_shared->progress.trace = [](const QString &line) {
        static std::mutex mutex;
        const std::lock_guard lock(mutex);
        log_line(line);
    };

    const std::shared_ptr<Shared> keep = m_shared;
    const QString path = m_output_path;
    const ReportOptions report_options = m_options.report;
    m_thread = QThread::create([keep, path, report_options, job_made] {
        if (!job_made)
            return;
        // run_report turns running out of memory into its result; what is
        // left (handing the result over) must not end the program either.
        try {
            keep->result = run_report(keep->job, path, keep->progress, report_options);
        } catch (const std::bad_alloc &) {
            keep->result.error = u"not enough memory to make the report"_s;
            keep->result.out_of_memory = true;
        }
    });
    m_thread->setObjectName(u"report_worker"_s);
    connect(m_thread, &QThread::finished, this, &ReportGeneration::finish);

    m_busy = true;
    const bool first = running().isEmpty();
    running().append(this);
    if (first)
        Q_EMIT ReportGenerationMonitor::instance().busy_changed(true);
    m_thread->start();
}

void ReportGeneration::post_progress() {
    m_shared->progress_posted = false;
    if (!m_finished)
        Q_EMIT progress(m_shared->done, m_shared->total);
}

void ReportGeneration::cancel() {
    m_shared->progress.cancel = true;
}

void ReportGeneration::cancel_and_wait() {
    if (m_finished)
        return;
    m_options.quiet = true;
    cancel();
    finish();
}

// Said after a written report that had to cut texts, so that no cut goes
// unnoticed.
static QString shortened_notice(const TextTable &t, int cells) {
    if (cells <= 0)
        return QString();
    return u"\n\n"_s +
           fill_placeholders(t.text(u"cells_shortened"_s), {{u"count"_s, QString::number(cells)}});
}

// Said after a written report with characters no installed font has, which
// print as boxes: the user should know before handing the report on.
static QString missing_characters_notice(const TextTable &t, int characters) {
    if (characters <= 0)
        return QString();
    return u"\n\n"_s + fill_placeholders(t.text(u"characters_not_drawn"_s),
                                         {{u"count"_s, QString::number(characters)}});
}

void ReportGeneration::finish() {
    if (m_finished || !m_thread)
        return;
    m_finished = true;
    // The worker has ended or is about to: run_report has returned, and a
    // cancelled or failed write has removed its temporary file before that.
    m_thread->wait();
    m_result = m_shared->result;

    // The contents step renumbered the sections after it; those ranges go
    // back into the very entries the job was built from.
    const QList<ReportSection> &sections = m_shared->job.sections;
    for (const SectionRange &range : m_result.rewritten_ranges) {
        if (range.section_index < 0 || range.section_index >= sections.size())
            continue;
        if (const QueueEntryPtr entry = sections[range.section_index].entry.lock()) {
            entry->start_page = range.start_page;
            entry->end_page = range.end_page;
        }
    }

    m_busy = false;
    running().removeAll(this);
    if (running().isEmpty())
        Q_EMIT ReportGenerationMonitor::instance().busy_changed(false);

    const bool written = m_result.ok();
    Q_EMIT ended(written);
    if (!m_options.quiet) {
        QWidget *parent = m_dialog_parent.data();
        const TextTable &t = translations(m_state.language);
        if (written) {
            const QMessageBox::StandardButton answer =
                show_message_box(parent, MessageKind::Information, t.text(u"success_title"_s),
                                 t.text(u"pdf_generated"_s) + u":\n"_s +
                                     bidi_isolated(QDir::toNativeSeparators(m_output_path)) +
                                     shortened_notice(t, m_result.shortened_cells) +
                                     missing_characters_notice(t, m_result.missing_characters),
                                 QMessageBox::Ok | QMessageBox::Open,
                                 {{QMessageBox::Open, t.text(u"open"_s)}});
            if (answer == QMessageBox::Open)
                open_url(QUrl::fromLocalFile(m_output_path));
        } else if (m_result.cancelled) {
            show_info(parent, t.text(u"generate_pdf"_s), t.text(u"generation_cancelled"_s));
        } else if (m_result.out_of_memory) {
            show_error(parent, t.text(u"error_title"_s),
                       fill_placeholders(t.text(u"memory_report_failed"_s),
                                         {{u"file"_s, m_output_path}}));
        } else {
            show_error(parent, t.text(u"error_title"_s), bidi_isolated(m_result.error));
        }
    }
    Q_EMIT finished(written);
}

ReportGeneration *generate_pdf(PreviewState &state, const QString &output_path,
                               QWidget *dialog_parent, const GenerateOptions &options) {
    if (state.pdf_queue.isEmpty()) {
        log_line(u"=== START GENEROWANIA PDF ==="_s);
        log_line(u"Błąd: kolejka PDF jest pusta!"_s);
        const TextTable &t = translations(state.language);
        show_error(dialog_parent, t.text(u"error_title"_s), t.text(u"pdf_queue_empty"_s));
        return nullptr;
    }
    auto *generation = new ReportGeneration(state, output_path, dialog_parent, options);
    generation->start();
    return generation;
}

bool report_generation_busy() {
    return !running().isEmpty();
}

void cancel_report_generation_and_wait() {
    const QList<ReportGeneration *> list = running();
    for (ReportGeneration *generation : list)
        generation->cancel_and_wait();
}

ReportGenerationMonitor &ReportGenerationMonitor::instance() {
    static ReportGenerationMonitor monitor;
    return monitor;
}
