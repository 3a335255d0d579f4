#include "gui/queue_screen.h"

#include "core/plural_rules.h"
#include "core/preview_state.h"
#include "core/queue_operations.h"
#include "core/text_tables.h"
#include "gui/dialogs.h"
#include "gui/main_window.h"
#include "gui/pdf_queue_item.h"
#include "gui/report_settings_frame.h"
#include "gui/styles.h"
#include "report/pdf_page_counter.h"
#include "report/user_pdf.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QLineEdit>
#include <QUrl>
#include <QMouseEvent>
#include <QMimeData>
#include <QDrag>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

QString pdf_filter(const QString &language) {
    return translations(language).text(u"pdf_files"_s) + u" (*.pdf)"_s;
}

QString style_sheet() {
    const QString bg = COLOR_BACKGROUND, panel = COLOR_PANEL, button = COLOR_BUTTON,
                  active = COLOR_BUTTON_ACTIVE, text = COLOR_TEXT, area = COLOR_QUEUE_AREA;
    return u"QueueScreen { background-color: "_s + bg +
           u"; }\n"
           u"QLabel { color: "_s +
           text +
           u"; }\n"
           u"QPushButton { background-color: "_s +
           button + u"; color: "_s + text +
           u"; border: none; padding: 3px 5px; }\n"
           u"QPushButton:hover, QPushButton:pressed { background-color: "_s +
           active +
           u"; }\n"
           u"QPushButton:disabled { color: #9a9a9a; }\n"
           u"QScrollArea#list_area, QWidget#list_canvas, QWidget#list_frame { background-color: "_s +
           area +
           u"; border: none; }\n"
           u"QFrame#queue_tile { background-color: "_s +
           panel + u"; border: 1px solid "_s + panel +
           u"; }\n"
           u"QFrame#queue_tile QLabel { background-color: "_s +
           panel +
           u"; }\n"
           u"QLineEdit { background-color: "_s +
           area + u"; color: "_s + text +
           u"; border: none; padding: 2px; }\n"
           u"QLineEdit:disabled { color: #9a9a9a; }\n"
           u"QProgressBar { background-color: "_s +
           panel + u"; color: "_s + text +
           u"; border: none; text-align: center; min-width: 220px; }\n"
           u"QProgressBar::chunk { background-color: "_s +
           active + u"; }\n"_s;
}

// Why a chosen file cannot be added, in the interface language; empty when
// it opens as a PDF (one with an empty user password does).
QString refusal_reason(const QString &path, const QString &error, const TextTable &t) {
    if (error.isEmpty())
        return {};
    if (error == user_pdf_missing_text(path))
        return t.text(u"file_missing"_s);
    if (error == user_pdf_password_text(path))
        return t.text(u"pdf_needs_password"_s);
    // The reader's own words say where the damage is.
    return t.text(u"not_a_pdf"_s) + u'\n' + error;
}

// The folder the last report of this run was saved in; empty before.
QString &last_report_folder() {
    static QString folder;
    return folder;
}

// A name the save dialog proposes: the report title, else the first
// workbook's name, as a file name with ".pdf", in the folder of the last
// report saved this run (or the first workbook's folder). Characters that
// no file system takes in a name become "_".
QString suggested_report_path(const PreviewState &state) {
    QString first_book;
    for (const QueueEntryPtr &e : state.pdf_queue)
        if (e->is_sheet()) {
            first_book = e->file_path();
            break;
        }
    if (first_book.isEmpty() && !state.sheets.isEmpty())
        first_book = state.sheets.front()->key().file_path;
    QString name = state.report_settings.report_title.simplified();
    static const QRegularExpression unsafe(u"[\\\\/:*?\"<>|\\x00-\\x1f]"_s);
    name.replace(unsafe, u"_"_s);
    while (name.startsWith(u'.'))
        name.remove(0, 1);
    if (name.trimmed().isEmpty())
        name = QFileInfo(first_book).completeBaseName();
    if (name.isEmpty())
        return {};
    if (!name.endsWith(u".pdf"_s, Qt::CaseInsensitive))
        name += u".pdf"_s;
    QString folder = last_report_folder();
    if (folder.isEmpty() && !first_book.isEmpty())
        folder = QFileInfo(first_book).absolutePath();
    return folder.isEmpty() ? name : QDir(folder).filePath(name);
}

} // namespace

