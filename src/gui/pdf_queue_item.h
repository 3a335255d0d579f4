#pragma once

#include "core/queue_entry.h"

#include <QFrame>

#include <functional>

class PreviewState;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// One tile of the queue screen: the section's summary line, its move and
// remove buttons and, except on the table-of-contents tile, the title and
// footer fields; a PDF's tile also has its "Number these pages" tick. The tile only shows its entry and forwards edits; the queue
// screen connects the buttons to its operations. Listeners on the entry's
// title and footer variables live exactly as long as the tile.
class PDFQueueItem : public QFrame {
    Q_OBJECT
public:
    // `update_callback` runs after each title edit (the screen renumbers the
    // queue there); it may be empty.
    PDFQueueItem(QWidget *parent, QueueEntryPtr data, PreviewState &preview_state,
                 std::function<void()> update_callback = {});

    const QueueEntryPtr &data() const { return m_data; }
    bool is_toc() const { return m_is_toc; }
    // The tile's copy of the range, 0 until the first update_label.
    int start_page() const { return m_start_page; }
    int end_page() const { return m_end_page; }

    // Takes the entry's current range and rewrites the summary line in the
    // state's language (English where the language has no table).
    void update_label();
    // Stores `text` trimmed as the entry's title and runs the update callback.
    void on_title_change(const QString &text);
    // Stops listening to the entry's variables and forgets the callback: a
    // tile that a rebuild dropped (deleted later) handles no further edit.
    void detach();

    QLabel *label() const { return m_label; }
    QPushButton *btn_top() const { return m_btn_top; }
    QPushButton *btn_bottom() const { return m_btn_bottom; }
    QPushButton *btn_up() const { return m_btn_up; }
    QPushButton *btn_down() const { return m_btn_down; }
    QPushButton *btn_remove() const { return m_btn_remove; }   // null on the TOC tile
    QLineEdit *title_entry() const { return m_title_entry; }   // null on the TOC tile
    QLineEdit *footer_entry() const { return m_footer_entry; } // null on the TOC tile
    QCheckBox *numbered_box() const { return m_numbered_box; } // PDF tiles only

    // The summary line of an entry as update_label writes it.
    static QString summary_text(const QueueEntry &entry, const PreviewState &state);

private:
    QueueEntryPtr m_data;
    PreviewState &m_state;
    std::function<void()> m_update_callback;
    bool m_is_toc = false;
    int m_start_page = 0;
    int m_end_page = 0;
    QLabel *m_label = nullptr;
    QPushButton *m_btn_top = nullptr;
    QPushButton *m_btn_bottom = nullptr;
    QPushButton *m_btn_up = nullptr;
    QPushButton *m_btn_down = nullptr;
    QPushButton *m_btn_remove = nullptr;
    QLineEdit *m_title_entry = nullptr;
    QLineEdit *m_footer_entry = nullptr;
    QCheckBox *m_numbered_box = nullptr;
};
