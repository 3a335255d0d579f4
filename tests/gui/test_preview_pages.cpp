// The pages of one sheet on the preview: the page split, column choice,
// striping, auto-fit and the live title and footer.
#include "gui/preview_gui_helpers.h"
#include "preview_test_support.h"
#include "report/font_registry.h"
#include "report/report_assembly.h"
#include "core/report_job.h"
#include "core/resource_paths.h"

#include <QComboBox>
#include <QSpinBox>
#include <QTemporaryDir>

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

using namespace Qt::StringLiterals;

namespace {

// The same path names the fake workbook, the harness's file and the sheet lookups, so all three
// have to use this one constant.
const QString BOOK = u"/data/book.xlsx"_s;

// The search starts at the view's own tab, so another sheet's label is not picked up. findChild
// gives null when the object name does not match, and the callers use the result unchecked.
QLabel *count_label(SheetPageView *view) {
    return PreviewHarness::tab_of(view)->findChild<QLabel *>(u"page_count_label"_s);
}

QPushButton *button(SheetPageView *view, const QString &name) {
    return PreviewHarness::tab_of(view)->findChild<QPushButton *>(name);
}

// Gives one number per page. A sheet with headings but no rows gives {0}, while a view without
// pages gives an empty list.
QList<int> rows_on_pages(SheetPageView *view) {
    QList<int> out;
    for (int p = 0; p < view->page_count(); ++p)
        out.append(int(view->page_rows(p).size()));
    return out;
}

// The colour at the left edge of body row `position` of `page` (inside the
// cell padding, so no text is there), with the page scrolled into view.
QColor row_pixel(SheetPageView *view, int page, int position) {
    // The scroll comes first because the grab holds only what the viewport shows, and row_rect is
    // then read as a position in that same image.
    view->scroll_to_page(page);
    const QImage image = view->viewport()->grab().toImage();
    const QRect row = view->row_rect(page, position);
    return image.pixelColor(row.left() + 3, row.center().y());
}

// Samples every third pixel both ways, which is enough to hit a page background but could miss a
// thin line.
bool any_white(SheetPageView *view) {
    const QImage image = view->viewport()->grab().toImage();
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            if (image.pixelColor(x, y) == QColor(PAGE_BG))
                return true;
    return false;
}

} // namespace

// Each test registers a fake workbook, builds a PreviewHarness over it and then compares the
// SheetPageView with expected numbers. Where a choice should reach further, it also looks at the
// shared report state or the printed report. Qt Test pairs a slot with the slot of the same name
// ending in _data and runs it once for each row given there.
class TestPreviewPages : public QObject {
    Q_OBJECT

    GuiTestHooks m_hooks;
    // Shared by all tests, which register their sheets under the same path; each test therefore
    // counts on its own add being the one its build reads.
    FakeWorkbooks m_books;

    // A harness showing one sheet "S" of BOOK with `rows` rows and `columns` columns.
    std::unique_ptr<PreviewHarness> one_sheet(int rows, int columns,
                                              Orientation orientation = Orientation::Portrait) {
        // The workbook, the file list and the orientation are all in place before build(), which
        // makes the view from them.
        m_books.add(BOOK, {make_texts(u"S"_s, letters(columns), rows)});
        auto h = std::make_unique<PreviewHarness>();
        h->files = {BOOK};
        h->state.orientation_var = std::make_shared<ObservableOrientation>(orientation);
        // A failed build is handed back as null for the caller to check, because QVERIFY's bare
        // return does not fit a function that returns a value.
        if (!h->build())
            return nullptr;
        return h;
    }

