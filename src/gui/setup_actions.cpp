/*
 * Saves the program's state as a job file and opens such a file again, asking about unsaved
 * changes first. An opening has two halves: open_setup_file reads the file, keeps a copy of the
 * state in m_saved and starts a preview build, and on_preview_ready finishes once that preview has
 * been filled. If it is given up in between, abandon_opening puts the copy back. m_tracker and
 * m_setup_path change only after a successful save or a finished opening, so a failed or abandoned
 * one leaves them describing the earlier setup.
 */
#include "gui/setup_actions.h"

#include "core/job_file.h"
#include "core/job_state.h"
#include "core/setup_opening.h"
#include "core/text_tables.h"
#include "gui/dialogs.h"
#include "gui/file_list_screen.h"
#include "gui/main_window.h"
#include "gui/preview_reader.h"
#include "gui/preview_screen.h"
#include "gui/queue_screen.h"
#include "gui/screen_flow.h"
#include "gui/start_app.h"

#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QMessageBox>

using namespace Qt::StringLiterals;

namespace {

// A dialog's caption is its button's text without the trailing ellipsis.
QString dialog_caption(const QString &button_text) {
    // The second trim removes a blank left in front of the ellipsis: "Open …" loses one character,
    // "Open ..." loses three, and both end as "Open".
    QString s = button_text.trimmed();
    if (s.endsWith(u'…'))
        s.chop(1);
    else if (s.endsWith(u"..."_s))
        s.chop(3);
    return s.trimmed();
}

QString setup_filter(const TextTable &t) {
    return t.text(u"setup_files"_s) + u" (*.json)"_s;
}

// The core's error texts start with the file's name, which the box's own
// text already shows once.
QString without_prefix(const QString &error, const QStringList &prefixes) {
    // Only the first matching prefix is cut, and a text that matches none is returned whole. With
    // the prefix "a.json: ", the error "a.json: bad value" becomes "bad value".
    for (const QString &p : prefixes)
        if (error.startsWith(p))
            return error.mid(p.size());
    return error;
}

QString shown_path(const QString &path) {
    return bidi_isolated(QDir::toNativeSeparators(path));
}

// Save / Discard / Cancel, the buttons with the program's own texts.
QMessageBox::StandardButton ask_save_discard_cancel(QWidget *parent, const TextTable &t,
                                                    const QString &text) {
    return show_message_box(parent, MessageKind::Question, t.text(u"unsaved_changes_title"_s), text,
                            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                            {{QMessageBox::Save, t.text(u"save_changes"_s)},
                             {QMessageBox::Discard, t.text(u"discard_changes"_s)},
                             {QMessageBox::Cancel, t.text(u"cancel"_s)}});
}

} // namespace

// The parts of the state that abandon_opening restores. open_setup_file fills them by position, so
// the order of the fields matters: file_tab and sheet_tab have the same type, and swapping them
// would still compile.
struct SetupActions::Saved {
    QStringList file_list;
    QList<QueueEntryPtr> queue;
    std::optional<QList<QueueEntryPtr>> removed_stack;
    ReportSettings settings;
    Orientation orientation;
    std::optional<int> file_tab;
    std::optional<int> sheet_tab;
};

// `host.flow` must be set, since it is used here and by state() and file_list();
// `file_list_changed` may be empty.
SetupActions::SetupActions(SetupHost host, QObject *parent)
    : QObject(parent), m_host(std::move(host)) {
    ScreenFlow *flow = m_host.flow;
    connect(flow, &ScreenFlow::open_setup_requested, this,
            [this](QWidget *parent) { open_setup(parent); });
    connect(flow, &ScreenFlow::save_setup_requested, this,
            [this](QWidget *parent) { save_setup(parent); });
    // Cancel during an opening's read undoes the opening before the file
    // list shows again.
    connect(flow, &ScreenFlow::leaving_preview, this, [this] {
        if (is_opening())
            abandon_opening();
    });
}

// Defined here because destroying m_saved needs the complete Saved type.
SetupActions::~SetupActions() = default;

PreviewState &SetupActions::state() const {
    return m_host.flow->state();
}

QStringList &SetupActions::file_list() const {
    return m_host.flow->file_list();
}

// Returns false both when the dialog is cancelled and when writing fails; save_if_wanted passes
// that on, so a save that did not happen also stops the closing or opening that asked for it.
bool SetupActions::save_setup(QWidget *parent) {
    const TextTable &t = translations(state().language);
    QString path = get_save_file_name(parent, dialog_caption(t.text(u"save_setup"_s)), m_setup_path,
                                      setup_filter(t), u"json"_s);
    if (path.isEmpty())
        return false;
    // "report" becomes "report.json", while "report.v2" already has a suffix and stays as it is.
    if (QFileInfo(path).suffix().isEmpty()) // the dialog adds it; a desktop's own dialog may not
        path += u".json"_s;
    return save_setup_to(path, parent);
}

