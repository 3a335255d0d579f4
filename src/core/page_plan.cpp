#include "core/page_plan.h"

#include "core/parallel.h"
#include "core/text_tables.h"

#include <QSet>
#include <QTextBoundaryFinder>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <limits>
#include <atomic>
#include <mutex>

using namespace Qt::StringLiterals;
namespace g = plan_geometry;

namespace {
constexpr double EPS = 1e-9;
// Cells one measuring thread takes at least: below this, threads cost more
// than they save.
constexpr qint64 MIN_CELLS_PER_THREAD = 20000;
// No line of a table box holds more UTF-16 units than this (hairline
// characters at the floor size in a landscape-wide box): longer pieces are
// never measured.
constexpr qsizetype MAX_LINE_UNITS = 1500;

TextMeasureFactory &factory_slot() {
    static TextMeasureFactory factory;
    return factory;
}
int &generation_slot() {
    static int generation = 0;
    return generation;
}
std::mutex &factory_mutex() {
    static std::mutex m;
    return m;
}

qsizetype trimmed_end(QStringView text, qsizetype begin, qsizetype end) {
    while (end > begin && text[end - 1].isSpace())
        --end;
    return end;
}

// Breaks `text` into lines of at most `room` (pt at 1 pt size): at line
// break opportunities (spaces, between CJK characters), and at grapheme
// boundaries inside a word wider than the line. Past the line limit the
// last line takes the rest of the text and is marked shortened.
// `units_per_em`: UTF-16 units a line of 1 em held in the texts measured
// before (a guess where lines end, updated).
PlanCell wrap_text(QStringView text, double room, bool bold, TextMeasure &measure,
                   double &units_per_em) {
    PlanCell cell;
    const QString copy = text.toString();
    std::vector<qsizetype> breaks;
    {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Line, copy);
        for (qsizetype p = finder.toNextBoundary(); p > 0; p = finder.toNextBoundary())
            breaks.push_back(p);
    }
    if (breaks.empty() || breaks.back() != copy.size())
        breaks.push_back(copy.size());
    auto width = [&](qsizetype b, qsizetype e) {
        const qsizetype n = trimmed_end(copy, b, e) - b;
        const double w = measure.width(QStringView(copy).mid(b, n), bold);
        if (w > 0 && n > 0)
            units_per_em = double(n) / w;
        return w;
    };
    qsizetype start = 0;
    while (start < copy.size() && copy[start].isSpace())
        ++start;
    size_t bi = 0;
    // The first break past `start` that the line cannot run to. A line is
    // wider the further it runs, so it is searched for from where the texts
    // measured so far say it is, in steps that double, then by halves: a
    // few measures of a line instead of one per word.
    auto fits = [&](size_t j) {
        return breaks[j] - start <= MAX_LINE_UNITS && width(start, breaks[j]) <= room + EPS;
    };
    auto first_too_wide = [&] {
        size_t good = bi, bad = breaks.size(); // [bi, good) fit, [bad, ...) do not
        const double reach = double(start) + room * units_per_em;
        const size_t guess = size_t(
            std::upper_bound(breaks.begin() + qsizetype(bi), breaks.end(), reach,
                             [](double r, qsizetype b) { return r < double(b); }) -
            breaks.begin());
        if (guess > bi) {
            if (fits(guess - 1))
                good = guess;
            else
                bad = guess - 1;
        }
        for (size_t step = 1; good < bad; step *= 2) {
            if (bad == breaks.size() || good == guess) {
                const size_t p = std::min(good + step - 1, bad - 1);
                if (!fits(p)) {
                    bad = p;
                    break;
                }
                good = p + 1;
            } else {
                const size_t p = bad - std::min(step, bad - good);
                if (fits(p)) {
                    good = p + 1;
                    break;
                }
                bad = p;
            }
        }
        while (good < bad) {
            const size_t mid = good + (bad - good) / 2;
            if (fits(mid))
                good = mid + 1;
            else
                bad = mid;
        }
        return good;
    };
    while (start < copy.size()) {
        while (bi < breaks.size() && breaks[bi] <= start)
            ++bi;
        if (int(cell.lines.size()) == g::LINE_LIMIT - 1) {
            const qsizetype end = trimmed_end(copy, start, copy.size());
            cell.lines.push_back({int(start), int(end - start)});
            // Too wide when a part of the rest is (the rest ends at the last
            // break); measured whole only when its length decides.
            const size_t j = first_too_wide();
            if (j == breaks.size())
                cell.shortened = false;
            else if (breaks[j] - start <= MAX_LINE_UNITS)
                cell.shortened = true;
            else
                cell.shortened = end - start > MAX_LINE_UNITS || width(start, end) > room + EPS;
            break;
        }
        const size_t j = first_too_wide();
        qsizetype best = j > bi ? breaks[j - 1] : -1;
        if (best < 0) {
            // The first word alone is too wide: take as many whole graphemes
            // of it as fit, at least one.
            const qsizetype word_end = std::min(j < breaks.size() ? breaks[j] : copy.size(),
                                                start + MAX_LINE_UNITS);
            std::vector<qsizetype> cuts;
            const QString word = copy.mid(start, word_end - start);
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
            for (qsizetype p = finder.toNextBoundary(); p > 0; p = finder.toNextBoundary())
                cuts.push_back(start + p);
            if (cuts.empty())
                cuts.push_back(word_end);
            size_t lo = 1, hi = cuts.size(); // usable cuts: at least one
            while (lo < hi) {
                const size_t mid = (lo + hi + 1) / 2;
                if (width(start, cuts[mid - 1]) <= room + EPS)
                    lo = mid;
                else
                    hi = mid - 1;
            }
            best = cuts[lo - 1];
        }
        const qsizetype end = trimmed_end(copy, start, best);
        cell.lines.push_back({int(start), int(end - start)});
        start = best;
        while (start < copy.size() && copy[start].isSpace())
            ++start;
    }
    if (cell.lines.empty())
        cell.lines.push_back({0, 0});
    return cell;
}

