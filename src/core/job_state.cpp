/*
 * Translates between a job file's sections and settings and the live preview state, in both
 * directions. Going in, the settings are written first, then one page model per sheet of the
 * loaded workbooks, then the queue, whose sections look those models up by workbook path and sheet
 * name; contents sync and renumbering come last, over the finished queue. A section that cannot be
 * placed ends up as a text in the result and does not stop the rest. Going out, the queue is
 * walked once and choices that cover a whole sheet are left absent.
 */
#include "core/job_state.h"

#include "core/preview_state.h"

#include <QSet>

using namespace Qt::StringLiterals;

// Paths are compared as exact strings, so two spellings of one file count as two workbooks, just
// as they would be two keys in JobWorkbooks.
QStringList job_workbook_paths(const JobFile &job) {
    QStringList paths;
    for (const JobSection &s : job.sections)
        if (s.kind == JobSectionKind::Workbook && !paths.contains(s.path))
            paths.append(s.path);
    return paths;
}

int job_known_sections(const JobFile &job, const JobWorkbooks &workbooks) {
    if (job.settings.toc ||
        (job.settings.page_numbering && job.settings.numbering == NumberingKind::PageXOfY))
        return 0;
    int known = 0;
    for (const JobSection &s : job.sections) {
        if (s.kind == JobSectionKind::Toc)
            return 0;
        // PDF sections need no loaded workbook and count as known; the count ends at the first
        // workbook not loaded yet.
        if (s.kind == JobSectionKind::Workbook && !workbooks.contains(s.path))
            break;
        ++known;
    }
    // A contents section after the stopping point still rules out an early start. With sections
    // loaded workbook, unread workbook, contents, the loop above stops at known = 1 and this one
    // finds the contents at index 2 and returns 0.
    for (qsizetype i = known; i < job.sections.size(); ++i)
        if (job.sections[i].kind == JobSectionKind::Toc)
            return 0;
    return known;
}

void apply_job_settings(const JobFile &job, PreviewState &state) {
    bool toc_section = false;
    for (const JobSection &s : job.sections)
        toc_section = toc_section || s.kind == JobSectionKind::Toc;
    ReportSettings &rs = state.report_settings;
    rs.toc = job.settings.toc || toc_section;
    rs.start_page = job.settings.start_page;
    rs.start_from_page = job.settings.start_from_page;
    rs.page_numbering = job.settings.page_numbering;
    rs.numbering = job.settings.numbering;
    rs.report_title = job.title;
    rs.pdfa = job.settings.pdfa;
    rs.cell_text = job.settings.cell_text;
}

JobSheetChoice job_sheet_choice(const JobSection &section, const SheetTexts &texts) {
    JobSheetChoice c;
    const int ncols = texts.column_count();
    // An absent list starts with all flags true, a present one with all false, so a present but
    // empty list chooses no column. The rows below follow the same rule.
    c.columns.fill(!section.columns, ncols);
    if (section.columns) {
        for (const JobColumn &col : *section.columns) {
            // An index wins over a header: when it is set, col.header is not looked at, even if
            // the index is past the end.
            if (col.index) {
                if (*col.index < ncols)
                    c.columns[*col.index] = true;
                else
                    c.missing_columns.append(col);
                continue;
            }
            bool found = false;
            // No break after a match, because headers may repeat: with headers A, B, A the choice
            // "A" sets columns 0 and 2.
            for (int i = 0; i < ncols; ++i)
                if (texts.headers()[i] == col.header) {
                    c.columns[i] = true;
                    found = true;
                }
            if (!found)
                c.missing_columns.append(col);
        }
    }
    const int nrows = texts.row_count();
    c.rows.fill(!section.rows, nrows);
    if (section.rows) {
        for (const int r : *section.rows) {
            // Indices count from 0, so with 10 data rows 9 is the last one applied and 10 goes to
            // rows_past_end. As the result is flags, the order and repeats of the applied rows are
            // lost.
            if (r < nrows)
                c.rows[r] = true;
            else
                c.rows_past_end.append(r);
        }
    }
    return c;
}

// Shows at most five values: 10 to 16 becomes "10, 11, 12, 13, 14, …".
static QString list_some(const QList<int> &values) {
    QStringList parts;
    for (qsizetype i = 0; i < values.size() && i < 5; ++i)
        parts.append(QString::number(values[i]));
    if (values.size() > 5)
        parts.append(u"…"_s);
    return parts.join(u", "_s);
}

