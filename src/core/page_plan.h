#pragma once

#include "core/report_values.h"
#include "core/sheet_texts.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

// Text widths as the report draws them. The report layer supplies the real
// one (shaped advances of the report's faces); core never shapes text.
// One per thread: implementations need not be thread-safe.
class TextMeasure {
public:
    virtual ~TextMeasure() = default;
    // Advance width of `text` at a size of 1 pt, in the report's bold face
    // (headers) or regular face (cells). Widths scale linearly with size.
    virtual double width(QStringView text, bool bold) = 0;
};
// Makes a measure for the faces of one report language.
using TextMeasureFactory = std::function<std::unique_ptr<TextMeasure>(const QString &language)>;

// The process's measure. Without one every text counts as fitting, which
// gives the plain equal-width layout (35 / 23 rows a page).
void set_text_measure_factory(TextMeasureFactory factory);
TextMeasureFactory text_measure_factory();
// Changes with every set_text_measure_factory call (plans made before are stale).
int text_measure_generation();

// Printed-page geometry shared by the plan, the report and the preview, in
// points from the page's bottom-left corner.
namespace plan_geometry {
inline constexpr double A4_SHORT = 595.2756; // 21 cm
inline constexpr double A4_LONG = 841.8898;  // 29.7 cm
inline constexpr double ROW_HEIGHT = 20;     // a one-line body row
inline constexpr double HEADER_ROW_HEIGHT = 25;
inline constexpr double HEADER_BAND = 40;
inline constexpr double FOOTER_BAND = 30;
inline constexpr double MARGIN = 20;    // every side
inline constexpr double PADDING = 2;    // inside each table box, left and right
inline constexpr double BODY_SIZE = 10; // pt, before any shrinking
inline constexpr double HEADER_SIZE = 12;
inline constexpr double FLOOR_SCALE = 0.6; // sizes never shrink below 6 / 7.2 pt
inline constexpr double SCALE_STEP = 0.05;
inline constexpr double LINE_FACTOR = 1.2; // line pitch of wrapped texts, by size
// Columns too wide for the table share a common cap (they wrap) that never
// goes below a quarter of the table; on column groups the cap is half the
// table.
inline constexpr double MIN_CAP_SHARE = 0.25;
inline constexpr double CAP_SHARE = 0.5;
// The first chosen column repeats on every column group while it takes at
// most this share of the table.
inline constexpr double REPEAT_SHARE = 0.25;
inline constexpr int LINE_LIMIT = 8; // lines of one cell; more is shortened with "…"
} // namespace plan_geometry

// The widths of every text of one sheet at 1 pt (header: bold, cells:
// regular), measured once per sheet and language so that later plans (a
// column toggled, the orientation changed) only add up numbers.
class SheetMeasure {
public:
    // Measures on all cores, each thread with its own measure of `factory`.
    SheetMeasure(const SheetTexts &texts, const QString &language,
                 const TextMeasureFactory &factory);
    const QString &language() const { return m_language; }
    float header(int column) const { return m_headers[size_t(column)]; }
    float cell(int row, int column) const { return m_cells[size_t(row) * m_columns + column]; }

private:
    QString m_language;
    size_t m_columns = 0;
    std::vector<float> m_headers;
    std::vector<float> m_cells;
};

// One line of a wrapped text: a range of the text in UTF-16 units. A
// shortened cell's last line runs to the text's end and is cut with "…" when
// it is drawn.
struct PlanLine {
    int begin = 0;
    int length = 0;
};
struct PlanCell {
    std::vector<PlanLine> lines;
    bool shortened = false;
};

// Whether the report language reads right to left: its sheet pages are
// mirrored (the first chosen column at the right edge).
bool reads_right_to_left(const QString &language);

// A set of chosen columns printed side by side on one page.
struct PlanGroup {
    std::vector<int> slots;   // positions in PagePlan::columns, in reading order
    std::vector<double> x;    // left edge of each box (right to left on a mirrored plan)
    std::vector<double> width;
    int first_label = 0;      // "Columns first-last of total", 1-based, without the repeated column
    int last_label = 0;
};

// How one sheet section prints: column widths, font sizes, line breaks and
// which rows and columns each page holds. The report draws it, the preview
// paints it and the queue counts its pages, so all three agree.
struct PagePlan {
    // The step that fitted: 1 equal widths, 2 content widths, 3 shrunk,
    // 4 column groups (wrapping may come on top of 2 to 4).
    int step = 1;
    bool measured = false; // made with a text measure (else every text counted as fitting)
    bool right_to_left = false; // mirrored: each group's first box at the right
    double page_width = 0, page_height = 0;
    double table_left = plan_geometry::MARGIN;
    double table_width = 0;
    double table_top = 0; // top of the header row
    double body_size = plan_geometry::BODY_SIZE;
    double header_size = plan_geometry::HEADER_SIZE;
    double header_height = plan_geometry::HEADER_ROW_HEIGHT;

