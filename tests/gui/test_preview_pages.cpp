// The pages of one sheet on the preview: the page split, column choice,
// striping, auto-fit and the live title and footer.
#include "gui/preview_gui_helpers.h"
#include "preview_test_support.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

using namespace Qt::StringLiterals;

namespace {

const QString BOOK = u"/data/book.xlsx"_s;

QLabel *count_label(SheetPageView *view) {
    return PreviewHarness::tab_of(view)->findChild<QLabel *>(u"page_count_label"_s);
}

QPushButton *button(SheetPageView *view, const QString &name) {
    return PreviewHarness::tab_of(view)->findChild<QPushButton *>(name);
}

QList<int> rows_on_pages(SheetPageView *view) {
    QList<int> out;
    for (int p = 0; p < view->page_count(); ++p)
        out.append(int(view->page_rows(p).size()));
    return out;
}

// The colour at the left edge of body row `position` of `page` (inside the
// cell padding, so no text is there), with the page scrolled into view.
QColor row_pixel(SheetPageView *view, int page, int position) {
    view->scroll_to_page(page);
    const QImage image = view->viewport()->grab().toImage();
    const QRect frame = view->page_rect(page);
    const int x = frame.left() + 1 + 10 + 1;
    const int y = frame.top() + 1 + HEADER_HEIGHT + 5 + TABLE_HEADING_HEIGHT +
                  position * TABLE_ROW_HEIGHT + TABLE_ROW_HEIGHT / 2;
    return image.pixelColor(x, y);
}

bool any_white(SheetPageView *view) {
    const QImage image = view->viewport()->grab().toImage();
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            if (image.pixelColor(x, y) == QColor(PAGE_BG))
                return true;
    return false;
}

} // namespace

class TestPreviewPages : public QObject {
    Q_OBJECT

    GuiTestHooks m_hooks;
    FakeWorkbooks m_books;

    // A harness showing one sheet "S" of BOOK with `rows` rows and `columns` columns.
    std::unique_ptr<PreviewHarness> one_sheet(int rows, int columns,
                                              Orientation orientation = Orientation::Portrait) {
        m_books.add(BOOK, {make_texts(u"S"_s, letters(columns), rows)});
        auto h = std::make_unique<PreviewHarness>();
        h->files = {BOOK};
        h->state.orientation_var = std::make_shared<ObservableOrientation>(orientation);
        if (!h->build())
            return nullptr;
        return h;
    }

private Q_SLOTS:
    void page_split_data() {
        QTest::addColumn<Orientation>("orientation");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QList<int>>("pages");
        QTest::newRow("portrait 35") << Orientation::Portrait << 35 << QList<int>{35};
        QTest::newRow("portrait 36") << Orientation::Portrait << 36 << QList<int>{35, 1};
        QTest::newRow("landscape 23") << Orientation::Landscape << 23 << QList<int>{23};
        QTest::newRow("landscape 24") << Orientation::Landscape << 24 << QList<int>{23, 1};
        QTest::newRow("portrait 1") << Orientation::Portrait << 1 << QList<int>{1};
        QTest::newRow("header only") << Orientation::Portrait << 0 << QList<int>{0};
    }
    void page_split() {
        QFETCH(Orientation, orientation);
        QFETCH(int, rows);
        QFETCH(QList<int>, pages);
        auto h = one_sheet(rows, 3, orientation);
        QVERIFY(h);
        SheetPageView *view = h->view(BOOK, u"S"_s);
        QVERIFY(view);
        QCOMPARE(rows_on_pages(view), pages);
        const int n = int(pages.size());
        QCOMPARE(count_label(view)->text(), u"Table 'S' requires %1 pages (A4)"_s.arg(n));
        QCOMPARE(view->page_label(n - 1), u"Page %1/%1"_s.arg(n));
        QCOMPARE(view->page_size(),
                 orientation == Orientation::Portrait ? QSize(794, 1123) : QSize(1123, 794));
        // The headings show even on a page without rows.
        QCOMPARE(view->column_headers(), letters(3));
        QVERIFY(any_white(view));
    }

    void hundred_rows_column_change_data() {
        QTest::addColumn<Orientation>("orientation");
        QTest::addColumn<QList<int>>("pages");
        QTest::newRow("portrait") << Orientation::Portrait << QList<int>{35, 35, 30};
        QTest::newRow("landscape") << Orientation::Landscape << QList<int>{23, 23, 23, 23, 8};
    }
    void hundred_rows_column_change() {
        QFETCH(Orientation, orientation);
        QFETCH(QList<int>, pages);
        auto h = one_sheet(100, 4, orientation);
        QVERIFY(h);
        SheetPageView *view = h->view(BOOK, u"S"_s);
        QCOMPARE(rows_on_pages(view), pages);
        QCOMPARE(view->page_rows(1).first(), pages[0]);

        PreviewHarness::checks(view)[1]->click(); // clear column B
        QCOMPARE(rows_on_pages(view), pages);
        QCOMPARE(view->column_headers(), (QStringList{u"A"_s, u"C"_s, u"D"_s}));
        QCOMPARE(view->columns(), (QList<int>{0, 2, 3}));
        QCOMPARE(view->page_rows(1).first(), pages[0]); // same split
        // The report reads the same choice.
        QCOMPARE(h->state.find_sheet({BOOK, u"S"_s})->chosen_headers(),
                 (QStringList{u"A"_s, u"C"_s, u"D"_s}));
        QCOMPARE(count_label(view)->text(),
                 u"Table 'S' requires %1 pages (A4)"_s.arg(pages.size()));
    }

