/*
 * Keeps two parallel lists in step, the caller's paths and the rows of the list box: row i always
 * stands for path i, and removal depends on that. The file dialog and drops both add workbooks
 * through add_paths, the one place that extends the two together after construction. A drop is
 * first screened while it is dragged, then add_dropped sorts its files by suffix. PDFs take a
 * separate way: they collect in m_pending_pdfs, with show_pending refreshing the label after each
 * change, until take_pending_pdfs hands them over.
 */
#include "gui/file_list_screen.h"

#include "core/preview_state.h"
#include "core/text_tables.h"
#include "gui/dialogs.h"
#include "gui/styles.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMimeData>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// The workbook kinds Add Files offers, and a drop adds.
const QStringList WORKBOOK_SUFFIXES = {u"xlsx"_s, u"xlsm"_s, u"xltx"_s, u"xltm"_s, u"xls"_s,
                                       u"ods"_s,  u"ots"_s,  u"fods"_s, u"csv"_s,  u"tsv"_s};

// A drag of files from this computer (nothing else is taken).
bool local_files_only(const QMimeData *data) {
    if (!data || !data->hasUrls())
        return false;
    // One address that is not a local file rejects the whole drag: two workbooks dragged along
    // with a web link are not taken.
    for (const QUrl &url : data->urls())
        if (!url.isLocalFile())
            return false;
    return true;
}

} // namespace

// The screen keeps references to `state` and `file_list`, so both must outlive it. Button texts
// and heading are looked up once here, while the pending label and the error boxes look up the
// language each time they are shown.
FileListScreen::FileListScreen(PreviewState &state, QStringList &file_list,
                               std::function<void()> on_next, QWidget *parent)
    : QWidget(parent), m_state(state), m_files(file_list), m_on_next(std::move(on_next)) {
    setObjectName(u"file_list_screen"_s);
    const TextTable &t = translations(m_state.language);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    layout->addSpacing(15);
    layout->addWidget(make_heading(t.text(u"selected_files"_s), this, u"selected_files"_s));
    layout->addSpacing(15);

    auto *panel = new QWidget(this);
    panel->setObjectName(u"file_panel"_s);
    panel->setAutoFillBackground(true);
    QPalette panel_palette = panel->palette();
    panel_palette.setColor(QPalette::Window, QColor(COLOR_PANEL));
    panel->setPalette(panel_palette);
    auto *panel_layout = new QHBoxLayout(panel);
    panel_layout->setContentsMargins(10, 10, 10, 10);
    panel_layout->setSpacing(0);
    m_list = new QListWidget(panel);
    m_list->setObjectName(u"file_list"_s);
    m_list->setAccessibleName(t.text(u"selected_files"_s));
    m_list->setFont(ui_font(11));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    panel_layout->addWidget(m_list);

    auto *panel_row = new QHBoxLayout;
    panel_row->setContentsMargins(20, 0, 20, 0);
    panel_row->addWidget(panel);
    layout->addSpacing(10);
    layout->addLayout(panel_row, 1);
    // PDFs dropped here, waiting for the report queue.
    m_pending_label = new QLabel(this);
    m_pending_label->setObjectName(u"pending_pdfs"_s);
    m_pending_label->setWordWrap(true);
    // File names are shown literally; with automatic detection a name containing something like
    // "<b>" could be read as markup.
    m_pending_label->setTextFormat(Qt::PlainText);
    m_pending_label->setContentsMargins(20, 6, 20, 0);
    m_pending_label->hide();
    layout->addWidget(m_pending_label);
    layout->addSpacing(10);

    auto *button_row = new QHBoxLayout;
    button_row->setSpacing(0);
    button_row->addStretch(1);
    QPushButton *add = make_button(t.text(u"add_files"_s), this, u"add_files"_s);
    QPushButton *remove = make_button(t.text(u"remove_selected"_s), this, u"remove_selected"_s);
    QPushButton *next_button = make_button(t.text(u"next"_s), this, u"next"_s);
    // The symbols come from different fonts; one height keeps the buttons even.
    const int row_height = std::max({add->sizeHint().height(), remove->sizeHint().height(),
                                     next_button->sizeHint().height()});
    for (QPushButton *button : {add, remove, next_button})
        button->setFixedHeight(row_height);
    button_row->addWidget(add);
    button_row->addSpacing(10);
    button_row->addWidget(remove);
    button_row->addSpacing(10);
    button_row->addStretch(1);
    layout->addSpacing(10);
    layout->addLayout(button_row);
    layout->addSpacing(10);

    layout->addWidget(next_button, 0, Qt::AlignHCenter);
    layout->addSpacing(10);

    // Rows are added straight from the existing paths in their order, which sets up the
    // row-to-path match that remove_selected needs.
    for (const QString &path : m_files)
        m_list->addItem(bidi_isolated(path)); // its slashes stay put in a right-to-left list

    bind_shortcuts(add, {QKeySequence::Open});
    bind_shortcuts(remove, {QKeySequence::Delete});
    bind_shortcuts(next_button, {QKeySequence(Qt::ALT | Qt::Key_Right)});
    // Files dropped anywhere on the screen (the list passes them up).
    setAcceptDrops(true);
    connect(add, &QPushButton::clicked, this, &FileListScreen::add_files);
    connect(remove, &QPushButton::clicked, this, &FileListScreen::remove_selected);
    connect(next_button, &QPushButton::clicked, this, &FileListScreen::next);
}

