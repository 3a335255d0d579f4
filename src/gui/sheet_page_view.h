#pragma once

#include "core/page_plan.h"
#include "core/queue_entry.h"
#include "core/sheet_pages.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QFont>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

class QPainter;

// The pages of one sheet as pictures of the printed pages, in one scrolling
// column: white A4 paper with the title line and section counter (and the
// column group when the columns take several pages), the ruled table with
// its shading bands and wrapped lines, the footer and the global page
// number, all placed by the sheet's page plan, the one the report prints,
// in the report language's faces. Only the pages on screen are painted, and
// no widget exists per page or per row, so a 100,000-row sheet costs the
// same as a small one.
//
// The view refills itself whenever the model's column or row choice changes.
// Zoom: a factor (1 shows a page at 96 pixels per inch: 794 x 1123 portrait)
// or a fit to the view's width or to one whole page.
class SheetPageView : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum class Fit { None, Width, Page };
    static constexpr double MIN_ZOOM = 0.5;
    static constexpr double MAX_ZOOM = 2.0;

    // `entry` is the sheet's queue entry; without one the pages stay blank
    // paper, as for a sheet removed from the queue. The entry's title_var and
    // footer_var must exist when an entry is given. `page_text` is the word
    // before "p/N" of the page labels; `language` is the report language,
    // whose faces the plan measures and the pages are painted in.
    SheetPageView(std::shared_ptr<SheetPages> sheet, QueueEntryPtr entry,
                  Orientation orientation, const QString &page_text, QWidget *parent = nullptr,
                  const QString &language = QString());
    ~SheetPageView() override;

    SheetPages *sheet() const { return m_sheet.get(); }
    const QueueEntryPtr &entry() const { return m_entry; }
    Orientation orientation() const { return m_orientation; }

    // Takes the model's current choice again at `orientation`. Emits refilled().
    void refill(Orientation orientation);
    void refill() { refill(m_orientation); }

    // What the view paints, for tests and for screen readers' descriptions.
    const PagePlan *plan() const { return m_plan.get(); }
    int page_count() const { return m_pages; }              // 0 when no column is chosen
    QList<int> page_rows(int page) const;                   // data rows on `page`, in sheet order
    const QList<int> &columns() const { return m_columns; } // chosen sheet columns, in order
    QStringList column_headers() const;
    // Widths of the first page's columns in pixels at zoom 1.
    const QList<int> &column_widths() const { return m_widths; }
    // Display-only widths (one per column of the first page's group), kept
    // until the next refill.
    void set_column_widths(const QList<int> &widths);
    int table_width() const; // the table's width in pixels at zoom 1
    QSize page_size() const; // at the current zoom
    // The page's paper in viewport coordinates at the current scroll position.
    QRect page_rect(int page) const;
    // Body row `position` of `page` (from 0) in viewport coordinates.
    QRect row_rect(int page, int position) const;
    QString page_label(int page) const; // "Page 2/3"
    QString title_text() const;
    QString footer_text() const;
    void scroll_to_page(int page);
    int current_page() const; // the page at the top of the view

    double zoom() const { return m_zoom; }
    Fit fit() const { return m_fit; }
    void set_zoom(double zoom); // clamped to 50-200 %; ends a fit
    void set_fit(Fit fit);
    void zoom_in();
    void zoom_out();

    // The global page number printed on page `page`; decimal from the entry's
    // start page unless set.
    void set_page_number_text(std::function<QString(int global_number)> text);

    // The band colour of a row by its place on its page: the first row of
    // every page is shaded, as on the printed page.
    static QColor row_background(int position_on_page);
    // The views showing a sheet (to refill them from outside).
    static QList<SheetPageView *> views_of(const SheetPages *sheet);

Q_SIGNALS:
    void refilled();
    void zoom_changed();
    void current_page_changed(int page);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    double scale() const; // pixels per point
    double fitted_zoom() const;
    void apply_zoom(double zoom, bool keep_page);
    void update_scroll_bars();
    void update_description();
    int slot_height() const;
    int content_width() const;
    int page_left() const; // x of the pages in the viewport
    void paint_page(QPainter &painter, int page, const QRect &frame, const QRect &exposed) const;
    QString number_text(int page) const;

    std::shared_ptr<SheetPages> m_sheet;
    QueueEntryPtr m_entry;
    Orientation m_orientation;
    QString m_page_text;
    QString m_language;
    std::shared_ptr<const PagePlan> m_plan;
    int m_pages = 0;
    QList<int> m_columns;
    QStringList m_headers;
    QList<int> m_widths;
    bool m_custom_widths = false;
    double m_zoom = 1.0;
    Fit m_fit = Fit::None;
    int m_last_page = -1;
    QFont m_regular, m_bold; // the report's faces, sized per text
    std::function<QString(int)> m_number_text;
};