    void cleared_column_returns_in_place() {
        auto h = one_sheet(10, 5);
        QVERIFY(h);
        SheetPageView *view = h->view(BOOK, u"S"_s);
        const QList<QCheckBox *> checks = PreviewHarness::checks(view);
        checks[1]->click();
        checks[3]->click();
        QCOMPARE(view->column_headers(), (QStringList{u"A"_s, u"C"_s, u"E"_s}));
        checks[1]->click();
        QCOMPARE(view->column_headers(), (QStringList{u"A"_s, u"B"_s, u"C"_s, u"E"_s}));
        QVERIFY(checks[1]->isChecked());
        QVERIFY(!checks[3]->isChecked());
    }

    void deselect_all_and_select_all() {
        auto h = one_sheet(100, 4);
        QVERIFY(h);
        SheetPageView *view = h->view(BOOK, u"S"_s);
        button(view, u"deselect_all_button"_s)->click();
        QCOMPARE(view->page_count(), 0);
        QCOMPARE(count_label(view)->text(), u"Table 'S' requires 0 pages (A4)"_s);
        QVERIFY(!any_white(view)); // no page frame at all
        for (QCheckBox *c : PreviewHarness::checks(view))
            QVERIFY(!c->isChecked());
        // The choice row stays, so the user can choose again.
        QVERIFY(button(view, u"select_all_button"_s)->isVisible());
        QVERIFY(PreviewHarness::checks(view).first()->isVisible());

        button(view, u"select_all_button"_s)->click();
        QCOMPARE(rows_on_pages(view), (QList<int>{35, 35, 30}));
        QCOMPARE(view->column_headers(), letters(4));
        for (QCheckBox *c : PreviewHarness::checks(view))
            QVERIFY(c->isChecked());
        QVERIFY(any_white(view));
    }

    void hidden_rows_leave_no_gap() {
        auto h = one_sheet(36, 2);
        QVERIFY(h);
        SheetPageView *view = h->view(BOOK, u"S"_s);
        QCOMPARE(view->page_count(), 2);
        h->state.find_sheet({BOOK, u"S"_s})->set_row_shown(3, false);
        // The report prints the shown rows one after another; so does the preview.
        QCOMPARE(rows_on_pages(view), QList<int>{35});
        QVERIFY(!view->page_rows(0).contains(3));
        QCOMPARE(view->page_rows(0).last(), 35);
        QCOMPARE(count_label(view)->text(), u"Table 'S' requires 1 pages (A4)"_s);
    }

    void first_row_of_every_page_is_shaded() {
        auto h = one_sheet(80, 3);
        QVERIFY(h);
        SheetPageView *view = h->view(BOOK, u"S"_s);
        h->window.resize(1000, 1300);
        QTest::qWait(20);
        QCOMPARE(SheetPageView::row_background(0), QColor(ROW_SHADED));
        QCOMPARE(SheetPageView::row_background(1), QColor(ROW_PLAIN));
        for (int page : {0, 1, 2}) {
            QCOMPARE(row_pixel(view, page, 0), QColor(ROW_SHADED));
            QCOMPARE(row_pixel(view, page, 1), QColor(ROW_PLAIN));
        }
        // A refill keeps the same rule.
        PreviewHarness::checks(view)[0]->click();
        QCOMPARE(row_pixel(view, 1, 0), QColor(ROW_SHADED));
        QCOMPARE(row_pixel(view, 1, 1), QColor(ROW_PLAIN));
    }

    void auto_fit_data() {
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<QList<int>>("widths");
        QTest::newRow("5 columns") << letters(5) << QList<int>(5, 130);
        QTest::newRow("20 columns, the minimum wins") << letters(20) << QList<int>(20, 50);
        QTest::newRow("special columns")
            << QStringList{u"✔"_s, u"A"_s, u"Strona"_s, u"B"_s} << QList<int>{60, 326, 60, 326};
    }
    void auto_fit() {
        QFETCH(QStringList, headers);
        QFETCH(QList<int>, widths);
        m_books.add(BOOK, {make_texts(u"S"_s, headers, 5)});
        PreviewHarness h;
        h.files = {BOOK};
        QVERIFY(h.build());
        SheetPageView *view = h.view(BOOK, u"S"_s);
        QCOMPARE(view->table_width(), 772);
        const QList<int> even = view->column_widths();
        button(view, u"auto_fit_button"_s)->click();
        QCOMPARE(view->column_widths(), widths);
        // Display only: the next refill gives the even split back.
        PreviewHarness::checks(view)[0]->click();
        PreviewHarness::checks(view)[0]->click();
        QCOMPARE(view->column_widths(), even);
    }

