#pragma once

#include <QList>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>

class PreviewState;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QLabel;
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
    // What a drop of files does: workbooks join the list as Add Files adds
    // them (the dialog's kinds, each path once); PDFs wait for the report
    // queue (pending_pdfs, shown under the list); anything else is refused
    // in one error box. False for a drop without local files.
    bool add_dropped(const QList<QUrl> &urls);
    // PDFs dropped here that the queue screen has not taken yet; taking
    // them empties the list.
    const QStringList &pending_pdfs() const { return m_pending_pdfs; }
    QStringList take_pending_pdfs();
    void remove_selected();
    void next();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void show_pending();
    void add_paths(const QStringList &paths);

    PreviewState &m_state;
    QStringList &m_files;
    std::function<void()> m_on_next;
    QListWidget *m_list;
    QLabel *m_pending_label = nullptr;
    QStringList m_pending_pdfs;
};
