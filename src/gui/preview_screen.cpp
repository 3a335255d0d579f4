/*
 * Runs the preview screen: it reads the listed workbooks in the background, then shows a tab per
 * file, a tab per sheet and the sheet's pages with column, zoom and orientation controls.
 * start_reading() leads through apply_read() and ask_for_passwords() to show_read(), which puts
 * the content in place of the reading panel. The user's choices live in the shared PreviewState
 * and its sheets, so the widgets write there and follow its signals. refill() takes the same path
 * again and then returns to the stored tabs.
 */
#include "gui/preview_screen.h"

#include "core/queue_operations.h"

#include "core/observable.h"
#include "core/plural_rules.h"
#include "core/preview_state.h"
#include "core/text_tables.h"
#include "gui/dialogs.h"
#include "gui/preview_callbacks.h"
#include "gui/preview_gui_helpers.h"
#include "gui/preview_orientation.h"
#include "gui/preview_reader.h"
#include "gui/sheet_page_view.h"
#include "report/page_numbers.h"
#include "gui/styles.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Read progress appears only when a read takes this long, so small files
// open without a flash of the progress bar.
constexpr int READING_PANEL_DELAY_MS = 200;

// Tab and check-button texts are shown as they are: "&" is not a mnemonic.
QString shown_text(const QString &text) {
    // Qt shows "&&" as one "&", so a sheet named R&D becomes R&&D here and reads R&D on the tab.
    QString out = text;
    return out.replace(u'&', u"&&"_s);
}

// The tab text of a path: its last component, after the last "/" and then
// after the last "\" (C:\Data\Q1.xlsx gives Q1.xlsx).
QString file_tab_text(const QString &path) {
    // Without a separator lastIndexOf() gives -1, so mid(0) keeps the whole name.
    QString name = path.mid(path.lastIndexOf(u'/') + 1);
    return name.mid(name.lastIndexOf(u'\\') + 1);
}

void set_dark(QWidget *w) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, QColor(BG_COLOR));
    p.setColor(QPalette::WindowText, QColor(TEXT_COLOR));
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

// Check and radio buttons: white text on the screen's background, the
// indicator in `indicator`.
void style_choice(QAbstractButton *b, const QColor &indicator) {
    QPalette p = b->palette();
    p.setColor(QPalette::Window, QColor(BG_COLOR));
    p.setColor(QPalette::WindowText, QColor(TEXT_COLOR));
    p.setColor(QPalette::ButtonText, QColor(TEXT_COLOR));
    p.setColor(QPalette::Base, indicator);
    p.setColor(QPalette::Button, indicator);
    p.setColor(QPalette::Text, QColor(TEXT_COLOR));
    b->setPalette(p);
    b->setFont(FONT_MAIN());
    b->setCursor(Qt::PointingHandCursor);
}

QString tab_style(const QString &bg, const QString &selected, int pad_x, int pad_y) {
    // Style sheet padding takes the vertical value first, the reverse of the parameter order.
    return u"QTabBar { background: "_s + QString(BG_COLOR) + u"; }"_s +
           u"QTabBar::tab { background: "_s + bg + u"; color: #ffffff; border: none; padding: "_s +
           QString::number(pad_y) + u"px "_s + QString::number(pad_x) +
           u"px; margin-top: 5px; margin-right: 2px; }"_s +
           u"QTabBar::tab:selected { background: "_s + selected + u"; color: #ffffff; }"_s;
}

void style_tabs(QTabWidget *tabs, const QString &bg, const QString &selected, int pad_x, int pad_y,
                const QFont &font) {
    tabs->setDocumentMode(true);
    tabs->setStyleSheet(u"QTabWidget::pane { border: none; background: "_s + QString(BG_COLOR) +
                        u"; } QTabWidget::tab-bar { left: 2px; }"_s);
    tabs->tabBar()->setStyleSheet(tab_style(bg, selected, pad_x, pad_y));
    tabs->tabBar()->setFont(font);
    tabs->tabBar()->setDrawBase(false);
    tabs->tabBar()->setCursor(Qt::PointingHandCursor);
    set_dark(tabs);
}

// Keeps the column-choice row as low as its buttons, growing by the
// scroll bar only while the row is wider than the window.
class ScrollBarHeightFollower : public QObject {
public:
    ScrollBarHeightFollower(QScrollArea *area, int content_height)
        : QObject(area), m_area(area), m_content_height(content_height) {
        area->horizontalScrollBar()->installEventFilter(this);
        fit(false);
    }
    // The bar's own Show and Hide events tell when the row starts or stops overflowing. Returning
    // false passes the event on, so the bar still handles it.
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Show)
            fit(true);
        else if (event->type() == QEvent::Hide)
            fit(false);
        return false;
    }

private:
    // With a row 30 px high and a bar 14 px high, the area is 44 px while the bar shows and 30 px
    // otherwise, so the bar takes no height from the buttons.
    void fit(bool bar) {
        m_area->setFixedHeight(m_content_height +
                               (bar ? m_area->horizontalScrollBar()->sizeHint().height() : 0));
    }
    QScrollArea *m_area;
    int m_content_height;
};

