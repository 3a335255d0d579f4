#pragma once

#include "core/job_file.h"
#include "core/pagination.h"
#include "core/sheet_texts.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class PreviewState;

// The sheets of the workbooks that a job names, in workbook order, keyed by
// the workbook path exactly as the JobFile holds it.
using JobWorkbooks = QHash<QString, QList<std::shared_ptr<const SheetTexts>>>;

// The distinct workbook paths of a job's sections, in order of first use.
QStringList job_workbook_paths(const JobFile &job);

struct JobStateResult {
    // Sections left out because their workbook is not among the loaded ones
    // or lacks the named sheet; one text each, naming the file and sheet.
    QStringList missing;
    // Choices that could not be applied as written (a header or index the
    // sheet lacks, rows past the end, one sheet chosen twice differently).
    QStringList warnings;
};

// One sheet's column and row flags as a workbook section chooses them (the
// rules of JobSection: absent chooses all; a header chooses every column of
// that header), and what the section names that the sheet lacks.
struct JobSheetChoice {
    QList<bool> columns;              // one per sheet column
    QList<bool> rows;                 // one per data row
    QList<JobColumn> missing_columns; // headers no column has, indices past the last column
    QList<int> rows_past_end;         // row indices past the last data row
};
JobSheetChoice job_sheet_choice(const JobSection &section, const SheetTexts &texts);

// Writes the job's report settings into state.report_settings: a
// {"toc": true} section turns the contents on whatever settings.toc says.
void apply_job_settings(const JobFile &job, PreviewState &state);

// Fills `state` from the job: language, orientation, settings; one sheet
// page model per sheet of every loaded workbook (workbook paths in order of
// first use) with the column and row choices of the first section that names
// that sheet; the queue exactly in the job's order (a {"toc": true} section
// places the TOC and turns it on; settings.toc alone puts it first); then
// the TOC sync and the full renumbering with `count_pdf`, as the queue screen
// does, so make_report_job(state) gives the report the program would make.
// `state` should be fresh: its sheets and queue are replaced, the rest kept
// (a page model it holds for the very same texts is reused, its choice set
// anew, so that its measured widths are kept).
// With JobLanguage::Keep the state's language stays (the program chooses its
// interface language once) and the numbering text is that language's.
enum class JobLanguage { Apply, Keep };
JobStateResult job_to_preview_state(const JobFile &job, const JobWorkbooks &workbooks,
                                    PreviewState &state, const PdfPageCounter &count_pdf,
                                    JobLanguage language = JobLanguage::Apply);

// How many of the job's first sections can be numbered and rendered before
// the rest of the job is read: those before the first workbook section whose
// workbook is not in `workbooks`. None when a page's text depends on the
// whole report (a contents entry, or "page x of y" numbers). Their pages
// are the ones the whole job gives them, as sections before them count the
// same; later sections never change them.
int job_known_sections(const JobFile &job, const JobWorkbooks &workbooks);

// The job of the state as it stands: the queue in order, one section per
// entry with its sheet, title and footer, the TOC's place; columns absent
// when every column is chosen, otherwise header texts, or indices for
// empty or repeated headers; rows absent when every row is shown. Paths are
// the entries' paths (write_job_file makes them relative).
JobFile job_from_preview_state(const PreviewState &state);
