#pragma once

#include "core/queue_entry.h"
#include "core/report_values.h"

#include <QString>

#include <functional>

class PreviewState;
struct PagePlan;

// The page count of a user PDF file; 1 when the file cannot be read. The
// report layer provides the real one; core never reads PDFs itself.
using PdfPageCounter = std::function<int(const QString &path)>;

// Rows of a full page of one-line rows (35 portrait, 23 for any other
// orientation): the split of every sheet whose texts fit their boxes.
int rows_per_page(Orientation orientation);
// Rows on the first page of a plan (fewer when rows wrap onto more lines).
int rows_per_page(const PagePlan &plan);

struct PageEstimate {
    int rows_per_page;
    int total_pages; // rows / rows_per_page rounded up; 1 when rows_count is 0
};
PageEstimate calculate_pages(int rows_count,
                             Orientation orientation = Orientation::Portrait);

// Pages a sheet section prints: 0 when no column is chosen (the report
// leaves it out), otherwise calculate_pages' total.
int section_page_count(int rows_count, int chosen_columns, Orientation orientation);
// Pages a sheet section prints by its plan (column groups and grown rows
// included).
int section_page_count(const PagePlan &plan);

// Pages an entry prints: sheets from their `rows` and `cols`, user PDFs from
// the counter, the TOC from `toc_pages`.
int entry_page_count(const QueueEntry &entry, Orientation orientation,
                     const PdfPageCounter &count_pdf);
// The same, with a sheet counted by the page plan of its page model in the
// state (orientation and report language of the state) where there is one.
int entry_page_count(const QueueEntry &entry, const PreviewState &state,
                     const PdfPageCounter &count_pdf);

// Titled sections that print at least one page (the TOC lists exactly these).
int titled_section_count(const PreviewState &state, const PdfPageCounter &count_pdf);
// Pages of a TOC listing `titled` sections: max(1, ceil(titled / 35)).
int toc_pages(int titled);

// Gives every entry of pdf_queue its range, from report_settings.start_page
// on; an entry of c pages gets start .. start + c - 1 (an empty one ends one
// below its start and the next starts at the same number).
void number_queue(PreviewState &state, const PdfPageCounter &count_pdf);

// Keeps exactly one TOC entry (inserted at the front) while the toc setting is
// on and none while it is off, and sets its toc_pages.
void sync_toc(PreviewState &state, const PdfPageCounter &count_pdf);
// Full renumbering: refreshes each sheet entry's rows, cols and trimmed title
// from the preview's choices, recounts the TOC, numbers the queue.
void recalc_pages(PreviewState &state, const PdfPageCounter &count_pdf);
// Quick renumbering after a title edit: recounts the TOC and numbers the queue.
void update_toc_and_pages(PreviewState &state, const PdfPageCounter &count_pdf);