// The name is isolated so that a right-to-left sheet name does not reorder the words and the
// number around it.
QString page_count_text(const QString &language, const QString &sheet_name, int pages) {
    return counted_text(language, u"table_requires_pages"_s, pages,
                        {{u"sheet"_s, bidi_isolated(sheet_name)}});
}

// Compares file and sheet name, since two workbooks may each have a sheet of the same name, and
// skips entries that are not sheets. Null means the sheet is not in pdf_queue.
QueueEntryPtr queue_entry_for(const PreviewState &state, const SheetKey &key) {
    for (const QueueEntryPtr &e : state.pdf_queue)
        if (e->is_sheet() && e->file_path() == key.file_path && e->sheet_name() == key.sheet_name)
            return e;
    return nullptr;
}

} // namespace

// Returns a screen owned by `preview_area`. Its read has already begun, but the results arrive
// through the event loop, so a caller that connects to its signals right after this call misses
// none of them.
PreviewScreen *create_preview_frame(QWidget *preview_area, QStringList &file_list,
                                    std::function<void()> go_back, PreviewState &state) {
    // The old screen may be running the click that got us here: hide it now
    // and let the event loop delete it.
    for (QWidget *old : preview_area->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        old->hide();
        old->deleteLater();
    }
    if (!state.current_file_tab)
        state.current_file_tab = 0;
    if (!state.current_sheet_tab)
        state.current_sheet_tab = 0;
    // Must be set before the screen exists: show_read_or_throw() and the orientation row use
    // orientation_var without a null test. A value already held is kept, so coming back to the
    // preview keeps the orientation.
    if (!state.orientation_var)
        state.orientation_var = std::make_shared<ObservableOrientation>(Orientation::Portrait);
    state.set_orientation(state.orientation_var->get());

    auto *layout = qobject_cast<QVBoxLayout *>(preview_area->layout());
    if (!layout) {
        // A widget takes no second layout while it has one, so a layout of another kind goes
        // first.
        delete preview_area->layout();
        layout = new QVBoxLayout(preview_area);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    auto *screen = new PreviewScreen(preview_area, file_list, state);
    if (go_back)
        QObject::connect(screen, &PreviewScreen::back_requested, screen, std::move(go_back));
    layout->addWidget(screen);
    screen->show();
    return screen;
}

PreviewScreen::PreviewScreen(QWidget *preview_area, QStringList &file_list, PreviewState &state)
    : QWidget(preview_area), m_file_list(file_list), m_state(state) {
    setObjectName(u"preview_screen"_s);
    set_dark(this);
    setFont(FONT_MAIN());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    start_reading();
}

PreviewScreen::~PreviewScreen() = default; // the reader, a child, cancels and waits

// Matches by object, not by key. A reload makes new SheetPages, so a pointer kept from before it
// does not find the views of the new ones.
QList<SheetPageView *> PreviewScreen::views_of(const SheetPages *sheet) const {
    QList<SheetPageView *> out;
    for (SheetPageView *view : m_views)
        if (view->sheet() == sheet)
            out.append(view);
    return out;
}

// A reader whose read is over still exists, so the pointer alone does not answer this.
bool PreviewScreen::is_reading() const {
    return m_reader && m_reader->is_running();
}

// Builds the hidden reading panel, starts a new reader and returns at once. The outcome arrives
// later in apply_read(), or not at all after a cancel.
void PreviewScreen::start_reading() {
    const TextTable &t = translations(m_state.language);
    const QStringList paths = m_file_list;

    auto *panel = new QWidget(this);
    panel->setObjectName(u"reading_panel"_s);
    auto *column = new QVBoxLayout(panel);
    column->addStretch(1);
    m_reading_label = new QLabel(panel);
    m_reading_label->setObjectName(u"reading_label"_s);
    m_reading_label->setAlignment(Qt::AlignCenter);
    m_reading_label->setTextFormat(Qt::PlainText);
    m_reading_label->setFont(FONT_MAIN());
    column->addWidget(m_reading_label);
    m_progress = new QProgressBar(panel);
    m_progress->setObjectName(u"reading_progress"_s);
    m_progress->setRange(0, 0); // busy until the reader knows its rows
    m_progress->setTextVisible(false);
    m_progress->setFixedWidth(420);
    m_progress->setAccessibleName(t.text(u"reading_workbook"_s));
    column->addWidget(m_progress, 0, Qt::AlignHCenter);
    QPushButton *cancel = styled_button(t.text(u"cancel"_s), panel, u"cancel_button"_s);
    column->addWidget(cancel, 0, Qt::AlignHCenter);
    column->addStretch(1);
    connect(cancel, &QPushButton::clicked, this, &PreviewScreen::cancel_reading);
    layout()->addWidget(panel);
    m_reading_panel = panel;
    panel->hide();
    // The panel is the timer's context: if a quick read deletes it within the delay, the timer is
    // dropped and the lambda never runs on a dead pointer.
    QTimer::singleShot(READING_PANEL_DELAY_MS, panel, [panel] { panel->show(); });

    // Remembered so that read_again_with_password() turns cells into texts in the same way as the
    // first read.
    m_read_mode = m_state.report_settings.cell_text;
    m_reader = new PreviewReader(paths, this, m_read_mode);
    // Passwords accepted earlier on this screen are handed over, so that refill() does not ask for
    // them again.
    for (auto it = m_passwords.cbegin(); it != m_passwords.cend(); ++it)
        m_reader->set_password(it.key(), it.value());
    const TextTable *texts = &t; // the tables live for the whole run
    connect(m_reader, &PreviewReader::file_started, this, [this, texts](int, const QString &path) {
        m_reading_label->setText(fill_placeholders(texts->text(u"reading_workbook"_s),
                                                   {{u"file"_s, bidi_isolated(file_tab_text(path))}}));
    });
    connect(m_reader, &PreviewReader::progress, this, [this](int permille) {
        // The first report ends the busy display. A value of 375 stands for 37.5 % of the whole
        // file list.
        m_progress->setRange(0, 1000);
        m_progress->setValue(permille);
    });
    connect(m_reader, &PreviewReader::finished, this, &PreviewScreen::apply_read);
    m_reader->start();
}

// Starts over from the files: stops the reader, drops the widgets and reads as the constructor
// does. The sheets in m_state stay until the new read is in, because show_read_or_throw() takes
// the earlier choices from them.
void PreviewScreen::refill() {
    // During a read there are no tabs, and storing then would overwrite the remembered position
    // with 0.
    if (m_ready)
        store_current_tabs();
    if (m_reader) {
        // Cancelling keeps the old reader from emitting finished() if its worker ends before the
        // deferred deletion takes place.
        m_reader->cancel();
        m_reader->deleteLater(); // waits for its worker when deleted
        m_reader = nullptr;
    }
    if (QWidget *content = findChild<QWidget *>(u"preview_content"_s, Qt::FindDirectChildrenOnly))
        delete content;
    if (m_reading_panel)
        delete m_reading_panel;
    // Both pointed into the content just deleted. store_current_tabs() and select_stored_tabs()
    // test m_file_tabs for null.
    m_file_tabs = nullptr;
    m_orientation_group = nullptr;
    m_ready = false;
    // Tells show_read_or_throw() to go back to the stored tabs once the new ones are built.
    m_restore_tabs = true;
    start_reading();
}

void PreviewScreen::cancel_reading() {
    if (!m_reader)
        return;
    // The worker stops at its next check; whoever deletes this screen (the
    // next build, or the end of the program) waits for it.
    m_reader->cancel();
    Q_EMIT back_requested();
}

void PreviewScreen::apply_read(const QList<WorkbookRead> &results) {
    // Held in a member because the password rounds span several passes of the event loop, each
    // replacing one entry. m_password_tries runs parallel to it, with one count per workbook.
    m_pending = results;
    m_password_tries = QList<int>(results.size(), 0);
    ask_for_passwords();
}

// An encrypted workbook that the default password does not open is asked
// for its password and read again, three tries at most; Cancel, or a third
// wrong password, leaves it out with the reader's message. The password is
// kept only for that read.
void PreviewScreen::ask_for_passwords() {
    constexpr int TRIES = 3;
    const TextTable &t = translations(m_state.language);
    // Each call scans from the first workbook again and passes over the settled ones, so at most
    // one reread is under way at a time.
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        WorkbookRead &read = m_pending[i];
        if (!read.needs_password || m_password_tries[i] >= TRIES)
            continue;
        const QString prompt = m_password_tries[i] == 0 ? u"password_prompt"_s : u"password_wrong"_s;
        const std::optional<QString> password = ask_password(
            this, t.text(u"password_title"_s),
            fill_placeholders(t.text(prompt), {{u"file"_s, bidi_isolated(file_tab_text(read.path))}}),
            t.text(u"password_field"_s), t.text(u"open"_s), t.text(u"cancel"_s));
        // An empty password counts as Cancel. Clearing the flag settles the workbook, so later
        // scans do not ask again, while read.error stays and is shown in its tab.
        if (!password || password->isEmpty()) {
            read.needs_password = false;
            continue;
        }
        // Counted before the reread, so a third wrong password leaves 3 here and the next scan
        // passes over the workbook.
        ++m_password_tries[i];
        read_again_with_password(i, *password);
        // The remaining workbooks wait: the reread's finished() handler calls this method again.
        return;
    }
    // Reached once no workbook is left to ask for. The list is moved to a local, so m_pending is
    // already empty while show_read() opens its dialogs.
    const QList<WorkbookRead> results = std::move(m_pending);
    m_pending.clear();
    m_password_tries.clear();
    show_read(results);
}