// Widths of a group's boxes: each column its capped natural width, the
// spare width shared out in proportion.
void share_out(PlanGroup &group, const std::vector<double> &natural, double left, double total) {
    double sum = 0;
    for (int s : group.slots)
        sum += natural[size_t(s)];
    const double spare = std::max(0.0, total - sum);
    double x = left;
    for (int s : group.slots) {
        const double w = sum > 0 ? natural[size_t(s)] + spare * natural[size_t(s)] / sum
                                 : total / double(group.slots.size());
        group.x.push_back(x);
        group.width.push_back(w);
        x += w;
    }
}
} // namespace

void set_text_measure_factory(TextMeasureFactory factory) {
    std::lock_guard lock(factory_mutex());
    factory_slot() = std::move(factory);
    ++generation_slot();
}

TextMeasureFactory text_measure_factory() {
    std::lock_guard lock(factory_mutex());
    return factory_slot();
}

int text_measure_generation() {
    std::lock_guard lock(factory_mutex());
    return generation_slot();
}

SheetMeasure::SheetMeasure(const SheetTexts &texts, const QString &language,
                           const TextMeasureFactory &factory)
    : m_language(language), m_columns(size_t(texts.column_count())) {
    const int rows = texts.row_count();
    m_headers.assign(m_columns, 0.f);
    m_cells.assign(size_t(rows) * m_columns, 0.f);
    if (!factory)
        return;
    // Widths are kept as floats, rounded up, so that a text the plan lets fit
    // its box is never found a hair too wide when it is drawn.
    auto up = [](double w) {
        const float f = float(w);
        return double(f) < w ? std::nextafter(f, std::numeric_limits<float>::infinity()) : f;
    };
    {
        std::unique_ptr<TextMeasure> m = factory(language);
        for (size_t c = 0; c < m_columns; ++c)
            if (!texts.headers()[qsizetype(c)].isEmpty())
                m_headers[c] = up(m->width(texts.headers()[qsizetype(c)], true));
    }
    const int threads = int(std::clamp<qint64>(qint64(rows) * qint64(m_columns) /
                                                   MIN_CELLS_PER_THREAD,
                                               1, std::max(1, QThread::idealThreadCount())));
    constexpr int CHUNK_ROWS = 1024;
    std::atomic<int> next{0};
    run_parallel(threads, [&](bool) {
        std::unique_ptr<TextMeasure> m = factory(language);
        for (int from = next.fetch_add(CHUNK_ROWS); from < rows;
             from = next.fetch_add(CHUNK_ROWS)) {
            const int to = std::min(rows, from + CHUNK_ROWS);
            for (int r = from; r < to; ++r)
                for (size_t c = 0; c < m_columns; ++c) {
                    const QStringView t = texts.text(r, int(c));
                    if (!t.isEmpty())
                        m_cells[size_t(r) * m_columns + c] = up(m->width(t, false));
                }
        }
    });
}

