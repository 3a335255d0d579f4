#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

class PreviewState;
class QListWidget;
class QPushButton;

// The file list screen: the chosen workbook paths, Add Files, Remove Selected
// and Next. It edits `file_list` (owned by the caller, kept for the whole
// run) in place; the list box always shows that list in its order.
class FileListScreen : public QWidget {
    Q_OBJECT
public:
    // `on_next` runs when Next is pressed with a non-empty list; with an
    // empty list the screen shows its error box instead.
    FileListScreen(PreviewState &state, QStringList &file_list, std::function<void()> on_next,
                   QWidget *parent = nullptr);

    QListWidget *list_box() const { return m_list; }

    // The button actions.
    void add_files();
    void remove_selected();
    void next();

private:
    PreviewState &m_state;
    QStringList &m_files;
    std::function<void()> m_on_next;
    QListWidget *m_list;
};