// Reads one workbook alone and puts the result back at `index`, which keeps the file order. The
// index stays valid because entries are replaced, not removed, until the last prompt is answered.
void PreviewScreen::read_again_with_password(qsizetype index, const QString &password) {
    const QString path = m_pending[index].path;
    // The deletion is deferred because this call can come from inside that reader's own finished()
    // signal.
    if (m_reader)
        m_reader->deleteLater(); // its read is over
    m_reader = new PreviewReader({path}, this, m_read_mode);
    m_reader->set_password(path, password);
    connect(m_reader, &PreviewReader::progress, this, [this](int permille) {
        if (m_progress) {
            m_progress->setRange(0, 1000);
            m_progress->setValue(permille);
        }
    });
    connect(m_reader, &PreviewReader::finished, this,
            [this, index, password](const QList<WorkbookRead> &again) {
                if (index < m_pending.size() && again.size() == 1) {
                    m_pending[index] = again.constFirst();
                    // Any outcome but another request for a password keeps this one for the next
                    // refill().
                    if (!again.constFirst().needs_password)
                        m_passwords.insert(again.constFirst().path, password);
                }
                // Goes on to the next encrypted workbook, or shows all the results if there is
                // none.
                ask_for_passwords();
            });
    m_reader->start();
}

void PreviewScreen::show_read(const QList<WorkbookRead> &results) {
    // This runs from a signal handler, and Qt does not support exceptions that leave one, so a
    // failed allocation has to be caught here.
    try {
        show_read_or_throw(results);
    } catch (const std::bad_alloc &) {
        // Building the pages ran out of memory: let go of what was read and
        // go back to the file list, saying why.
        m_files.clear();
        m_state.sheets.clear();
        if (QWidget *content = findChild<QWidget *>(u"preview_content"_s, Qt::FindDirectChildrenOnly))
            delete content;
        m_file_tabs = nullptr;
        m_orientation_group = nullptr;
        const TextTable &t = translations(m_state.language);
        show_error(this, t.text(u"error"_s), t.text(u"memory_preview_failed"_s));
        Q_EMIT back_requested();
    }
}

