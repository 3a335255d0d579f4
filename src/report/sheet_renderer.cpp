#include "report/sheet_renderer.h"

#include "report/font_face.h"
#include "report/font_registry.h"
#include "report/font_set.h"
#include "report/page_content.h"
#include "core/pagination.h"
#include "core/parallel.h"
#include "report/text_shaper.h"
#include "core/text_tables.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#ifdef __GLIBC__
#include <malloc.h>
#endif

using namespace Qt::StringLiterals;

namespace {
// Pages one worker renders at a time: small enough to spread a section over
// all cores, big enough that the cancel check and progress calls are rare.
constexpr int CHUNK_PAGES = 16;

// Everything one page needs that is the same for every page.
struct SheetJob {
    const ReportSection *section;
    int section_index;
    const RenderContext *ctx;
    const PagePlan *plan;
    std::shared_ptr<const FontFace> regular, bold;
    QString counter_text; // page_x_of_y
    QString group_text;   // columns_x_y_of_z
};

// Draws one table box's text: centred, on the plan's lines when it wraps,
// cut with "…" only where the plan says so (or, never expected, where a
// text is wider than the plan measured).
void draw_cell(const SheetJob &job, QStringView text, const PlanCell *cell, bool header, double x,
               double w, double top, int lines_total, TextShaper &shaper, PageContent &content) {
    const PagePlan &P = *job.plan;
    const std::shared_ptr<const FontFace> &face = header ? job.bold : job.regular;
    const double size = header ? P.header_size : P.body_size;
    const double room = w - 2 * CELL_PADDING;
    auto baseline = [&](int line, int lines_cell) {
        return header ? P.header_baseline(top, line, lines_cell, lines_total)
                      : P.body_baseline(top, line, lines_cell, lines_total);
    };
    if (!cell || cell->lines.empty()) {
        content.draw_text(shaper.shape_fitted(text, face, size, room), x + w / 2, baseline(0, 1),
                          TextAlign::Center);
        return;
    }
    const int n = int(cell->lines.size());
    for (int l = 0; l < n; ++l) {
        const PlanLine &line = cell->lines[size_t(l)];
        const QStringView piece = text.mid(line.begin, line.length);
        if (!piece.isEmpty())
            content.draw_text(shaper.shape_fitted(piece, face, size, room), x + w / 2,
                              baseline(l, n), TextAlign::Center);
    }
}

void render_page(const SheetJob &job, int p, TextShaper &shaper, PageContent &content,
                 RenderedPage &out) {
    const PagePlan &P = *job.plan;
    const ReportSection &sec = *job.section;
    const double W = P.page_width, H = P.page_height;
    const int pages = P.page_count();
    const PlanGroup &group = P.group_of(p);

    // Title line: the counter at the right, with the column group beside it
    // when the columns print on several pages, and the title centred and
    // kept clear of both. The content goes in reading order (title, group,
    // counter, headers, rows, footer, number): readers list it so.
    const QString counter =
        fill_placeholders(job.counter_text, {{u"current"_s, QString::number(p + 1)},
                                             {u"total"_s, QString::number(pages)}});
    const ShapedText counter_shaped = shaper.shape(counter, job.regular, 10); // copies
    ShapedText group_shaped;
    double right_width = counter_shaped.width;
    if (P.groups.size() > 1) {
        const QString label = fill_placeholders(
            job.group_text, {{u"first"_s, QString::number(group.first_label)},
                             {u"last"_s, QString::number(group.last_label)},
                             {u"total"_s, QString::number(P.columns.size())}});
        group_shaped = shaper.shape(label, job.regular, 10);
        right_width += TEXT_GAP + group_shaped.width;
    }
    // Tagged: the title is the section's heading on its first page and a
    // running title after; counters, rules, shading and the foot line are
    // page furniture.
    std::vector<PageTag> &tags = out.tags;
    tags.clear();
    // Exactly what the page holds: kept for every page until the end.
    tags.reserve(size_t(P.end_row(p) - P.first_row(p) + 1) * (group.slots.size() + 1) + 1);
    content.mark_graphics_as_artifact(true);
    if (!sec.title.isEmpty()) {
        const double room = W - LEFT_MARGIN - RIGHT_MARGIN - 2 * (right_width + TEXT_GAP);
        if (p == 0)
            tags.push_back({PageTag::Heading, 1, content.begin_tagged_content("H1")});
        else
            content.begin_pagination_artifact();
        content.draw_text(shaper.shape_fitted(sec.title, job.bold, 12, room), W / 2, H - 30,
                          TextAlign::Center);
        content.end_marked_content();
    }
    content.begin_pagination_artifact();
    content.draw_text(group_shaped, W - RIGHT_MARGIN - counter_shaped.width - TEXT_GAP, H - 30,
                      TextAlign::Right);
    content.draw_text(counter_shaped, W - RIGHT_MARGIN, H - 30, TextAlign::Right);
    content.end_marked_content();

    // Column headers.
    const double top = P.table_top;
    const double hh = P.header_height;
    const int header_lines = P.header_lines();
    // Boxes go in reading order: on a mirrored plan that starts at the
    // right. A merged range draws one box over the cells it covers.
    double table_width = 0, table_left = W;
    const size_t slots = group.slots.size();
    for (size_t i = 0; i < slots; ++i) {
        table_width += group.width[i];
        table_left = std::min(table_left, group.x[i]);
    }
    // Every page's header row is a row of column headers: the columns a
    // page shows differ between column groups, and a reader finds each
    // cell's header as the nearest one above it.
    tags.push_back({PageTag::Row, 1, -1});
    for (size_t i = 0; i < slots; ++i) {
        const int k = group.slots[i];
        const int span = P.column_span(-1, k);
        if (span == 0)
            continue;
        const PagePlan::Box b = PagePlan::box(group, i, span);
        content.stroke_rect(b.x, top - hh, b.width, hh);
        const QString &header = k < sec.headers.size() ? sec.headers[k] : QString();
        PageTag tag{PageTag::HeaderCell, quint16(span), -1};
        if (!header.isEmpty()) {
            tag.mcid = content.begin_tagged_content("TH");
            draw_cell(job, header, &P.header_cells[size_t(k)], true, b.x, b.width, top,
                      header_lines, shaper, content);
            content.end_marked_content();
        }
        tags.push_back(tag);
    }

    // Body rows, every other one shaded, starting with the first of the page.
    const int first = P.first_row(p);
    const int last = P.end_row(p);
    const SheetTexts &texts = *sec.texts;
    const bool one_line = P.row_lines.empty();
    double row_top = top - hh;
    for (int pos = first; pos < last; ++pos) {
        const int r = pos - first;
        // Rows of one line keep the fixed pitch, computed from the table top.
        const double h = P.row_height(pos);
        const double y = one_line ? top - hh - SHEET_ROW_HEIGHT * (r + 1) : row_top - h;
        if (!one_line)
            row_top = y;
        if (r % 2 == 0)
            content.fill_rect(table_left, y, table_width, h, 0.95, 0.95, 0.95);
        const int row = sec.rows[pos];
        const int lines = P.lines_of(pos);
        if (one_line)
            for (size_t i = 0; i < slots; ++i) {
                const int k = group.slots[i];
                const QStringView value = texts.text(row, sec.columns[k]);
                if (!value.isEmpty() && P.column_span(pos, k) == 1)
                    shaper.prefetch_fitted(value, job.regular, P.body_size,
                                           group.width[i] - 2 * CELL_PADDING);
            }
        tags.push_back({PageTag::Row, 1, -1});
        for (size_t i = 0; i < slots; ++i) {
            const int k = group.slots[i];
            const int span = P.column_span(pos, k);
            if (span == 0)
                continue;
            const PagePlan::Box b = PagePlan::box(group, i, span);
            content.stroke_rect(b.x, y, b.width, h);
            const QStringView value = texts.text(row, sec.columns[k]);
            // One cell, one TD, however many lines it wraps to; a merged
            // range one TD over the columns it covers.
            PageTag tag{PageTag::Cell, quint16(span), -1};
            if (!value.isEmpty()) {
                tag.mcid = content.begin_tagged_content("TD");
                draw_cell(job, value, one_line ? nullptr : P.cell(pos, k), false, b.x, b.width,
                          y + h, lines, shaper, content);
                content.end_marked_content();
            }
            tags.push_back(tag);
        }
    }

    // Foot line: the global number at the right, the footer centred and
    // kept clear of it.
    const int g = sec.start_page + p;
    const QString number = job.ctx->numbering.page_text(g);
    ShapedText number_shaped;
    if (!number.isEmpty())
        number_shaped = shaper.shape(number, job.regular, 10);
    const double number_width = number_shaped.width;
    content.begin_pagination_artifact();
    if (!sec.footer.isEmpty()) {
        const double room =
            W - LEFT_MARGIN - RIGHT_MARGIN - (number_width > 0 ? 2 * (number_width + TEXT_GAP) : 0);
        content.draw_text(shaper.shape_fitted(sec.footer, job.regular, 10, room), W / 2,
                          BOTTOM_MARGIN, TextAlign::Center);
    }
    content.draw_text(number_shaped, W - RIGHT_MARGIN, BOTTOM_MARGIN, TextAlign::Right);
    content.end_marked_content();

    out.kind = PageKind::Sheet;
    out.width = W;
    out.height = H;
    out.missing_chars = content.take_missing();
    out.content = content.finish(&out.font_ids);
    out.section_index = job.section_index;
    out.page_in_section = p;
    out.global_number = g;
}
} // namespace

