/*
 * Draws the pages of one sheet as a scrolling column of paper, turning the page plan's
 * measurements in points into viewport pixels. A refill takes a new plan from the sheet model and
 * works out the page count, column widths and scroll ranges; painting then only reads that state.
 * Every page has the same height, so scroll offsets, page rectangles and the pages to paint follow
 * from plain arithmetic. Zoom, fit and resizing all go through one routine that recomputes the
 * scroll ranges before it scrolls. A list of live views, shared by the whole program, lets other
 * code find those showing a given sheet.
 */
#include "gui/sheet_page_view.h"

#include "gui/preview_gui_helpers.h"
#include "report/font_registry.h"
#include "core/resource_paths.h"
#include "core/text_tables.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;
namespace g = plan_geometry;

namespace {

constexpr int PAGE_GAP = 15; // above and below every page
constexpr int SIDE_GAP = 10; // beside the pages when the view is narrower than a page
constexpr double PX_PER_PT = 96.0 / 72.0; // at zoom 1
// Must stay in ascending order: zoom_in takes the first step above the current zoom, and zoom_out
// walks the same array backwards.
constexpr double ZOOM_STEPS[] = {0.5, 0.75, 1.0, 1.25, 1.5, 2.0};
constexpr double TEXT_GAP = 10; // between a title or footer and the numbers beside it

// Holds plain pointers without owning them; the constructor adds each view and the destructor
// takes it out again, so no entry outlives its view.
QList<SheetPageView *> &all_views() {
    static QList<SheetPageView *> views;
    return views;
}

// The report's face for `language` as a Qt font: the same font file, loaded
// once into the application's font database.
QFont report_face(const QString &language, bool bold) {
    // A face that could not be loaded is stored too, as an empty family, so the file is not tried
    // again each time a view is created.
    static QHash<QString, QString> families; // registration name -> family
    const QString name = get_font_for_language(language, bold);
    auto it = families.constFind(name);
    if (it == families.cend()) {
        QString family;
        for (const FontRegistration &r : font_registrations())
            if (r.name == name) {
                const int id = QFontDatabase::addApplicationFont(get_src_path(r.file));
                const QStringList found =
                    id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
                // One font file can hold several faces; if face_index is past the families found,
                // the first one is used, and an empty list gives an empty name.
                family = found.value(r.face_index, found.value(0));
                break;
            }
        it = families.insert(name, family);
    }
    QFont font(it->isEmpty() ? u"Noto Sans"_s : *it);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    // Unhinted glyphs keep their proportions at every size, so text widths grow evenly with the
    // zoom and stay close to the plan's measurements.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// What one page is painted with: the plan's points mapped into the page's
// pixels (y turned round: the plan counts from the bottom of the page).
struct PagePainter {
    QPainter &painter;
    const QRect frame;
    const double s; // pixels per point
    const double height_pt;
    const double dpi;

    double px(double x) const { return frame.left() + x * s; }
    // A y of height_pt lands on the paper's top edge and a y of 0 on its bottom edge.
    double py(double y) const { return frame.top() + (height_pt - y) * s; }
    // A box with its edges on whole pixels, so that neighbouring boxes share
    // their ruling lines exactly.
    QRect box(double x, double y, double w, double h) const {
        // The edges are rounded, not the width. With s = 1 and the frame at 0, boxes of width 10.4
        // at 0 and at 10.4 get the edges 0, 10 and 21: they meet at 10 although their pixel widths
        // are 10 and 11.
        const int left = int(std::lround(px(x))), right = int(std::lround(px(x + w)));
        const int top = int(std::lround(py(y + h))), bottom = int(std::lround(py(y)));
        return QRect(left, top, right - left, bottom - top);
    }
    QFont sized(const QFont &base, double size_pt) const {
        QFont f(base);
        // Qt turns point sizes into pixels with the device's dpi, so the dpi is divided out here
        // and the text comes out size_pt * s pixels high. At zoom 1, 10 points stay 10 on a 96 dpi
        // device and become about 6.7 on a 144 dpi one. The floor keeps the size positive, as Qt
        // requires.
        f.setPointSizeF(std::max(0.5, size_pt * s * 72.0 / dpi));
        return f;
    }
    // Draws `text` with its left end, centre or right end at x; cut with
    // "…" when it is wider than `room` points (room < 0: never).
    void text(const QFont &font, QString t, double x, double baseline, int align,
              double room = -1) const {
        if (t.isEmpty())
            return;
        // Measured for the device being painted on, so that the widths match what drawText
        // produces there.
        const QFontMetricsF metrics(font, painter.device());
        double w = metrics.horizontalAdvance(t);
        // The half pixel of slack keeps text that just fits from losing its end to rounding.
        if (room >= 0 && w > room * s + 0.5) {
            t = metrics.elidedText(t, Qt::ElideRight, room * s);
            w = metrics.horizontalAdvance(t);
        }
        const double left = align < 0 ? px(x) : align == 0 ? px(x) - w / 2 : px(x) - w;
        painter.setFont(font);
        painter.drawText(QPointF(left, py(baseline)), t);
    }
};

} // namespace

// The sheet must not be null, as it is used at once. Title and footer edits only repaint, because
// the plan does not depend on them, while a changed choice needs a new plan. The connections have
// this view as their context and end with it.
SheetPageView::SheetPageView(std::shared_ptr<SheetPages> sheet, QueueEntryPtr entry,
                             Orientation orientation, const QString &page_text, QWidget *parent,
                             const QString &language)
    : QAbstractScrollArea(parent), m_sheet(std::move(sheet)), m_entry(std::move(entry)),
      m_orientation(orientation), m_page_text(page_text), m_language(language),
      m_regular(report_face(language, false)), m_bold(report_face(language, true)) {
    setObjectName(u"sheet_page_view"_s);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A bar that is always there keeps the viewport's width independent of the page count; a fit
    // to width is computed from that width.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // paintEvent fills every exposed pixel itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(m_sheet->key().sheet_name);
    all_views().append(this);

    connect(m_sheet.get(), &SheetPages::choice_changed, this, [this] { refill(); });
    if (m_entry && m_entry->title_var)
        connect(m_entry->title_var.get(), &ObservableText::changed, this,
                [this] { viewport()->update(); });
    if (m_entry && m_entry->footer_var)
        connect(m_entry->footer_var.get(), &ObservableText::changed, this,
                [this] { viewport()->update(); });
    // Comes last because it needs the faces, the sheet and the scroll bars set up. The refilled
    // signal it emits here is too early for outside listeners to be connected.
    refill(m_orientation);
}

SheetPageView::~SheetPageView() {
    all_views().removeOne(this);
}

QList<SheetPageView *> SheetPageView::views_of(const SheetPages *sheet) {
    QList<SheetPageView *> out;
    for (SheetPageView *v : all_views())
        if (v->sheet() == sheet)
            out.append(v);
    return out;
}

QColor SheetPageView::row_background(int position_on_page) {
    return position_on_page % 2 == 0 ? QColor(ROW_SHADED) : QColor(ROW_PLAIN);
}

// Replaces everything derived from the plan, then puts the view back near the row it showed
// before. The signal goes out at the end, so listeners see the new plan, zoom and scroll position
// together.
void SheetPageView::refill(Orientation orientation) {
    // A new split keeps the row at the top of the screen in view.
    int top_row = -1;
    // Has to be read before the orientation and plan change, since current_page divides by the old
    // page height. The result is a position in the plan's list of rows, not a row number of the
    // sheet.
    if (m_plan && m_pages > 0)
        top_row = m_plan->first_row(std::clamp(current_page(), 0, m_pages - 1));
    m_orientation = orientation;
    m_plan = m_sheet->plan(m_orientation, m_language);
    m_columns = m_plan->columns;
    m_headers = m_plan->headers;
    m_pages = m_plan->page_count();

    // Pixel widths of the first page's boxes, their edges rounded so that
    // they add up to the table width.
    m_widths.clear();
    // Widths set for display belong to the old columns and are dropped with them.
    m_custom_widths = false;
    if (!m_plan->groups.empty()) {
        const PlanGroup &grp = m_plan->groups.front();
        double edge = 0; // from the table's reading side
        for (size_t i = 0; i < grp.width.size(); ++i) {
            // Differences of rounded edges, not rounded widths: three columns of 100.3 points have
            // edges at 134, 267 and 401 pixels, giving 134, 133 and 134. Rounding each width alone
            // would add up to 402.
            m_widths.append(int(std::lround((edge + grp.width[i]) * PX_PER_PT)) -
                            int(std::lround(edge * PX_PER_PT)));
            edge += grp.width[i];
        }
    }
    update_scroll_bars();
    // The paper may have turned, which changes the fitted zoom. The page is not kept here because
    // the row search below chooses it.
    if (m_fit != Fit::None)
        apply_zoom(fitted_zoom(), false);
    if (top_row >= 0 && m_pages > 0) {
        int page = 0;
        // Each block of rows takes one page per column group, so the search steps over whole
        // blocks and lands on the block's first page. With two groups and 40 rows a page, position
        // 50 passes page 0 (end 40) and stops at page 2 (end 80).
        while (page + 1 < m_pages && m_plan->end_row(page) <= top_row)
            page += int(m_plan->groups.size());
        scroll_to_page(std::min(page, m_pages - 1));
    }
    update_description();
    viewport()->update();
    Q_EMIT refilled();
}

QList<int> SheetPageView::page_rows(int page) const {
    if (!m_plan || page < 0 || page >= m_pages)
        return {};
    return m_plan->page_rows(page);
}

QStringList SheetPageView::column_headers() const {
    return m_headers;
}

void SheetPageView::set_column_widths(const QList<int> &widths) {
    // A list of another length is ignored, since it cannot be matched to the columns of the first
    // group.
    if (widths.size() != m_widths.size())
        return;
    m_widths = widths;
    m_custom_widths = true;
    viewport()->update();
}

double SheetPageView::scale() const {
    // At zoom 1 this is 4/3 pixels per point, at zoom 1.5 it is 2.
    return m_zoom * PX_PER_PT;
}

QSize SheetPageView::page_size() const {
    const bool portrait = m_orientation == Orientation::Portrait;
    const double w = portrait ? g::A4_SHORT : g::A4_LONG;
    const double h = portrait ? g::A4_LONG : g::A4_SHORT;
    return QSize(int(std::lround(w * scale())), int(std::lround(h * scale())));
}

int SheetPageView::table_width() const {
    const double w = m_orientation == Orientation::Portrait ? g::A4_SHORT : g::A4_LONG;
    return int(std::lround((w - 2 * g::MARGIN) * PX_PER_PT));
}

int SheetPageView::slot_height() const {
    // The distance from one page's top to the next, with both gaps included. A portrait page at
    // zoom 1 takes 1123 + 30 = 1153 pixels, so page 2 has its slot at 2306 and its paper at 2321.
    return page_size().height() + 2 * PAGE_GAP;
}

int SheetPageView::content_width() const {
    return page_size().width() + 2 * SIDE_GAP;
}

// Centres the page when it fits with its side gaps, otherwise follows the horizontal bar. A page
// 794 wide in a view of 600 scrolls from 0 to 214, which moves its left edge from 10 to -204 and
// leaves the same gap of 10 at the right end.
int SheetPageView::page_left() const {
    const int view_width = viewport()->width();
    if (view_width >= content_width())
        return (view_width - page_size().width()) / 2;
    return SIDE_GAP - horizontalScrollBar()->value();
}

QRect SheetPageView::page_rect(int page) const {
    return QRect(
        QPoint(page_left(), page * slot_height() + PAGE_GAP - verticalScrollBar()->value()),
        page_size());
}

QRect SheetPageView::row_rect(int page, int position) const {
    if (!m_plan || page < 0 || page >= m_pages)
        return {};
    const int first = m_plan->first_row(page);
    if (position < 0 || first + position >= m_plan->end_row(page))
        return {};
    // Rows can differ in height, so the position is found by taking the header and each row above
    // it off the table's top, in points counted from the bottom of the page.
    double top = m_plan->table_top - m_plan->header_height;
    for (int pos = first; pos < first + position; ++pos)
        top -= m_plan->row_height(pos);
    const PlanGroup &grp = m_plan->group_of(page);
    const PagePlan::Box row = PagePlan::box(grp, 0, int(grp.x.size()));
    const QRect frame = page_rect(page);
    const double s = scale();
    const double h = m_plan->row_height(first + position);
    return QRectF(frame.left() + row.x * s, frame.top() + (m_plan->page_height - top) * s,
                  row.width * s, h * s)
        .toAlignedRect();
}

QString SheetPageView::page_label(int page) const {
    return m_page_text + u' ' + QString::number(page + 1) + u'/' + QString::number(m_pages);
}

QString SheetPageView::title_text() const {
    return m_entry && m_entry->title_var ? m_entry->title_var->get() : QString();
}

QString SheetPageView::footer_text() const {
    return m_entry && m_entry->footer_var ? m_entry->footer_var->get() : QString();
}

void SheetPageView::scroll_to_page(int page) {
    // Pages out of range are clamped, which lets the key handler ask for one before the first or
    // after the last. The scroll bar limits the value as well, so a last page shorter than the
    // view does not reach the top.
    verticalScrollBar()->setValue(std::clamp(page, 0, std::max(0, m_pages - 1)) * slot_height());
}

int SheetPageView::current_page() const {
    if (m_pages == 0)
        return 0;
    // Adding the gap makes the next page current as soon as the paper of the one before has left
    // the view: with slots of 1153, page 0 ends at offset 1138, and (1138 + 15) / 1153 is 1.
    return std::clamp((verticalScrollBar()->value() + PAGE_GAP) / slot_height(), 0, m_pages - 1);
}

void SheetPageView::set_zoom(double zoom) {
    // Cleared before the zoom is applied, so listeners to zoom_changed already read the fit as
    // ended.
    m_fit = Fit::None;
    apply_zoom(std::clamp(zoom, MIN_ZOOM, MAX_ZOOM), true);
}

void SheetPageView::set_fit(Fit fit) {
    m_fit = fit;
    // fitted_zoom reads m_fit, so that is set first. Ending a fit keeps the zoom it had reached.
    apply_zoom(fit == Fit::None ? m_zoom : fitted_zoom(), true);
}

void SheetPageView::zoom_in() {
    // A fitted zoom may lie between the steps: 0.9 goes to 1.0, while exactly 1.0 goes to 1.25.
    // The small tolerance keeps a rounding error from selecting the current step again.
    for (double z : ZOOM_STEPS)
        if (z > m_zoom + 1e-6) {
            set_zoom(z);
            return;
        }
    set_zoom(MAX_ZOOM);
}

void SheetPageView::zoom_out() {
    for (auto it = std::rbegin(ZOOM_STEPS); it != std::rend(ZOOM_STEPS); ++it)
        if (*it < m_zoom - 1e-6) {
            set_zoom(*it);
            return;
        }
    set_zoom(MIN_ZOOM);
}

double SheetPageView::fitted_zoom() const {
    const bool portrait = m_orientation == Orientation::Portrait;
    const double w = (portrait ? g::A4_SHORT : g::A4_LONG) * PX_PER_PT;
    const double h = (portrait ? g::A4_LONG : g::A4_SHORT) * PX_PER_PT;
    const double by_width = (viewport()->width() - 2.0 * SIDE_GAP) / w;
    const double by_page = std::min(by_width, (viewport()->height() - 2.0 * PAGE_GAP) / h);
    // The lower limit is below MIN_ZOOM so that a fit still works in a small view, and it keeps
    // the zoom positive when the viewport is narrower than the gaps.
    return std::clamp(m_fit == Fit::Page ? by_page : by_width, 0.2, MAX_ZOOM);
}

void SheetPageView::apply_zoom(double zoom, bool keep_page) {
    // The signal is sent even when the zoom stays the same, because the fit mode may have changed.
    // The scroll bars are not updated on this path.
    if (std::abs(zoom - m_zoom) < 1e-9) {
        Q_EMIT zoom_changed();
        return;
    }
    // Read while the old zoom still sets the slot height. The ranges must then be updated before
    // scrolling, or the bar would cut the new position to its old limit.
    const int page = current_page();
    m_zoom = zoom;
    update_scroll_bars();
    if (keep_page)
        scroll_to_page(page);
    viewport()->update();
    Q_EMIT zoom_changed();
}

void SheetPageView::set_page_number_text(std::function<QString(int)> text) {
    m_number_text = std::move(text);
    viewport()->update();
}

QString SheetPageView::number_text(int page) const {
    // Pages count from 0, so a start page of 5 gives the third page the number 7; without a start
    // page the count begins at 1.
    const int global = (m_entry ? m_entry->start_page.value_or(1) : 1) + page;
    return m_number_text ? m_number_text(global) : QString::number(global);
}

// Must run after any change of page count, page size or viewport size. Three slots of 1153 in a
// view 900 high give a range up to 3459 - 900 = 2559; content that fits gives a range of 0.
void SheetPageView::update_scroll_bars() {
    const QSize view = viewport()->size();
    QScrollBar *v = verticalScrollBar();
    v->setRange(0, std::max(0, m_pages * slot_height() - view.height()));
    v->setPageStep(std::max(1, view.height()));
    v->setSingleStep(TABLE_ROW_HEIGHT);
    QScrollBar *h = horizontalScrollBar();
    h->setRange(0, std::max(0, content_width() - view.width()));
    h->setPageStep(std::max(1, view.width()));
    h->setSingleStep(TABLE_ROW_HEIGHT);
}

void SheetPageView::update_description() {
    setAccessibleDescription(m_pages > 0 ? page_label(0) : QString());
}

void SheetPageView::resizeEvent(QResizeEvent *event) {
    QAbstractScrollArea::resizeEvent(event);
    // Needed even with a fit, since apply_zoom returns early when the fitted zoom is unchanged,
    // for example when only the height changes under a fit to width.
    update_scroll_bars();
    if (m_fit != Fit::None)
        apply_zoom(fitted_zoom(), true);
    viewport()->update();
}

void SheetPageView::scrollContentsBy(int dx, int dy) {
    // Move what is already painted and paint only the uncovered strip.
    viewport()->scroll(dx, dy);
    const int page = current_page();
    // Scrolling within a page stays silent. The starting value of -1 matches no page, so the first
    // scroll is always reported.
    if (page != m_last_page) {
        m_last_page = page;
        Q_EMIT current_page_changed(page);
    }
}

void SheetPageView::wheelEvent(QWheelEvent *event) {
    // One zoom step per event, whatever the size of the turn. The event is accepted even without
    // vertical movement, so a wheel turned with Ctrl held never scrolls.
    if (event->modifiers() & Qt::ControlModifier) {
        if (event->angleDelta().y() > 0)
            zoom_in();
        else if (event->angleDelta().y() < 0)
            zoom_out();
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

void SheetPageView::keyPressEvent(QKeyEvent *event) {
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_PageDown:
        scroll_to_page(current_page() + 1);
        return;
    case Qt::Key_PageUp: {
        // To the top of the page in view, or the page before when already there.
        const int page = current_page();
        // The comparison is "at or above" because a page becomes current a little before its slot
        // begins. With slots of 1153, offset 1500 goes to 1153 and the next press to 0, while
        // offset 1140 goes straight to page 0.
        const bool at_top = verticalScrollBar()->value() <= page * slot_height();
        scroll_to_page(at_top ? page - 1 : page);
        return;
    }
    case Qt::Key_Plus:
    // On many keyboards plus is the shifted equals key, so Ctrl with the unshifted key zooms in
    // too.
    case Qt::Key_Equal:
        if (ctrl) {
            zoom_in();
            return;
        }
        break;
    case Qt::Key_Minus:
        if (ctrl) {
            zoom_out();
            return;
        }
        break;
    case Qt::Key_0:
        if (ctrl) {
            set_zoom(1.0);
            return;
        }
        break;
    default:
        break;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void SheetPageView::paintEvent(QPaintEvent *event) {
    QPainter painter(viewport());
    const QRect exposed = event->rect();
    painter.fillRect(exposed, QColor(BG_COLOR));
    if (m_pages == 0)
        return;
    const int slot = slot_height();
    const int top = verticalScrollBar()->value();
    // Dividing by the slot height finds the pages directly, without visiting the others: at offset
    // 1000 with 900 pixels exposed and slots of 1153, pages 0 and 1 are painted.
    const int first = std::max(0, (top + exposed.top()) / slot);
    const int last = std::min(m_pages - 1, (top + exposed.bottom()) / slot);
    for (int p = first; p <= last; ++p) {
        const QRect frame = page_rect(p);
        if (frame.intersects(exposed))
            paint_page(painter, p, frame, exposed);
    }
}

void SheetPageView::paint_page(QPainter &painter, int page, const QRect &frame,
                               const QRect &exposed) const {
    painter.fillRect(frame, QColor(PAGE_BG));
    if (!m_entry || !m_plan)
        return; // a sheet without a queue entry shows blank paper
    const PagePlan &P = *m_plan;
    painter.save();
    // Keeps long text and ruling lines on the paper and inside the exposed area; the restore at
    // the end lifts the clip before the next page is painted.
    painter.setClipRect(frame.intersected(exposed));
    // Box edges already lie on whole pixels, so the rulings come out sharp without smoothing.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    const PagePainter pp{painter, frame, scale(), P.page_height,
                         double(painter.device()->logicalDpiY())};
    const double W = P.page_width, H = P.page_height;
    const QColor black(Qt::black);
    painter.setPen(black);
    // Takes the upper edge first, which is the larger number in plan points. The two pixels of
    // slack allow for rounded edges and the width of the pen.
    auto visible = [&](double top_pt, double bottom_pt) {
        return pp.py(bottom_pt) >= exposed.top() - 2 && pp.py(top_pt) <= exposed.bottom() + 2;
    };

    // Title line: the section counter at the right, the column group beside
    // it when the columns take several pages, the title centred between.
    const TextTable &texts = translations(m_language);
    if (visible(H - 20, H - 40)) {
        const QFont regular = pp.sized(m_regular, 10);
        const QFontMetricsF metrics(regular, painter.device());
        const QString counter =
            fill_placeholders(texts.text(u"page_x_of_y"_s),
                              {{u"current"_s, QString::number(page + 1)},
                               {u"total"_s, QString::number(m_pages)}});
        // The space taken at the right, in points: the metrics give pixels, hence the division.
        // The column label adds to it when there is one.
        double right = metrics.horizontalAdvance(counter) / pp.s;
        pp.text(regular, counter, W - g::MARGIN, H - 30, 1);
        if (P.groups.size() > 1) {
            const PlanGroup &grp = P.group_of(page);
            const QString label = fill_placeholders(
                texts.text(u"columns_x_y_of_z"_s),
                {{u"first"_s, QString::number(grp.first_label)},
                 {u"last"_s, QString::number(grp.last_label)},
                 {u"total"_s, QString::number(P.columns.size())}});
            pp.text(regular, label, W - g::MARGIN - right - TEXT_GAP, H - 30, 1);
            right += TEXT_GAP + metrics.horizontalAdvance(label) / pp.s;
        }
        // The title is centred on the page, so space taken at the right has to be left free on
        // both sides: 60 points of counter cost it 2 * (60 + 10) = 140.
        pp.text(pp.sized(m_bold, 12), title_text(), W / 2, H - 30, 0,
                W - 2 * g::MARGIN - 2 * (right + TEXT_GAP));
    }

    // The table: the header row, then the page's rows with their bands.
    const PlanGroup &grp = P.group_of(page);
    // Copies, because the plan is shared and constant while display widths may replace these
    // values.
    std::vector<double> xs(grp.x), ws(grp.width);
    if (m_custom_widths && &grp == &P.groups.front()) {
        // Display widths are laid out again from the reading side. As xs holds left edges, x moves
        // before it is stored in a right-to-left table and after it in a left-to-right one.
        double x = P.right_to_left ? W - g::MARGIN : g::MARGIN;
        for (size_t i = 0; i < ws.size() && i < size_t(m_widths.size()); ++i) {
            ws[i] = m_widths[qsizetype(i)] / PX_PER_PT;
            if (P.right_to_left)
                x -= ws[i];
            xs[i] = x;
            if (!P.right_to_left)
                x += ws[i];
        }
    }
    PlanGroup shown; // the group as painted (display-only widths applied)
    shown.x = xs;
    shown.width = ws;
    double table_w = 0, table_x = W;
    for (size_t i = 0; i < xs.size(); ++i) {
        table_w += ws[i];
        // The smallest left edge is searched for, since in a right-to-left table the first column
        // is not the leftmost.
        table_x = std::min(table_x, xs[i]);
    }
    const QFont header_font = pp.sized(m_bold, P.header_size);
    const QFont body_font = pp.sized(m_regular, P.body_size);
    const double top = P.table_top, hh = P.header_height;
    const int header_lines = P.header_lines();
    auto draw_lines = [&](QStringView text, const PlanCell *cell, bool header, double x, double w,
                          double box_top, int lines_total) {
        const QFont &font = header ? header_font : body_font;
        const double room = w - 2 * g::PADDING;
        auto baseline = [&](int l, int n) {
            return header ? P.header_baseline(box_top, l, n, lines_total)
                          : P.body_baseline(box_top, l, n, lines_total);
        };
        // Without line breaks from the plan, the text is drawn as a single line and cut to the
        // cell's width; otherwise each line is a range of begin and length within the text.
        if (!cell || cell->lines.empty()) {
            pp.text(font, text.toString(), x + w / 2, baseline(0, 1), 0, room);
            return;
        }
        const int n = int(cell->lines.size());
        for (int l = 0; l < n; ++l)
            pp.text(font, text.mid(cell->lines[size_t(l)].begin, cell->lines[size_t(l)].length)
                              .toString(),
                    x + w / 2, baseline(l, n), 0, room);
    };
    if (visible(top, top - hh)) {
        for (size_t i = 0; i < grp.slots.size(); ++i) {
            const int k = grp.slots[i];
            // Row -1 asks for the header. A span of 0 means that another box covers this column; a
            // larger one is the number of columns the box takes from here.
            const int span = P.column_span(-1, k);
            if (span == 0)
                continue; // under a merged header's box
            const PagePlan::Box b = PagePlan::box(shown, i, span);
            painter.drawRect(pp.box(b.x, top - hh, b.width, hh));
            draw_lines(P.headers[k], &P.header_cells[size_t(k)], true, b.x, b.width, top,
                       header_lines);
        }
    }
    const SheetTexts &sheet_texts = *m_sheet->texts();
    double row_top = top - hh;
    const int first = P.first_row(page), end = P.end_row(page);
    for (int pos = first; pos < end; ++pos) {
        const double h = P.row_height(pos);
        const double y = row_top - h;
        // Moved on before the visibility test, so that skipped rows still push the later ones
        // down.
        row_top = y;
        if (!visible(y + h, y))
            continue;
        // Filled before the cell boxes, which would otherwise lose their lines under the band. The
        // count restarts on each page, and the rows between show the paper.
        if ((pos - first) % 2 == 0)
            painter.fillRect(pp.box(table_x, y, table_w, h), row_background(0));
        // Heights, spans and line breaks go by the position in the plan, while the text is looked
        // up by the sheet's own row number.
        const int row = P.rows[pos];
        const int lines = P.lines_of(pos);
        for (size_t i = 0; i < grp.slots.size(); ++i) {
            const int k = grp.slots[i];
            const int span = P.column_span(pos, k);
            if (span == 0)
                continue; // under a merged range's box
            const PagePlan::Box b = PagePlan::box(shown, i, span);
            painter.drawRect(pp.box(b.x, y, b.width, h));
            const QStringView value = sheet_texts.text(row, P.columns[k]);
            // An empty cell still gets its box, so the grid has no holes.
            if (!value.isEmpty())
                draw_lines(value, P.cell(pos, k), false, b.x, b.width, y + h, lines);
        }
    }

    // Foot line: the global number at the right, the footer centred.
    if (visible(g::MARGIN + 12, g::MARGIN - 4)) {
        const QFont regular = pp.sized(m_regular, 10);
        const QString number = number_text(page);
        double number_w = 0;
        if (!number.isEmpty()) {
            number_w = QFontMetricsF(regular, painter.device()).horizontalAdvance(number) / pp.s;
            pp.text(regular, number, W - g::MARGIN, g::MARGIN, 1);
        }
        // As with the title, the number's width is kept free on both sides to leave the footer
        // centred; with no number the footer may use the full width between the margins.
        pp.text(regular, footer_text(), W / 2, g::MARGIN, 0,
                W - 2 * g::MARGIN - (number_w > 0 ? 2 * (number_w + TEXT_GAP) : 0));
    }
    painter.restore();
}
