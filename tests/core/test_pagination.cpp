/*
 * Checks how rows turn into pages and how a queue of sheets, PDFs and a table of contents gets its
 * page numbers. Helpers build queue entries by hand and stand in for the PDF page counter, so no
 * file is read. Each queue test fills a fresh PreviewState, runs one or more of sync_toc,
 * number_queue, update_toc_and_pages and recalc_pages on it, then reads the results back from the
 * entries. The entries are shared pointers, so a test sees changes through the handles it kept.
 */
#include "core/pagination.h"
#include "core/preview_state.h"

#include <QTest>

#include <numeric>

using namespace Qt::StringLiterals;

namespace {

// A sheet entry as the queue leaves it after a refresh: `rows` data rows
// shown and `cols` columns chosen.
QueueEntryPtr sheet(int rows, int cols, const QString &title = {}) {
    auto e = QueueEntry::make_sheet(u"/w.xlsx"_s, u"S"_s);
    QList<int> r(rows);
    std::iota(r.begin(), r.end(), 0);
    e->sheet()->rows = r;
    // Zero columns gives an empty list, the state in which a sheet prints nothing however many
    // rows it has.
    e->sheet()->cols = QStringList(cols, u"h"_s);
    e->title = title;
    return e;
}

QueueEntryPtr pdf(const QString &path, const QString &title = {}) {
    auto e = QueueEntry::make_user_pdf(path);
    e->title = title;
    return e;
}

// PDFs named by their page count: "/3.pdf" has 3 pages, "/0.pdf" none;
// anything else is unreadable and counts 1, as the real counter does.
int fake_count(const QString &path) {
    bool ok = false;
    // Drops the leading slash and a four-character extension: "/3.pdf" becomes "3". Paths must
    // have at least five characters, since chopped() may not cut more than is there.
    const int n = QStringView(path).mid(1).chopped(4).toInt(&ok);
    return ok ? n : 1;
}

// Call only after numbering: both page fields of every entry are dereferenced.
QList<std::pair<int, int>> ranges(const PreviewState &s) {
    QList<std::pair<int, int>> out;
    for (const auto &e : s.pdf_queue)
        out.append({*e->start_page, *e->end_page});
    return out;
}

} // namespace

Q_DECLARE_METATYPE(QueueEntryPtr)

using Ranges = QList<std::pair<int, int>>;
using Queue = QList<QueueEntryPtr>;

