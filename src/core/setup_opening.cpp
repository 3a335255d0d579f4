/*
 * Turns a parsed setup into preview state in three stages. The constructor sorts out which files
 * are there, lists the workbooks to read and makes the queue entries that need no reading. prepare
 * puts those entries into the state before the build, and finish matches the sheets that were read
 * to the sections and rebuilds the queue. m_entries runs parallel to m_job.sections, and finish
 * relies on that shared index. Both calls need the same state, because finish tells the prepared
 * entries from those the preview appended by looking them up in m_entries.
 */
#include "core/setup_opening.h"

#include "core/job_state.h"
#include "core/observable.h"
#include "core/preview_state.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

using namespace Qt::StringLiterals;

namespace {

// Sets a text through the entry's live variable where it has one, so the
// preview's pages and the tiles show it at once.
void set_title(QueueEntry &e, const QString &text) {
    if (e.title_var)
        e.title_var->set(text);
    // The plain field is written too, so the text is also there for an entry without a live
    // variable.
    e.title = text;
}

void set_footer(QueueEntry &e, const QString &text) {
    if (e.footer_var)
        e.footer_var->set(text);
    e.footer = text;
}

// Collects problems in order, each one once.
class ProblemList {
public:
    void add(SetupProblem p) {
        // Equality covers all four fields, so two problems merge only when kind, file, sheet and
        // column all match.
        if (!m_list.contains(p))
            m_list.append(std::move(p));
    }
    // Moves the list out, so this is the last call on the collector.
    QList<SetupProblem> take() { return std::move(m_list); }

private:
    QList<SetupProblem> m_list;
};

} // namespace

SetupOpening::SetupOpening(JobFile job, const std::function<bool(const QString &)> &exists)
    : m_job(std::move(job)) {
    auto is_there = [&exists](const QString &path) {
        return exists ? exists(path) : QFileInfo(path).isFile();
    };
    for (const JobSection &sec : m_job.sections) {
        // A contents section has no file to check, and a path already found missing is not asked
        // about again.
        if (sec.kind == JobSectionKind::Toc || m_missing.contains(sec.path))
            continue;
        if (!is_there(sec.path)) {
            m_missing.append(sec.path);
            continue;
        }
        if (sec.kind == JobSectionKind::Workbook && !m_file_list.contains(sec.path))
            m_file_list.append(sec.path);
    }

    // Needs m_missing complete, since is_present only looks a path up there.
    for (const JobSection &sec : m_job.sections) {
        // Stays null for a missing file and for a workbook section without a sheet name.
        QueueEntryPtr e;
        switch (sec.kind) {
        case JobSectionKind::Toc:
            e = QueueEntry::make_toc();
            break;
        case JobSectionKind::Pdf:
            if (is_present(sec.path)) {
                e = QueueEntry::make_user_pdf(sec.path);
                e->title = sec.title.trimmed(); // as the queue tile stores a PDF's title
                e->footer = sec.footer;
                e->user_pdf()->numbered = sec.numbered;
            }
            break;
        case JobSectionKind::Workbook:
            if (is_present(sec.path) && sec.sheet) {
                e = QueueEntry::make_sheet(sec.path, *sec.sheet);
                e->title = sec.title;
                e->footer = sec.footer;
            }
            break;
        }
        // Nulls are appended too, otherwise every later entry would slip to the wrong section's
        // index.
        m_entries.append(e);
    }
}

void SetupOpening::prepare(PreviewState &state) const {
    state.set_orientation(m_job.orientation);
    if (!state.orientation_var)
        state.orientation_var = std::make_shared<ObservableOrientation>(state.orientation);
    state.orientation_var->set(state.orientation);
    state.current_file_tab = 0;
    state.current_sheet_tab = 0;
    // The preview reads the workbooks in the setup's cell text mode.
    state.report_settings.cell_text = m_job.settings.cell_text;
    state.removed_stack.emplace();
    state.password_files.clear();
    for (const JobSection &sec : m_job.sections)
        if (sec.kind == JobSectionKind::Workbook && !sec.password_file.isEmpty())
            state.password_files.insert(sec.path, sec.password_file);
    // Nulls are left out here, so a queue position need not equal a section index; finish goes by
    // m_entries instead.
    state.pdf_queue.clear();
    for (const QueueEntryPtr &e : m_entries)
        if (e)
            state.pdf_queue.append(e);
}