    void auto_fit_without_columns_changes_nothing() {
        auto h = one_sheet(5, 3);
        QVERIFY(h);
        SheetPageView *view = h->view(BOOK, u"S"_s);
        button(view, u"deselect_all_button"_s)->click();
        button(view, u"auto_fit_button"_s)->click();
        QVERIFY(view->column_widths().isEmpty());
        QCOMPARE(view->page_count(), 0);
    }

    void even_split_fills_the_table() {
        auto h = one_sheet(5, 7);
        QVERIFY(h);
        SheetPageView *view = h->view(BOOK, u"S"_s);
        int sum = 0;
        for (int w : view->column_widths())
            sum += w;
        QCOMPARE(sum, view->table_width());
    }

    void empty_sheet_has_no_page() {
        m_books.add(BOOK, {make_texts(u"Empty"_s, {}, 0)});
        PreviewHarness h;
        h.files = {BOOK};
        QVERIFY(h.build());
        SheetPageView *view = h.view(BOOK, u"Empty"_s);
        QVERIFY(view);
        QCOMPARE(view->page_count(), 0);
        QCOMPARE(count_label(view)->text(), u"Table 'Empty' requires 0 pages (A4)"_s);
        QVERIFY(PreviewHarness::checks(view).isEmpty());
        QVERIFY(button(view, u"select_all_button"_s));
        QVERIFY(!any_white(view));
        // It still has its queue entry, as every sheet does.
        QCOMPARE(h.state.pdf_queue.size(), 1);
    }

    void live_title_and_footer() {
        auto h = one_sheet(40, 2);
        QVERIFY(h);
        SheetPageView *view = h->view(BOOK, u"S"_s);
        QCOMPARE(h->state.pdf_queue.size(), 1);
        QueueEntry &entry = *h->state.pdf_queue[0];
        QVERIFY(entry.title_var && entry.footer_var);
        QCOMPARE(view->entry().get(), &entry);

        const QImage before = view->viewport()->grab().toImage();
        entry.title_var->set(u"  Quarterly sales  "_s); // as typed on the queue screen
        entry.footer_var->set(u"Confidential"_s);
        QCOMPARE(view->title_text(), u"  Quarterly sales  "_s);
        QCOMPARE(view->footer_text(), u"Confidential"_s);
        QCOMPARE(entry.title, u"  Quarterly sales  "_s);
        QCOMPARE(entry.footer, u"Confidential"_s);
        QVERIFY(view->viewport()->grab().toImage() != before);

        // A second build reuses the same variables.
        ObservableText *title_var = entry.title_var.get();
        QVERIFY(h->build());
        QCOMPARE(h->state.pdf_queue[0]->title_var.get(), title_var);
        QCOMPARE(h->view(BOOK, u"S"_s)->title_text(), u"  Quarterly sales  "_s);
    }

    void wide_choice_row_scrolls_sideways() {
        auto h = one_sheet(3, 60);
        QVERIFY(h);
        SheetPageView *view = h->view(BOOK, u"S"_s);
        auto *row = PreviewHarness::tab_of(view)->findChild<QScrollArea *>(u"column_choice_row"_s);
        QVERIFY(row);
        QTRY_VERIFY(row->horizontalScrollBar()->isVisible());
        QVERIFY(row->horizontalScrollBar()->maximum() > 0);
        QCheckBox *last = PreviewHarness::checks(view).last();
        row->ensureWidgetVisible(last);
        last->click();
        QCOMPARE(view->column_headers().size(), 59);

        auto narrow = one_sheet(3, 2);
        QVERIFY(narrow);
        auto *narrow_row = PreviewHarness::tab_of(narrow->view(BOOK, u"S"_s))
                               ->findChild<QScrollArea *>(u"column_choice_row"_s);
        QVERIFY(!narrow_row->horizontalScrollBar()->isVisible());
    }

    void scrolling_moves_through_pages() {
        auto h = one_sheet(200, 3);
        QVERIFY(h);
        SheetPageView *view = h->view(BOOK, u"S"_s);
        QScrollBar *bar = view->verticalScrollBar();
        QCOMPARE(bar->value(), 0);
        QWheelEvent wheel(QPointF(100, 100), view->viewport()->mapToGlobal(QPointF(100, 100)),
                          QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &wheel);
        QVERIFY(bar->value() > 0);
        view->scroll_to_page(5);
        QCOMPARE(view->page_rect(5).top(), 15);
        QCOMPARE(bar->maximum(), 6 * (1123 + 30) - view->viewport()->height());
    }
};

QTEST_MAIN(TestPreviewPages)
#include "test_preview_pages.moc"
