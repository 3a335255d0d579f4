#pragma once

#include "core/sheet_pages.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class PreviewReader;
class PreviewScreen;
class PreviewState;
class QButtonGroup;
class QLabel;
class QProgressBar;
class QTabWidget;
class TextTable;
struct WorkbookRead;

// The queue screen's entry point, called by the preview's Next with the
// preview's container and the shared state.
using GoNextFrame = std::function<void(QWidget *old_frame, PreviewState &state)>;
// Wires Next to the queue screen; until it is set, Next does nothing.
void set_go_next_frame(GoNextFrame go_next);

// Builds the preview screen inside `preview_area`, replacing what it held:
// reads every workbook of `file_list` (the caller's list, read afresh at
// every build) on a worker thread behind a progress bar with Cancel, then
// shows one file tab per path and one sheet tab per sheet, each sheet's
// pages as A4 frames with its column choice. `go_back` is the Back action;
// Cancel during the read calls it too. Replaces state.sheets with the sheets
// read (choices kept for sheets shown before, else every flag set) and makes
// the queue follow the file list (follow_file_list, queue_operations.h). A
// workbook that cannot be read gets an error box and a tab naming the
// failure; the other files are shown as usual.
// Returns at once; the screen is complete when PreviewScreen::ready fires.
void create_preview_frame(QWidget *preview_area, QStringList &file_list,
                          std::function<void()> go_back, PreviewState &state);

// The orientation radio buttons' action on the preview in `preview_area`:
// stores the selected tabs, sets orientation_var and state.orientation to
// `value`, and shows every sheet at the new page size and split, keeping the
// column choices and the selected tabs.
void change_orientation(QWidget *preview_area, Orientation value);

// The preview screen on show in `preview_area` (the newest build), or nullptr.
PreviewScreen *preview_screen_in(QWidget *preview_area);

// The screen itself, the one child of the preview area.
class PreviewScreen : public QWidget {
    Q_OBJECT
public:
    PreviewScreen(QWidget *preview_area, QStringList &file_list, std::function<void()> go_back,
                  PreviewState &state);
    ~PreviewScreen() override;

    // True once the tabs, the orientation row and the buttons are built.
    bool is_ready() const { return m_ready; }
    bool is_reading() const;
    // The radio buttons' action (see the free function).
    void change_orientation(Orientation value);

    QTabWidget *file_tabs() const { return m_file_tabs; }

Q_SIGNALS:
    void ready();

private:
    struct PreviewFile {
        QString path;
        QString error;
        QList<std::shared_ptr<SheetPages>> sheets;
    };

    void start_reading();
    void cancel_reading();
    void apply_read(const QList<WorkbookRead> &results);
    void build_content();
    QWidget *make_sheet_tab(const std::shared_ptr<SheetPages> &sheet, const TextTable &texts);
    QWidget *make_orientation_row(const TextTable &texts);
    QWidget *make_buttons_row(const TextTable &texts);
    void select_stored_tabs();

    QWidget *m_area;
    QStringList &m_file_list;
    std::function<void()> m_go_back;
    PreviewState &m_state;
    QList<PreviewFile> m_files;
    PreviewReader *m_reader = nullptr;
    QPointer<QWidget> m_reading_panel;
    QLabel *m_reading_label = nullptr;
    QProgressBar *m_progress = nullptr;
    QTabWidget *m_file_tabs = nullptr;
    QButtonGroup *m_orientation_group = nullptr;
    bool m_ready = false;
};
