#pragma once

#include "report/report_assembly.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class PreviewState;
class QThread;
class QWidget;

// Switches for tests and screenshots.
struct GenerateOptions {
    ReportOptions report;
    // Runs on the worker thread with every progress call, before the GUI
    // hears of it; a test sets the cancel flag here after the first page so
    // that cancelling does not race the report.
    std::function<void(int done, int total, std::atomic<bool> &cancel)> on_worker_progress;
    // Show no message box at the end (a window closing while a job runs).
    bool quiet = false;
};

// One report being generated. The job is built on the GUI thread when this
// starts; run_report then runs on a worker thread of its own, so the window
// stays responsive. At the end (on the GUI thread) the page ranges that the
// report rewrote are applied to the same queue entries, by identity; then
// the message box follows (success with the output path and an "Open"
// button, or the failure's own text; a cancel says that nothing was
// written) and finished() is emitted. Destroying it cancels the job and
// waits for the worker.
class ReportGeneration : public QObject {
    Q_OBJECT
public:
    ~ReportGeneration() override;

    bool is_busy() const { return m_busy; }
    const QString &output_path() const { return m_output_path; }
    // Asks the report to stop; returns at once, finished(false) follows.
    void cancel();
    // Cancels, waits until the worker has stopped and its temporary file is
    // gone, and finishes (without a message box) before it returns.
    void cancel_and_wait();
    // Shows no message box at the end.
    void set_quiet(bool quiet) { m_options.quiet = quiet; }
    // The report's outcome; valid once finished() was emitted.
    const ReportResult &result() const { return m_result; }

Q_SIGNALS:
    // Pages done and pages in the report (GUI thread; only the latest value
    // of a burst arrives).
    void progress(int done, int total);
    // The job ended and the ranges are applied; the message box follows.
    void ended(bool written);
    // After the message box; `written` tells whether the file is there.
    void finished(bool written);

private:
    friend ReportGeneration *generate_pdf(PreviewState &, const QString &, QWidget *,
                                          const GenerateOptions &);
    ReportGeneration(PreviewState &state, QString output_path, QWidget *dialog_parent,
                     GenerateOptions options);
    void start();
    void post_progress();
    void finish();

    struct Shared; // what the worker thread touches
    PreviewState &m_state;
    QString m_output_path;
    QPointer<QWidget> m_dialog_parent;
    GenerateOptions m_options;
    std::shared_ptr<Shared> m_shared;
    QThread *m_thread = nullptr;
    ReportResult m_result;
    bool m_busy = false;
    bool m_finished = false;
};

// Starts generating the report of `state` into `output_path` and returns the
// running job, owned by `dialog_parent` when given (the caller may delete it
// earlier; that cancels and waits). An empty queue is refused with the error
// box ("error_title", "pdf_queue_empty") and gives nullptr; nothing runs.
// Message boxes go through the dialogs seam, over `dialog_parent`.
ReportGeneration *generate_pdf(PreviewState &state, const QString &output_path,
                               QWidget *dialog_parent, const GenerateOptions &options = {});

// Whether a report is being generated anywhere in the program (the settings
// windows and the main window's close handling ask).
bool report_generation_busy();
// Cancels every running report and waits for the workers and their
// temporary files; no message box follows. For closing the program.
void cancel_report_generation_and_wait();

// Emits busy_changed whenever the first report starts or the last one ends.
class ReportGenerationMonitor : public QObject {
    Q_OBJECT
public:
    static ReportGenerationMonitor &instance();
Q_SIGNALS:
    void busy_changed(bool busy);
};
