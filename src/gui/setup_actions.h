#pragma once

#include "core/preview_state.h"
#include "core/setup_tracker.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class AppShell;
class PreviewScreen;
class QWidget;
class ScreenFlow;
class SetupOpening;
struct SetupProblem;

// What the setup actions need of the shell: the window, and the owner of the
// screens, which holds the run's state and file list and hands over between
// the screens.
struct SetupHost {
    QWidget *window = nullptr; // the main window: parent of the boxes
    ScreenFlow *flow = nullptr;
    std::function<void()>
        file_list_changed; // the file list screen shows the list again; may be empty
};

// Report setups: Save setup… writes the state as a job file
// (write_job_file: atomic, paths relative to the file); Open setup… reads
// one and makes the program show it: the file list becomes the setup's
// workbooks, the preview is built from them as usual, then the setup's
// column choices, sections and settings are applied, the undo stack is
// emptied and the queue screen shows the setup. What could not be opened is
// listed in one error box; the rest opens. The interface language never
// changes. The queue screen's setup buttons reach it through the flow's
// signals. One object per run, living on the GUI thread.
class SetupActions : public QObject {
    Q_OBJECT
public:
    explicit SetupActions(SetupHost host, QObject *parent = nullptr);
    ~SetupActions() override;

    // The save dialog (".json" added to a name without extension), then the
    // file. False when cancelled or not written (the box says why).
    bool save_setup(QWidget *parent);
    // Writes the setup to `path`; on failure an error box names the file.
    bool save_setup_to(const QString &path, QWidget *parent);
    // Asks first when the setup has unsaved changes, then the open dialog,
    // then open_setup_file.
    void open_setup(QWidget *parent);
    // Reads `path` and starts opening it; false when the file cannot be read
    // as a setup (an error box says why; nothing changes). The opening ends
    // when the preview is built (setup_opened), or is undone when the user
    // cancels the read, which restores the file list, the queue and the
    // settings as they were.
    bool open_setup_file(const QString &path, QWidget *parent);
    bool is_opening() const { return m_opening != nullptr; }

    // The main window's question before it closes: true when it may close
    // (nothing changed, or the user saved or discarded), false to stay.
    bool confirm_close();

    SetupTracker &tracker() { return m_tracker; }
    // The setup file last saved or opened; empty before.
    const QString &setup_path() const { return m_setup_path; }

Q_SIGNALS:
    // The queue screen shows the opened setup (after the problems box).
    void setup_opened(const QString &path);

private:
    struct Saved; // the state an opening replaces, restored when it is cancelled

    bool save_if_wanted(QWidget *parent, const QString &question_key);
    void on_preview_ready();
    void abandon_opening();
    void show_problems(QWidget *parent, const QList<SetupProblem> &problems);
    PreviewState &state() const;
    QStringList &file_list() const;

    SetupHost m_host;
    SetupTracker m_tracker;
    QString m_setup_path;
    std::unique_ptr<SetupOpening> m_opening;
    std::unique_ptr<Saved> m_saved;
    QString m_opening_path;
    QPointer<PreviewScreen> m_opening_screen;
};

// Installs the setup actions for the shell's run (owned by the shell) and
// the main window's close question. Call once, after the shell is built.
SetupActions *install_setup_actions(AppShell &shell);