// Makes the sheets first, then the state, then the widgets, because make_sheet_tab() reads the
// queue, the orientation and the column flags while it builds. The message dialogs come after
// that, over a complete screen.
void PreviewScreen::show_read_or_throw(const QList<WorkbookRead> &results) {
    const TextTable &texts = translations(m_state.language);
    m_files.clear();
    QList<std::shared_ptr<SheetPages>> all;
    QStringList paths; // the list as it was read
    for (const WorkbookRead &read : results) {
        paths.append(read.path);
        // A memory failure gets the translated text instead of the reader's English one.
        // build_content() tells a failed file from a good one by whether this error is empty.
        PreviewFile file{read.path,
                         read.out_of_memory ? texts.text(u"memory_workbook_failed"_s) : read.error,
                         {}};
        // Inside this loop `texts` is one sheet's cell texts and hides the translation table of
        // the same name.
        for (const auto &texts : read.sheets) {
            auto sheet =
                std::make_shared<SheetPages>(SheetKey{read.path, texts->sheet_name()}, texts);
            // The same object goes into both lists, so the tabs and the shared state work on one
            // set of choices.
            file.sheets.append(sheet);
            all.append(sheet);
        }
        m_files.append(file);
    }
    // A rebuild (Back, then Next) keeps the choices made for the sheets it
    // shows again, as an orientation change does.
    for (const auto &sheet : all)
        if (const SheetPages *before = m_state.find_sheet(sheet->key()))
            sheet->keep_choices_of(*before);
    // Replaced only now, because find_sheet() above had to search the previous list.
    m_state.sheets = all;
    follow_file_list(m_state, paths);
    // Applied again for the new list, before build_content() hands state.orientation to each view.
    m_state.set_orientation(m_state.orientation_var->get());

    if (m_reading_panel)
        delete m_reading_panel;
    build_content();
    if (m_restore_tabs)
        select_stored_tabs();
    m_restore_tabs = false;

    const TextTable &t = translations(m_state.language);
    for (const PreviewFile &file : m_files)
        if (!file.error.isEmpty())
            show_error(this, t.text(u"error"_s),
                       fill_placeholders(t.text(u"workbook_read_error"_s),
                                         {{u"file"_s, bidi_isolated(QDir::toNativeSeparators(file.path))},
                                          {u"error"_s, bidi_isolated(file.error)}}));
    // What a reader stepped over is told once, after the load, never silently.
    for (const WorkbookRead &read : results)
        if (!read.warnings.isEmpty())
            show_info(this, t.text(u"workbook_read_notice_title"_s),
                      fill_placeholders(
                          t.text(u"workbook_read_notice"_s),
                          {{u"file"_s, bidi_isolated(QDir::toNativeSeparators(read.path))},
                           {u"warnings"_s, bidi_isolated(read.warnings.join(u'\n'))}}));
    // Set only after the dialogs have closed. From here on refill() stores the tab position before
    // it clears the screen.
    m_ready = true;
    Q_EMIT ready();

    // Load the fallback fonts of every script in the sheets now, while the
    // user looks at the first page, instead of during the first scroll that
    // reaches them.
    QString rare;
    for (const WorkbookRead &read : results)
        rare += read.rare_characters;
    // Measuring the text makes Qt find a font for each character. The zero timer lets waiting
    // events go first, and the lambda holds its own copy of the text.
    if (!rare.isEmpty())
        QTimer::singleShot(0, this, [rare] { QFontMetrics(FONT_MAIN()).horizontalAdvance(rare); });
}

