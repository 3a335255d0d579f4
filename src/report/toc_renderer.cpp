/*
 * Turns a job's sections into contents rows and draws those rows as tagged pages. One content
 * builder and one tag list serve all pages in turn: a page is drawn into them completely, then
 * finish_page moves both into a RenderedPage and leaves them ready for the next one. Glyph use
 * gathers in a local record over all pages and reaches the context's fonts only after the last
 * page, so a missing font or a cancelled run adds nothing to them.
 */
#include "report/toc_renderer.h"

#include "report/font_face.h"
#include "report/font_registry.h"
#include "report/font_set.h"
#include "report/page_content.h"
#include "report/sheet_renderer.h"
#include "report/text_shaper.h"
#include "core/text_tables.h"

#include "core/constants.h"

using namespace Qt::StringLiterals;

std::vector<TocRow> toc_rows(const ReportJob &job,
                             const std::function<bool(int section_index)> &prints_pages) {
    std::vector<TocRow> rows;
    for (int i = 0; i < job.sections.size(); ++i) {
        const ReportSection &s = job.sections[i];
        if (s.kind == EntryKind::Toc || s.title.isEmpty())
            continue;
        // An empty function means no filter: every titled section that is not a contents entry is
        // then listed.
        if (prints_pages && !prints_pages(i))
            continue;
        // The row keeps the index into job.sections, not its own position in the list, so skipped
        // sections do not shift the link targets.
        rows.push_back({s.title, s.start_page, i});
    }
    return rows;
}

