/*
 * Copies the queue and the report settings into a job that can be used apart from the live state,
 * adding each sheet's texts, choices and page plan from its page model.
 */
#include "core/report_job.h"

#include "core/preview_state.h"

using namespace Qt::StringLiterals;

ReportJob make_report_job(const PreviewState &state) {
    ReportJob job;
    job.language = state.language;
    job.orientation = state.orientation;
    const ReportSettings &s = state.report_settings;
    job.page_numbering = s.page_numbering;
    job.numbering = s.numbering;
    job.start_page = s.start_page;
    job.start_from_page = s.start_from_page;
    job.report_title = s.report_title.trimmed();
    job.pdfa = s.pdfa;

    for (const QueueEntryPtr &e : state.pdf_queue) {
        ReportSection sec;
        sec.kind = e->kind();
        sec.file_path = e->file_path();
        sec.sheet_name = e->sheet_name();
        sec.title = e->title;
        sec.footer = e->footer;
        sec.start_page = e->start_page.value_or(1);
        // With neither end set the range is 1 to 0, which holds no page.
        sec.end_page = e->end_page.value_or(sec.start_page - 1);
        sec.toc_pages = e->toc() ? e->toc()->pages : 1;
        // Sheets and the contents have no user PDF part and so count as numbered.
        sec.numbered = !e->user_pdf() || e->user_pdf()->numbered;
        sec.entry = e;
        if (e->is_sheet()) {
            // Without a page model, texts and plan stay null and columns stays empty.
            if (const SheetPages *sheet = state.find_sheet({sec.file_path, sec.sheet_name})) {
                sec.texts = sheet->texts();
                sec.columns = sheet->chosen_columns();
                sec.headers = sheet->chosen_headers();
                sec.rows = sheet->shown_rows();
                sec.plan = sheet->plan(job.orientation, job.language);
            }
        }
        job.sections.append(std::move(sec));
    }
    return job;
}
