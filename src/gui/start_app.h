#pragma once

#include "core/preview_state.h"
#include "gui/app_settings.h"
#include "gui/screen_flow.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class FileListScreen;
class LanguageScreen;
class MainMenu;
class MainWindow;
class QWidget;

// The shell of one run: the main window, the one PreviewState, the file list
// and the screens, and every hand-over between them: language screen -> main
// menu -> file list here, file list <-> preview <-> queue screen through its
// ScreenFlow. Needs a QApplication.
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
    QWidget *preview_area() const;
    ScreenFlow &flow() const { return *m_flow; }

    // The steps of the flow (also run by the screens' buttons).
    void choose_language(const QString &name);
    void open_file_list();
    void open_preview();
    void back_to_file_list();

private:
    AppSettings m_settings;
    PreviewState m_state;
    QStringList m_file_list;
    std::unique_ptr<MainWindow> m_window;
    LanguageScreen *m_language_screen = nullptr;
    MainMenu *m_main_menu = nullptr;
    FileListScreen *m_file_list_screen = nullptr;
    ScreenFlow *m_flow = nullptr;
};

// The program's entry: builds the shell, shows the splash and runs the event
// loop until the main window is closed. Returns the loop's exit code. Needs
// a QApplication; fonts must be registered before.
int start_app(const AppSettings &settings, PreviewFrameFactory create_preview_frame);
