#pragma once

#include "core/pagination.h"
#include "gui/generate_pdf.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class PDFQueueItem;
class PreviewState;
class QLabel;
class QMimeData;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QThread;
class QVBoxLayout;
class ReportSettingsFrame;

// The queue screen: one tile per section of pdf_queue, in queue order, where
// the user arranges the report and starts Generate. Every structural change
// (move, remove, undo, added PDFs, saved settings) rebuilds the tiles and
// renumbers the queue; a title edit only renumbers and rewrites the summary
// lines, so the field being typed in keeps the focus. While a report is
// generated the screen stays responsive but every control except Cancel is
// disabled.
class QueueScreen : public QWidget {
    Q_OBJECT
public:
    // `count_pdf` counts user PDF pages (the report layer's cached counter
    // by default). The screen is built and numbered at once.
    explicit QueueScreen(PreviewState &state, QWidget *parent = nullptr,
                         PdfPageCounter count_pdf = {});
    ~QueueScreen() override; // cancels a running report and waits for it

    PreviewState &state() const { return m_state; }
    // The tiles, one per entry of pdf_queue, in queue order.
    const QList<PDFQueueItem *> &widgets() const { return m_widgets; }
    // Full rebuild: drops every tile, makes the TOC entry follow the setting,
    // builds one tile per entry and renumbers the queue.
    void refresh_ui();
    // Renumbering after a title edit: the TOC size and every range, the
    // summary lines rewritten in place.
    void update_toc_and_pages();
    // The file dialog for user PDFs, then check_pdf_files.
    void add_pdf_files();
    // Appends the files as sections at once and checks them on a worker
    // thread (their tiles say they are being counted, and each counts one
    // page meanwhile): files that do not open as a PDF then leave the queue
    // again, with one error box naming each and why; the others get their
    // page counts. Back, Add PDF, Generate and the setup buttons wait for it.
    // The page counter must be safe to call from that worker.
    // `at` is where in the queue they go (appended when negative).
    void check_pdf_files(const QStringList &paths, qsizetype at = -1);
    // What a drop onto the tile list does: a section dragged from a tile
    // moves to the gap nearest `canvas_pos` (in the coordinates of the
    // list's canvas); local files become sections there and are checked as
    // Add PDF checks them (what does not open as a PDF is refused with the
    // same box). False, changing nothing, while a report runs or PDFs are
    // checked, or for anything else.
    bool drop(const QMimeData *data, const QPoint &canvas_pos);
    bool accepts_drop(const QMimeData *data) const;
    // The payload of a tile's drag (the caller owns it).
    static QMimeData *section_drag_data(const QueueEntry *entry);
    // The widget that takes the drops: the tiles' canvas.
    QWidget *drop_area() const { return m_list_canvas; }
    bool is_checking() const { return m_check_thread != nullptr; }
    // Runs on the check's worker before it opens the files (tests hold it).
    void set_pdf_check_hook(std::function<void()> hook) { m_check_hook = std::move(hook); }
    void undo_remove();
    // Opens another report settings window over the main window; its Save
    // rebuilds this screen (report_settings_opened tells the owner).
    ReportSettingsFrame *open_report_settings();
    // The save dialog, then start_generation with the chosen path.
    void generate_all();
    // Starts generating into `output_path` (".pdf" is not added here).
    // False when nothing started (the queue is empty: the box was shown).
    bool start_generation(const QString &output_path);

    bool is_busy() const;
    // While the preview reads the workbooks again for a new cell text mode,
    // the sheets still hold the old texts: no report starts.
    void set_texts_pending(bool pending) { m_texts_pending = pending; }
    // The running report, or null.
    ReportGeneration *generation() const { return m_generation; }
    void cancel_generation();
    // Cancels a running report and waits for the worker and its temporary
    // file; no message box follows.
    void cancel_and_wait();
    // Options for the next reports (tests: deterministic output, a worker
    // hook that cancels).
    void set_generate_options(GenerateOptions options) { m_generate_options = std::move(options); }

Q_SIGNALS:
    // Back, when no report is running: the owner shows the preview again.
    void back_requested();
    // The Open setup… and Save setup… buttons.
    void open_setup_requested();
    void save_setup_requested();
    // A settings window opened by this screen (it may outlive the screen).
    void report_settings_opened(ReportSettingsFrame *window);
    // The added PDFs are checked and counted (after a refusal box).
    void pdf_check_finished();
    // A report ended (after its message box); `written` tells whether the
    // file is there.
    void generation_finished(bool written);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    PDFQueueItem *make_tile(const QueueEntryPtr &entry);
    void set_controls_enabled(bool enabled);
    void show_progress(int done, int total);
    void on_generation_ended();
    void on_generation_finished(bool written);
    void ask_to_stop_and_close();
    void update_labels();
    void update_tab_order();
    qsizetype drop_index(const QPoint &canvas_pos) const;
    void show_drop_marker(qsizetype index);
    void start_section_drag(PDFQueueItem *tile);
    void on_pdf_check_finished();
    void set_checking(bool checking);
    struct PdfCheck;
    static void close_asked(QWidget *window);

    PreviewState &m_state;
    bool m_texts_pending = false;
    PdfPageCounter m_count_pdf;
    PdfPageCounter m_page_count; // for renumbering: 1 for files being checked
    QList<QueueEntryPtr> m_counting;
    std::shared_ptr<PdfCheck> m_check;
    QThread *m_check_thread = nullptr;
    std::function<void()> m_check_hook;
    QList<PDFQueueItem *> m_widgets;
    QWidget *m_settings_row = nullptr;
    QScrollArea *m_list_area = nullptr;
    QWidget *m_list_frame = nullptr;
    QWidget *m_list_canvas = nullptr;
    QWidget *m_drop_marker = nullptr;
    QPoint m_drag_start{-1, -1};
    QVBoxLayout *m_list_layout = nullptr;
    QWidget *m_button_row = nullptr;
    QWidget *m_status_row = nullptr;
    QLabel *m_status_label = nullptr;
    QProgressBar *m_progress_bar = nullptr;
    QPushButton *m_cancel_button = nullptr;
    GenerateOptions m_generate_options;
    QPointer<ReportGeneration> m_generation;
    QPointer<QWidget> m_watched_window;
    bool m_close_when_done = false;
};
