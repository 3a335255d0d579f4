#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class MainWindow;
class PreviewScreen;
class PreviewState;
class QueueScreen;
class QWidget;

// Builds the preview inside `preview_area` (replacing what it held) for the
// files of `file_list`, the run's one list, which the preview may keep a
// reference to. `go_back` shows the file list again. Returns the screen
// built, or null for a stand-in that is no PreviewScreen.
using PreviewFrameFactory =
    std::function<PreviewScreen *(QWidget *preview_area, QStringList &file_list,
                                  std::function<void()> go_back, PreviewState &state)>;

// The one owner of the screen changes after the file list: file list ->
// preview -> queue screen and back again. The screens only emit signals
// (next, back, the setup buttons, a settings window opened); this object
// answers them by showing frames of its main window, so no screen ever looks
// another one up. It holds the preview area (a frame of the window that each
// preview build fills), the preview and the queue screen on show, and shares
// the run's state and file list, which outlive it. Lives on the GUI thread.
class ScreenFlow : public QObject {
    Q_OBJECT
public:
    // `factory` builds the preview (create_preview_frame when empty). The
    // preview area is added to `window` here, not shown.
    ScreenFlow(MainWindow *window, PreviewState &state, QStringList &file_list,
               PreviewFrameFactory factory = {}, QObject *parent = nullptr);
    ~ScreenFlow() override;

    MainWindow *window() const { return m_window; }
    PreviewState &state() const { return m_state; }
    QStringList &file_list() const { return m_file_list; }
    QWidget *preview_area() const { return m_preview_area; }
    // The preview of the newest build, or null (none yet, or a stand-in).
    PreviewScreen *preview_screen() const;
    // The queue screen on show or left for the preview, or null.
    QueueScreen *queue_screen() const;

    // The frame the preview's Back shows (the file list screen); may be null.
    void set_file_list_frame(QWidget *frame) { m_file_list_frame = frame; }

    // Shows the preview area and builds the preview anew for the file list.
    PreviewScreen *open_preview();
    // The preview's Back: the file list again; the preview waits, hidden.
    void back_to_file_list();
    // The preview's Next: a new queue screen in place of the preview (a
    // queue screen left before is deleted). Returns the new screen.
    QueueScreen *open_queue();
    // The queue screen's Back: the preview again as it was left; the queue
    // screen is deleted (later, as its own button may be running).
    void back_to_preview();

    // After the settings changed the cell text mode: the preview reads its
    // workbooks again (keeping choices and tabs), the queue follows.
    void refill_preview_if_needed();

Q_SIGNALS:
    // Before the preview's Back shows the file list (an opening setup undoes
    // itself here).
    void leaving_preview();
    // A preview build started; it is complete when its ready() fires.
    void preview_built(PreviewScreen *screen);
    // A queue screen is on show.
    void queue_shown(QueueScreen *screen);
    // The queue screen's setup buttons, with the widget the dialogs belong to.
    void open_setup_requested(QWidget *parent);
    void save_setup_requested(QWidget *parent);

private:
    void connect_queue(QueueScreen *screen);

    MainWindow *m_window;
    PreviewState &m_state;
    QStringList &m_file_list;
    PreviewFrameFactory m_factory;
    QWidget *m_preview_area;
    QPointer<QWidget> m_file_list_frame;
    QPointer<PreviewScreen> m_preview;
    QPointer<QueueScreen> m_queue;
};

// The preview's Next and the queue screen's Back, by the names the rest of
// the program knows them by.
QueueScreen *go_next_frame(ScreenFlow &flow);
void back_to_preview(ScreenFlow &flow);