// The flags a section chooses, with one warning per choice it cannot apply.
static JobSheetChoice choice_for(const JobSection &section, const SheetTexts &texts,
                                 const QString &where, QStringList *warnings) {
    JobSheetChoice c = job_sheet_choice(section, texts);
    // A null list means the caller wants only the flags, as when two sections are compared.
    if (!warnings)
        return c;
    for (const JobColumn &col : c.missing_columns) {
        if (col.index)
            warnings->append(where + u": no column "_s + QString::number(*col.index) +
                             u" (the sheet has "_s + QString::number(texts.column_count()) +
                             u", counted from 0); left out"_s);
        else
            warnings->append(where + u": no column with the header \""_s + col.header +
                             u"\"; left out"_s);
    }
    const QList<int> &past_end = c.rows_past_end;
    // Rows past the end share one warning with their count, while each missing column above gets
    // its own.
    if (!past_end.isEmpty())
        warnings->append(where + u": "_s + QString::number(past_end.size()) +
                         (past_end.size() == 1 ? u" row index"_s : u" row indices"_s) +
                         u" past the last data row (the sheet has "_s +
                         QString::number(texts.row_count()) + u" data rows, counted from 0): "_s +
                         list_some(past_end) + u"; left out"_s);
    return c;
}

// Compares what the sections result in, not how they are written: a column chosen by header equals
// the same column chosen by index, and missing columns or rows play no part.
static bool same_flags(const JobSheetChoice &a, const JobSheetChoice &b) {
    return a.columns == b.columns && a.rows == b.rows;
}

JobStateResult job_to_preview_state(const JobFile &job, const JobWorkbooks &workbooks,
                                    PreviewState &state, const PdfPageCounter &count_pdf,
                                    JobLanguage language) {
    JobStateResult result;
    if (language == JobLanguage::Apply)
        state.set_language(job.language);
    state.set_orientation(job.orientation);
    if (state.orientation_var)
        state.orientation_var->set(state.orientation);
    apply_job_settings(job, state);

    // One page model per sheet, as the preview builds them for a file list.
    // A model the state already holds for the same texts is kept with every
    // choice made anew: its texts need not be measured again (the command
    // line builds the queue of the sections read so far before the whole).
    QHash<SheetKey, std::shared_ptr<SheetPages>> before;
    for (const std::shared_ptr<SheetPages> &pages : std::as_const(state.sheets))
        before.insert(pages->key(), pages);
    // The shared pointers in `before` keep the old models alive past this clear.
    state.sheets.clear();
    for (const QString &path : job_workbook_paths(job)) {
        const auto it = workbooks.constFind(path);
        // Passed over silently here; the section loop below reports it once for each section that
        // names this workbook.
        if (it == workbooks.constEnd())
            continue;
        for (const std::shared_ptr<const SheetTexts> &texts : *it) {
            const SheetKey key{path, texts->sheet_name()};
            std::shared_ptr<SheetPages> kept = before.value(key);
            // Compares the pointers, not the contents: a workbook loaded anew under the same path
            // and sheet name gets a new model, since the old widths belong to other texts.
            if (kept && kept->texts() == texts) {
                kept->set_all_columns(true);
                kept->set_rows_shown(QList<bool>(texts->row_count(), true));
                state.sheets.append(std::move(kept));
            } else {
                state.sheets.append(std::make_shared<SheetPages>(key, texts));
            }
        }
    }

    // The program holds one column and row choice per sheet: the first
    // section that names a sheet sets it.
    QHash<SheetKey, int> chosen_by; // sheet -> section index
    // A workbook's sheets by name, made once per workbook: a job of many
    // sections that name sheets of a workbook of many sheets costs linear time.
    QHash<QString, QHash<QString, QList<std::shared_ptr<const SheetTexts>>>> by_name;
    state.pdf_queue.clear();
    for (qsizetype i = 0; i < job.sections.size(); ++i) {
        const JobSection &sec = job.sections[i];
        const QString where = u"sections["_s + QString::number(i) + u']';
        switch (sec.kind) {
        case JobSectionKind::Toc:
            state.pdf_queue.append(QueueEntry::make_toc());
            continue;
        case JobSectionKind::Pdf: {
            auto e = QueueEntry::make_user_pdf(sec.path);
            e->title = sec.title.trimmed(); // as the queue tile stores a PDF's title
            e->footer = sec.footer;
            e->user_pdf()->numbered = sec.numbered;
            state.pdf_queue.append(e);
            continue;
        }
        case JobSectionKind::Workbook:
            // Only workbook sections get past the switch; the other kinds have queued their entry
            // and go on to the next section.
            break;
        }
        const auto book = workbooks.constFind(sec.path);
        if (book == workbooks.constEnd()) {
            result.missing.append(where + u": the workbook "_s + sec.path + u" was not read"_s);
            continue;
        }
        QList<std::shared_ptr<const SheetTexts>> sheets;
        // A sheet named outright is taken even when it is hidden. The hidden_sheets option matters
        // only for a section that takes the whole workbook.
        if (sec.sheet) {
            auto names = by_name.find(sec.path);
            if (names == by_name.end()) {
                names = by_name.insert(sec.path, {});
                for (const auto &t : *book)
                    (*names)[t->sheet_name()].append(t);
            }
            sheets = names->value(*sec.sheet);
            if (sheets.isEmpty()) {
                result.missing.append(where + u": the workbook "_s + sec.path +
                                      u" has no sheet \""_s + *sec.sheet + u'"');
                continue;
            }
        } else {
            for (const auto &t : *book)
                if (sec.hidden_sheets || !t->hidden())
                    sheets.append(t);
        }
        for (const auto &texts : sheets) {
            const SheetKey key{sec.path, texts->sheet_name()};
            const QString label =
                where + u" ("_s + sec.path + u", sheet \""_s + texts->sheet_name() + u"\")"_s;
            // Used without a null check: the first loop put a model under this key for each sheet
            // of each loaded workbook the job names, and this book is one of them.
            SheetPages *pages = state.find_sheet(key);
            const auto first = chosen_by.constFind(key);
            if (first == chosen_by.constEnd()) {
                chosen_by.insert(key, int(i));
                const JobSheetChoice c = choice_for(sec, *texts, label, &result.warnings);
                for (int col = 0; col < c.columns.size(); ++col)
                    pages->col_vars()[col].flag->set(c.columns[col]);
                pages->set_rows_shown(c.rows);
            } else if (!same_flags(choice_for(sec, *texts, label, nullptr),
                                   choice_for(job.sections[*first], *texts, label, nullptr))) {
                // If sections[0] chooses rows 0 to 4 and sections[3] rows 0 to 9 of one sheet, the
                // model keeps 0 to 4 and the warning stands under sections[3].
                result.warnings.append(
                    label + u": chooses other columns or rows than sections["_s +
                    QString::number(*first) +
                    u"] of the same sheet; a sheet has one choice, so that section's is used"_s);
            }
            // Queued for later sections of the same sheet too: each has its own title and footer,
            // but they share the one model and its choice.
            auto e = QueueEntry::make_sheet(sec.path, texts->sheet_name());
            e->title = sec.title;
            e->footer = sec.footer;
            state.pdf_queue.append(e);
        }
    }

    // Needs the complete queue. When only settings.toc asks for contents, no entry has been queued
    // for it so far, so the sync must run before pages are numbered.
    sync_toc(state, count_pdf);
    recalc_pages(state, count_pdf);
    return result;
}