void PreviewScreen::build_content() {
    const TextTable &t = translations(m_state.language);
    auto *content = new QWidget(this);
    // refill() and show_read() find the content by this name when they delete it.
    content->setObjectName(u"preview_content"_s);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_file_tabs = new QTabWidget(content);
    m_file_tabs->setObjectName(u"file_tabs"_s);
    style_tabs(m_file_tabs, u"#3a3a3a"_s, u"#5a5a5a"_s, 10, 5, FONT_BOLD());
    for (const PreviewFile &file : m_files) {
        QWidget *tab = nullptr;
        // A failed file still gets a tab, with a label in it, so the tab indexes match the file
        // list and a stored index keeps its meaning.
        if (!file.error.isEmpty()) {
            auto *label = new QLabel(file.error, m_file_tabs);
            label->setObjectName(u"read_error_label"_s);
            // Plain text, so that "<" or "&" in a message is not taken as markup.
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignCenter);
            label->setContentsMargins(20, 20, 20, 20);
            set_dark(label);
            tab = label;
        } else {
            auto *sheet_tabs = new QTabWidget(m_file_tabs);
            sheet_tabs->setObjectName(u"sheet_tabs"_s);
            style_tabs(sheet_tabs, u"#4a4a4a"_s, u"#6a6a6a"_s, 8, 4, FONT_MAIN());
            for (const auto &sheet : file.sheets) {
                const QString name = sheet->texts()->hidden()
                                         ? fill_placeholders(t.text(u"sheet_tab_hidden"_s),
                                                             {{u"sheet"_s, bidi_isolated(sheet->key().sheet_name)}})
                                         : sheet->key().sheet_name;
                sheet_tabs->addTab(make_sheet_tab(sheet, t), shown_text(name));
            }
            tab = sheet_tabs;
        }
        const int index = m_file_tabs->addTab(tab, shown_text(file_tab_text(file.path)));
        // The full path tells apart two files with the same name in different folders.
        m_file_tabs->setTabToolTip(index, bidi_isolated(QDir::toNativeSeparators(file.path)));
    }
    // The stretch of 1 gives the tabs all spare height; the rows below keep their own.
    column->addWidget(m_file_tabs, 1);
    column->addSpacing(5);
    column->addWidget(make_orientation_row(t));
    column->addWidget(make_buttons_row(t));
    layout()->addWidget(content);
}

