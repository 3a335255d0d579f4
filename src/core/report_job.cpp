#include "core/report_job.h"

#include "core/preview_state.h"
#include "core/text_tables.h"

using namespace Qt::StringLiterals;

NumberingKind numbering_kind(const QString &format_text, const QString &language) {
    for (const QString &lang : {language, u"English"_s}) {
        const TextTable &t = translations(lang);
        if (format_text == t.text(u"format_123"_s))
            return NumberingKind::Decimal;
        if (format_text == t.text(u"format_roman"_s))
            return NumberingKind::Roman;
        if (format_text == t.text(u"format_page_x_of_y"_s))
            return NumberingKind::PageXOfY;
    }
    return NumberingKind::Decimal;
}

ReportJob make_report_job(const PreviewState &state) {
    ReportJob job;
    job.language = state.language;
    job.orientation = state.orientation;
    const ReportSettings &s = state.report_settings;
    job.page_numbering = s.page_numbering;
    job.numbering = numbering_kind(s.format, state.language);
    job.start_page = s.start_page;
    job.start_from_page = s.start_from_page;

    for (const QueueEntryPtr &e : state.pdf_queue) {
        ReportSection sec;
        sec.kind = e->kind;
        sec.file_path = e->file_path.value_or(QString());
        sec.sheet_name = e->sheet_name.value_or(QString());
        sec.title = e->title.value_or(QString());
        sec.footer = e->footer.value_or(QString());
        sec.start_page = e->start_page.value_or(1);
        sec.end_page = e->end_page.value_or(sec.start_page - 1);
        sec.toc_pages = e->toc_pages.value_or(1);
        sec.entry = e;
        if (e->is_sheet()) {
            if (const SheetPages *sheet = state.find_sheet({sec.file_path, sec.sheet_name})) {
                sec.texts = sheet->texts();
                sec.columns = sheet->chosen_columns();
                sec.headers = sheet->chosen_headers();
                sec.rows = sheet->shown_rows();
            }
        }
        job.sections.append(std::move(sec));
    }
    return job;
}
