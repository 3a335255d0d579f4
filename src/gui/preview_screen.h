#pragma once

#include "core/cell_text_mode.h"

#include "core/sheet_pages.h"

#include <QHash>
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
class SheetPageView;
class TextTable;
struct WorkbookRead;

// Builds the preview screen inside `preview_area`, replacing what it held:
// reads every workbook of `file_list` (the caller's list, read afresh at
// every build) on a worker thread behind a progress bar with Cancel, then
// shows one file tab per path and one sheet tab per sheet, each sheet's
// pages as A4 frames with its column choice. `go_back` is the Back action;
// Cancel during the read calls it too. Next only emits next_requested: the
// owner of the screens (ScreenFlow) answers it. Replaces state.sheets with the sheets
// read (choices kept for sheets shown before, else every flag set) and makes
// the queue follow the file list (follow_file_list, queue_operations.h). A
// workbook that cannot be read gets an error box and a tab naming the
// failure; the other files are shown as usual.
// Returns the new screen at once; it is complete when PreviewScreen::ready
// fires.
PreviewScreen *create_preview_frame(QWidget *preview_area, QStringList &file_list,
                                    std::function<void()> go_back, PreviewState &state);

// The screen itself, the one child of the preview area.
class PreviewScreen : public QWidget {
    Q_OBJECT
public:
    PreviewScreen(QWidget *preview_area, QStringList &file_list, PreviewState &state);
    ~PreviewScreen() override;

    // True once the tabs, the orientation row and the buttons are built.
    bool is_ready() const { return m_ready; }
    bool is_reading() const;
    // The orientation radio buttons' action: stores the selected tabs, sets
    // orientation_var and state.orientation to `value`, and shows every
    // sheet at the new page size and split, keeping the column choices and
    // the selected tabs.
    void change_orientation(Orientation value);

    PreviewState &state() const { return m_state; }
    QTabWidget *file_tabs() const { return m_file_tabs; }
    // The page views of this build showing `sheet`.
    QList<SheetPageView *> views_of(const SheetPages *sheet) const;

    // The cell text mode of the texts on show (or being read).
    CellTextMode read_mode() const { return m_read_mode; }
    // Reads the workbooks again in the state's cell text mode and shows the
    // new texts, keeping the column and row choices and the selected tabs;
    // ready() fires again when done.
    void refill();

Q_SIGNALS:
    void ready();
    // Back (also Cancel during the read) and Next.
    void back_requested();
    void next_requested();
    // After the radio buttons changed the orientation, and after a column
    // choice of a sheet changed.
    void orientation_changed(Orientation value);
    void choices_changed(const SheetKey &key);

private:
    struct PreviewFile {
        QString path;
        QString error;
        QList<std::shared_ptr<SheetPages>> sheets;
    };

    void start_reading();
    void cancel_reading();
    void apply_read(const QList<WorkbookRead> &results);
    void ask_for_passwords();
    void read_again_with_password(qsizetype index, const QString &password);
    void show_read(const QList<WorkbookRead> &results);
    void show_read_or_throw(const QList<WorkbookRead> &results);
    void build_content();
    QWidget *make_sheet_tab(const std::shared_ptr<SheetPages> &sheet, const TextTable &texts);
    QWidget *make_orientation_row(const TextTable &texts);
    QWidget *make_buttons_row(const TextTable &texts);
    void select_stored_tabs();
    void store_current_tabs();

    QStringList &m_file_list;
    PreviewState &m_state;
    QList<PreviewFile> m_files;
    QList<SheetPageView *> m_views;
    PreviewReader *m_reader = nullptr;
    // A finished read whose encrypted workbooks are still being asked for
    // their passwords, and the tries made for each.
    QList<WorkbookRead> m_pending;
    QList<int> m_password_tries;
    // The passwords that opened workbooks, so that reading them again (a
    // new cell text mode) does not ask again; in memory only, for this screen.
    QHash<QString, QString> m_passwords;
    QPointer<QWidget> m_reading_panel;
    QLabel *m_reading_label = nullptr;
    QProgressBar *m_progress = nullptr;
    QTabWidget *m_file_tabs = nullptr;
    QButtonGroup *m_orientation_group = nullptr;
    bool m_ready = false;
    bool m_restore_tabs = false; // a refill shows the tabs that were selected
    CellTextMode m_read_mode = CellTextMode::Simple;
};