// Builds a sheet's tab from top to bottom: page count, tick box of a hidden sheet, column choice,
// zoom and page row, pages. The count label and the page box are made early but filled at the end,
// because their numbers come from the view.
QWidget *PreviewScreen::make_sheet_tab(const std::shared_ptr<SheetPages> &sheet,
                                       const TextTable &t) {
    // Made without a parent; addTab() in build_content() takes ownership.
    auto *page = new QWidget;
    page->setObjectName(u"sheet_tab"_s);
    set_dark(page);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // A copy that the handlers below capture by value, since they run long after this method has
    // returned.
    const SheetKey key = sheet->key();

    auto *count = new QLabel(page);
    count->setObjectName(u"page_count_label"_s);
    count->setTextFormat(Qt::PlainText);
    count->setFont(FONT_MAIN());
    count->setContentsMargins(5, 3, 5, 3);
    column->addWidget(count);

    // A sheet the workbook hides starts outside the report; this adds it.
    if (sheet->texts()->hidden()) {
        auto *include = new QCheckBox(t.text(u"hidden_sheet_include"_s), page);
        include->setObjectName(u"hidden_sheet_include"_s);
        style_choice(include, QColor(0x3a, 0x3a, 0x3a));
        // Set before the connection is made, so showing the present state does not change the
        // queue.
        include->setChecked(queue_entry_for(m_state, key) != nullptr);
        connect(include, &QCheckBox::toggled, this, [this, key](bool on) {
            // Looked up anew at each toggle, since the queue may have changed after the tab was
            // built.
            const QueueEntryPtr entry = queue_entry_for(m_state, key);
            // The test for an entry prevents a duplicate. A new entry goes to the end, so a sheet
            // taken out and put back does not regain its former place.
            if (on && !entry)
                m_state.pdf_queue.append(QueueEntry::make_sheet(key.file_path, key.sheet_name));
            else if (!on && entry)
                m_state.pdf_queue.removeAll(entry);
        });
        auto *line = new QHBoxLayout;
        line->setContentsMargins(5, 0, 5, 3);
        line->addWidget(include);
        line->addStretch(1);
        column->addLayout(line);
    }

    // Column choice: select-all, deselect-all and one check button per
    // column, on one line that scrolls sideways when it is wider than the window.
    auto *choice_area = new QScrollArea(page);
    choice_area->setObjectName(u"column_choice_row"_s);
    choice_area->setFrameShape(QFrame::NoFrame);
    // Stretches the row to the width of the window, but not below the row's minimum width; the
    // scroll bar appears when that minimum does not fit.
    choice_area->setWidgetResizable(true);
    choice_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    choice_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    set_dark(choice_area);
    auto *choices = new QWidget;
    set_dark(choices);
    auto *row = new QHBoxLayout(choices);
    row->setContentsMargins(5, 3, 5, 3);
    row->setSpacing(4);
    QPushButton *select_all =
        styled_button(t.text(u"select_all_columns"_s), choices, u"select_all_button"_s);
    QPushButton *deselect_all =
        styled_button(t.text(u"deselect_all_columns"_s), choices, u"deselect_all_button"_s);
    auto *pair = new QHBoxLayout;
    pair->setSpacing(3);
    pair->addWidget(select_all);
    pair->addWidget(deselect_all);
    row->addLayout(pair);
    const QColor indicator(0x3a, 0x3a, 0x3a);
    int position = 0;
    for (const ColumnChoice &choice : sheet->col_vars()) {
        // Counts columns with and without a heading, so an unnamed column after two named ones is
        // labelled with 3.
        ++position;
        // A column without a heading is named by its place, so its tick box
        // says what it chooses.
        const QString label =
            choice.header.trimmed().isEmpty()
                ? fill_placeholders(t.text(u"column_n"_s),
                                    {{u"n"_s, QLocale::c().toString(position)}})
                : choice.header;
        auto *check = new QCheckBox(shown_text(label), choices);
        check->setObjectName(u"column_check"_s);
        // Takes the label itself, without the "&" doubled for display.
        check->setAccessibleName(label);
        style_choice(check, indicator);
        check->setChecked(choice.flag->get());
        ObservableFlag *flag = choice.flag;
        // The flag is the receiver, so the connection ends with it and the button cannot write to
        // a flag that is gone.
        connect(check, &QCheckBox::toggled, flag, [flag](bool on) { flag->set(on); });
        connect(flag, &ObservableFlag::changed, check, [check](bool on) {
            // Select-all and deselect-all change the flags, and this brings the button along. The
            // blocker keeps toggled() from setting the flag a second time.
            const QSignalBlocker quiet(check);
            check->setChecked(on);
        });
        row->addWidget(check);
    }
    row->addStretch(1);
    choice_area->setWidget(choices);
    // Created after the last button is added, because the row's height comes from their size hint.
    // The scroll area owns it.
    new ScrollBarHeightFollower(choice_area, choices->sizeHint().height());
    column->addWidget(choice_area);
    connect(select_all, &QPushButton::clicked, this,
            [this, key] { toggle_all_cols(m_state, key.file_path, key.sheet_name, true); });
    connect(deselect_all, &QPushButton::clicked, this,
            [this, key] { toggle_all_cols(m_state, key.file_path, key.sheet_name, false); });

    auto *fit_row = new QWidget(page);
    set_dark(fit_row);
    auto *fit_layout = new QHBoxLayout(fit_row);
    fit_layout->setContentsMargins(5, 3, 5, 3);
    QPushButton *fit = styled_button(t.text(u"auto_fit_columns"_s), fit_row, u"auto_fit_button"_s);
    fit_layout->addWidget(fit);
    fit_layout->addStretch(1);
    // Zoom and the page box, as in a print preview.
    auto *zoom_label = new QLabel(t.text(u"zoom"_s), fit_row);
    auto *zoom_box = new QComboBox(fit_row);
    zoom_box->setObjectName(u"zoom_box"_s);
    zoom_box->setAccessibleName(t.text(u"zoom"_s));
    // Negative data marks the two fit modes, as a real zoom factor is positive: -1 for the width,
    // -2 for the page, and 1.5 for 150 %.
    zoom_box->addItem(t.text(u"zoom_fit_width"_s), -1.0);
    zoom_box->addItem(t.text(u"zoom_fit_page"_s), -2.0);
    for (int percent : {50, 75, 100, 125, 150, 200})
        zoom_box->addItem(QLocale::c().toString(percent) + u" %"_s, percent / 100.0);
    zoom_box->setCurrentIndex(zoom_box->findData(1.0));
    auto *page_label = new QLabel(t.text(u"page"_s), fit_row);
    auto *page_box = new QSpinBox(fit_row);
    page_box->setObjectName(u"page_box"_s);
    page_box->setAccessibleName(t.text(u"page"_s));
    // Typing 12 then changes the value once, on Enter or on leaving the box, instead of going to
    // page 1 on the way.
    page_box->setKeyboardTracking(false);
    for (QLabel *label : {zoom_label, page_label})
        label->setStyleSheet(u"color: %1;"_s.arg(TEXT_COLOR));
    fit_layout->addWidget(zoom_label);
    fit_layout->addWidget(zoom_box);
    fit_layout->addSpacing(12);
    fit_layout->addWidget(page_label);
    fit_layout->addWidget(page_box);
    column->addWidget(fit_row);

    // Null for a hidden sheet that is not included, hence the test before ensure_vars().
    QueueEntryPtr entry = queue_entry_for(m_state, key);
    if (entry)
        entry->ensure_vars();
    auto *view = new SheetPageView(sheet, entry, m_state.orientation, t.text(u"page"_s), page,
                                   m_state.language);
    // The list that views_of() searches.
    m_views.append(view);
    column->addWidget(view, 1);
    // Turns the sheet's own signal into one of the screen that says which sheet changed.
    connect(sheet.get(), &SheetPages::choice_changed, this,
            [this, key] { Q_EMIT choices_changed(key); });
    connect(fit, &QPushButton::clicked, view, [view] { auto_fit_columns(*view); });
    // The pages print the numbers the report settings give them.
    view->set_page_number_text([this](int global) {
        // Read at each call and not captured, so changed report settings take effect at the next
        // call.
        const ReportSettings &s = m_state.report_settings;
        PageNumbering numbering;
        numbering.enabled = s.page_numbering;
        numbering.kind = s.numbering;
        numbering.start_from_page = s.start_from_page;
        // The last number is the largest end page in the queue, but at least the page asked about.
        // With end pages 4 and 9, page 3 gets 9; with no end page known, it gets 3.
        numbering.last_number = global;
        for (const QueueEntryPtr &e : m_state.pdf_queue)
            numbering.last_number = std::max(numbering.last_number, e->end_page.value_or(0));
        numbering.page_x_of_y = translations(m_state.language).text(u"page_x_of_y"_s);
        return numbering.page_text(global);
    });
    // activated() comes only from the user's choice, so the setCurrentIndex() in the zoom_changed
    // handler does not lead back here.
    connect(zoom_box, &QComboBox::activated, view, [view, zoom_box](int index) {
        const double z = zoom_box->itemData(index).toDouble();
        // Exact comparison works because the markers come back from the item data unchanged.
        if (z == -1.0)
            view->set_fit(SheetPageView::Fit::Width);
        else if (z == -2.0)
            view->set_fit(SheetPageView::Fit::Page);
        else
            view->set_zoom(z);
        // Otherwise the box would keep the focus, and the arrow keys would change the zoom instead
        // of reaching the pages.
        view->setFocus();
    });
    connect(view, &SheetPageView::zoom_changed, zoom_box, [view, zoom_box] {
        const double data = view->fit() == SheetPageView::Fit::Width  ? -1.0
                            : view->fit() == SheetPageView::Fit::Page ? -2.0
                                                                      : view->zoom();
        const int index = zoom_box->findData(data);
        // A zoom outside the list, such as 1.1, gives -1, and the box then keeps its last entry.
        if (index >= 0)
            zoom_box->setCurrentIndex(index);
    });
    // Brings the page box in line with the view. For 12 pages with the first one current, the
    // range is 1 to 12, the suffix " / 12" and the value 1. Without pages the range is 0 to 0 and
    // the box is disabled.
    auto update_pages = [view, page_box] {
        // Placed before setRange(), which can itself change the value and would then scroll the
        // view.
        const QSignalBlocker quiet(page_box);
        page_box->setRange(view->page_count() > 0 ? 1 : 0, view->page_count());
        page_box->setSuffix(u" / "_s + QString::number(view->page_count()));
        page_box->setValue(view->current_page() + 1);
        page_box->setEnabled(view->page_count() > 0);
    };
    // Fills the box now, as the connection below serves only later refills.
    update_pages();
    connect(view, &SheetPageView::refilled, page_box, update_pages);
    connect(view, &SheetPageView::current_page_changed, page_box, [page_box](int page) {
        // Without the blocker, scrolling would set the box and the box would call scroll_to_page()
        // on the view the user is still moving.
        const QSignalBlocker quiet(page_box);
        page_box->setValue(page + 1);
    });
    // The box counts from 1 and the view from 0, so 5 in the box asks for page index 4.
    connect(page_box, &QSpinBox::valueChanged, view,
            [view](int value) { view->scroll_to_page(value - 1); });

    const QString name = key.sheet_name;
    const QString language = m_state.language;
    auto show_count = [count, view, language, name] {
        count->setText(page_count_text(language, name, view->page_count()));
    };
    // The lambda holds plain pointers to both widgets. With the view as sender and the label as
    // receiver, the connection ends when either is deleted.
    connect(view, &SheetPageView::refilled, count, show_count);
    show_count();
    return page;
}