bool SetupActions::save_setup_to(const QString &path, QWidget *parent) {
    const TextTable &t = translations(state().language);
    const Outcome written = write_job_file(path, job_from_preview_state(state()));
    if (!written.ok()) {
        // The prefix is built from `path` exactly as it was given to write_job_file; another
        // spelling of the same path would not match and the name would be shown twice.
        const QString &error = written.error;
        show_error(
            parent, t.text(u"error"_s),
            fill_placeholders(t.text(u"setup_save_failed"_s),
                              {{u"file"_s, shown_path(path)},
                               {u"error"_s, bidi_isolated(without_prefix(
                                                 error, {u"Cannot write the job file "_s + path +
                                                         u": "_s}))}}));
        return false;
    }
    // Reached only after a successful write, so after a failure the changes still count as
    // unsaved.
    m_tracker.mark_unchanged(state());
    m_setup_path = QFileInfo(path).absoluteFilePath();
    return true;
}

// Returns true when the caller may go on: nothing changed, the save succeeded, or the user chose
// Discard. Discard leaves the tracker alone, so if the caller then stops, the changes still count
// as unsaved.
bool SetupActions::save_if_wanted(QWidget *parent, const QString &question_key) {
    if (!m_tracker.has_changes(state()))
        return true;
    const TextTable &t = translations(state().language);
    switch (ask_save_discard_cancel(parent, t, t.text(question_key))) {
    case QMessageBox::Save:
        return save_setup(parent);
    case QMessageBox::Discard:
        return true;
    default:
        return false;
    }
}

// Choosing Discard and then cancelling the file dialog loses nothing, because the state is first
// touched in open_setup_file, after the chosen file has been read.
void SetupActions::open_setup(QWidget *parent) {
    if (is_opening() || !save_if_wanted(parent, u"unsaved_changes_open_text"_s))
        return;
    const TextTable &t = translations(state().language);
    const QString path =
        get_open_file_name(parent, dialog_caption(t.text(u"open_setup"_s)), setup_filter(t));
    if (!path.isEmpty())
        open_setup_file(path, parent);
}

// True means only that the opening has started; setup_opened tells when it is complete. Unsaved
// changes are not asked about here, so a caller that cares must do that first, as open_setup does.
bool SetupActions::open_setup_file(const QString &path, QWidget *parent) {
    if (is_opening())
        return false;
    PreviewState &state = this->state();
    const TextTable &t = translations(state.language);
    JobFileResult read = read_job_file(path);
    if (!read.job) {
        show_error(parent, t.text(u"error"_s),
                   fill_placeholders(
                       t.text(u"setup_open_failed"_s),
                       {{u"file"_s, shown_path(path)},
                        {u"error"_s, bidi_isolated(without_prefix(
                                         read.error, {u"Cannot read the job file "_s + path +
                                                          u": "_s,
                                                      path + u": "_s}))}}));
        return false;
    }

    // The copy has to be taken before the file list is replaced and prepare() works on the state;
    // later it would hold the new setup's values.
    m_saved = std::make_unique<Saved>(Saved{file_list(), state.pdf_queue, state.removed_stack,
                                            state.report_settings, state.orientation,
                                            state.current_file_tab, state.current_sheet_tab});
    m_opening = std::make_unique<SetupOpening>(std::move(*read.job));
    m_opening_path = QFileInfo(path).absoluteFilePath();

    // Assigned in place, as the flow hands out this same list by reference to the preview it
    // builds.
    file_list() = m_opening->file_list();
    if (m_host.file_list_changed)
        m_host.file_list_changed();
    m_opening->prepare(state);
    m_opening_screen = m_host.flow->open_preview();
    if (!m_opening_screen) {
        abandon_opening();
        return false;
    }
    // Queued: the preview finishes its own work (and its read-error boxes)
    // before the setup takes over.
    connect(m_opening_screen.data(), &PreviewScreen::ready, this, &SetupActions::on_preview_ready,
            Qt::QueuedConnection);
    return true;
}

// The connection to the screen outlives a finished opening, and the same preview fires ready again
// after a refill. The first check stops such calls, as well as a queued one that arrives after the
// opening was abandoned.
void SetupActions::on_preview_ready() {
    if (!m_opening || !m_opening_screen || sender() != m_opening_screen)
        return;
    PreviewState &state = this->state();
    const QList<SetupProblem> problems = m_opening->finish(state);
    // Cleared before the queue screen is built, so the opening is already over for whatever that
    // step sets off. Without m_saved there is no way back to the earlier state from here on.
    m_opening.reset();
    m_saved.reset();
    m_opening_screen = nullptr;

    go_next_frame(*m_host.flow);
    // After the queue screen's renumbering, which trims the titles.
    m_tracker.mark_unchanged(state);
    // Taken over only now, so an abandoned opening keeps the path of the setup that was open
    // before.
    m_setup_path = m_opening_path;
    if (!problems.isEmpty())
        show_problems(m_host.window, problems);
    Q_EMIT setup_opened(m_setup_path);
}