    // A sheet of `rows` rows: an ID, then `columns` columns whose every
    // `wrap_every`-th row holds a long text (0: none).
    std::shared_ptr<const SheetTexts> long_texts(const QString &name, int rows, int columns,
                                                 int wrap_every) {
        // The ID column comes on top of `columns`, so 14 columns give 15 headings.
        QStringList headers{u"ID"_s};
        for (int c = 1; c <= columns; ++c)
            headers.append(u"Column %1"_s.arg(c));
        SheetTextsBuilder b(name, headers);
        QString prose;
        // Thirty times 14 characters makes 420, too long for one line of a column, so the row has
        // to wrap.
        for (int i = 0; i < 30; ++i)
            prose += u"printed whole "_s;
        for (int r = 0; r < rows; ++r) {
            // Cells are added row by row, the ID first, so each row must add exactly as many cells
            // as there are headings or the later ones would shift.
            b.add(QString::number(r));
            // Testing wrap_every > 0 first keeps the remainder from dividing by zero. With 80
            // rows, 3 makes rows 0, 3 up to 78 long, which is 27 rows; 4 makes 20.
            for (int c = 1; c <= columns; ++c)
                b.add(wrap_every > 0 && r % wrap_every == 0 ? prose
                                                            : u"row %1 column %2 value"_s.arg(r).arg(c));
        }
        return std::make_shared<const SheetTexts>(b.finish());
    }

private Q_SLOTS:
    // Qt Test runs this once before the first test. The resource directory is set before the fonts
    // are registered, so that it is already known at that point.
    void initTestCase() {
        // The report's faces: the preview measures and paints with them.
        set_resource_base_dir(QString::fromUtf8(ROWCRAFT_RESOURCE_DIR));
        register_fonts();
    }

    // The preview shows the pages the report prints: as many, the same rows
    // on each, for sheets that fit, go across and wrap.
    void preview_pages_are_the_printed_pages_data() {
        // The column names and types here must match the QFETCH lines of the test, which look them
        // up by name at run time.
        QTest::addColumn<Orientation>("orientation");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("wrap_every");
        QTest::newRow("fits") << Orientation::Portrait << 2 << 0;
        QTest::newRow("columns across") << Orientation::Portrait << 14 << 0;
        QTest::newRow("wrapped rows") << Orientation::Portrait << 2 << 3;
        QTest::newRow("landscape, both") << Orientation::Landscape << 14 << 4;
    }
    void preview_pages_are_the_printed_pages() {
        QFETCH(Orientation, orientation);
        QFETCH(int, columns);
        QFETCH(int, wrap_every);
        m_books.add(BOOK, {long_texts(u"S"_s, 80, columns, wrap_every)});
        PreviewHarness h;
        h.files = {BOOK};
        h.state.orientation_var = std::make_shared<ObservableOrientation>(orientation);
        QVERIFY(h.build());
        SheetPageView *view = h.view(BOOK, u"S"_s);
        QVERIFY(view && view->plan());
        QCOMPARE(view->plan()->shortened_cells, 0);
        // The data uses just 2 and 14 columns, so the 10 only separates the two cases: 14 must
        // split into several groups across, 2 must stay in one.
        QCOMPARE(view->plan()->groups.size() > 1, columns > 10);
        // The plan carries line counts per row only when some row wraps, so an empty list means
        // rows of equal height.
        QCOMPARE(!view->plan()->row_lines.empty(), wrap_every > 0);
        QTemporaryDir dir;
        ReportProgress progress;
        // The job is made from the same state the preview was built on, so both sides start from
        // the same choices. The file goes into a temporary directory that is removed at the end of
        // the test.
        const ReportResult result =
            run_report(make_report_job(h.state), dir.filePath(u"r.pdf"_s), progress);
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(result.pages_written, view->page_count());
        QCOMPARE(result.shortened_cells, 0);
        QCOMPARE(count_label(view)->text(),
                 u"Table 'S' requires %1 pages (A4)"_s.arg(view->page_count()));
        // Every page is painted and every shown row is on a page of each group.
        int rows = 0;
        // The pages of all groups for one run of rows follow each other, so stepping by the number
        // of groups counts each row once. With two groups it reads pages 0, 2, 4 and so on.
        for (int p = 0; p < view->page_count(); p += int(view->plan()->groups.size()))
            rows += int(view->page_rows(p).size());
        QCOMPARE(rows, 80);
    }