QList<SetupProblem> SetupOpening::finish(PreviewState &state) const {
    using Kind = SetupProblem::Kind;
    ProblemList problems;

    // The entries the preview appended for sheets that no prepared entry
    // names; a section without a sheet name takes them, so the pages the
    // preview built for them keep showing their titles.
    QList<QueueEntryPtr> appended;
    // Must run before the queue is replaced below, which drops the appended entries that no
    // section takes.
    for (const QueueEntryPtr &e : std::as_const(state.pdf_queue))
        if (e->is_sheet() && !m_entries.contains(e))
            appended.append(e);
    // A match is taken out of the list, so a second section covering the same sheet gets a new
    // entry instead of sharing one title and footer.
    auto entry_for = [&appended](const SheetKey &key) {
        for (qsizetype i = 0; i < appended.size(); ++i)
            if (appended[i]->file_path() == key.file_path &&
                appended[i]->sheet_name() == key.sheet_name)
                return appended.takeAt(i);
        return QueueEntry::make_sheet(key.file_path, key.sheet_name);
    };

    QHash<QString, QList<SheetPages *>> sheets_of; // workbook -> its sheets, in workbook order
    for (const auto &sheet : std::as_const(state.sheets))
        sheets_of[sheet->key().file_path].append(sheet.get());

    QHash<SheetKey, JobSheetChoice> chosen; // the first section's choice of each sheet
    QList<SheetKey> chosen_order;
    QList<QueueEntryPtr> queue;
    for (qsizetype i = 0; i < m_job.sections.size(); ++i) {
        const JobSection &sec = m_job.sections[i];
        const QueueEntryPtr &made = m_entries[i];
        if (sec.kind == JobSectionKind::Toc) {
            queue.append(made);
            continue;
        }
        if (!is_present(sec.path)) {
            // The sheet name is left empty on purpose: three sections of one missing workbook then
            // give equal problems, reported once.
            problems.add(
                {sec.kind == JobSectionKind::Pdf ? Kind::PdfMissing : Kind::WorkbookMissing,
                 sec.path, QString(), QString()});
            continue;
        }
        if (sec.kind == JobSectionKind::Pdf) {
            queue.append(made);
            continue;
        }
        const QList<SheetPages *> book = sheets_of.value(sec.path);
        if (book.isEmpty())
            continue; // not read: the preview has shown why
        QList<SheetPages *> targets;
        // Without a sheet name every sheet matches, so a lone section on a three-sheet workbook
        // yields three queue entries with the same title and footer.
        for (SheetPages *pages : book)
            if (!sec.sheet || pages->key().sheet_name == *sec.sheet)
                targets.append(pages);
        // The workbook has at least one sheet here, so an empty result means a sheet was named and
        // *sec.sheet holds a value.
        if (targets.isEmpty()) {
            problems.add({Kind::SheetMissing, sec.path, *sec.sheet, QString()});
            continue;
        }
        for (SheetPages *pages : targets) {
            const SheetKey &key = pages->key();
            const JobSheetChoice choice = job_sheet_choice(sec, *pages->texts());
            // Only the first section's choice is stored and has its missing columns reported. A
            // later section with other columns or rows adds a problem but still gets its own queue
            // entry.
            if (const auto first = chosen.constFind(key); first == chosen.constEnd()) {
                chosen.insert(key, choice);
                chosen_order.append(key);
                for (const JobColumn &col : choice.missing_columns)
                    problems.add({Kind::ColumnMissing, key.file_path, key.sheet_name,
                                  col.index ? QString::number(*col.index) : col.header});
            } else if (first->columns != choice.columns || first->rows != choice.rows) {
                problems.add({Kind::DuplicateSheet, key.file_path, key.sheet_name, QString()});
            }
            // The file is present, so a section with a sheet name has a non-null prepared entry.
            QueueEntryPtr e = sec.sheet ? made : entry_for(key);
            set_title(*e, sec.title);
            set_footer(*e, sec.footer);
            queue.append(e);
        }
    }
    state.pdf_queue = queue;
    state.removed_stack.emplace();

    // Every previewed sheet takes its choice; one the setup does not name
    // keeps what the preview gave it (everything).
    for (const SheetKey &key : std::as_const(chosen_order)) {
        // The keys were taken from state.sheets above, so the lookup finds each sheet.
        SheetPages *pages = state.find_sheet(key);
        const JobSheetChoice &c = chosen[key];
        const QList<ColumnChoice> &cols = pages->col_vars();
        // Only real changes: each write refills the sheet's preview.
        for (qsizetype col = 0; col < cols.size() && col < c.columns.size(); ++col)
            if (cols[col].flag->get() != c.columns[col])
                cols[col].flag->set(c.columns[col]);
        // Skipped only when the choice hides no row and none is hidden now. With 10 rows, all
        // chosen but 8 shown, the call is still needed to bring back the other 2.
        if (c.rows.contains(false) || pages->shown_rows().size() != pages->row_count())
            pages->set_rows_shown(c.rows);
    }

    apply_job_settings(m_job, state);
    return problems.take();
}