std::shared_ptr<const PagePlan> plan_for_section(const ReportSection &section,
                                                 const ReportJob &job) {
    const bool portrait = job.orientation == Orientation::Portrait;
    const bool right_to_left = reads_right_to_left(job.language);
    if (section.plan && (section.plan->measured || !text_measure_factory()) &&
        section.plan->columns == section.columns &&
        section.plan->rows == section.rows &&
        (section.plan->page_width < section.plan->page_height) == portrait &&
        section.plan->right_to_left == right_to_left)
        return section.plan;
    return make_page_plan({section.texts.get(), section.columns, section.rows, job.orientation,
                           right_to_left},
                          job.language);
}

namespace {
// One section of a render_sheet_sections call, from its checks to its pages.
struct SectionWork {
    RenderResult result;
    std::shared_ptr<const PagePlan> plan;
    SheetJob sj{};
    int page_count = 0;
    int first_chunk = 0; // in the call's list of chunks
    int chunks = 0;
    size_t expected = 0; // content bytes of a page, roughly
    // With SectionToRender::forget_rows: which chunks are done, and how many
    // from the first on (guarded by the call's mutex).
    bool forget_rows = false;
    std::vector<char> chunk_done;
    int chunks_done_in_order = 0;
};

// Hands the room of freed texts back to the system once this much is
// free: they were made on other threads, whose malloc arenas the rendering
// threads do not allocate from.
constexpr size_t TRIM_AFTER_BYTES = size_t(64) << 20;

void give_back_free_memory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// Checks the section and sets up its job; false when the result is final
// (skipped or failed) and nothing is to be rendered.
bool prepare(SectionWork &w, const ReportSection &section, int section_index,
             const RenderContext &ctx) {
    RenderResult &result = w.result;
    if (section.columns.isEmpty() || !section.texts) {
        result.trace.append(u"Brak wybranych kolumn w arkuszu "_s + section.sheet_name +
                            u", pomijam"_s);
        return false;
    }
    // Rows and columns come from the sheet's own page model; a job that
    // names cells the texts do not hold is refused rather than read past.
    const SheetTexts &texts = *section.texts;
    for (int c : section.columns)
        if (c < 0 || c >= texts.column_count())
            result.error =
                QStringLiteral("Sheet %1 has no column %2").arg(section.sheet_name).arg(c + 1);
    for (int r : section.rows)
        if (r < 0 || r >= texts.row_count())
            result.error =
                QStringLiteral("Sheet %1 has no row %2").arg(section.sheet_name).arg(r + 2);
    if (!result.error.isEmpty())
        return false;
    const ReportJob &job = *ctx.job;
    if (!w.plan)
        w.plan = plan_for_section(section, job);
    SheetJob &sj = w.sj;
    sj = SheetJob{&section, section_index, &ctx, w.plan.get(), nullptr, nullptr, {}, {}};
    const QString regular_name = get_font_for_language(job.language);
    const QString bold_name = get_font_for_language(job.language, true);
    sj.regular = find_font(regular_name);
    sj.bold = find_font(bold_name);
    if (!sj.regular || !sj.bold) {
        result.error = QStringLiteral("Font %1 is not available: its font files are missing")
                           .arg(sj.regular ? bold_name : regular_name);
        return false;
    }
    const TextTable &table = translations(job.language);
    sj.counter_text = table.text(u"page_x_of_y"_s);
    sj.group_text = table.text(u"columns_x_y_of_z"_s);

    const PagePlan &plan = *w.plan;
    w.page_count = plan.page_count();
    result.trace.append(u"Arkusz '"_s + section.sheet_name + u"': "_s +
                        QString::number(section.rows.size()) + u" wierszy, "_s +
                        QString::number(section.columns.size()) + u" kolumn, "_s +
                        QString::number(w.page_count) + u" stron"_s);
    result.shortened_cells = plan.shortened_cells;
    w.chunks = (w.page_count + CHUNK_PAGES - 1) / CHUNK_PAGES;
    w.expected =
        size_t(rows_per_page(plan) + 1) * size_t(plan.groups.front().slots.size()) * 96 + 1024;
    w.result.pages.resize(size_t(w.page_count));
    return true;
}
} // namespace