    void zoom_and_page_controls() {
        auto h = one_sheet(200, 3);
        QVERIFY(h);
        SheetPageView *view = h->view(BOOK, u"S"_s);
        auto *zoom_box = PreviewHarness::tab_of(view)->findChild<QComboBox *>(u"zoom_box"_s);
        auto *page_box = PreviewHarness::tab_of(view)->findChild<QSpinBox *>(u"page_box"_s);
        QVERIFY(zoom_box && page_box);
        QCOMPARE(view->zoom(), 1.0);
        // 200 rows at 35 to a portrait page fill five pages and leave 25 rows for a sixth.
        QCOMPARE(page_box->maximum(), 6);
        QCOMPARE(page_box->suffix(), u" / 6"_s);

        // Ctrl and the wheel, Ctrl and plus or minus: in steps, 50 to 200 %.
        QWheelEvent up(QPointF(100, 100), view->viewport()->mapToGlobal(QPointF(100, 100)),
                       QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                       Qt::NoScrollPhase, false);
        // sendEvent delivers the event before it returns, so the new zoom can be checked at once.
        // The wheel delta of 120 is one notch.
        QApplication::sendEvent(view->viewport(), &up);
        QCOMPARE(view->zoom(), 1.25);
        // The size comes from the unrounded paper size: 595.28 pt * 96 / 72 * 1.25 is 992.1
        // pixels. Scaling the rounded height of 1123 would give 1403.75 instead of 1403.15.
        QCOMPARE(view->page_size(), QSize(992, 1403));
        QCOMPARE(zoom_box->currentData().toDouble(), 1.25);
        // Six presses are more than the way down to the minimum needs, so the extra ones show that
        // the zoom stops there.
        for (int i = 0; i < 6; ++i)
            QTest::keyClick(view, Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(view->zoom(), SheetPageView::MIN_ZOOM);
        QTest::keyClick(view, Qt::Key_Plus, Qt::ControlModifier);
        QCOMPARE(view->zoom(), 0.75);

        // Fit width: the page as wide as the view allows.
        zoom_box->setCurrentIndex(zoom_box->findData(-1.0));
        // Changing the index from code does not emit activated, which Qt keeps for a choice by the
        // user, so the test emits it itself.
        Q_EMIT zoom_box->activated(zoom_box->currentIndex());
        QCOMPARE(view->fit(), SheetPageView::Fit::Width);
        // 20 pixels of the viewport's width stay free beside the page; one pixel either way is
        // allowed for rounding.
        QVERIFY(qAbs(view->page_size().width() - (view->viewport()->width() - 20)) <= 1);
        // Fit page: a whole page in view.
        zoom_box->setCurrentIndex(zoom_box->findData(-2.0));
        Q_EMIT zoom_box->activated(zoom_box->currentIndex());
        // A page takes 30 pixels of margin on top of its own height, and one more is allowed for
        // rounding.
        QVERIFY(view->page_size().height() + 30 <= view->viewport()->height() + 1);

        // The page box jumps; page down and up step a page.
        page_box->setValue(4);
        QCOMPARE(view->current_page(), 3);
        // A page that was jumped to stands 15 pixels below the top of the viewport.
        QCOMPARE(view->page_rect(3).top(), 15);
        QTest::keyClick(view, Qt::Key_PageDown);
        QCOMPARE(view->current_page(), 4);
        QCOMPARE(page_box->value(), 5);
        QTest::keyClick(view, Qt::Key_PageUp);
        QCOMPARE(view->current_page(), 3);
    }

    // The row counts sit on both sides of a full page, 35 rows upright and 23 across, so a split
    // that is off by one row fails here.
    void page_split_data() {
        QTest::addColumn<Orientation>("orientation");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QList<int>>("pages");
        QTest::newRow("portrait 35") << Orientation::Portrait << 35 << QList<int>{35};
        QTest::newRow("portrait 36") << Orientation::Portrait << 36 << QList<int>{35, 1};
        QTest::newRow("landscape 23") << Orientation::Landscape << 23 << QList<int>{23};
        QTest::newRow("landscape 24") << Orientation::Landscape << 24 << QList<int>{23, 1};
        QTest::newRow("portrait 1") << Orientation::Portrait << 1 << QList<int>{1};
        // Headings without rows still make one page. A sheet without any column makes none.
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
        // Each list in the data has at least one entry, so n - 1 is a valid page below.
        const int n = int(pages.size());
        QCOMPARE(count_label(view)->text(),
                 n == 1 ? u"Table 'S' requires 1 page (A4)"_s
                        : u"Table 'S' requires %1 pages (A4)"_s.arg(n));
        // Both places take the same number because this is the last page, as in "Page 2/2" for 36
        // rows.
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
        // 100 rows are 35 + 35 + 30 upright, and four times 23 plus 8 across.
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
        // Rows count from 0, so a first page of 35 rows holds 0 to 34 and the second starts at row
        // 35.
        QCOMPARE(view->page_rows(1).first(), pages[0]);

        PreviewHarness::checks(view)[1]->click(); // clear column B
        QCOMPARE(rows_on_pages(view), pages);
        QCOMPARE(view->column_headers(), (QStringList{u"A"_s, u"C"_s, u"D"_s}));
        // These are positions in the sheet, not among the shown columns, so C and D keep 2 and 3
        // after B is gone.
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
        // The same pointers are used after several clicks, so the test also relies on a refill
        // keeping the check boxes.
        const QList<QCheckBox *> checks = PreviewHarness::checks(view);
        checks[1]->click();
        checks[3]->click();
        QCOMPARE(view->column_headers(), (QStringList{u"A"_s, u"C"_s, u"E"_s}));
        // B has to come back between A and C: the order follows the sheet, not the order of the
        // clicks.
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
        // With no column chosen there is no page at all, although the sheet still has its 100
        // rows.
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
        // The row is hidden in the report state, not through the view, so the view has to follow
        // that change by itself. 36 rows less one fit on a single page.
        h->state.find_sheet({BOOK, u"S"_s})->set_row_shown(3, false);
        // The report prints the shown rows one after another; so does the preview.
        QCOMPARE(rows_on_pages(view), QList<int>{35});
        QVERIFY(!view->page_rows(0).contains(3));
        // The rows keep their numbers in the sheet, so the last one is still 35 although only 35
        // rows are left.
        QCOMPARE(view->page_rows(0).last(), 35);
        QCOMPARE(count_label(view)->text(), u"Table 'S' requires 1 page (A4)"_s);
    }

    // A merged range is one box on the preview as on the page: no rule
    // inside it, the band of its row kept; mirrored in a right-to-left
    // report.
    void merged_cells_draw_one_box_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("left to right") << u"English"_s;
        QTest::newRow("right to left") << u"العربية"_s;
    }
    void merged_cells_draw_one_box() {
        QFETCH(QString, language);
        // The texts are copied into an object that can be changed, because the merge is set before
        // the workbook gets them.
        auto texts = std::make_shared<SheetTexts>(*make_texts(
            {u"A"_s, u"B"_s, u"C"_s, u"D"_s},
            {{u"1"_s, u"over two"_s, QString(), u"x"_s}, {u"2"_s, u"b"_s, u"c"_s, u"d"_s}}));
        // This merges columns 1 to 2 of row 0, so B and C become one box and column_span(0, 1) is
        // 2.
        texts->set_merged({{0, 1, 0, 2}});
        m_books.add(BOOK, {texts});
        PreviewHarness h;
        h.files = {BOOK};
        // The language is set before the build, as the plan takes its reading direction from it.
        h.state.set_language(language);
        QVERIFY(h.build());
        SheetPageView *view = h.view(BOOK, u"Sheet"_s);
        QVERIFY(view);
        h.window.resize(1000, 1300);
        // The larger window shows both body rows in one grab. The wait lets the event loop carry
        // out the resize before the picture is taken.
        QTest::qWait(20);
        const PagePlan &plan = *view->plan();
        QCOMPARE(plan.column_span(0, 1), 2);
        QCOMPARE(plan.right_to_left, language == u"العربية"_s);
        const QImage image = view->viewport()->grab().toImage();
        const QRect frame = view->page_rect(0);
        const PlanGroup &group = plan.groups[0];
        // Plan positions are points, and 96 / 72 turns them into pixels: 72 pt at zoom 1 lies 96
        // pixels from the page's left edge. The product starts with a double, so nothing is cut by
        // integer division.
        auto x_of = [&](double pt) { return int(std::lround(frame.left() + pt * view->zoom() * 96 / 72)); };
        // The rule between B and C: at B's right edge, or its left one mirrored.
        const int inner = x_of(plan.right_to_left ? group.x[1] : group.x[1] + group.width[1]);
        // B's other edge, where the merged box must still have its rule.
        const int outer = x_of(plan.right_to_left ? group.x[1] + group.width[1] : group.x[1]);
        // Looks two pixels to each side, since rounding can move a thin rule slightly.
        auto dark_near = [&](int x, int y) {
            for (int dx = -2; dx <= 2; ++dx)
                if (image.pixelColor(x + dx, y).lightness() < 100)
                    return true;
            return false;
        };
        const QRect merged_row = view->row_rect(0, 0), plain_row = view->row_rect(0, 1);
        QVERIFY(!dark_near(inner, merged_row.top() + 4));
        QVERIFY(dark_near(outer, merged_row.top() + 4));
        // The row below has its rule at the same place. This shows that the position is right, and
        // that the rule missing above is not just a miss.
        QVERIFY(dark_near(inner, plain_row.top() + 4));
        // The band runs under the merged box too.
        QCOMPARE(image.pixelColor(inner, merged_row.top() + 4), QColor(ROW_SHADED));
    }

