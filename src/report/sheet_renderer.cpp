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
#include <thread>

using namespace Qt::StringLiterals;

namespace {
// Pages one worker renders at a time: small enough to spread a section over
// all cores, big enough that the cancel check and progress calls are rare.
constexpr int CHUNK_PAGES = 16;

struct SheetLayout {
    double width, height;
    int rows_per_page;
    int pages;
    int columns;
    double column_width;
    double table_top;
};

// Everything one page needs that is the same for every page.
struct SheetJob {
    const ReportSection *section;
    int section_index;
    const RenderContext *ctx;
    SheetLayout layout;
    std::shared_ptr<const FontFace> regular, bold;
    QString counter_text; // page_x_of_y
};

void render_page(const SheetJob &job, int p, TextShaper &shaper, PageContent &content,
                 RenderedPage &out) {
    const SheetLayout &L = job.layout;
    const ReportSection &sec = *job.section;
    const double W = L.width, H = L.height, cw = L.column_width;

    // Title line: the counter at the right, the title centred and kept clear
    // of it.
    const QString counter =
        fill_placeholders(job.counter_text, {{u"current"_s, QString::number(p + 1)},
                                             {u"total"_s, QString::number(L.pages)}});
    const ShapedText &counter_shaped = shaper.shape(counter, job.regular, 10);
    const double counter_width = counter_shaped.width;
    content.draw_text(counter_shaped, W - RIGHT_MARGIN, H - 30, TextAlign::Right);
    if (!sec.title.isEmpty()) {
        const double room = W - LEFT_MARGIN - RIGHT_MARGIN - 2 * (counter_width + TEXT_GAP);
        content.draw_text(shaper.shape_fitted(sec.title, job.bold, 12, room), W / 2, H - 30,
                          TextAlign::Center);
    }

    // Column headers.
    const double box_text = cw - 2 * CELL_PADDING;
    for (int k = 0; k < L.columns; ++k) {
        const double x = LEFT_MARGIN + k * cw;
        content.stroke_rect(x, L.table_top - COL_HEADER_HEIGHT, cw, COL_HEADER_HEIGHT);
        const QString &header = k < sec.headers.size() ? sec.headers[k] : QString();
        if (!header.isEmpty())
            content.draw_text(shaper.shape_fitted(header, job.bold, 12, box_text), x + cw / 2,
                              L.table_top - 15.5, TextAlign::Center);
    }

    // Body rows, every other one shaded, starting with the first of the page.
    const qsizetype first = qsizetype(p) * L.rows_per_page;
    const qsizetype last = std::min<qsizetype>(first + L.rows_per_page, sec.rows.size());
    const SheetTexts &texts = *sec.texts;
    for (qsizetype i = first; i < last; ++i) {
        const int r = int(i - first);
        const double y = L.table_top - COL_HEADER_HEIGHT - SHEET_ROW_HEIGHT * (r + 1);
        if (r % 2 == 0)
            content.fill_rect(LEFT_MARGIN, y, cw * L.columns, SHEET_ROW_HEIGHT, 0.95, 0.95, 0.95);
        const int row = sec.rows[i];
        for (int k = 0; k < L.columns; ++k) {
            const double x = LEFT_MARGIN + k * cw;
            content.stroke_rect(x, y, cw, SHEET_ROW_HEIGHT);
            const QStringView value = texts.text(row, sec.columns[k]);
            if (!value.isEmpty())
                content.draw_text(shaper.shape_fitted(value, job.regular, 10, box_text), x + cw / 2,
                                  y + 7, TextAlign::Center);
        }
    }

    // Foot line: the global number at the right, the footer centred and
    // kept clear of it.
    const int g = sec.start_page + p;
    const QString number = job.ctx->numbering.page_text(g);
    double number_width = 0;
    if (!number.isEmpty()) {
        const ShapedText &shaped = shaper.shape(number, job.regular, 10);
        number_width = shaped.width;
        content.draw_text(shaped, W - RIGHT_MARGIN, BOTTOM_MARGIN, TextAlign::Right);
    }
    if (!sec.footer.isEmpty()) {
        const double room =
            W - LEFT_MARGIN - RIGHT_MARGIN - (number_width > 0 ? 2 * (number_width + TEXT_GAP) : 0);
        content.draw_text(shaper.shape_fitted(sec.footer, job.regular, 10, room), W / 2,
                          BOTTOM_MARGIN, TextAlign::Center);
    }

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

RenderResult render_sheet_section(const ReportSection &section, int section_index,
                                  const RenderContext &ctx) {
    RenderResult result;
    if (section.columns.isEmpty() || !section.texts) {
        result.trace.append(u"Brak wybranych kolumn w arkuszu "_s + section.sheet_name +
                            u", pomijam"_s);
        return result;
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
        return result;
    const ReportJob &job = *ctx.job;
    SheetJob sj{&section, section_index, &ctx, {}, nullptr, nullptr, {}};
    const QString regular_name = get_font_for_language(job.language);
    const QString bold_name = get_font_for_language(job.language, true);
    sj.regular = find_font(regular_name);
    sj.bold = find_font(bold_name);
    if (!sj.regular || !sj.bold) {
        result.error = QStringLiteral("Font %1 is not available: its font files are missing")
                           .arg(sj.regular ? bold_name : regular_name);
        return result;
    }
    sj.counter_text = translations(job.language).text(u"page_x_of_y"_s);

    const bool portrait = job.orientation == Orientation::Portrait;
    SheetLayout &L = sj.layout;
    L.width = portrait ? PAGE_A4_WIDTH : PAGE_A4_HEIGHT;
    L.height = portrait ? PAGE_A4_HEIGHT : PAGE_A4_WIDTH;
    L.rows_per_page = rows_per_page(job.orientation);
    const qsizetype row_count = section.rows.size();
    L.pages = std::max<qsizetype>(1, (row_count + L.rows_per_page - 1) / L.rows_per_page);
    L.columns = int(section.columns.size());
    L.column_width = (L.width - LEFT_MARGIN - RIGHT_MARGIN) / L.columns;
    L.table_top = L.height - TOP_MARGIN - HEADER_HEIGHT;

    result.trace.append(u"Arkusz '"_s + section.sheet_name + u"': "_s + QString::number(row_count) +
                        u" wierszy, "_s + QString::number(L.columns) + u" kolumn, "_s +
                        QString::number(L.pages) + u" stron"_s);

    std::vector<RenderedPage> pages(static_cast<size_t>(L.pages));
    const int chunks = (L.pages + CHUNK_PAGES - 1) / CHUNK_PAGES;
    int threads = ctx.threads > 0 ? ctx.threads : QThread::idealThreadCount();
    threads = std::clamp(threads, 1, chunks);
    std::atomic<int> next_chunk{0};
    std::atomic<bool> stopped{false};
    const size_t expected = size_t(L.rows_per_page + 1) * size_t(L.columns) * 96 + 1024;

    auto worker = [&] {
        GlyphUsage usage;
        TextShaper shaper(usage, job.language);
        PageContent content(expected);
        for (;;) {
            if (ctx.cancel && ctx.cancel->load()) {
                stopped = true;
                break;
            }
            const int c = next_chunk.fetch_add(1);
            if (c >= chunks)
                break;
            const int from = c * CHUNK_PAGES;
            const int to = std::min(L.pages, from + CHUNK_PAGES);
            for (int p = from; p < to; ++p)
                render_page(sj, p, shaper, content, pages[size_t(p)]);
            if (ctx.pages_done)
                ctx.pages_done(to - from);
        }
        ctx.fonts->merge(usage);
    };
    // A failure on one thread (no memory) stops the others and reaches the caller.
    run_parallel(threads, [&](bool) { worker(); }, &stopped);
    if (stopped) {
        result.cancelled = true;
        return result;
    }
    result.pages = std::move(pages);
    for (int p = 0; p < L.pages; ++p)
        result.trace.append(u"Strona arkusza "_s + QString::number(p + 1) + u'/' +
                            QString::number(L.pages) + u" dodana do globalnej kolejki"_s);
    return result;
}
