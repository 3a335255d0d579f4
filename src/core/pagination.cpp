/*
 * Works out how many printed pages each queue entry takes and from that the first and last page of
 * every entry. Sheets found in the preview state are counted from their page plan, other sheets by
 * a fixed number of rows a page, and PDFs through the caller's counter. The contents size is
 * stored in its own entry and must be set before numbering, since it shifts the entries behind it.
 */
#include "core/pagination.h"

#include "core/constants.h"
#include "core/page_plan.h"
#include "core/preview_state.h"

using namespace Qt::StringLiterals;

int rows_per_page(Orientation orientation) {
    return orientation == Orientation::Portrait ? ROWS_PER_PAGE_PORTRAIT : ROWS_PER_PAGE_LANDSCAPE;
}

// Rows can differ in height, so this is the length of the first band only. A plan with no band, or
// an empty first one, gets the fixed number for its page shape.
int rows_per_page(const PagePlan &plan) {
    return plan.bands.size() >= 2 && plan.bands[1] > plan.bands[0]
               ? plan.bands[1] - plan.bands[0]
               : rows_per_page(plan.page_width < plan.page_height ? Orientation::Portrait
                                                                  : Orientation::Landscape);
}

// Rounds up: at 35 rows a page, 36 rows give (36 + 34) / 35 = 2. No rows still give one page.
PageEstimate calculate_pages(int rows_count, Orientation orientation) {
    const int per_page = rows_per_page(orientation);
    const int total = rows_count > 0 ? (rows_count + per_page - 1) / per_page : 1;
    return {per_page, total};
}

int section_page_count(int rows_count, int chosen_columns, Orientation orientation) {
    return chosen_columns > 0 ? calculate_pages(rows_count, orientation).total_pages : 0;
}

int section_page_count(const PagePlan &plan) {
    return plan.page_count();
}

int entry_page_count(const QueueEntry &entry, const PreviewState &state,
                     const PdfPageCounter &count_pdf) {
    if (entry.is_sheet()) {
        if (const SheetPages *sheet = state.find_sheet({entry.file_path(), entry.sheet_name()}))
            return section_page_count(*sheet->plan(state.orientation, state.language));
    }
    // Reached by entries that are not sheets and by sheets the state does not hold.
    return entry_page_count(entry, state.orientation, count_pdf);
}

int entry_page_count(const QueueEntry &entry, Orientation orientation,
                     const PdfPageCounter &count_pdf) {
    if (const TocPart *toc = entry.toc())
        return toc->pages;
    if (const SheetPart *sheet = entry.sheet())
        return section_page_count(int(sheet->rows.size()), int(sheet->cols.size()), orientation);
    return count_pdf ? count_pdf(entry.file_path()) : 1;
}

static bool has_title(const QueueEntry &e) {
    return !e.title.trimmed().isEmpty();
}

// Contents entries are skipped, so the result does not depend on the page count that is derived
// from it.
int titled_section_count(const PreviewState &state, const PdfPageCounter &count_pdf) {
    int n = 0;
    for (const QueueEntryPtr &e : state.pdf_queue)
        if (!e->is_toc() && has_title(*e) && entry_page_count(*e, state, count_pdf) > 0)
            ++n;
    return n;
}

int toc_pages(int titled) {
    return std::max(1, (titled + ROWS_PER_TOC_PAGE - 1) / ROWS_PER_TOC_PAGE);
}

static void count_toc(PreviewState &state, const PdfPageCounter &count_pdf) {
    bool any = false;
    for (const QueueEntryPtr &e : state.pdf_queue)
        any = any || e->is_toc();
    if (!any)
        return;
    const int pages = toc_pages(titled_section_count(state, count_pdf));
    for (const QueueEntryPtr &e : state.pdf_queue)
        if (e->is_toc())
            e->toc()->pages = pages;
}

void number_queue(PreviewState &state, const PdfPageCounter &count_pdf) {
    int current = state.report_settings.start_page;
    for (const QueueEntryPtr &e : state.pdf_queue) {
        const int count = entry_page_count(*e, state, count_pdf);
        e->start_page = current;
        // An entry without pages ends before it starts: at page 5 it gets 5 to 4, and the next
        // entry starts at 5 too.
        e->end_page = current + count - 1;
        current += count;
    }
}

// Start and end pages stay as they were; number_queue has to run afterwards.
void sync_toc(PreviewState &state, const PdfPageCounter &count_pdf) {
    if (state.report_settings.toc) {
        bool present = false;
        for (const QueueEntryPtr &e : state.pdf_queue)
            present = present || e->is_toc();
        if (!present)
            state.pdf_queue.prepend(QueueEntry::make_toc());
    } else {
        state.pdf_queue.removeIf([](const QueueEntryPtr &e) { return e->is_toc(); });
    }
    count_toc(state, count_pdf);
}

void recalc_pages(PreviewState &state, const PdfPageCounter &count_pdf) {
    for (const QueueEntryPtr &e : state.pdf_queue) {
        SheetPart *part = e->sheet();
        if (!part)
            continue;
        const SheetPages *sheet = state.find_sheet({part->file_path, part->sheet_name});
        // A sheet no longer found gets empty lists, and without columns it counts as 0 pages.
        part->rows = sheet ? sheet->shown_rows() : QList<int>();
        part->cols = sheet ? sheet->chosen_headers() : QStringList();
        e->title = e->title.trimmed();
    }
    count_toc(state, count_pdf);
    number_queue(state, count_pdf);
}

void update_toc_and_pages(PreviewState &state, const PdfPageCounter &count_pdf) {
    count_toc(state, count_pdf);
    number_queue(state, count_pdf);
}
