#pragma once

#include "core/report_values.h"
#include "core/observable.h"
#include "core/page_plan.h"
#include "core/sheet_key.h"
#include "core/sheet_texts.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

// One column of a sheet's column choice: the header text and the flag that
// the column's check button shows.
struct ColumnChoice {
    QString header;
    ObservableFlag *flag; // owned by the SheetPages
};

// The page model of one sheet (lives on the GUI thread). It holds the sheet's
// display texts, the column choice (`col_vars`), the row choice (`row_vars`)
// and answers which rows and columns each printed page shows: the preview
// paints these pages and the report prints them, so both always agree.
// Shown rows follow one another without gaps, rows_per_page() of them a page.
class SheetPages : public QObject {
    Q_OBJECT
public:
    SheetPages(SheetKey key, std::shared_ptr<const SheetTexts> texts, QObject *parent = nullptr);

    const SheetKey &key() const { return m_key; }
    const std::shared_ptr<const SheetTexts> &texts() const { return m_texts; }

    // Column choice, in sheet column order; every flag set after a build.
    const QList<ColumnChoice> &col_vars() const { return m_col_vars; }
    void set_all_columns(bool value);
    QList<int> chosen_columns() const;  // positions of the set flags, in column order
    QStringList chosen_headers() const; // their headers

    // Row choice: one flag per data row (the rows after the header row). Kept
    // as plain flags, since a sheet may have 100,000 rows and nothing edits
    // them one at a time on screen.
    int row_count() const { return int(m_row_vars.size()); }
    bool row_shown(int data_row) const { return m_row_vars[data_row]; }
    void set_row_shown(int data_row, bool shown);
    void set_rows_shown(const QList<bool> &flags); // one flag per data row
    const QList<int> &shown_rows() const;          // data-row indices whose flag is set

    // How the current choice prints at `orientation` in the faces of the
    // report language `language`. Made on first use and kept until the
    // choice changes; the texts are measured once per language.
    std::shared_ptr<const PagePlan> plan(Orientation orientation,
                                         const QString &language = QString()) const;
    // The printed pages, by the plan: 0 when no column is chosen; one page
    // when no row is shown.
    int page_count(Orientation orientation, const QString &language = QString()) const;
    // Data-row indices on page `page` (0-based), in sheet order.
    QList<int> page_rows(int page, Orientation orientation,
                         const QString &language = QString()) const;

    // Takes over the column and row choices of `before` when it shows the same
    // sheet with the same headers (and, for rows, the same row count).
    void keep_choices_of(const SheetPages &before);

Q_SIGNALS:
    // A column or row flag changed; the listeners refill what they show.
    void choice_changed();

private:
    SheetKey m_key;
    std::shared_ptr<const SheetTexts> m_texts;
    QList<ColumnChoice> m_col_vars;
    QList<bool> m_row_vars;
    mutable QList<int> m_shown_rows;
    mutable bool m_shown_valid = false;
    bool m_batch = false;
    mutable std::shared_ptr<const SheetMeasure> m_measure;
    mutable std::shared_ptr<const PagePlan> m_plan;
    mutable Orientation m_plan_orientation = Orientation::Portrait;
    mutable QString m_plan_language;
    mutable int m_plan_generation = -1; // text_measure_generation() of m_plan and m_measure
};