    QList<int> columns; // chosen sheet columns, in column order
    QStringList headers;
    QList<int> rows;    // shown data rows, in sheet order
    std::vector<PlanGroup> groups;
    std::vector<int> bands;      // first position in `rows` of each band of rows, then rows.size()
    std::vector<int> row_lines;  // lines per position in `rows`; empty when every row has one
    std::vector<PlanCell> header_cells; // per column slot; empty lines = one line, whole text
    // Wrapped or shortened body cells, by cell_key(row position, column slot).
    QHash<quint64, PlanCell> cells;
    int shortened_cells = 0; // headers and body cells cut with "…"
    // Merged cells drawn as one box: by cell_key(row position, slot), the
    // number of slots a span's first cell covers (2 or more), 0 for the
    // cells it covers. Row position -1 is the header row.
    QHash<quint64, int> spans;

    static quint64 cell_key(int row_position, int slot) {
        return (quint64(quint32(row_position)) << 32) | quint32(slot);
    }
    const PlanCell *cell(int row_position, int slot) const {
        auto it = cells.constFind(cell_key(row_position, slot));
        return it == cells.cend() ? nullptr : &*it;
    }
    // How many boxes of its row the cell at (row position, slot) takes: 1
    // normally, n > 1 for the first cell of a merged range printed as one
    // box over it and the next n - 1 slots of its group (which are always
    // on the same page, next to each other), 0 for a cell such a box covers
    // (draw nothing for it). Row position -1 is the header row.
    int column_span(int row_position, int slot) const {
        if (spans.isEmpty())
            return 1;
        auto it = spans.constFind(cell_key(row_position, slot));
        return it == spans.cend() ? 1 : *it;
    }
    // The box of `span` boxes of `group` from its i-th on: left edge and width.
    struct Box {
        double x = 0, width = 0;
    };
    static Box box(const PlanGroup &group, size_t i, int span) {
        Box b{group.x[i], 0};
        for (size_t j = i; j < i + size_t(std::max(1, span)) && j < group.x.size(); ++j) {
            b.x = std::min(b.x, group.x[j]);
            b.width += group.width[j];
        }
        return b;
    }

    // Pages go "over, then down": every column group of a band of rows, then
    // the next band. 0 when no column is chosen.
    int page_count() const;
    int band_of(int page) const { return page / int(groups.size()); }
    const PlanGroup &group_of(int page) const { return groups[size_t(page) % groups.size()]; }
    // Positions in `rows` of the page's first row and one past its last.
    int first_row(int page) const { return bands[size_t(band_of(page))]; }
    int end_row(int page) const { return bands[size_t(band_of(page)) + 1]; }
    QList<int> page_rows(int page) const; // data rows, in sheet order
    int lines_of(int row_position) const {
        return row_lines.empty() ? 1 : row_lines[size_t(row_position)];
    }
    double body_line() const { return body_size * plan_geometry::LINE_FACTOR; }
    double header_line() const { return header_size * plan_geometry::LINE_FACTOR; }
    double row_height(int row_position) const {
        return plan_geometry::ROW_HEIGHT + (lines_of(row_position) - 1) * body_line();
    }
    // Baseline of line `line` of a cell in a box whose top is `top`, for a
    // row or header of `lines_total` lines holding a text of `lines_cell`
    // lines (shorter texts are centred vertically).
    double body_baseline(double top, int line, int lines_cell, int lines_total) const;
    double header_baseline(double top, int line, int lines_cell, int lines_total) const;
    int header_lines() const;
};

struct PlanRequest {
    const SheetTexts *texts = nullptr;
    QList<int> columns; // chosen sheet columns, in column order
    QList<int> rows;    // shown data rows
    Orientation orientation = Orientation::Portrait;
    bool right_to_left = false; // mirror the pages (reads_right_to_left of the language)
};

// Lays out one sheet section. `measure` gives the widths of every text;
// `wrap` measures the pieces of the texts that need more than one line.
// Without a measure every text fits (step 1).
PagePlan make_page_plan(const PlanRequest &request, const SheetMeasure *measure,
                        TextMeasure *wrap);
// Measures and lays out in one go (the report, when no plan came with the job).
std::shared_ptr<const PagePlan> make_page_plan(const PlanRequest &request,
                                               const QString &language);
