#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QStackedWidget;

// Window geometry at start-up; the window stays resizable.
inline constexpr int MAIN_WINDOW_WIDTH = 1000;
inline constexpr int MAIN_WINDOW_HEIGHT = 600;

// The one main window, titled "Rowcraft". Every screen is a frame added to
// it; exactly one frame is shown at a time and fills the window. Hidden
// frames keep their content (the preview as it was left, the file list).
class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);

    // Adds a frame (the window takes ownership); it is not shown by this.
    void add_frame(QWidget *frame);
    // Shows `frame` (added before, or added now) in place of the current one.
    void show_frame(QWidget *frame);
    QWidget *current_frame() const;
    // Asked before the window closes; false keeps it open (the question
    // about unsaved changes). Empty: the window always closes.
    void set_close_guard(std::function<bool()> guard) { m_close_guard = std::move(guard); }
    // Runs the guard now: true when the window may close.
    bool ask_before_close();
    // Closes without running the guard (it was asked before).
    void close_without_asking();

Q_SIGNALS:
    // The user closed the window: the run ends.
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QStackedWidget *m_frames;
    std::function<bool()> m_close_guard;
    bool m_guard_asked = false;
};

// Shows `dialog` (a window of its own, parented to a widget of the main
// window) as a dialog of its top-level parent: centred on it, above it, not
// modal.
void show_centred_dialog(QWidget *dialog);

// Sets the icon file at `path` as the window's (and the application's) icon.
// A missing file changes nothing. A file that cannot be read logs
// "Icon cannot be loaded: <error>"; one that reads but holds no image logs
// "Icon error: <error>". Returns whether the icon was set.
bool load_window_icon(QWidget *window, const QString &path);