// Qt Test runs each slot ending in _data first, then calls the slot of the same name once per row
// of that table. The slots without a table run once.
class TestPagination : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void calculate_pages_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<Orientation>("orientation");
        QTest::addColumn<int>("per_page");
        QTest::addColumn<int>("pages");
        // Each case is rows, portrait pages, landscape pages, on both sides of the 23 and 35 row
        // limits. 100 rows need 3 pages of 35 or 5 of 23; no rows still take one page.
        const QList<std::array<int, 3>> cases = {{0, 1, 1},  {23, 1, 1}, {24, 1, 2},
                                                 {35, 1, 2}, {36, 2, 2}, {100, 3, 5}};
        for (const auto &[rows, portrait, landscape] : cases) {
            QTest::addRow("%d portrait", rows) << rows << Orientation::Portrait << 35 << portrait;
            QTest::addRow("%d landscape", rows) << rows << Orientation::Landscape << 23 << landscape;
        }
    }
    void calculate_pages() {
        QFETCH(int, rows);
        QFETCH(Orientation, orientation);
        QFETCH(int, per_page);
        QFETCH(int, pages);
        // The leading :: is needed because the slot of the same name hides the free function here.
        const PageEstimate p = ::calculate_pages(rows, orientation);
        QCOMPARE(p.rows_per_page, per_page);
        QCOMPARE(p.total_pages, pages);
        QCOMPARE(rows_per_page(orientation), per_page);
    }

    void numbering_walk_data() {
        QTest::addColumn<int>("start_page");
        QTest::addColumn<Queue>("queue");
        QTest::addColumn<Ranges>("expected");
        QTest::newRow("start 5") << 5 << Queue{sheet(36, 2), sheet(0, 1)} << Ranges{{5, 6}, {7, 7}};
        QTest::newRow("start 0") << 0 << Queue{sheet(10, 1), pdf(u"/3.pdf"_s)}
                                 << Ranges{{0, 0}, {1, 3}};
        // An entry that prints nothing ends one page before it starts, so {1, 0} uses up no number
        // and the next entry starts at 1 too.
        QTest::newRow("no chosen column prints nothing")
            << 1 << Queue{sheet(100, 0), sheet(1, 1)} << Ranges{{1, 0}, {1, 1}};
        // 105 rows fill exactly three portrait pages; the empty PDF then gets {4, 3} and the last
        // sheet still starts at 4.
        QTest::newRow("empty pdf") << 1 << Queue{sheet(105, 1), pdf(u"/0.pdf"_s), sheet(1, 1)}
                                   << Ranges{{1, 3}, {4, 3}, {4, 4}};
        QTest::newRow("unreadable pdf counts one")
            << 1 << Queue{pdf(u"/missing.txt"_s), sheet(1, 1)} << Ranges{{1, 1}, {2, 2}};
    }
    void numbering_walk() {
        QFETCH(int, start_page);
        QFETCH(Queue, queue);
        QFETCH(Ranges, expected);
        PreviewState s;
        s.report_settings.start_page = start_page;
        s.pdf_queue = queue;
        update_toc_and_pages(s, fake_count);
        QCOMPARE(ranges(s), expected);
    }

    void toc_size_data() {
        QTest::addColumn<int>("titled");
        QTest::addColumn<int>("untitled");
        QTest::addColumn<int>("pages");
        // The contents list takes one page even when it has no titles to show.
        QTest::newRow("none") << 0 << 3 << 1;
        QTest::newRow("35") << 35 << 0 << 1;
        // 35 titles fit a page, so the 36th opens a second; the two untitled sheets add nothing.
        QTest::newRow("36") << 36 << 2 << 2;
        QTest::newRow("71") << 71 << 0 << 3;
    }
    void toc_size() {
        QFETCH(int, titled);
        QFETCH(int, untitled);
        QFETCH(int, pages);
        PreviewState s;
        s.report_settings.toc = true;
        for (int i = 0; i < titled; ++i)
            s.pdf_queue.append(sheet(1, 1, u"T"_s));
        // Alternates empty titles with titles of spaces only, as both must count as untitled.
        for (int i = 0; i < untitled; ++i)
            s.pdf_queue.append(sheet(1, 1, i % 2 ? u"   "_s : QString()));
        sync_toc(s, fake_count);
        QVERIFY(s.pdf_queue.front()->is_toc());
        QCOMPARE(s.pdf_queue.front()->toc()->pages, pages);
        number_queue(s, fake_count);
        // The contents pages come first and are numbered too, so the first section starts right
        // after them.
        QCOMPARE(*s.pdf_queue[1]->start_page, pages + 1);
    }

    void toc_counts_only_sections_that_print() {
        PreviewState s;
        s.report_settings.toc = true;
        for (int i = 0; i < 35; ++i)
            s.pdf_queue.append(sheet(1, 1, u"T"_s));
        // Both entries have titles but no pages. Counting either would make 36 titles and a second
        // contents page.
        s.pdf_queue.append(sheet(50, 0, u"no columns"_s));
        s.pdf_queue.append(pdf(u"/0.pdf"_s, u"empty"_s));
        sync_toc(s, fake_count);
        QCOMPARE(s.pdf_queue.front()->toc()->pages, 1);
        // This one prints, so it is the 36th listed title and the contents grow to two pages.
        s.pdf_queue.append(pdf(u"/2.pdf"_s, u"two pages"_s));
        update_toc_and_pages(s, fake_count);
        QCOMPARE(s.pdf_queue.front()->toc()->pages, 2);
    }

    void toc_entry_follows_the_setting() {
        PreviewState s;
        s.pdf_queue = {sheet(1, 1), sheet(1, 1)};
        s.report_settings.toc = true;
        sync_toc(s, fake_count);
        s.pdf_queue.move(0, 2); // the user moved it to the end
        sync_toc(s, fake_count);
        QVERIFY(s.pdf_queue[2]->is_toc()); // an existing TOC entry keeps its place
        // Switching the setting off removes the entry wherever it stands; its place is not
        // remembered, so switching it on again puts it back at the front.
        s.report_settings.toc = false;
        sync_toc(s, fake_count);
        QCOMPARE(s.pdf_queue.size(), 2);
        s.report_settings.toc = true;
        sync_toc(s, fake_count);
        QVERIFY(s.pdf_queue[0]->is_toc());
    }

    void recalc_refreshes_sheets_from_the_preview() {
        PreviewState s;
        SheetTextsBuilder b(u"S"_s, {u"A"_s, u"B"_s});
        for (int r = 0; r < 40; ++r) {
            b.add(u"x"_s);
            b.add(u"y"_s);
        }
        s.sheets.append(std::make_shared<SheetPages>(SheetKey{u"/p.xlsx"_s, u"S"_s},
                                                     std::make_shared<SheetTexts>(b.finish())));
        auto e = QueueEntry::make_sheet(u"/p.xlsx"_s, u"S"_s);
        e->title = u"  Sales "_s;
        // No sheet in the preview matches this entry, so the refresh leaves it without rows or
        // columns and it takes no page.
        auto gone = QueueEntry::make_sheet(u"/gone.xlsx"_s, u"S"_s);
        s.pdf_queue = {e, gone, pdf(u"/1.pdf"_s)};
        s.sheets[0]->col_vars()[0].flag->set(false);
        s.sheets[0]->set_row_shown(3, false);
        recalc_pages(s, fake_count);
        QCOMPARE(e->sheet()->cols, QStringList{u"B"_s});
        QCOMPARE(e->sheet()->rows.size(), 39);
        QCOMPARE(e->title, u"Sales"_s);
        QVERIFY(gone->sheet()->rows.isEmpty() && gone->sheet()->cols.isEmpty());
        // 39 rows take pages 1 and 2, the unmatched sheet none, and the one-page PDF page 3.
        QCOMPARE(ranges(s), (Ranges{{1, 2}, {3, 2}, {3, 3}}));
    }

    void a_sheet_named_pdf_is_a_sheet() {
        PreviewState s;
        auto e = QueueEntry::make_sheet(u"/w.xlsx"_s, u"PDF"_s);
        e->sheet()->rows = QList<int>(70);
        e->sheet()->cols = QStringList{u"a"_s};
        s.pdf_queue = {e};
        // A counter answering 99 exposes any mix-up: treated as a PDF the entry would end on page
        // 99, while 70 rows end on page 2.
        number_queue(s, [](const QString &) { return 99; });
        QCOMPARE(*e->end_page, 2);
    }
};

QTEST_GUILESS_MAIN(TestPagination)
#include "test_pagination.moc"