// Can be called at either stage of an opening, and twice: without m_saved there is nothing to
// restore. The preview already built is left to the caller.
void SetupActions::abandon_opening() {
    if (m_opening_screen)
        disconnect(m_opening_screen.data(), nullptr, this, nullptr);
    m_opening_screen = nullptr;
    m_opening.reset();
    if (!m_saved)
        return;
    PreviewState &state = this->state();
    // The list is put back before the callback runs, because the callback refills the file list
    // screen from it.
    file_list() = m_saved->file_list;
    if (m_host.file_list_changed)
        m_host.file_list_changed();
    state.pdf_queue = m_saved->queue;
    state.removed_stack = m_saved->removed_stack;
    state.report_settings = m_saved->settings;
    state.set_orientation(m_saved->orientation);
    // orientation_var may be null; when present it is set to the restored value so that the two
    // agree.
    if (state.orientation_var)
        state.orientation_var->set(state.orientation);
    state.current_file_tab = m_saved->file_tab;
    state.current_sheet_tab = m_saved->sheet_tab;
    m_saved.reset();
}

// Gathers the problems into one message, a line for each, in the order finish() reported them.
// Missing files are shown with their full path, a missing sheet with just the workbook's file
// name.
void SetupActions::show_problems(QWidget *parent, const QList<SetupProblem> &problems) {
    using Kind = SetupProblem::Kind;
    const TextTable &t = translations(state().language);
    QStringList lines;
    for (const SetupProblem &p : problems) {
        const QString file_name = QFileInfo(p.file).fileName();
        switch (p.kind) {
        case Kind::WorkbookMissing:
            lines.append(fill_placeholders(t.text(u"setup_workbook_missing"_s),
                                           {{u"file"_s, shown_path(p.file)}}));
            break;
        case Kind::PdfMissing:
            lines.append(fill_placeholders(t.text(u"setup_pdf_missing"_s),
                                           {{u"file"_s, shown_path(p.file)}}));
            break;
        case Kind::SheetMissing:
            lines.append(fill_placeholders(t.text(u"setup_sheet_missing"_s),
                                           {{u"sheet"_s, bidi_isolated(p.sheet)},
                                            {u"file"_s, bidi_isolated(file_name)}}));
            break;
        case Kind::ColumnMissing:
            lines.append(fill_placeholders(t.text(u"setup_column_missing"_s),
                                           {{u"column"_s, bidi_isolated(p.column)},
                                            {u"sheet"_s, bidi_isolated(p.sheet)}}));
            break;
        case Kind::DuplicateSheet:
            lines.append(
                fill_placeholders(t.text(u"setup_duplicate_sheet"_s),
                                  {{u"sheet"_s, bidi_isolated(p.sheet)}}));
            break;
        }
    }
    show_error(
        parent, t.text(u"error"_s),
        fill_placeholders(t.text(u"setup_missing_items"_s), {{u"items"_s, lines.join(u'\n')}}));
}

// Returns true when the window may close. If a setup was still being read and the user then
// cancels the question, the window stays open on the file list with the state from before that
// opening.
bool SetupActions::confirm_close() {
    if (is_opening()) {
        // The read is over and the preview is applying it (its error box
        // is up): the window closes at the next try, once that is done.
        if (m_opening_screen && !m_opening_screen->is_reading())
            return false;
        // A setup still being read is not open yet: its read stops, as with
        // Cancel, and the question is about the setup as it was before.
        PreviewScreen *screen = m_opening_screen;
        // abandon_opening clears m_opening_screen, hence the copy above. It runs before cancel()
        // so that this object is already disconnected from the screen when the read stops.
        abandon_opening();
        if (screen) {
            if (auto *reader = screen->findChild<PreviewReader *>())
                reader->cancel();
            screen->hide();
            screen->deleteLater();
        }
        // This emits leaving_preview once more, by which time there is nothing left to undo.
        m_host.flow->back_to_file_list();
    }
    // For example, after edits to one setup were discarded in order to open another, closing
    // during that read asks about those edits again, since they have just been restored.
    return save_if_wanted(m_host.window, u"unsaved_changes_text"_s);
}

// The returned object belongs to `shell` as its child, which is why the callback can keep a plain
// pointer to the shell.
SetupActions *install_setup_actions(AppShell &shell) {
    AppShell *s = &shell;
    SetupHost host;
    host.window = shell.main_window();
    host.flow = &shell.flow();
    host.file_list_changed = [s] {
        // Does nothing while there is no file list screen; otherwise the box is rebuilt from the
        // list, so entries of the earlier setup do not linger.
        if (FileListScreen *screen = s->file_list_screen()) {
            screen->list_box()->clear();
            screen->list_box()->addItems(s->file_list());
        }
    };
    auto *actions = new SetupActions(std::move(host), &shell);
    // The window keeps this guard and may outlive the actions object; once that is gone the
    // QPointer is null and closing is allowed.
    shell.main_window()->set_close_guard([actions = QPointer<SetupActions>(actions)] {
        return !actions || actions->confirm_close();
    });
    return actions;
}
