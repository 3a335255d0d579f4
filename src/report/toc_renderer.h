#pragma once

#include "report/render_context.h"
#include "report/rendered_page.h"
#include "core/report_job.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

inline constexpr double DOT_SPACING = 4;

// One listed row of the contents: the section's title, its first global
// page (nullopt prints "?") and the section its link jumps to.
struct TocRow {
    QString title;
    std::optional<int> start_page;
    int target_section = -1;
};

// The rows to list: every non-contents section of `job` with a non-empty
// title, in queue order, for which `prints_pages(section_index)` is true
// (the assembly leaves out sections that print nothing).
std::vector<TocRow> toc_rows(const ReportJob &job,
                             const std::function<bool(int section_index)> &prints_pages);

// Draws the contents pages (A4 portrait whatever the job's orientation):
// the `toc` heading (bold 16 pt, first page only), 35 rows a page with dot
// leaders and right-aligned numbers (regular 10 pt), each row a link to its
// section, and each page's global number (toc_start_page + page index) by
// ctx.numbering. No rows: one page with the heading only and no number.
// Pages carry kind Toc and section_index `toc_section`. Fails (error text)
// when a face of the language is not registered.
RenderResult render_toc_pages(const std::vector<TocRow> &rows, int toc_start_page, int toc_section,
                              const RenderContext &ctx);