    void first_row_of_every_page_is_shaded() {
        auto h = one_sheet(80, 3);
        QVERIFY(h);
        SheetPageView *view = h->view(BOOK, u"S"_s);
        h->window.resize(1000, 1300);
        QTest::qWait(20);
        // The argument is the position on the page, not the row of the sheet.
        QCOMPARE(SheetPageView::row_background(0), QColor(ROW_SHADED));
        QCOMPARE(SheetPageView::row_background(1), QColor(ROW_PLAIN));
        // 80 rows make pages of 35, 35 and 10. Page 1 starts at row 35, an odd number, so striping
        // by sheet row would leave its first row plain.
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
        // The table is filled to its right edge: nothing is kept back for
        // special columns that are not there.
        QTest::newRow("5 columns") << letters(5) << QList<int>(5, 148);
        // 740 is 3 * 246 + 2, and the two pixels left over go to the first two columns.
        QTest::newRow("3 columns, the remainder to the first")
            << letters(3) << QList<int>{247, 247, 246};
        // An even share would be 740 / 20 = 37, below the minimum of 50, so the table grows to
        // 1000 pixels, wider than the page's table.
        QTest::newRow("20 columns, the minimum wins") << letters(20) << QList<int>(20, 50);
        // Two special columns take 60 each, and the others share the rest: (740 - 120) / 2 = 310.
        // With one special column it is (740 - 60) / 2 = 340.
        QTest::newRow("special columns")
            << QStringList{u"✔"_s, u"A"_s, u"Strona"_s, u"B"_s} << QList<int>{60, 310, 60, 310};
        QTest::newRow("one special column")
            << QStringList{u"✔"_s, u"A"_s, u"B"_s} << QList<int>{60, 340, 340};
    }
    void auto_fit() {
        QFETCH(QStringList, headers);
        QFETCH(QList<int>, widths);
        m_books.add(BOOK, {make_texts(u"S"_s, headers, 5)});
        PreviewHarness h;
        h.files = {BOOK};
        QVERIFY(h.build());
        SheetPageView *view = h.view(BOOK, u"S"_s);
        QCOMPARE(view->table_width(), 740); // the printed table's 555.28 pt
        // Kept from before the button is pressed, to compare with after the refill.
        const QList<int> even = view->column_widths();
        button(view, u"auto_fit_button"_s)->click();
        QCOMPARE(view->column_widths(), widths);
        // Display only: the next refill gives the even split back.
        PreviewHarness::checks(view)[0]->click();
        // Clearing and choosing the first column again refills twice and ends with the same
        // columns, so the widths can be compared one by one.
        PreviewHarness::checks(view)[0]->click();
        QCOMPARE(view->column_widths(), even);
    }