JobFile job_from_preview_state(const PreviewState &state) {
    JobFile job;
    job.language = state.language;
    job.orientation = state.orientation;
    const ReportSettings &rs = state.report_settings;
    job.settings.toc = rs.toc;
    job.settings.start_page = rs.start_page;
    job.settings.start_from_page = rs.start_from_page;
    job.settings.page_numbering = rs.page_numbering;
    job.settings.numbering = rs.numbering;
    job.settings.pdfa = rs.pdfa;
    job.title = rs.report_title;
    job.settings.cell_text = rs.cell_text;

    for (const QueueEntryPtr &e : state.pdf_queue) {
        JobSection sec;
        switch (e->kind()) {
        case EntryKind::Toc:
            sec.kind = JobSectionKind::Toc;
            job.sections.append(sec);
            continue;
        case EntryKind::UserPdf:
            sec.kind = JobSectionKind::Pdf;
            sec.numbered = e->user_pdf()->numbered;
            break;
        case EntryKind::Sheet:
            sec.kind = JobSectionKind::Workbook;
            // The sheet is always named, so a section that took a whole workbook comes back as one
            // section per queued sheet, and hidden_sheets need not be written.
            sec.sheet = e->sheet_name();
            break;
        }
        sec.path = e->file_path();
        sec.title = e->title;
        sec.footer = e->footer;
        if (sec.kind == JobSectionKind::Workbook) {
            sec.password_file = state.password_files.value(sec.path);
            // Without a model, columns and rows stay absent, which reads back as all chosen.
            if (const SheetPages *pages = state.find_sheet({sec.path, *sec.sheet})) {
                const QStringList &headers = pages->texts()->headers();
                const QList<int> chosen = pages->chosen_columns();
                // Equal counts mean all columns are chosen. Otherwise, with headers Name, empty,
                // Qty, Qty and columns 0 to 2 chosen, the list is header "Name", index 1, index 2.
                if (chosen.size() != headers.size()) {
                    QList<JobColumn> cols;
                    for (const int c : chosen) {
                        const QString &h = headers[c];
                        // A header that names no column or more than one needs the index.
                        if (h.isEmpty() || headers.count(h) > 1)
                            cols.append(JobColumn::by_index(c));
                        else
                            cols.append(JobColumn::by_header(h));
                    }
                    // Set even when `cols` is empty: a present empty list means no column, an
                    // absent one means all.
                    sec.columns = cols;
                }
                const QList<int> &rows = pages->shown_rows();
                if (rows.size() != pages->row_count())
                    sec.rows = rows;
            }
        }
        job.sections.append(std::move(sec));
    }
    return job;
}
