#pragma once

#include "gui/app_settings.h"
#include "core/preview_state.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class FileListScreen;
class LanguageScreen;
class MainMenu;
class MainWindow;
class QWidget;

// Builds the preview inside `preview_area` (replacing what it held) for the
// files of `file_list`, the run's one list, which the preview may keep a
// reference to. `go_back` shows the file list again.
using PreviewFrameFactory = std::function<void(QWidget *preview_area, QStringList &file_list,
                                               std::function<void()> go_back, PreviewState &state)>;

// The shell of one run: the main window, the one PreviewState, the file list
// and the screens, and the hand-over between them: language screen -> main
// menu -> file list <-> preview. Needs a QApplication.
class AppShell : public QObject {
    Q_OBJECT
public:
    AppShell(const AppSettings &settings, PreviewFrameFactory create_preview_frame);
    ~AppShell() override;

    // Starts the splash; when it is gone the main window shows the language
    // screen. Returns at once.
    void start();

    MainWindow *main_window() const { return m_window.get(); }
    PreviewState &state() { return m_state; }
    QStringList &file_list() { return m_file_list; }
    LanguageScreen *language_screen() const { return m_language_screen; }
    MainMenu *main_menu() const { return m_main_menu; } // null before the choice
    FileListScreen *file_list_screen() const { return m_file_list_screen; } // null before Start
    QWidget *preview_area() const { return m_preview_area; }

    // The steps of the flow (also run by the screens' buttons).
    void choose_language(const QString &name);
    void open_file_list();
    void open_preview();
    void back_to_file_list();

private:
    AppSettings m_settings;
    PreviewFrameFactory m_create_preview_frame;
    PreviewState m_state;
    QStringList m_file_list;
    std::unique_ptr<MainWindow> m_window;
    LanguageScreen *m_language_screen = nullptr;
    MainMenu *m_main_menu = nullptr;
    FileListScreen *m_file_list_screen = nullptr;
    QWidget *m_preview_area = nullptr;
};

// The program's entry: builds the shell, shows the splash and runs the event
// loop until the main window is closed. Returns the loop's exit code. Needs
// a QApplication; fonts must be registered before.
int start_app(const AppSettings &settings, PreviewFrameFactory create_preview_frame);
