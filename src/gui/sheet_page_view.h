#pragma once

#include "core/queue_entry.h"
#include "core/sheet_pages.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QFont>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>

class QPainter;

// The pages of one sheet as A4 page frames in one scrolling column, painted
// from the sheet's page model. Only the frames on screen are painted, and no
// widget exists per page or per row, so a 100,000-row sheet costs the same as
// a small one. Each page shows a header band (the entry's live title and
// "Page p/N"), the table (headings and striped rows of the chosen columns)
// and a footer band (the entry's live footer).
//
// The view refills itself whenever the model's column or row choice changes:
// the chosen columns in column order, the shown rows split rows_per_page() a
// page, columns sharing the table width evenly.
class SheetPageView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // `entry` is the sheet's queue entry; without one the page frames stay
    // blank (no bands, no table), as for a sheet removed from the queue. The
    // entry's title_var and footer_var must exist when an entry is given.
    // `page_text` is the word before "p/N" in the header band.
    // `language` is the report language, whose faces the page plan measures.
    SheetPageView(std::shared_ptr<SheetPages> sheet, QueueEntryPtr entry,
                  Orientation orientation, const QString &page_text, QWidget *parent = nullptr,
                  const QString &language = QString());
    ~SheetPageView() override;

    SheetPages *sheet() const { return m_sheet.get(); }
    const QueueEntryPtr &entry() const { return m_entry; }
    Orientation orientation() const { return m_orientation; }

    // Takes the model's current choice again at `orientation`'s page size and
    // split; column widths go back to the even split. Emits refilled().
    void refill(Orientation orientation);
    void refill() { refill(m_orientation); }

    // What the view paints, for tests and for screen readers' descriptions.
    int page_count() const { return m_pages; }              // 0 when no column is chosen
    QList<int> page_rows(int page) const;                   // data rows on `page`, in sheet order
    const QList<int> &columns() const { return m_columns; } // painted sheet columns, in order
    QStringList column_headers() const;
    const QList<int> &column_widths() const { return m_widths; }
    // Display-only widths (one per painted column), kept until the next refill.
    void set_column_widths(const QList<int> &widths);
    int table_width() const; // the width the columns share, in pixels
    QSize page_size() const; // 794 x 1123 portrait, 1123 x 794 landscape
    // The page's frame in viewport coordinates at the current scroll position.
    QRect page_rect(int page) const;
    QString page_label(int page) const; // "Page 2/3"
    QString title_text() const;
    QString footer_text() const;
    void scroll_to_page(int page);

    // The stripe of a row by its place on its page: the first row of every
    // page is shaded, as on the printed page.
    static QColor row_background(int position_on_page);

Q_SIGNALS:
    void refilled();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void update_scroll_bars();
    void update_description();
    int slot_height() const;
    int content_width() const;
    int page_left() const; // x of the frames in the viewport
    void paint_page(QPainter &painter, int page, const QRect &frame, const QRect &exposed) const;
    void paint_table(QPainter &painter, int page, const QRect &area, const QRect &exposed) const;

    std::shared_ptr<SheetPages> m_sheet;
    QueueEntryPtr m_entry;
    Orientation m_orientation;
    QString m_page_text;
    QString m_language;
    int m_pages = 0;
    QList<int> m_columns;
    QStringList m_headers;
    QList<int> m_widths;
    QFont m_font_main;
    QFont m_font_bold;
};