RenderResult render_toc_pages(const std::vector<TocRow> &rows, int toc_start_page, int toc_section,
                              const RenderContext &ctx) {
    RenderResult result;
    const ReportJob &job = *ctx.job;
    const QString regular_name = get_font_for_language(job.language);
    const QString bold_name = get_font_for_language(job.language, true);
    const std::shared_ptr<const FontFace> regular = find_font(regular_name);
    const std::shared_ptr<const FontFace> bold = find_font(bold_name);
    if (!regular || !bold) {
        // When both faces are missing, the text names the regular one.
        result.error = QStringLiteral("Font %1 is not available: its font files are missing")
                           .arg(regular ? bold_name : regular_name);
        return result;
    }
    const double W = PAGE_A4_WIDTH, H = PAGE_A4_HEIGHT;
    const QString heading = translations(job.language).value(u"toc"_s, u"Table of Contents"_s);

    GlyphUsage usage;
    TextShaper shaper(usage, job.language);
    PageContent content;
    // Held by value, because every row draws it again while the shaper goes on shaping other
    // texts.
    const ShapedText dot = shaper.shape(u".", regular, 10);
    const double dot_width = dot.width;
    const bool mirrored = is_right_to_left_language(job.language);

    std::vector<PageTag> tags;
    auto finish_page = [&](int q, std::vector<PageLink> links) {
        RenderedPage page;
        page.tags = std::move(tags);
        // A moved-from vector has no guaranteed content, so it is cleared before the next page
        // adds its tags.
        tags.clear();
        page.kind = PageKind::Toc;
        page.width = W;
        page.height = H;
        page.missing_chars = content.take_missing();
        page.content = content.finish(&page.font_ids);
        page.section_index = toc_section;
        page.page_in_section = q;
        // q counts from 0: with toc_start_page 3, the second contents page (q = 1) gets global
        // number 4.
        page.global_number = toc_start_page + q;
        page.links = std::move(links);
        result.pages.push_back(std::move(page));
        if (ctx.pages_done)
            ctx.pages_done(1);
    };

    // A report title heads the first page, the contents heading goes smaller
    // below it, and the first page's rows move down by one row: the page
    // still holds its 35 rows above the page number.
    const QString report_title = job.report_title.trimmed();
    const double text_width = W - LEFT_MARGIN - RIGHT_MARGIN;
    double first_row = H - 60;
    // Tagged: the headings, then one TOCI per row whose Link holds the
    // title and the number; leaders and the page number are furniture.
    auto heading_line = [&](const QString &text, double size, double baseline) {
        tags.push_back({PageTag::Heading, 1, content.begin_tagged_content("H1")});
        content.draw_text(shaper.shape_fitted(text, bold, size, text_width), W / 2, baseline,
                          TextAlign::Center);
        content.end_marked_content();
    };
    if (report_title.isEmpty()) {
        heading_line(heading, 16, H - 30);
    } else {
        heading_line(report_title, 16, H - 30);
        heading_line(heading, 12, H - 52);
        first_row = H - 80;
    }
    // The loop below makes no pass for an empty list, so the page with the heading is finished
    // here.
    if (rows.empty()) {
        finish_page(0, {});
    }
    for (size_t first = 0, q = 0; first < rows.size(); first += ROWS_PER_TOC_PAGE, ++q) {
        // Checked once per page, before anything is drawn on it. A cancelled run hands back no
        // pages, though pages_done has already counted the finished ones.
        if (ctx.cancel && ctx.cancel->load()) {
            result.pages.clear();
            result.cancelled = true;
            return result;
        }
        std::vector<PageLink> links;
        double y = q == 0 ? first_row : H - 60;
        // With 35 rows a page, 80 rows give pages starting at rows 0, 35 and 70; the last page
        // stops at row 80 and holds 10.
        const size_t last = std::min(rows.size(), first + size_t(ROWS_PER_TOC_PAGE));
        for (size_t i = first; i < last; ++i) {
            const TocRow &row = rows[i];
            const QString number =
                row.start_page ? ctx.numbering.listed_text(*row.start_page) : u"?"_s;
            // Title, leader, number: the order readers list a row in.
            const ShapedText num = shaper.shape(number, regular, 10); // a copy
            // The number is shaped before the title although it is drawn last, since its width
            // decides how much room the title gets.
            const double nw = num.width;
            // The title ends at least 5 pt before the number's own 5 pt gap.
            const ShapedText &title = shaper.shape_fitted(row.title, regular, 10, W - 50 - nw);
            const double tw = title.width;
            // Title, leader, number in reading order; the title and the
            // number are the row's Link, the leader an artifact.
            tags.push_back({PageTag::TocEntry, 1, content.begin_tagged_content("Link")});
            if (mirrored)
                content.draw_text(title, W - RIGHT_MARGIN, y, TextAlign::Right);
            else
                content.draw_text(title, LEFT_MARGIN, y, TextAlign::Left);
            content.end_marked_content();
            content.begin_marked_content("Artifact");
            // Dots are placed by their left edge, so the mirrored leader also steps back by
            // dot_width to keep its first dot 5 pt clear of the title.
            if (mirrored) {
                // Right to left: the title from the right edge, the number at
                // the left, the leader between them.
                for (double x = W - RIGHT_MARGIN - tw - 5 - dot_width; x > LEFT_MARGIN + nw + 5;
                     x -= DOT_SPACING)
                    content.draw_text(dot, x, y, TextAlign::Left);
            } else {
                // For a title ending at x = 200 and a number starting at x = 500, dots begin at
                // 205, 209 and so on; the last begins at 493, since 497 is past the limit of 495.
                for (double x = LEFT_MARGIN + tw + 5; x < W - RIGHT_MARGIN - nw - 5;
                     x += DOT_SPACING)
                    content.draw_text(dot, x, y, TextAlign::Left);
            }
            content.end_marked_content();
            tags.push_back({PageTag::Content, 1, content.begin_tagged_content("Link")});
            if (mirrored)
                content.draw_text(num, LEFT_MARGIN, y, TextAlign::Left);
            else
                content.draw_text(num, W - RIGHT_MARGIN, y, TextAlign::Right);
            content.end_marked_content();
            // The link area spans the whole row between the margins, leader included, from 6 pt
            // below the baseline to 14 pt above it.
            links.push_back(
                {LEFT_MARGIN, y - 6, W - RIGHT_MARGIN, y + 14, row.target_section, row.title});
            y -= SHEET_ROW_HEIGHT;
        }
        const QString page_number = ctx.numbering.page_text(toc_start_page + int(q));
        // An empty text means this page shows no number, so no artifact is opened for it either.
        if (!page_number.isEmpty()) {
            content.begin_pagination_artifact();
            content.draw_text(shaper.shape(page_number, regular, 10), W - RIGHT_MARGIN,
                              BOTTOM_MARGIN, TextAlign::Right);
            content.end_marked_content();
        }
        finish_page(int(q), std::move(links));
    }
    ctx.fonts->merge(usage);
    return result;
}
