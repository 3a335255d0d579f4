#include "gui/sheet_page_view.h"

#include "core/constants.h"
#include "core/pagination.h"
#include "gui/preview_gui_helpers.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr int PAGE_GAP = 15;    // above and below every page frame
constexpr int SIDE_GAP = 10;    // beside the frames when the view is narrower than a page
constexpr int TABLE_SIDE = 10;  // table margins inside the table area
constexpr int TABLE_TOP = 5;    // and above and below it
constexpr int BAND_MARGIN = 10; // text margin inside the header and footer bands
constexpr int CELL_PADDING = 3; // text margin inside a table cell
constexpr int MIN_COLUMN = 20;  // narrowest even-split column; the rest is cut off

struct Colours {
    QColor background{BG_COLOR};
    QColor page{PAGE_BG};
    QColor header{HEADER_BG};
    QColor footer{FOOTER_BG};
    QColor text{TEXT_COLOR};
    QColor table{TABLE_BG};
    QColor table_text{TABLE_TEXT};
    QColor heading{HEADING_BG};
    QColor shaded{ROW_SHADED};
    QColor plain{ROW_PLAIN};
    QColor border{Qt::black};
};

const Colours &colours() {
    static const Colours c;
    return c;
}

// Draws `text` in `rect`, aligned as given, cut with an ellipsis when it does
// not fit, so a long cell never spills into its neighbours.
void draw_fitted(QPainter &painter, const QFontMetrics &metrics, const QRect &rect,
                 Qt::Alignment align, const QString &text) {
    if (text.isEmpty() || rect.width() <= 0)
        return;
    if (metrics.horizontalAdvance(text) <= rect.width())
        painter.drawText(rect, int(align | Qt::TextSingleLine), text);
    else
        painter.drawText(rect, int(align | Qt::TextSingleLine),
                         metrics.elidedText(text, Qt::ElideRight, rect.width()));
}

} // namespace

SheetPageView::SheetPageView(std::shared_ptr<SheetPages> sheet, QueueEntryPtr entry,
                             Orientation orientation, const QString &page_text, QWidget *parent,
                             const QString &language)
    : QAbstractScrollArea(parent), m_sheet(std::move(sheet)), m_entry(std::move(entry)),
      m_orientation(orientation), m_page_text(page_text), m_language(language),
      m_font_main(FONT_MAIN()),
      m_font_bold(FONT_BOLD()) {
    setObjectName(u"sheet_page_view"_s);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // paintEvent fills every exposed pixel itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(m_sheet->key().sheet_name);

    connect(m_sheet.get(), &SheetPages::choice_changed, this, [this] { refill(); });
    if (m_entry && m_entry->title_var)
        connect(m_entry->title_var.get(), &ObservableText::changed, this,
                [this] { viewport()->update(); });
    if (m_entry && m_entry->footer_var)
        connect(m_entry->footer_var.get(), &ObservableText::changed, this,
                [this] { viewport()->update(); });
    refill(m_orientation);
}

SheetPageView::~SheetPageView() = default;

QColor SheetPageView::row_background(int position_on_page) {
    return position_on_page % 2 == 0 ? colours().shaded : colours().plain;
}

void SheetPageView::refill(Orientation orientation) {
    // A new split keeps the row at the top of the screen in view.
    int top_row = -1;
    if (orientation != m_orientation && m_pages > 0)
        top_row = verticalScrollBar()->value() / slot_height() * rows_per_page(m_orientation);
    m_orientation = orientation;
    m_columns = m_sheet->chosen_columns();
    m_headers.clear();
    for (int c : m_columns)
        m_headers.append(m_sheet->col_vars().at(c).header);
    m_pages = m_sheet->page_count(m_orientation, m_language);

    // The columns share the table width evenly, as on the printed page.
    m_widths.clear();
    const int k = int(m_columns.size());
    if (k > 0) {
        const int total = table_width();
        const int base = std::max(MIN_COLUMN, total / k);
        int rest = std::max(0, total - base * k);
        for (int i = 0; i < k; ++i) {
            m_widths.append(base + (rest > 0 ? 1 : 0));
            rest = std::max(0, rest - 1);
        }
    }
    update_scroll_bars();
    if (top_row >= 0)
        scroll_to_page(top_row / rows_per_page(m_orientation));
    update_description();
    viewport()->update();
    Q_EMIT refilled();
}

QList<int> SheetPageView::page_rows(int page) const {
    if (page < 0 || page >= m_pages)
        return {};
    return m_sheet->page_rows(page, m_orientation, m_language);
}

QStringList SheetPageView::column_headers() const {
    return m_headers;
}

void SheetPageView::set_column_widths(const QList<int> &widths) {
    if (widths.size() != m_columns.size())
        return;
    m_widths = widths;
    viewport()->update();
}

QSize SheetPageView::page_size() const {
    return m_orientation == Orientation::Portrait ? QSize(A4_WIDTH, A4_HEIGHT) : QSize(A4_HEIGHT, A4_WIDTH);
}

int SheetPageView::table_width() const {
    // Inside the 1 px border and the table's side margins.
    return page_size().width() - 2 - 2 * TABLE_SIDE;
}

