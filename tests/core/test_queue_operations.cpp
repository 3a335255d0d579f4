/*
 * Checks moving, removing, restoring and adding entries of the report queue, and how
 * follow_file_list brings the queue in line with the chosen files. The queue holds shared
 * pointers, while the operations are told which entry is meant by a raw pointer. Most checks read
 * the queue as one line of names. The last test works on a single state from start to end, so its
 * steps depend on one another.
 */
#include "core/preview_state.h"
#include "core/queue_operations.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The key ties the model to its file and sheet; one header and one cell are enough, as the tests
// here never look at the texts.
std::shared_ptr<SheetPages> sheet_pages(const QString &file, const QString &sheet) {
    SheetTextsBuilder b(sheet, {u"A"_s});
    b.add(u"x"_s);
    return std::make_shared<SheetPages>(SheetKey{file, sheet},
                                        std::make_shared<SheetTexts>(b.finish()));
}

// The queue as a text of sheet names ("PDF" for user PDFs, "TOC").
QString order(const PreviewState &s) {
    QStringList out;
    for (const auto &e : s.pdf_queue)
        out.append(e->is_toc() ? u"TOC"_s : e->sheet_name());
    return out.join(u' ');
}

} // namespace

class TestQueueOperations : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void moves_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("changed");
        // A move with nowhere to go keeps the order and returns false. Moving to the top shifts
        // the others down, so c gives c a b and not c b a.
        QTest::newRow("up first") << u"up"_s << 0 << u"a b c"_s << false;
        QTest::newRow("up") << u"up"_s << 2 << u"a c b"_s << true;
        QTest::newRow("down last") << u"down"_s << 2 << u"a b c"_s << false;
        QTest::newRow("down") << u"down"_s << 0 << u"b a c"_s << true;
        QTest::newRow("top first") << u"top"_s << 0 << u"a b c"_s << false;
        QTest::newRow("top") << u"top"_s << 2 << u"c a b"_s << true;
        QTest::newRow("bottom") << u"bottom"_s << 0 << u"b c a"_s << true;
        QTest::newRow("bottom last") << u"bottom"_s << 2 << u"a b c"_s << false;
    }
    void moves() {
        QFETCH(QString, op);
        QFETCH(int, index);
        QFETCH(QString, expected);
        QFETCH(bool, changed);
        PreviewState s;
        for (const QString &name : {u"a"_s, u"b"_s, u"c"_s})
            s.pdf_queue.append(QueueEntry::make_sheet(u"/w.xlsx"_s, name));
        // Taken before the move; it stays valid because the queue still holds the entry after
        // reordering.
        const QueueEntry *e = s.pdf_queue[index].get();
        const bool result = op == u"up"_s     ? move_up(s, e)
                            : op == u"down"_s ? move_down(s, e)
                            : op == u"top"_s  ? move_top(s, e)
                                              : move_bottom(s, e);
        QCOMPARE(order(s), expected);
        QCOMPARE(result, changed);
    }

    void remove_and_undo_twice() {
        PreviewState s;
        s.report_settings.toc = true;
        s.pdf_queue = {QueueEntry::make_toc()};
        for (const QString &name : {u"a"_s, u"b"_s, u"c"_s})
            s.pdf_queue.append(QueueEntry::make_sheet(u"/w.xlsx"_s, name));
        QVERIFY(!undo_remove(s));
        QVERIFY(!remove_entry(s, s.pdf_queue[0].get())); // the TOC cannot be removed here
        s.pdf_queue[1]->title = u"kept"_s;
        // Index 1 twice removes a and then b, which has moved up into its place.
        QVERIFY(remove_entry(s, s.pdf_queue[1].get()));
        QVERIFY(remove_entry(s, s.pdf_queue[1].get()));
        QCOMPARE(order(s), u"TOC c"_s);
        // Each undo appends at the end instead of using the old position: TOC c, then TOC c b,
        // then TOC c b a.
        QVERIFY(undo_remove(s));
        QVERIFY(undo_remove(s));
        QCOMPARE(order(s), u"TOC c b a"_s); // the one removed last comes back first
        QCOMPARE(s.pdf_queue[3]->title, u"kept"_s);
        QVERIFY(!undo_remove(s));
    }

    void add_pdfs() {
        PreviewState s;
        add_pdf_entries(s, {u"/x.pdf"_s, u"/x.pdf"_s});
        QCOMPARE(order(s), u"PDF PDF"_s);
        QVERIFY(s.pdf_queue[0]->is_user_pdf());
        QVERIFY(s.pdf_queue[0] != s.pdf_queue[1]);
    }

    void queue_follows_the_file_list() {
        PreviewState s;
        s.sheets = {sheet_pages(u"/a.xlsx"_s, u"a1"_s), sheet_pages(u"/a.xlsx"_s, u"a2"_s),
                    sheet_pages(u"/b.xlsx"_s, u"b1"_s)};
        follow_file_list(s, {u"/a.xlsx"_s, u"/b.xlsx"_s});
        QCOMPARE(order(s), u"a1 a2 b1"_s);

        s.pdf_queue[2]->title = u"B"_s;
        // The queue goes from a1 a2 b1 to b1 a1 a2, then b1 a1, then b1 a1 PDF.
        move_top(s, s.pdf_queue[2].get());
        remove_entry(s, s.pdf_queue[2].get()); // a2
        add_pdf_entries(s, {u"/x.pdf"_s});
        // Back: /a.xlsx leaves the list, /c.xlsx joins it.
        s.sheets = {sheet_pages(u"/b.xlsx"_s, u"b1"_s), sheet_pages(u"/b.xlsx"_s, u"b2"_s),
                    sheet_pages(u"/c.xlsx"_s, u"PDF"_s)};
        follow_file_list(s, {u"/b.xlsx"_s, u"/c.xlsx"_s});
        // b2 is a sheet the workbook gained, not a new file: only /c.xlsx's
        // sheets join; a sheet named "PDF" is a sheet.
        QCOMPARE(order(s), u"b1 PDF PDF"_s);
        // order gives the same word for a user PDF and for the sheet of that name, so the kinds
        // are checked apart.
        QVERIFY(s.pdf_queue[0]->is_sheet() && s.pdf_queue[2]->is_sheet());
        QCOMPARE(s.pdf_queue[0]->title, u"B"_s);
        QVERIFY(s.removed_stack->isEmpty()); // a2's file left the list

        // A sheet the user removed stays removed through later builds.
        remove_entry(s, s.pdf_queue[2].get());
        // /c.xlsx was already in the list at the last call, so it is not new and its removed sheet
        // is not added again.
        follow_file_list(s, {u"/b.xlsx"_s, u"/c.xlsx"_s});
        QCOMPARE(order(s), u"b1 PDF"_s);
    }
};

QTEST_GUILESS_MAIN(TestQueueOperations)
#include "test_queue_operations.moc"
