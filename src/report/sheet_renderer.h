#pragma once

#include "report/render_context.h"
#include "report/rendered_page.h"
#include "core/report_job.h"

// Page geometry of sheet pages, in points.
inline constexpr double PAGE_A4_WIDTH = 595.2756;  // 21 cm
inline constexpr double PAGE_A4_HEIGHT = 841.8898; // 29.7 cm
inline constexpr double SHEET_ROW_HEIGHT = 20;
inline constexpr double COL_HEADER_HEIGHT = 25;
inline constexpr double HEADER_HEIGHT = 40;
inline constexpr double FOOTER_HEIGHT = 30;
inline constexpr double LEFT_MARGIN = 20;
inline constexpr double RIGHT_MARGIN = 20;
inline constexpr double TOP_MARGIN = 20;
inline constexpr double BOTTOM_MARGIN = 20;

// Room kept between a title or footer and the page counter or number
// beside it, and inside each table box around its text.
inline constexpr double TEXT_GAP = 10;
inline constexpr double CELL_PADDING = 2;

// The plan a section prints by: the job's own when it was made for exactly
// the section's columns, rows and orientation, else a new one measured in
// the job language's faces.
std::shared_ptr<const PagePlan> plan_for_section(const ReportSection &section,
                                                 const ReportJob &job);

// Renders one sheet section (ReportJob::sections[section_index]) into A4
// pages of the job's orientation (landscape unless it is "portrait") as its
// page plan lays them out (`plan`, or plan_for_section's when empty): title
// line with the section's page counter (and the column group when the
// columns take several pages), the ruled table of the page's rows and
// columns, footer and global number. Pages are rendered in parallel chunks
// on ctx.threads; the result does not depend on the thread count.
// `trace` gets "Arkusz '…': R wierszy, n kolumn, P stron" and one
// "Strona arkusza p/P dodana do globalnej kolejki" per page, or the single
// skip line "Brak wybranych kolumn w arkuszu …, pomijam" (no pages) when no
// column is chosen. Fails (error text, no pages) when a face of the
// language is not registered.
RenderResult render_sheet_section(const ReportSection &section, int section_index,
                                  const RenderContext &ctx,
                                  std::shared_ptr<const PagePlan> plan = {});

// Several sheet sections rendered together on one pool of ctx.threads, so
// that short sections do not each leave most cores idle: the results are
// render_sheet_section's for each, in the order given, whatever the thread
// count. A cancel cancels every one.
struct SectionToRender {
    const ReportSection *section = nullptr;
    int section_index = 0;
    std::shared_ptr<const PagePlan> plan; // empty: plan_for_section's
    // The caller holds the only reference to the section's texts and needs
    // no row of them once its pages are drawn: each run of rows is freed
    // (SheetTexts::forget_rows_before) as soon as every page before it is.
    bool forget_rows = false;
};
std::vector<RenderResult> render_sheet_sections(const std::vector<SectionToRender> &sections,
                                                const RenderContext &ctx);