QWidget *PreviewScreen::make_orientation_row(const TextTable &t) {
    auto *row = new QWidget;
    row->setObjectName(u"orientation_row"_s);
    set_dark(row);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(5, 6, 5, 6);
    layout->setSpacing(5);
    auto *label = new QLabel(t.text(u"orientation_pdf"_s), row);
    label->setObjectName(u"orientation_label"_s);
    layout->addWidget(label);

    // A button group is exclusive by default, so checking one radio button clears the other.
    m_orientation_group = new QButtonGroup(row);
    const QColor indicator(0x4a, 0x4a, 0x4a);
    const std::pair<Orientation, QString> choices[] = {
        {Orientation::Portrait, u"portrait_radio"_s},
        {Orientation::Landscape, u"landscape_radio"_s}};
    for (const auto &[value, name] : choices) {
        // The two interface texts are keyed by the orientation's name.
        auto *radio = new QRadioButton(t.text(orientation_name(value)), row);
        radio->setObjectName(name);
        style_choice(radio, indicator);
        radio->setChecked(m_state.orientation_var->get() == value);
        m_orientation_group->addButton(radio);
        layout->addWidget(radio);
        // Also when it is already selected, as the user asked for it again.
        connect(radio, &QRadioButton::clicked, this, [this, value] { change_orientation(value); });
        // Follows changes made outside this row too. setChecked() does not emit clicked(), so this
        // does not lead back into change_orientation().
        connect(m_state.orientation_var.get(), &ObservableOrientation::changed, radio,
                [radio, value](Orientation now) {
                    // Only the matching button acts. The group unchecks the other, which an
                    // exclusive group would not let go of by itself.
                    if (now == value)
                        radio->setChecked(true);
                });
    }
    layout->addStretch(1);
    return row;
}