bool reads_right_to_left(const QString &language) {
    return is_right_to_left_language(language);
}

int PagePlan::page_count() const {
    if (groups.empty() || bands.size() < 2)
        return 0;
    return int(bands.size() - 1) * int(groups.size());
}

QList<int> PagePlan::page_rows(int page) const {
    if (page < 0 || page >= page_count())
        return {};
    return rows.mid(first_row(page), end_row(page) - first_row(page));
}

int PagePlan::header_lines() const {
    int n = 1;
    for (const PlanCell &c : header_cells)
        n = std::max(n, int(c.lines.size()));
    return n;
}

double PagePlan::body_baseline(double top, int line, int lines_cell, int lines_total) const {
    return top - (g::ROW_HEIGHT / 2 + 0.3 * body_size) -
           (line + (lines_total - lines_cell) / 2.0) * body_line();
}

double PagePlan::header_baseline(double top, int line, int lines_cell, int lines_total) const {
    return top - (g::HEADER_ROW_HEIGHT / 2 + 0.25 * header_size) -
           (line + (lines_total - lines_cell) / 2.0) * header_line();
}

PagePlan make_page_plan(const PlanRequest &request, const SheetMeasure *measure,
                        TextMeasure *wrap) {
    PagePlan plan;
    plan.measured = measure != nullptr;
    plan.right_to_left = request.right_to_left;
    const bool portrait = request.orientation == Orientation::Portrait;
    plan.page_width = portrait ? g::A4_SHORT : g::A4_LONG;
    plan.page_height = portrait ? g::A4_LONG : g::A4_SHORT;
    plan.table_width = plan.page_width - 2 * g::MARGIN;
    plan.table_top = plan.page_height - g::MARGIN - g::HEADER_BAND;
    plan.columns = request.columns;
    plan.rows = request.rows;
    const SheetTexts *texts = request.texts;
    for (int c : plan.columns)
        plan.headers.append(texts && c >= 0 && c < texts->column_count() ? texts->headers()[c]
                                                                        : QString());
    const int n = int(plan.columns.size());
    const double TW = plan.table_width;
    const double usable_base = plan.table_top - g::MARGIN - g::FOOTER_BAND;
    auto fixed_bands = [&](double header_height) {
        const int per_page = std::max(1, int((usable_base - header_height) / g::ROW_HEIGHT));
        plan.bands.clear();
        for (qsizetype r = 0; r < plan.rows.size(); r += per_page)
            plan.bands.push_back(int(r));
        if (plan.bands.empty())
            plan.bands.push_back(0);
        plan.bands.push_back(int(plan.rows.size()));
    };
    if (n == 0) {
        fixed_bands(g::HEADER_ROW_HEIGHT);
        return plan;
    }

    // The widest header and cell of every chosen column, at 1 pt.
    std::vector<double> hmax(size_t(n), 0.0), bmax(size_t(n), 0.0);
    if (measure) {
        for (int k = 0; k < n; ++k)
            hmax[size_t(k)] = measure->header(plan.columns[k]);
        std::vector<float> row_max(size_t(n), 0.f);
        for (int r : plan.rows)
            for (int k = 0; k < n; ++k)
                row_max[size_t(k)] = std::max(row_max[size_t(k)], measure->cell(r, plan.columns[k]));
        for (int k = 0; k < n; ++k)
            bmax[size_t(k)] = row_max[size_t(k)];
    }
    // The widest of all texts, merged ones too: what may need wrapping.
    const std::vector<double> bfull = bmax;

    // Merged ranges that may print as one box: the first row shown, every
    // column chosen (so they sit side by side), no cell already taken by a
    // range listed before. Their texts leave their first column's width
    // alone; the cells they cover draw nothing.
    struct Span {
        int pos;  // row position, -1 for the header row
        int slot; // first slot
        int count;
        double text = 0; // width of the text at 1 pt
        double width = 0; // of the box, once placed
        bool active = false;
    };
    std::vector<Span> spans;
    if (texts && !texts->merged().empty()) {
        QSet<quint64> taken;
        for (const MergedRange &m : texts->merged()) {
            int pos = -1;
            if (m.first_row >= 0) {
                const auto it = std::lower_bound(plan.rows.cbegin(), plan.rows.cend(), m.first_row);
                if (it == plan.rows.cend() || *it != m.first_row)
                    continue;
                pos = int(it - plan.rows.cbegin());
            }
            const auto ct =
                std::lower_bound(plan.columns.cbegin(), plan.columns.cend(), m.first_column);
            if (ct == plan.columns.cend() || *ct != m.first_column)
                continue;
            const int k0 = int(ct - plan.columns.cbegin());
            const int count = m.last_column - m.first_column + 1;
            // Chosen columns ascend without repeats: the last in place means all are.
            if (count < 2 || k0 + count > n || plan.columns[k0 + count - 1] != m.last_column)
                continue;
            bool free = true;
            for (int j = 0; j < count && free; ++j)
                free = !taken.contains(PagePlan::cell_key(pos, k0 + j));
            if (!free)
                continue;
            for (int j = 0; j < count; ++j)
                taken.insert(PagePlan::cell_key(pos, k0 + j));
            Span span{pos, k0, count};
            if (measure)
                span.text = pos < 0 ? measure->header(m.first_column)
                                    : measure->cell(plan.rows[pos], m.first_column);
            spans.push_back(span);
        }
        if (measure && !spans.empty()) {
            std::vector<std::vector<int>> skip(static_cast<size_t>(n)); // row positions per slot
            for (const Span &sp : spans)
                for (int j = 0; j < sp.count; ++j) {
                    if (sp.pos < 0)
                        hmax[size_t(sp.slot + j)] = 0;
                    else
                        skip[size_t(sp.slot + j)].push_back(sp.pos);
                }
            for (int k = 0; k < n; ++k) {
                std::vector<int> &out = skip[size_t(k)];
                if (out.empty())
                    continue;
                std::sort(out.begin(), out.end());
                float best = 0.f;
                size_t o = 0;
                for (int pos = 0; pos < int(plan.rows.size()); ++pos) {
                    if (o < out.size() && out[o] == pos) {
                        while (o < out.size() && out[o] == pos)
                            ++o;
                        continue;
                    }
                    best = std::max(best, measure->cell(plan.rows[pos], plan.columns[k]));
                }
                bmax[size_t(k)] = best;
            }
        }
    }
    // Places the spans on the groups (a span whose columns print on
    // different pages, or which starts in the repeated first column, leaves
    // its text in its first cell) and mirrors right-to-left plans.
    bool repeated_first = false;
    auto place = [&] {
        std::vector<std::pair<int, int>> where(size_t(n), {-1, -1}); // group, index of each slot
        for (size_t gi = 0; gi < plan.groups.size(); ++gi) {
            const PlanGroup &group = plan.groups[gi];
            for (size_t i = 0; i < group.slots.size(); ++i)
                if (where[size_t(group.slots[i])].first < 0)
                    where[size_t(group.slots[i])] = {int(gi), int(i)};
        }
        for (Span &sp : spans) {
            if (repeated_first && sp.slot == 0)
                continue;
            const auto [gi, i] = where[size_t(sp.slot)];
            const PlanGroup &group = plan.groups[size_t(gi)];
            if (size_t(i + sp.count) > group.slots.size() ||
                group.slots[size_t(i + sp.count - 1)] != sp.slot + sp.count - 1)
                continue;
            sp.active = true;
            sp.width = PagePlan::box(group, size_t(i), sp.count).width;
            plan.spans.insert(PagePlan::cell_key(sp.pos, sp.slot), sp.count);
            for (int j = 1; j < sp.count; ++j)
                plan.spans.insert(PagePlan::cell_key(sp.pos, sp.slot + j), 0);
        }
        if (plan.right_to_left)
            for (PlanGroup &group : plan.groups)
                for (size_t i = 0; i < group.x.size(); ++i)
                    group.x[i] = plan.page_width - group.x[i] - group.width[i];
    };

    // 1. Equal widths when every text fits its box.
    const double cw = TW / n;
    bool fits = true;
    for (int k = 0; k < n && fits; ++k)
        fits = g::HEADER_SIZE * hmax[size_t(k)] <= cw - 2 * g::PADDING + EPS &&
               g::BODY_SIZE * bmax[size_t(k)] <= cw - 2 * g::PADDING + EPS;
    for (size_t i = 0; i < spans.size() && fits; ++i)
        fits = (spans[i].pos < 0 ? g::HEADER_SIZE : g::BODY_SIZE) * spans[i].text <=
               spans[i].count * cw - 2 * g::PADDING + EPS;
    if (fits) {
        PlanGroup group;
        for (int k = 0; k < n; ++k) {
            group.slots.push_back(k);
            group.x.push_back(g::MARGIN + k * cw);
            group.width.push_back(cw);
        }
        group.first_label = 1;
        group.last_label = n;
        plan.groups.push_back(std::move(group));
        plan.header_cells.resize(size_t(n));
        place();
        fixed_bands(g::HEADER_ROW_HEIGHT);
        return plan;
    }

    // 2. and 3. Content widths at full size or shrunk in steps. When the
    // natural widths do not fit, the widest columns are capped at one
    // common width (they wrap), as long as that cap leaves them a quarter
    // of the table at least; the others keep their natural widths.
    auto naturals = [&](double scale) {
        std::vector<double> out(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k)
            out[size_t(k)] = std::max(g::HEADER_SIZE * scale * hmax[size_t(k)],
                                      g::BODY_SIZE * scale * bmax[size_t(k)]) +
                             2 * g::PADDING;
        return out;
    };
    // The largest cap under which the columns fill at most the table.
    auto level = [&](const std::vector<double> &widths) {
        std::vector<double> sorted = widths;
        std::sort(sorted.begin(), sorted.end());
        double rest = TW;
        for (size_t i = 0; i < sorted.size(); ++i) {
            const double share = rest / double(sorted.size() - i);
            if (sorted[i] > share)
                return share;
            rest -= sorted[i];
        }
        return std::numeric_limits<double>::infinity();
    };
    auto capped = [](std::vector<double> widths, double cap) {
        for (double &w : widths)
            w = std::min(w, cap);
        return widths;
    };
    const int floor_step = int(std::lround((1.0 - g::FLOOR_SCALE) / g::SCALE_STEP));
    double scale = 1;
    std::vector<double> natural;
    bool one_group = false;
    for (int i = 0; i <= floor_step; ++i) {
        scale = 1.0 - i * g::SCALE_STEP;
        natural = naturals(scale);
        const double cap = level(natural);
        if (cap >= TW * g::MIN_CAP_SHARE - EPS) {
            natural = capped(natural, cap);
            one_group = true;
            plan.step = i == 0 ? 2 : 3;
            break;
        }
    }
    if (!one_group)
        natural = capped(natural, TW * g::CAP_SHARE);
    plan.body_size = g::BODY_SIZE * scale;
    plan.header_size = g::HEADER_SIZE * scale;
    if (one_group) {
        PlanGroup group;
        for (int k = 0; k < n; ++k)
            group.slots.push_back(k);
        group.first_label = 1;
        group.last_label = n;
        plan.groups.push_back(std::move(group));
    } else {
        // 4. Column groups at the floor size, never splitting a column; the
        // first chosen column repeats on every group when it is narrow.
        plan.step = 4;
        const bool repeat = n > 1 && natural[0] <= TW * g::REPEAT_SHARE + EPS;
        repeated_first = repeat;
        PlanGroup group;
        double sum = 0;
        int own = 0; // columns of the group besides the repeated one
        for (int k = 0; k < n; ++k) {
            if (own > 0 && sum + natural[size_t(k)] > TW + EPS) {
                plan.groups.push_back(std::move(group));
                group = PlanGroup();
                sum = 0;
                own = 0;
                if (repeat) {
                    group.slots.push_back(0);
                    sum = natural[0];
                }
            }
            group.slots.push_back(k);
            sum += natural[size_t(k)];
            if (own == 0)
                group.first_label = k + 1;
            group.last_label = k + 1;
            ++own;
        }
        plan.groups.push_back(std::move(group));
    }
    for (PlanGroup &group : plan.groups)
        share_out(group, natural, g::MARGIN, TW);
    repeated_first = repeated_first && plan.groups.size() > 1;
    place();

    // 5. Texts wider than their box wrap; rows and the header row grow by
    // whole lines.
    std::vector<double> slot_width(size_t(n), TW);
    for (const PlanGroup &group : plan.groups)
        for (size_t i = 0; i < group.slots.size(); ++i)
            slot_width[size_t(group.slots[i])] =
                std::min(slot_width[size_t(group.slots[i])], group.width[i]);
    plan.header_cells.resize(size_t(n));
    std::vector<int> lines;
    std::vector<double> units_per_em(size_t(n), 2.0); // by column slot
    double header_units_per_em = 2.0;
    auto wrap_body = [&](int pos, int k, double limit) {
        PlanCell cell = wrap_text(texts->text(plan.rows[pos], plan.columns[k]), limit, false,
                                  *wrap, units_per_em[size_t(k)]);
        if (lines.empty())
            lines.assign(plan.rows.size(), 1);
        lines[size_t(pos)] = std::max(lines[size_t(pos)], int(cell.lines.size()));
        plan.shortened_cells += cell.shortened ? 1 : 0;
        plan.cells.insert(PagePlan::cell_key(pos, k), std::move(cell));
    };
    for (int k = 0; k < n; ++k) {
        const double room = slot_width[size_t(k)] - 2 * g::PADDING;
        if (wrap && measure && plan.column_span(-1, k) == 1 &&
            plan.header_size * measure->header(plan.columns[k]) > room + EPS) {
            plan.header_cells[size_t(k)] =
                wrap_text(plan.headers[k], room / plan.header_size, true, *wrap,
                          header_units_per_em);
            plan.shortened_cells += plan.header_cells[size_t(k)].shortened ? 1 : 0;
        }
        if (!wrap || !measure || plan.body_size * bfull[size_t(k)] <= room + EPS)
            continue;
        const double limit = room / plan.body_size;
        for (int pos = 0; pos < int(plan.rows.size()); ++pos) {
            const int r = plan.rows[pos];
            if (measure->cell(r, plan.columns[k]) <= limit + EPS || plan.column_span(pos, k) != 1)
                continue;
            wrap_body(pos, k, limit);
        }
    }
    // A span's text wraps in its whole box.
    for (const Span &sp : spans) {
        if (!wrap || !measure || !sp.active)
            continue;
        const double room = sp.width - 2 * g::PADDING;
        if (sp.pos < 0) {
            if (plan.header_size * sp.text > room + EPS) {
                PlanCell &cell = plan.header_cells[size_t(sp.slot)];
                cell = wrap_text(plan.headers[sp.slot], room / plan.header_size, true, *wrap,
                                 header_units_per_em);
                plan.shortened_cells += cell.shortened ? 1 : 0;
            }
        } else if (plan.body_size * sp.text > room + EPS) {
            wrap_body(sp.pos, sp.slot, room / plan.body_size);
        }
    }
    plan.row_lines = std::move(lines);
    plan.header_height =
        g::HEADER_ROW_HEIGHT + (plan.header_lines() - 1) * plan.header_line();

    if (plan.row_lines.empty()) {
        fixed_bands(plan.header_height);
        return plan;
    }
    const double usable = usable_base - plan.header_height;
    plan.bands.push_back(0);
    double used = 0;
    for (int pos = 0; pos < int(plan.rows.size()); ++pos) {
        const double h = plan.row_height(pos);
        if (pos > plan.bands.back() && used + h > usable + EPS) {
            plan.bands.push_back(pos);
            used = 0;
        }
        used += h;
    }
    plan.bands.push_back(int(plan.rows.size()));
    return plan;
}

std::shared_ptr<const PagePlan> make_page_plan(const PlanRequest &request,
                                               const QString &language) {
    const TextMeasureFactory factory = text_measure_factory();
    if (!factory || !request.texts)
        return std::make_shared<const PagePlan>(make_page_plan(request, nullptr, nullptr));
    const SheetMeasure measure(*request.texts, language, factory);
    std::unique_ptr<TextMeasure> wrap = factory(language);
    return std::make_shared<const PagePlan>(make_page_plan(request, &measure, wrap.get()));
}