// What the worker of an Add PDF check reads and writes; it holds it by
// shared pointer, so the results outlive nothing they need.
struct QueueScreen::PdfCheck {
    QStringList paths;
    QStringList errors; // one per path; empty when it opens as a PDF
    std::function<void()> hook;
};

QueueScreen::QueueScreen(PreviewState &state, QWidget *parent, PdfPageCounter count_pdf)
    : QWidget(parent), m_state(state),
      m_count_pdf(count_pdf ? std::move(count_pdf) : pdf_page_counter()) {
    // Files still being checked count one page until their count is known,
    // so renumbering never opens them on this thread.
    m_page_count = [this](const QString &path) {
        for (const QueueEntryPtr &entry : std::as_const(m_counting))
            if (entry->file_path() == path)
                return 1;
        return m_count_pdf(path);
    };
    setObjectName(u"queue_screen"_s);
    setAttribute(Qt::WA_StyledBackground);
    setFont(ui_font(11));
    setStyleSheet(style_sheet());

    const TextTable &t = translations(m_state.language);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Heading.
    QLabel *heading = make_heading(t.text(u"pdf_queue"_s), this, u"heading"_s, 16);
    column->addSpacing(10);
    column->addWidget(heading);
    column->addSpacing(10);

    // Settings row: Report Settings at the right end.
    m_settings_row = new QWidget(this);
    m_settings_row->setObjectName(u"settings_row"_s);
    auto *settings_layout = new QHBoxLayout(m_settings_row);
    settings_layout->setContentsMargins(20, 0, 20, 5);
    settings_layout->addStretch(1);
    QPushButton *open_setup_button = make_button(t.text(u"open_setup"_s), m_settings_row,
                                                 u"open_setup_button"_s, ButtonStyle::Menu);
    connect(open_setup_button, &QPushButton::clicked, this,
            [this] { Q_EMIT open_setup_requested(); });
    settings_layout->addWidget(open_setup_button);
    QPushButton *save_setup_button = make_button(t.text(u"save_setup"_s), m_settings_row,
                                                 u"save_setup_button"_s, ButtonStyle::Menu);
    connect(save_setup_button, &QPushButton::clicked, this,
            [this] { Q_EMIT save_setup_requested(); });
    settings_layout->addWidget(save_setup_button);
    settings_layout->addSpacing(10);
    QPushButton *settings_button = make_button(t.text(u"report_settings"_s), m_settings_row,
                                               u"report_settings_button"_s, ButtonStyle::Menu);
    connect(settings_button, &QPushButton::clicked, this, [this] { open_report_settings(); });
    settings_layout->addWidget(settings_button);
    column->addWidget(m_settings_row);

    // List area: the tiles fill its width (long summary lines wrap, so the
    // buttons stay in view) and it scrolls when they do not fit its height.
    auto *list_holder = new QWidget(this);
    auto *holder_layout = new QVBoxLayout(list_holder);
    holder_layout->setContentsMargins(20, 0, 20, 10);
    m_list_area = new QScrollArea(list_holder);
    m_list_area->setObjectName(u"list_area"_s);
    m_list_area->setFrameShape(QFrame::NoFrame);
    m_list_area->setFocusPolicy(Qt::NoFocus);
    m_list_area->setMinimumHeight(120);
    m_list_area->setWidgetResizable(true);
    m_list_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *canvas = new QWidget;
    canvas->setObjectName(u"list_canvas"_s);
    auto *canvas_layout = new QVBoxLayout(canvas);
    canvas_layout->setContentsMargins(0, 0, 0, 0);
    m_list_frame = new QWidget(canvas);
    m_list_frame->setObjectName(u"list_frame"_s);
    m_list_layout = new QVBoxLayout(m_list_frame);
    m_list_layout->setContentsMargins(0, 0, 0, 0);
    m_list_layout->setSpacing(6); // 3 px above and below each tile
    canvas_layout->addWidget(m_list_frame);
    canvas_layout->addStretch(1);
    m_list_area->setWidget(canvas);
    // PDFs dropped here become sections where they land; tiles dragged by
    // their background or summary line move there.
    m_list_canvas = canvas;
    canvas->setAcceptDrops(true);
    canvas->installEventFilter(this);
    m_drop_marker = new QWidget(canvas);
    m_drop_marker->setObjectName(u"drop_marker"_s);
    m_drop_marker->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_drop_marker->setAutoFillBackground(true);
    QPalette marker = m_drop_marker->palette();
    marker.setColor(QPalette::Window, QColor(COLOR_FOCUS));
    m_drop_marker->setPalette(marker);
    m_drop_marker->hide();
    holder_layout->addWidget(m_list_area);
    column->addWidget(list_holder, 1);

    // An emptied queue is seeded again, one section per previewed sheet (the
    // removed sections stay on the undo stack).
    if (!m_state.removed_stack)
        m_state.removed_stack.emplace();
    if (m_state.pdf_queue.isEmpty())
        for (const auto &sheet : m_state.sheets)
            if (!sheet->texts()->hidden())
                m_state.pdf_queue.append(
                QueueEntry::make_sheet(sheet->key().file_path, sheet->key().sheet_name));
    refresh_ui();

    // Button row, centred as a group.
    m_button_row = new QWidget(this);
    m_button_row->setObjectName(u"button_row"_s);
    auto *buttons = new QHBoxLayout(m_button_row);
    buttons->setContentsMargins(20, 5, 20, 15); // 5 px around each button, 10 px below the row
    buttons->setSpacing(20);                    // 10 px either side of each button
    buttons->addStretch(1);
    auto add_button = [&](const QString &key, const QString &name) {
        QPushButton *button = make_button(t.text(key), m_button_row, name, ButtonStyle::Menu);
        buttons->addWidget(button);
        return button;
    };
    connect(add_button(u"back"_s, u"back_button"_s), &QPushButton::clicked, this, [this] {
        if (!is_busy() && !is_checking())
            Q_EMIT back_requested();
    });
    connect(add_button(u"add_pdf"_s, u"add_pdf_button"_s), &QPushButton::clicked, this,
            &QueueScreen::add_pdf_files);
    connect(add_button(u"generate_pdf"_s, u"generate_button"_s), &QPushButton::clicked, this,
            &QueueScreen::generate_all);
    connect(add_button(u"undo_remove"_s, u"undo_remove_button"_s), &QPushButton::clicked, this,
            &QueueScreen::undo_remove);
    buttons->addStretch(1);
    column->addWidget(m_button_row);

    // Status line, shown only while a report is generated.
    m_status_row = new QWidget(this);
    m_status_row->setObjectName(u"status_row"_s);
    auto *status = new QHBoxLayout(m_status_row);
    status->setContentsMargins(20, 10, 20, 10);
    status->setSpacing(10);
    status->addStretch(1);
    m_status_label = new QLabel(t.text(u"generating_pdf"_s), m_status_row);
    m_status_label->setObjectName(u"status_label"_s);
    m_status_label->setFont(ui_font(11));
    status->addWidget(m_status_label);
    m_progress_bar = new QProgressBar(m_status_row);
    m_progress_bar->setObjectName(u"progress_bar"_s);
    m_progress_bar->setAccessibleName(t.text(u"generating_pdf"_s));
    status->addWidget(m_progress_bar);
    m_cancel_button =
        make_button(t.text(u"cancel"_s), m_status_row, u"cancel_button"_s, ButtonStyle::Menu);
    connect(m_cancel_button, &QPushButton::clicked, this, &QueueScreen::cancel_generation);
    status->addWidget(m_cancel_button);
    status->addStretch(1);
    m_status_row->hide();
    column->addWidget(m_status_row);

    update_tab_order();

    // The usual keys, listed in the tooltips.
    auto named = [this](const QString &name) { return findChild<QPushButton *>(name); };
    bind_shortcuts(named(u"back_button"_s), {QKeySequence(Qt::ALT | Qt::Key_Left)});
    bind_shortcuts(open_setup_button, {QKeySequence::Open});
    bind_shortcuts(save_setup_button, {QKeySequence::Save});
    bind_shortcuts(named(u"generate_button"_s),
                   {QKeySequence(Qt::CTRL | Qt::Key_G), QKeySequence(Qt::CTRL | Qt::Key_Return),
                    QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    bind_shortcuts(named(u"undo_remove_button"_s), {QKeySequence::Undo});
    // Delete removes the section whose tile holds the keyboard focus.
    auto *remove = new QShortcut(QKeySequence::Delete, this);
    remove->setContext(Qt::WindowShortcut);
    connect(remove, &QShortcut::activated, this, [this] {
        QWidget *focus = QApplication::focusWidget();
        for (PDFQueueItem *tile : std::as_const(m_widgets))
            if (focus && tile->isAncestorOf(focus) && tile->btn_remove() &&
                tile->btn_remove()->isEnabled())
                return tile->btn_remove()->click();
    });
}

QueueScreen::~QueueScreen() {
    if (m_generation && m_generation->is_busy())
        m_generation->cancel_and_wait();
    if (m_check_thread) {
        m_check_thread->wait();
        delete m_check_thread;
    }
}

PDFQueueItem *QueueScreen::make_tile(const QueueEntryPtr &entry) {
    auto *tile = new PDFQueueItem(m_list_frame, entry, m_state, [this] { update_toc_and_pages(); });
    const QueueEntry *key = entry.get();
    // Each action finds its entry in the queue at the moment of the click.
    // "To top" and "to bottom" rebuild also when the entry stood there
    // already; up and down at the ends do nothing at all.
    auto bind = [this, key](QPushButton *button,
                            bool (*operation)(PreviewState &, const QueueEntry *),
                            bool rebuild_always) {
        connect(button, &QPushButton::clicked, this, [this, key, operation, rebuild_always] {
            if (is_busy())
                return;
            if (operation(m_state, key) || rebuild_always)
                refresh_ui();
        });
    };
    bind(tile->btn_top(), &move_top, true);
    bind(tile->btn_bottom(), &move_bottom, true);
    bind(tile->btn_up(), &move_up, false);
    bind(tile->btn_down(), &move_down, false);
    if (QPushButton *remove = tile->btn_remove()) {
        bind(remove, &remove_entry, false);
        // Delete removes the tile with the focus (bound once, on the screen).
        remove->setToolTip(remove->toolTip() + u" ("_s +
                           QKeySequence(QKeySequence::Delete).toString(QKeySequence::NativeText) +
                           u')');
    }
    // A press on the tile's background or summary line may start a drag;
    // its fields take no drops (a dropped file is a section, not a title).
    tile->installEventFilter(this);
    tile->label()->installEventFilter(this);
    tile->setCursor(Qt::OpenHandCursor);
    tile->label()->setCursor(Qt::OpenHandCursor);
    for (QLineEdit *field : tile->findChildren<QLineEdit *>())
        field->setAcceptDrops(false);
    return tile;
}

void QueueScreen::refresh_ui() {
    // The clicked button may belong to a tile dropped here: delete later.
    for (PDFQueueItem *tile : std::as_const(m_widgets)) {
        tile->detach();
        tile->hide();
        m_list_layout->removeWidget(tile);
        tile->deleteLater();
    }
    m_widgets.clear();

    sync_toc(m_state, m_page_count);
    for (const QueueEntryPtr &entry : std::as_const(m_state.pdf_queue)) {
        PDFQueueItem *tile = make_tile(entry);
        m_list_layout->addWidget(tile);
        m_widgets.append(tile);
    }
    recalc_pages(m_state, m_page_count);
    update_labels();
    m_list_frame->adjustSize();
    update_tab_order();
}

void QueueScreen::update_tab_order() {
    // New tiles join the end of the window's focus chain, after the button
    // row; Tab goes top to bottom instead: the settings row, each tile's
    // controls, the button row, Cancel.
    QList<QWidget *> chain;
    auto take = [&chain](QWidget *holder) {
        if (!holder)
            return;
        for (QWidget *w : holder->findChildren<QWidget *>())
            if ((w->focusPolicy() & Qt::TabFocus) && !w->objectName().startsWith(u"qt_"_s))
                chain.append(w);
    };
    take(m_settings_row);
    for (PDFQueueItem *tile : std::as_const(m_widgets))
        take(tile);
    take(m_button_row);
    take(m_status_row);
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void QueueScreen::update_toc_and_pages() {
    ::update_toc_and_pages(m_state, m_page_count);
    update_labels();
}

void QueueScreen::update_labels() {
    const TextTable &t = translations(m_state.language);
    for (PDFQueueItem *tile : std::as_const(m_widgets)) {
        tile->update_label();
        if (m_counting.contains(tile->data()))
            tile->label()->setText(fill_placeholders(
                t.text(u"pdf_counting"_s),
                {{u"file"_s, bidi_isolated(QFileInfo(tile->data()->file_path()).fileName())}}));
    }
}

void QueueScreen::add_pdf_files() {
    if (is_busy() || is_checking())
        return;
    const QStringList paths = get_open_file_names(this, QString(), pdf_filter(m_state.language));
    if (paths.isEmpty()) {
        refresh_ui();
        return;
    }
    check_pdf_files(paths);
}

void QueueScreen::check_pdf_files(const QStringList &paths, qsizetype at) {
    // Reading a large PDF takes seconds: the tiles come at once, marked as
    // being counted, and a worker opens the files as the report would.
    const qsizetype first = m_state.pdf_queue.size();
    add_pdf_entries(m_state, paths);
    m_counting = m_state.pdf_queue.mid(first);
    if (at >= 0 && at < first) {
        m_state.pdf_queue.resize(first);
        for (qsizetype i = 0; i < m_counting.size(); ++i)
            m_state.pdf_queue.insert(at + i, m_counting[i]);
    }
    refresh_ui();
    set_checking(true);

    auto check = std::make_shared<PdfCheck>();
    check->paths = paths;
    check->hook = m_check_hook;
    const PdfPageCounter count = m_count_pdf;
    m_check = check;
    m_check_thread = QThread::create([check, count] {
        if (check->hook)
            check->hook();
        for (const QString &path : std::as_const(check->paths)) {
            const QString error = open_user_pdf(path).error;
            check->errors.append(error);
            if (error.isEmpty())
                count(path); // into the cache, while still off the GUI thread
        }
    });
    m_check_thread->setObjectName(u"pdf_check"_s);
    connect(m_check_thread, &QThread::finished, this, &QueueScreen::on_pdf_check_finished);
    m_check_thread->start();
}

void QueueScreen::on_pdf_check_finished() {
    m_check_thread->wait();
    m_check_thread->deleteLater();
    m_check_thread = nullptr;
    const std::shared_ptr<PdfCheck> check = std::move(m_check);
    const QList<QueueEntryPtr> checked = std::exchange(m_counting, {});
    const TextTable &t = translations(m_state.language);
    QStringList refused;
    for (qsizetype i = 0; i < checked.size() && i < check->errors.size(); ++i) {
        const QString &path = check->paths[i];
        const QString why = refusal_reason(path, check->errors[i], t);
        if (why.isEmpty())
            continue;
        // A refused file never was a section: it leaves the queue and the
        // undo stack (if it was removed meanwhile) without a trace.
        const QueueEntry *entry = checked[i].get();
        auto same = [entry](const QueueEntryPtr &e) { return e.get() == entry; };
        m_state.pdf_queue.removeIf(same);
        if (m_state.removed_stack)
            m_state.removed_stack->removeIf(same);
        refused.append(fill_placeholders(
            t.text(u"pdf_not_added"_s),
            {{u"file"_s, bidi_isolated(QDir::toNativeSeparators(path))}, {u"error"_s, why}}));
    }
    set_checking(false);
    refresh_ui();
    if (!refused.isEmpty())
        show_error(this, t.text(u"error"_s), refused.join(u"\n\n"_s));
    Q_EMIT pdf_check_finished();
}

void QueueScreen::set_checking(bool checking) {
    // The queue may be arranged meanwhile; what needs the counts waits.
    for (const QString &name : {u"back_button"_s, u"add_pdf_button"_s, u"generate_button"_s,
                                u"open_setup_button"_s, u"save_setup_button"_s})
        if (auto *button = findChild<QPushButton *>(name))
            button->setEnabled(!checking);
    if (checking)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void QueueScreen::undo_remove() {
    if (is_busy())
        return;
    ::undo_remove(m_state);
    refresh_ui();
}

ReportSettingsFrame *QueueScreen::open_report_settings() {
    if (is_busy())
        return nullptr;
    auto *window =
        new ReportSettingsFrame(this->window(), m_state, [self = QPointer<QueueScreen>(this)] {
            if (self && !self->is_busy())
                self->refresh_ui();
        });
    Q_EMIT report_settings_opened(window);
    show_centred_dialog(window);
    return window;
}

void QueueScreen::generate_all() {
    if (is_busy() || is_checking())
        return;
    const TextTable &t = translations(m_state.language);
    QString path = get_save_file_name(this, t.text(u"save_pdf"_s), suggested_report_path(m_state),
                                      pdf_filter(m_state.language), u"pdf"_s);
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty()) // the dialog adds it; a desktop's own dialog may not
        path += u".pdf"_s;
    last_report_folder() = QFileInfo(path).absolutePath();
    start_generation(path);
}

bool QueueScreen::start_generation(const QString &output_path) {
    // While the preview reads the workbooks again, the sheets still hold the
    // texts of the other cell text mode.
    if (is_busy() || m_texts_pending)
        return false;
    ReportGeneration *generation = generate_pdf(m_state, output_path, this, m_generate_options);
    if (!generation)
        return false;
    m_generation = generation;
    connect(generation, &ReportGeneration::progress, this, &QueueScreen::show_progress);
    connect(generation, &ReportGeneration::ended, this, &QueueScreen::on_generation_ended);
    connect(generation, &ReportGeneration::finished, this, &QueueScreen::on_generation_finished);

    set_controls_enabled(false);
    m_progress_bar->setRange(0, 0); // busy until the report knows its size
    m_progress_bar->setTextVisible(false);
    m_cancel_button->setEnabled(true);
    m_status_row->show();
    // A close of the window now cancels the report first.
    m_watched_window = window();
    if (m_watched_window && m_watched_window != this)
        m_watched_window->installEventFilter(this);
    return true;
}

bool QueueScreen::is_busy() const {
    return m_generation && m_generation->is_busy();
}

void QueueScreen::cancel_generation() {
    if (!is_busy())
        return;
    m_cancel_button->setEnabled(false);
    m_generation->cancel();
}

void QueueScreen::cancel_and_wait() {
    if (is_busy())
        m_generation->cancel_and_wait();
}

void QueueScreen::set_controls_enabled(bool enabled) {
    m_settings_row->setEnabled(enabled);
    m_list_area->setEnabled(enabled);
    m_button_row->setEnabled(enabled);
}

void QueueScreen::show_progress(int done, int total) {
    if (total <= 0)
        return;
    m_progress_bar->setRange(0, total);
    m_progress_bar->setValue(std::min(done, total));
    m_progress_bar->setFormat(counted_text(m_state.language, u"generation_progress_count"_s, total,
                                           {{u"done"_s, QString::number(done)}}));
    m_progress_bar->setTextVisible(true);
}

void QueueScreen::on_generation_ended() {
    if (m_watched_window)
        m_watched_window->removeEventFilter(this);
    m_status_row->hide();
    set_controls_enabled(true);
    // The report may have moved the sections after the contents pages.
    for (PDFQueueItem *tile : std::as_const(m_widgets))
        tile->update_label();
}

void QueueScreen::on_generation_finished(bool written) {
    if (m_generation)
        m_generation->deleteLater();
    m_generation = nullptr;
    Q_EMIT generation_finished(written);
    if (m_close_when_done && m_watched_window) {
        m_close_when_done = false;
        QWidget *window = m_watched_window;
        QTimer::singleShot(0, window, [window] { close_asked(window); });
    }
}

namespace {

// The drag of a section inside the program: the entry's address, only ever
// compared with the entries of the queue, never followed.
constexpr char SECTION_MIME[] = "application/x-rowcraft-section";

const QueueEntry *dragged_section(const QMimeData *data) {
    if (!data || !data->hasFormat(QLatin1StringView(SECTION_MIME)))
        return nullptr;
    bool ok = false;
    const quintptr address = data->data(QLatin1StringView(SECTION_MIME)).toULongLong(&ok, 16);
    return ok ? reinterpret_cast<const QueueEntry *>(address) : nullptr;
}

// The local files of a drop, in its order; empty when it holds anything else.
QStringList dropped_files(const QMimeData *data) {
    QStringList out;
    if (!data || !data->hasUrls())
        return out;
    for (const QUrl &url : data->urls()) {
        if (!url.isLocalFile())
            return {};
        out.append(url.toLocalFile());
    }
    return out;
}

} // namespace

QMimeData *QueueScreen::section_drag_data(const QueueEntry *entry) {
    auto *data = new QMimeData;
    data->setData(QLatin1StringView(SECTION_MIME),
                  QByteArray::number(quintptr(entry), 16));
    return data;
}

qsizetype QueueScreen::drop_index(const QPoint &canvas_pos) const {
    // Before the first tile whose middle is below the point.
    for (qsizetype i = 0; i < m_widgets.size(); ++i) {
        const PDFQueueItem *tile = m_widgets[i];
        const QRect box(tile->mapTo(m_list_canvas, QPoint()), tile->size());
        if (canvas_pos.y() < box.center().y())
            return i;
    }
    return m_widgets.size();
}

void QueueScreen::show_drop_marker(qsizetype index) {
    // A line in the gap the drop goes to.
    int y = 0;
    if (!m_widgets.isEmpty()) {
        if (index < m_widgets.size())
            y = m_widgets[index]->mapTo(m_list_canvas, QPoint()).y() - 3;
        else
            y = m_widgets.last()->mapTo(m_list_canvas, QPoint(0, m_widgets.last()->height())).y() + 1;
    }
    m_drop_marker->setGeometry(0, std::max(0, y - 1), m_list_frame->width(), 3);
    m_drop_marker->show();
    m_drop_marker->raise();
}

bool QueueScreen::accepts_drop(const QMimeData *data) const {
    if (is_busy() || is_checking())
        return false;
    if (const QueueEntry *entry = dragged_section(data))
        return std::any_of(m_state.pdf_queue.begin(), m_state.pdf_queue.end(),
                           [entry](const QueueEntryPtr &e) { return e.get() == entry; });
    return !dropped_files(data).isEmpty();
}

bool QueueScreen::drop(const QMimeData *data, const QPoint &canvas_pos) {
    m_drop_marker->hide();
    if (!accepts_drop(data))
        return false;
    const qsizetype at = drop_index(canvas_pos);
    if (const QueueEntry *entry = dragged_section(data)) {
        // The place counts in the queue as it stands without the section.
        qsizetype from = -1;
        for (qsizetype i = 0; i < m_state.pdf_queue.size(); ++i)
            if (m_state.pdf_queue[i].get() == entry)
                from = i;
        const qsizetype to = at > from ? at - 1 : at;
        if (from != to)
            m_state.pdf_queue.move(from, to);
        refresh_ui();
        return true;
    }
    // Files of every kind go through the PDF check, which refuses what
    // does not open as a PDF with the usual box.
    check_pdf_files(dropped_files(data), at);
    return true;
}

void QueueScreen::start_section_drag(PDFQueueItem *tile) {
    auto *drag = new QDrag(this);
    drag->setMimeData(section_drag_data(tile->data().get()));
    drag->setPixmap(tile->grab().scaledToWidth(std::min(tile->width(), 480),
                                              Qt::SmoothTransformation));
    drag->setHotSpot(QPoint(20, 10));
    drag->exec(Qt::MoveAction);
}

bool QueueScreen::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_list_canvas) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto *drag = static_cast<QDragMoveEvent *>(event);
            if (!accepts_drop(drag->mimeData())) {
                drag->ignore();
                m_drop_marker->hide();
                return true;
            }
            drag->setDropAction(dragged_section(drag->mimeData()) ? Qt::MoveAction
                                                                   : Qt::CopyAction);
            drag->accept();
            show_drop_marker(drop_index(drag->position().toPoint()));
            return true;
        }
        case QEvent::DragLeave:
            m_drop_marker->hide();
            return true;
        case QEvent::Drop: {
            auto *dropped = static_cast<QDropEvent *>(event);
            if (drop(dropped->mimeData(), dropped->position().toPoint())) {
                dropped->setDropAction(dragged_section(dropped->mimeData()) ? Qt::MoveAction
                                                                             : Qt::CopyAction);
                dropped->accept();
            } else {
                dropped->ignore();
            }
            return true;
        }
        default:
            break;
        }
    }
    // A tile pressed on its background or summary line and moved a little
    // way is dragged (not while a report runs or PDFs are being checked).
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        auto *widget = qobject_cast<QWidget *>(watched);
        PDFQueueItem *tile = nullptr;
        for (PDFQueueItem *t : std::as_const(m_widgets))
            if (widget && (t == widget || t->label() == widget))
                tile = t;
        if (tile) {
            const QPoint pos = widget->mapTo(tile, mouse->position().toPoint());
            if (event->type() == QEvent::MouseButtonPress) {
                m_drag_start = mouse->button() == Qt::LeftButton ? pos : QPoint(-1, -1);
            } else if ((mouse->buttons() & Qt::LeftButton) && m_drag_start.x() >= 0 &&
                       (pos - m_drag_start).manhattanLength() >=
                           QApplication::startDragDistance() &&
                       !is_busy() && !is_checking()) {
                m_drag_start = QPoint(-1, -1);
                start_section_drag(tile);
                return true;
            }
        }
    }
    if (event->type() == QEvent::Close && watched == m_watched_window && is_busy()) {
        event->ignore();
        if (!m_close_when_done)
            ask_to_stop_and_close();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void QueueScreen::ask_to_stop_and_close() {
    // Nothing is stopped before the user has answered every question: the
    // report first, then the window's own (unsaved changes).
    QPointer<QWidget> window = m_watched_window;
    const TextTable &t = translations(m_state.language);
    const QString file = m_generation ? m_generation->output_path() : QString();
    const QMessageBox::StandardButton answer = show_message_box(
        window, MessageKind::Question, t.text(u"generate_pdf"_s),
        fill_placeholders(t.text(u"close_while_generating"_s),
                          {{u"file"_s, bidi_isolated(QDir::toNativeSeparators(file))}}),
        QMessageBox::Yes | QMessageBox::No,
        {{QMessageBox::Yes, t.text(u"stop_and_close"_s)},
         {QMessageBox::No, t.text(u"keep_working"_s)}});
    if (answer != QMessageBox::Yes || !window)
        return;
    auto *main = qobject_cast<MainWindow *>(window.data());
    if (main && !main->ask_before_close())
        return;
    if (!is_busy()) { // it ended while the questions were open
        close_asked(window);
        return;
    }
    // Held back until the worker has stopped and removed its temporary
    // file; then the window closes without asking again.
    m_close_when_done = true;
    m_generation->set_quiet(true);
    m_generation->cancel();
}

void QueueScreen::close_asked(QWidget *window) {
    if (auto *main = qobject_cast<MainWindow *>(window))
        main->close_without_asking();
    else if (window)
        window->close();
}