    // With no columns there is nothing to share the width among, so the button must leave the
    // empty list as it is.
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
        // Seven does not divide 740: seven times 105 is 735, so the five pixels left over must be
        // handed out too.
        auto h = one_sheet(5, 7);
        QVERIFY(h);
        SheetPageView *view = h->view(BOOK, u"S"_s);
        int sum = 0;
        for (int w : view->column_widths())
            sum += w;
        QCOMPARE(sum, view->table_width());
    }

    void empty_sheet_has_no_page() {
        // No headings and no rows, unlike the header-only case of page_split, which still has a
        // page.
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
        // The view must hold the queue's own entry, not a copy, or later changes to its title
        // would not reach the page.
        QCOMPARE(view->entry().get(), &entry);

        const QImage before = view->viewport()->grab().toImage();
        entry.title_var->set(u"  Quarterly sales  "_s); // as typed on the queue screen
        entry.footer_var->set(u"Confidential"_s);
        // The spaces at both ends stay: the text is passed on exactly as typed.
        QCOMPARE(view->title_text(), u"  Quarterly sales  "_s);
        QCOMPARE(view->footer_text(), u"Confidential"_s);
        QCOMPARE(entry.title, u"  Quarterly sales  "_s);
        QCOMPARE(entry.footer, u"Confidential"_s);
        // grab() paints the widget anew, so the change shows without waiting for the event loop.
        QVERIFY(view->viewport()->grab().toImage() != before);

        // A second build reuses the same variables.
        ObservableText *title_var = entry.title_var.get();
        // From here on the queue is read again instead of through `entry`, since the build may
        // have replaced what that reference points to. The old pointer is only compared.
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
        // The bar appears only after the layout has run in the event loop, so this check is
        // repeated until it holds or times out.
        QTRY_VERIFY(row->horizontalScrollBar()->isVisible());
        QVERIFY(row->horizontalScrollBar()->maximum() > 0);
        QCheckBox *last = PreviewHarness::checks(view).last();
        row->ensureWidgetVisible(last);
        last->click();
        QCOMPARE(view->column_headers().size(), 59);

        // The first harness is still alive while the same path gets a new sheet; only the new
        // harness is used from here on.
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
        // A negative wheel delta moves down, so the bar must leave 0.
        QVERIFY(bar->value() > 0);
        view->scroll_to_page(5);
        // Page 5 is the last of six. It can reach the top only while the viewport is no taller
        // than one page with its margins, 1153 pixels; beyond that the bar would stop earlier.
        QCOMPARE(view->page_rect(5).top(), 15);
        // Six pages of 1123 pixels with 30 of margin each make 6918. The bar's range is that less
        // the part already in view.
        QCOMPARE(bar->maximum(), 6 * (1123 + 30) - view->viewport()->height());
    }
};

// Makes the main function that runs the slots. The moc file is included after it because the
// Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(TestPreviewPages)
#include "test_preview_pages.moc"