std::vector<RenderResult> render_sheet_sections(const std::vector<SectionToRender> &sections,
                                                const RenderContext &ctx) {
    std::vector<SectionWork> work(sections.size());
    std::vector<SectionWork *> rendered; // sections with pages to render, in order
    int chunks = 0;
    size_t expected = 0;
    for (size_t i = 0; i < sections.size(); ++i) {
        SectionWork &w = work[i];
        w.plan = sections[i].plan;
        if (!prepare(w, *sections[i].section, sections[i].section_index, ctx))
            continue;
        w.first_chunk = chunks;
        chunks += w.chunks;
        w.forget_rows = sections[i].forget_rows && !w.sj.section->rows.isEmpty();
        if (w.forget_rows)
            w.chunk_done.assign(size_t(w.chunks), 0);
        expected = std::max(expected, w.expected);
        rendered.push_back(&w);
    }

    // One pool for every section: short sections (a few pages each) then
    // render side by side instead of one after another on one core each.
    // Which thread renders a page changes nothing in it.
    int threads = ctx.threads > 0 ? ctx.threads : QThread::idealThreadCount();
    threads = std::clamp(threads, 1, std::max(1, chunks));
    std::atomic<int> next_chunk{0};
    std::atomic<bool> stopped{false};
    // Rows whose pages are all drawn go when the caller allows it: every
    // chunk before them is done, and later chunks only read later rows.
    std::mutex forget_mutex;
    size_t forgotten = 0; // bytes freed since the last hand-back
    const auto chunk_finished = [&](SectionWork &w, int chunk) {
        if (!w.forget_rows)
            return;
        size_t freed = 0;
        {
            const std::lock_guard lock(forget_mutex);
            w.chunk_done[size_t(chunk)] = 1;
            const int before = w.chunks_done_in_order;
            while (w.chunks_done_in_order < w.chunks &&
                   w.chunk_done[size_t(w.chunks_done_in_order)])
                ++w.chunks_done_in_order;
            if (w.chunks_done_in_order == before || w.chunks_done_in_order == w.chunks)
                return;
            const PagePlan &P = *w.plan;
            const int first_row = P.first_row(w.chunks_done_in_order * CHUNK_PAGES);
            const ReportSection &sec = *w.sj.section;
            freed = sec.texts->forget_rows_before(sec.rows[first_row]);
            forgotten += freed;
            if (forgotten < TRIM_AFTER_BYTES)
                return;
            forgotten = 0;
        }
        give_back_free_memory();
    };
    auto worker = [&] {
        GlyphUsage usage;
        TextShaper shaper(usage, ctx.job->language);
        PageContent content(expected);
        size_t at = 0; // the section of the last chunk taken (chunks come in order)
        for (;;) {
            if (ctx.cancel && ctx.cancel->load()) {
                stopped = true;
                break;
            }
            const int c = next_chunk.fetch_add(1);
            if (c >= chunks)
                break;
            while (c >= rendered[at]->first_chunk + rendered[at]->chunks)
                ++at;
            SectionWork &w = *rendered[at];
            const int from = (c - w.first_chunk) * CHUNK_PAGES;
            const int to = std::min(w.page_count, from + CHUNK_PAGES);
            for (int p = from; p < to; ++p)
                render_page(w.sj, p, shaper, content, w.result.pages[size_t(p)]);
            chunk_finished(w, c - w.first_chunk);
            if (ctx.pages_done)
                ctx.pages_done(to - from);
        }
        ctx.fonts->merge(usage);
    };
    // A failure on one thread (no memory) stops the others and reaches the caller.
    if (chunks > 0)
        run_parallel(threads, [&](bool) { worker(); }, &stopped);

    std::vector<RenderResult> out;
    out.reserve(work.size());
    for (SectionWork &w : work) {
        if (stopped) {
            RenderResult cancelled;
            cancelled.trace = std::move(w.result.trace);
            cancelled.cancelled = true;
            out.push_back(std::move(cancelled));
            continue;
        }
        for (int p = 0; p < w.page_count; ++p)
            w.result.trace.append(u"Strona arkusza "_s + QString::number(p + 1) + u'/' +
                                  QString::number(w.page_count) +
                                  u" dodana do globalnej kolejki"_s);
        out.push_back(std::move(w.result));
    }
    return out;
}

RenderResult render_sheet_section(const ReportSection &section, int section_index,
                                  const RenderContext &ctx,
                                  std::shared_ptr<const PagePlan> plan) {
    return std::move(
        render_sheet_sections({{&section, section_index, std::move(plan)}}, ctx).front());
}