int SheetPageView::slot_height() const {
    return page_size().height() + 2 * PAGE_GAP;
}

int SheetPageView::content_width() const {
    return page_size().width() + 2 * SIDE_GAP;
}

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
    verticalScrollBar()->setValue(std::clamp(page, 0, std::max(0, m_pages - 1)) * slot_height());
}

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
    update_scroll_bars();
    viewport()->update();
}

void SheetPageView::scrollContentsBy(int dx, int dy) {
    // Move what is already painted and paint only the uncovered strip.
    viewport()->scroll(dx, dy);
}

void SheetPageView::paintEvent(QPaintEvent *event) {
    QPainter painter(viewport());
    const QRect exposed = event->rect();
    painter.fillRect(exposed, colours().background);
    if (m_pages == 0)
        return;
    const int slot = slot_height();
    const int top = verticalScrollBar()->value();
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
    const Colours &c = colours();
    painter.fillRect(frame, c.border);
    const QRect inner = frame.adjusted(1, 1, -1, -1);
    painter.fillRect(inner, c.page);
    if (!m_entry)
        return; // a sheet without a queue entry shows blank frames

    const QRect header(inner.left(), inner.top(), inner.width(), HEADER_HEIGHT);
    const QRect footer(inner.left(), inner.bottom() - FOOTER_HEIGHT + 1, inner.width(),
                       FOOTER_HEIGHT);
    const QRect area(inner.left(), header.bottom() + 1, inner.width(),
                     footer.top() - header.bottom() - 1);

    if (header.intersects(exposed)) {
        painter.fillRect(header, c.header);
        painter.setPen(c.text);
        const QString label = page_label(page);
        const QFontMetrics main_metrics(m_font_main);
        const int label_width = main_metrics.horizontalAdvance(label) + 2 * BAND_MARGIN;
        painter.setFont(m_font_main);
        painter.drawText(
            QRect(header.right() - label_width + 1, header.top(), label_width, header.height()),
            Qt::AlignCenter | Qt::TextSingleLine, label);
        painter.setFont(m_font_bold);
        draw_fitted(painter, QFontMetrics(m_font_bold),
                    QRect(header.left() + BAND_MARGIN, header.top(),
                          header.width() - label_width - 2 * BAND_MARGIN, header.height()),
                    Qt::AlignCenter, title_text());
    }
    if (area.intersects(exposed))
        paint_table(painter, page, area.adjusted(TABLE_SIDE, TABLE_TOP, -TABLE_SIDE, -TABLE_TOP),
                    exposed);
    if (footer.intersects(exposed)) {
        painter.fillRect(footer, c.footer);
        painter.setPen(c.text);
        painter.setFont(m_font_main);
        draw_fitted(painter, QFontMetrics(m_font_main),
                    footer.adjusted(BAND_MARGIN, 0, -BAND_MARGIN, 0), Qt::AlignCenter,
                    footer_text());
    }
}

void SheetPageView::paint_table(QPainter &painter, int page, const QRect &table,
                                const QRect &exposed) const {
    const Colours &c = colours();
    painter.save();
    painter.setClipRect(table.intersected(exposed));
    painter.fillRect(table, c.table);

    const QRect heading(table.left(), table.top(), table.width(), TABLE_HEADING_HEIGHT);
    if (heading.intersects(exposed)) {
        painter.fillRect(heading, c.heading);
        painter.setPen(c.text);
        painter.setFont(m_font_bold);
        const QFontMetrics metrics(m_font_bold);
        int x = table.left();
        for (int i = 0; i < m_widths.size() && x <= table.right(); ++i) {
            draw_fitted(painter, metrics,
                        QRect(x + CELL_PADDING, heading.top(), m_widths[i] - 2 * CELL_PADDING,
                              heading.height()),
                        Qt::AlignCenter, m_headers[i]);
            x += m_widths[i];
        }
    }

    const QList<int> rows = page_rows(page);
    const SheetTexts &texts = *m_sheet->texts();
    const int rows_top = heading.bottom() + 1;
    // Only the rows that cross the exposed strip are drawn.
    const int first = std::max(0, (exposed.top() - rows_top) / TABLE_ROW_HEIGHT);
    const int last =
        std::min(int(rows.size()) - 1, (exposed.bottom() - rows_top) / TABLE_ROW_HEIGHT);
    painter.setFont(m_font_main);
    const QFontMetrics metrics(m_font_main);
    for (int i = first; i <= last; ++i) {
        const QRect band(table.left(), rows_top + i * TABLE_ROW_HEIGHT, table.width(),
                         TABLE_ROW_HEIGHT);
        painter.fillRect(band, row_background(i));
        painter.setPen(c.table_text);
        int x = table.left();
        for (int col = 0; col < m_columns.size() && x <= table.right(); ++col) {
            const int w = m_widths[col];
            if (x + w >= exposed.left() && x <= exposed.right())
                draw_fitted(
                    painter, metrics,
                    QRect(x + CELL_PADDING, band.top(), w - 2 * CELL_PADDING, band.height()),
                    Qt::AlignCenter, texts.text(rows[i], m_columns[col]).toString());
            x += w;
        }
    }
    painter.restore();
}