QWidget *PreviewScreen::make_buttons_row(const TextTable &t) {
    auto *row = new QWidget;
    row->setObjectName(u"buttons_row"_s);
    set_dark(row);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(5, 8, 5, 8);
    QPushButton *back = styled_button(t.text(u"back"_s), row, u"back_button"_s);
    QPushButton *next = styled_button(t.text(u"next"_s), row, u"next_button"_s);
    // With a zero 7 px wide, the minimum is 7 * 15 + 16 = 121 px. The 16 px equal the 8 px padding
    // that styled_button() puts on each side.
    for (QPushButton *b : {back, next}) // 15 average characters wide
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(u'0') * 15 + 16);
    layout->addWidget(back);
    layout->addStretch(1);
    layout->addWidget(next);
    bind_shortcuts(back, {QKeySequence(Qt::ALT | Qt::Key_Left)});
    bind_shortcuts(next, {QKeySequence(Qt::ALT | Qt::Key_Right)});
    // The screen does not leave by itself: it passes the wish on, and create_preview_frame()
    // connects this signal to `go_back`.
    connect(back, &QPushButton::clicked, this, &PreviewScreen::back_requested);
    connect(next, &QPushButton::clicked, this, &PreviewScreen::next_requested);
    return row;
}

void PreviewScreen::select_stored_tabs() {
    if (!m_file_tabs)
        return;
    const int file = m_state.current_file_tab.value_or(0);
    // The stored index may come from a longer file list: with index 4 and three files the tabs
    // stay as they are.
    if (file < 0 || file >= m_file_tabs->count())
        return;
    m_file_tabs->setCurrentIndex(file);
    // Null for a failed file, whose tab holds a label and has no sheet to select.
    if (auto *sheets = qobject_cast<QTabWidget *>(m_file_tabs->widget(file))) {
        const int sheet = m_state.current_sheet_tab.value_or(0);
        if (sheet >= 0 && sheet < sheets->count())
            sheets->setCurrentIndex(sheet);
    }
}

void PreviewScreen::store_current_tabs() {
    int file = m_file_tabs ? m_file_tabs->currentIndex() : 0;
    int sheet = 0;
    if (m_file_tabs)
        if (auto *sheets = qobject_cast<QTabWidget *>(m_file_tabs->currentWidget()))
            sheet = sheets->currentIndex();
    // A tab widget without tabs reports -1, which is stored as 0.
    m_state.current_file_tab = std::max(0, file);
    m_state.current_sheet_tab = std::max(0, sheet);
}

// Runs in a fixed order: store the tabs, change the value, refill the pages, select the tabs again
// and announce the change.
void PreviewScreen::change_orientation(Orientation value) {
    // Remember where the user was, as a rebuild would.
    store_current_tabs();

    // Comes before set_orientation() below, which takes its value from this variable.
    m_state.orientation_var->set(value);
    m_state.set_orientation(value);
    // The pages take the new size and split in place; the column choices
    // and the texts in memory stay.
    set_orientation(*this, *m_state.orientation_var);
    select_stored_tabs();
    // Sent last, so that listeners find the state and the pages already in the new orientation.
    Q_EMIT orientation_changed(value);
}