// Builds one filter entry from the suffix list, in the form "name (*.xlsx *.xlsm ...)", so the
// dialog and the drop accept the same kinds. A cancelled dialog gives an empty list, and add_paths
// then changes nothing.
void FileListScreen::add_files() {
    QStringList patterns;
    for (const QString &suffix : WORKBOOK_SUFFIXES)
        patterns.append(u"*."_s + suffix);
    add_paths(get_open_file_names(this, QString(),
                                  translations(m_state.language).text(u"spreadsheet_files"_s) +
                                      u" ("_s + patterns.join(u' ') + u')'));
}

void FileListScreen::add_paths(const QStringList &paths) {
    // The check runs against the growing list, so a path given twice in the same call is also
    // added once. The row may carry direction marks that the path lacks, so row text must not be
    // used to look a path up.
    for (const QString &path : paths) {
        // Same path text only: two files of one name in different folders stay.
        if (m_files.contains(path))
            continue;
        m_files.append(path);
        m_list->addItem(bidi_isolated(path));
    }
}

bool FileListScreen::add_dropped(const QList<QUrl> &urls) {
    QStringList books, pdfs, refused;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        // Only the part after the last dot counts, in lower case: "report.v2.XLSX" gives "xlsx".
        // The isFile tests below send a folder named "old.xlsx" to the refused ones.
        const QString suffix = info.suffix().toLower();
        if (info.isFile() && WORKBOOK_SUFFIXES.contains(suffix))
            books.append(path);
        else if (info.isFile() && suffix == u"pdf"_s)
            pdfs.append(path);
        else
            refused.append(path);
    }
    // Reached when no address was a local file. A drop of refused files alone still returns true,
    // because the error box has answered it.
    if (books.isEmpty() && pdfs.isEmpty() && refused.isEmpty())
        return false;
    add_paths(books);
    for (const QString &pdf : std::as_const(pdfs))
        m_pending_pdfs.append(pdf); // each drop is a section, as with Add PDF
    // Comes before the error box, which is modal, so the label already names the new PDFs while
    // the box is open.
    show_pending();
    if (!refused.isEmpty()) {
        const TextTable &t = translations(m_state.language);
        QStringList lines;
        // Each refused path gets its own reason: a folder or a text file exists and is called
        // neither workbook nor PDF, while a path that is no longer there is reported as missing.
        for (const QString &path : std::as_const(refused))
            lines.append(fill_placeholders(
                t.text(u"pdf_not_added"_s),
                {{u"file"_s, bidi_isolated(QDir::toNativeSeparators(path))},
                 {u"error"_s, QFileInfo(path).exists() ? t.text(u"not_a_workbook_or_pdf"_s)
                                                       : t.text(u"file_missing"_s)}}));
        show_error(this, t.text(u"error"_s), lines.join(u"\n\n"_s));
    }
    return true;
}

QStringList FileListScreen::take_pending_pdfs() {
    // The member is emptied before show_pending runs, so the label finds no names and hides; the
    // other way round it would keep showing PDFs already handed over.
    QStringList out = std::exchange(m_pending_pdfs, {});
    show_pending();
    return out;
}

// Rebuilds the whole label from m_pending_pdfs, so it must run after every change to that list.
// Only file names are shown, without folders.
void FileListScreen::show_pending() {
    QStringList names;
    for (const QString &path : std::as_const(m_pending_pdfs))
        names.append(bidi_isolated(QFileInfo(path).fileName()));
    m_pending_label->setText(fill_placeholders(
        translations(m_state.language).text(u"pdfs_for_queue"_s),
        {{u"files"_s, names.join(u", "_s)}}));
    m_pending_label->setVisible(!names.isEmpty());
}

// Accepting here is what lets the later move and drop events reach the screen.
void FileListScreen::dragEnterEvent(QDragEnterEvent *event) {
    if (local_files_only(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

// Repeats the test of dragEnterEvent, so the answer stays the same while the pointer moves over
// the screen.
void FileListScreen::dragMoveEvent(QDragMoveEvent *event) {
    if (local_files_only(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void FileListScreen::dropEvent(QDropEvent *event) {
    // add_dropped skips addresses that are not local by itself, so only the presence of addresses
    // is checked first.
    if (event->mimeData()->hasUrls() && add_dropped(event->mimeData()->urls()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void FileListScreen::remove_selected() {
    QList<int> rows;
    // Row numbers are collected before anything is deleted, because deleting items changes the
    // selection being read.
    for (const QListWidgetItem *item : m_list->selectedItems())
        rows.append(m_list->row(item));
    // Highest row first, so a removal never shifts a row still to come: with rows 1 and 3,
    // removing 1 first would turn 3 into 2.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int row : rows) {
        m_files.removeAt(row);
        // takeItem gives up ownership of the item, so it has to be deleted here.
        delete m_list->takeItem(row);
    }
}

void FileListScreen::next() {
    if (m_files.isEmpty()) {
        const TextTable &t = translations(m_state.language);
        show_error(this, t.text(u"error"_s), t.text(u"no_file_selected"_s));
        return;
    }
    // Calling an empty std::function would throw, so a screen built without a callback does
    // nothing here.
    if (m_on_next)
        m_on_next();
}
