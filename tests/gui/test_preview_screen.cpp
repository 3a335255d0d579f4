// The preview screen as a whole: reading the file list, tabs, the queue it
// seeds and keeps in step with the file list, read failures, orientation,
// Cancel and the buttons.
#include "test_data.h"
#include "gui/file_list_screen.h"
#include "gui/main_window.h"
#include "preview_test_support.h"
#include "gui/start_app.h"

#include <QApplication>
#include <QFile>
#include <QSet>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

// Gives the tab titles in tab order as Qt stores them, so a title that shows one "&" comes back
// with "&&".
QStringList tab_texts(QTabWidget *tabs) {
    QStringList out;
    for (int i = 0; i < tabs->count(); ++i)
        out.append(tabs->tabText(i));
    return out;
}

// Names each queue entry as path, colon, sheet name, so one list comparison checks both membership
// and order. A user PDF has "PDF" in the sheet's place, as in "/cover.pdf:PDF". The keys are only
// compared, never split, so the colon in "C:\..." does no harm.
QStringList queue_keys(const QList<QueueEntryPtr> &queue) {
    QStringList out;
    for (const QueueEntryPtr &e : queue)
        out.append(e->file_path() + u':' + e->sheet_name());
    return out;
}

// Gives the labels of a view's column tick boxes in the order the harness lists them, again with
// "&" still doubled.
QStringList check_texts(SheetPageView *view) {
    QStringList out;
    for (QCheckBox *c : PreviewHarness::checks(view))
        out.append(c->text());
    return out;
}

} // namespace

// Each test registers made-up workbooks or names real files, builds the screen through a
// PreviewHarness and then compares the widgets with the shared state behind them. The hooks and
// the books are members, so they outlive the harness that a test creates locally.
class TestPreviewScreen : public QObject {
    Q_OBJECT

    GuiTestHooks m_hooks;
    // init() does not empty this, so a workbook added by one test is still there for the next. A
    // test that reuses a path has to add its own contents again, as the two that use /a/Book.xlsx
    // do.
    FakeWorkbooks m_books;

private Q_SLOTS:
    // Qt Test runs this before every test function and every data row. With the requests emptied,
    // a test can compare their number with an exact count, and an answer left over by a failed
    // test cannot reach the next one.
    void init() {
        m_hooks.dialogs.requests.clear();
        m_hooks.dialogs.message_answers.clear();
        m_hooks.dialogs.password_answers.clear();
    }

    // A first build with an empty queue: every sheet gets one entry, files in list order and
    // sheets in workbook order.
    void tabs_and_first_build_seeds_the_queue() {
        m_books.add(u"/x/One.xlsx"_s,
                    {make_texts(u"North"_s, letters(2), 3), make_texts(u"South"_s, letters(2), 3)});
        // The backslash path must still give the short tab title "Q1.xlsx", whatever platform the
        // test runs on.
        m_books.add(u"C:\\Data\\Q1.xlsx"_s, {make_texts(u"R&D"_s, {u"Cost & Value"_s}, 1)});
        PreviewHarness h;
        h.files = {u"/x/One.xlsx"_s, u"C:\\Data\\Q1.xlsx"_s};
        QVERIFY(h.build());
        QTabWidget *files = h.screen()->file_tabs();
        QCOMPARE(tab_texts(files), (QStringList{u"One.xlsx"_s, u"Q1.xlsx"_s}));
        auto *sheets = qobject_cast<QTabWidget *>(files->widget(0));
        QCOMPARE(tab_texts(sheets), (QStringList{u"North"_s, u"South"_s}));
        // "&" shows as itself, not as a shortcut mark.
        QCOMPARE(qobject_cast<QTabWidget *>(files->widget(1))->tabText(0), u"R&&D"_s);
        QCOMPARE(check_texts(h.view(u"C:\\Data\\Q1.xlsx"_s, u"R&D"_s)),
                 (QStringList{u"Cost && Value"_s}));

        QCOMPARE(queue_keys(h.state.pdf_queue),
                 (QStringList{u"/x/One.xlsx:North"_s, u"/x/One.xlsx:South"_s,
                              u"C:\\Data\\Q1.xlsx:R&D"_s}));
        // QString() equals any empty text, so the title and footer only have to be empty, not
        // null. The observable title_var and footer_var must exist from the start, because other
        // code sets texts through them.
        for (const QueueEntryPtr &e : h.state.pdf_queue) {
            QVERIFY(e->is_sheet());
            QCOMPARE(e->title, QString());
            QCOMPARE(e->footer, QString());
            QVERIFY(!e->is_toc());
            QVERIFY(e->title_var && e->footer_var);
        }
        // Sheets are counted over all files: two from One.xlsx and one from Q1.xlsx.
        QCOMPARE(h.state.sheets.size(), 3);
        QCOMPARE(h.state.orientation, Orientation::Portrait);
        QCOMPARE(h.state.orientation_var->get(), Orientation::Portrait);
        QCOMPARE(h.state.current_file_tab, 0);
        QCOMPARE(h.state.current_sheet_tab, 0);
        QVERIFY(h.screen()->findChild<QWidget *>(u"orientation_row"_s));
        // A reading without trouble must not open any dialog.
        QVERIFY(m_hooks.dialogs.requests.isEmpty());
    }

    // Tab reaches every control of the preview on show, each once, and ends
    // on Back and Next, the last row.
    void tab_reaches_every_control() {
        m_books.add(u"/a/Book.xlsx"_s, {make_texts(u"S"_s, letters(3), 40),
                                        make_texts(u"T"_s, letters(2), 5)});
        PreviewHarness h;
        h.files = {u"/a/Book.xlsx"_s};
        QVERIFY(h.build());
        // Qt has a focus widget only while one of its windows is active. Without this wait
        // focusWidget() could be null when the first key is sent.
        QApplication::setActiveWindow(&h.window);
        QTRY_VERIFY(h.window.isActiveWindow());
        QWidget *next = h.screen()->findChild<QPushButton *>(u"next_button"_s);
        QWidget *back = h.screen()->findChild<QPushButton *>(u"back_button"_s);
        // Starting on Next makes the first Tab wrap round to the top, so the cycle holds one whole
        // round and ends when focus is back on Next.
        next->setFocus(Qt::TabFocusReason);
        QList<QWidget *> cycle;
        // The limit of 200 stops the test if focus circles somewhere without coming back to Next;
        // the check of the last widget after the loop then fails.
        for (int i = 0; i < 200; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *now = QApplication::focusWidget();
            QVERIFY(now);
            cycle.append(now);
            if (now == next)
                break;
        }
        QCOMPARE(cycle.last(), next);
        QSet<QWidget *> on_show;
        // The expected set is worked out from the widgets themselves. isVisible() leaves out the
        // pages of tabs not on show, and a widget with a focus proxy hands its focus on, so it
        // never appears in the cycle itself.
        for (QWidget *w : h.window.findChildren<QWidget *>())
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled() &&
                !w->focusProxy())
                on_show.insert(w);
        QCOMPARE(QSet<QWidget *>(cycle.begin(), cycle.end()), on_show);
        // A set drops duplicates, so equal sets alone would let a control be visited twice. Equal
        // sizes rule that out.
        QCOMPARE(qsizetype(on_show.size()), cycle.size());
        QCOMPARE(cycle[cycle.size() - 2], back);
    }

    // Both files have the same name and the same sheet name, so only the full path tells them
    // apart. Views, column choices and queue entries must all be kept by path.
    void same_file_name_in_two_folders() {
        m_books.add(u"/a/Book.xlsx"_s, {make_texts(u"S"_s, letters(3), 50)});
        m_books.add(u"/b/Book.xlsx"_s, {make_texts(u"S"_s, letters(3), 10)});
        PreviewHarness h;
        h.files = {u"/a/Book.xlsx"_s, u"/b/Book.xlsx"_s};
        QVERIFY(h.build());
        QCOMPARE(tab_texts(h.screen()->file_tabs()), (QStringList{u"Book.xlsx"_s, u"Book.xlsx"_s}));
        // The tab titles are identical here, so the tooltip with the full path is what lets the
        // user tell them apart.
        QCOMPARE(h.screen()->file_tabs()->tabToolTip(1), u"/b/Book.xlsx"_s);
        SheetPageView *a = h.view(u"/a/Book.xlsx"_s, u"S"_s);
        SheetPageView *b = h.view(u"/b/Book.xlsx"_s, u"S"_s);
        QVERIFY(a && b && a != b);
        // The different row counts show that each view got its own workbook: 50 rows need two
        // pages, 10 rows fit on one.
        QCOMPARE(a->page_count(), 2);
        QCOMPARE(b->page_count(), 1);
        // Unticking the first column takes /a's view from three headers to two, while /b's view
        // must keep its three.
        PreviewHarness::checks(a)[0]->click();
        QCOMPARE(a->column_headers().size(), 2);
        QCOMPARE(b->column_headers().size(), 3);
        QCOMPARE(h.state.pdf_queue.size(), 2);
        // Each view must work on the very entry that stands in the queue, or a title edited in one
        // place would not show in the other.
        QCOMPARE(a->entry(), h.state.pdf_queue[0]);
        QCOMPARE(b->entry(), h.state.pdf_queue[1]);
    }

    // Uses a real workbook file, so the cell values pass through the reader before they become
    // header texts.
    void header_rule_through_the_reader() {
        PreviewHarness h;
        h.files = {fixture(u"preview_header_rule.xlsx"_s)};
        QVERIFY(h.build());
        SheetPageView *view = h.view(h.files[0], u"Headers"_s);
        QVERIFY(view);
        // 0, false and an empty text give empty headers; true, a date, a
        // whole and a fractional number show their plain text.
        QCOMPARE(view->column_headers(),
                 (QStringList{QString(), QString(), QString(), u"True"_s, u"2024-03-15 00:00:00"_s,
                              u"2023"_s, u"2023.5"_s, u"Name"_s}));
        // A tick box of an empty header is named by the column's place.
        QCOMPARE(check_texts(view),
                 (QStringList{u"Column 1"_s, u"Column 2"_s, u"Column 3"_s, u"True"_s,
                              u"2024-03-15 00:00:00"_s, u"2023"_s, u"2023.5"_s, u"Name"_s}));
        // Rows are numbered from 0 without the header row, so this page holds the first two data
        // rows.
        QCOMPARE(view->page_rows(0), (QList<int>{0, 1}));
    }

    void sheets_of_a_real_workbook() {
        PreviewHarness h;
        const QString path = fixture(u"preview_two_sheets_and_empty.xlsx"_s);
        h.files = {path};
        QVERIFY(h.build());
        QCOMPARE(h.view(path, u"Data"_s)->page_count(), 3);
        // A sheet with a header row and no data still gets one page, with the headers and no rows
        // on it.
        SheetPageView *only = h.view(path, u"Only headers"_s);
        QCOMPARE(only->page_count(), 1);
        QVERIFY(only->page_rows(0).isEmpty());
        QCOMPARE(only->column_headers(), (QStringList{u"A"_s, u"B"_s, u"C"_s}));
        // A sheet with nothing in it has a view but no pages. It still has its place in the queue,
        // which is why three entries are expected below.
        QCOMPARE(h.view(path, u"Empty"_s)->page_count(), 0);
        QCOMPARE(h.state.pdf_queue.size(), 3);
    }

    // Follows one queue through three builds. A rebuild must merge: keep the entries whose file is
    // still listed, in the user's order, drop those whose file has gone, and append the sheets of
    // new files at the end.
    void queue_follows_a_changed_file_list() {
        m_books.add(u"/a.xlsx"_s,
                    {make_texts(u"A1"_s, letters(1), 1), make_texts(u"A2"_s, letters(1), 1)});
        m_books.add(u"/b.xlsx"_s,
                    {make_texts(u"B1"_s, letters(1), 1), make_texts(u"B2"_s, letters(1), 1),
                     make_texts(u"B3"_s, letters(1), 1)});
        m_books.add(u"/c.xlsx"_s,
                    {make_texts(u"C1"_s, letters(1), 1), make_texts(u"C2"_s, letters(1), 1)});
        PreviewHarness h;
        h.files = {u"/a.xlsx"_s, u"/b.xlsx"_s};
        QVERIFY(h.build());
        QCOMPARE(h.state.pdf_queue.size(), 5);

        // On the queue screen: titles, a new order, one entry removed, a user PDF.
        QList<QueueEntryPtr> &q = h.state.pdf_queue;
        // The queue stands as A1, A2, B1, B2, B3, so index 2 is B1 and index 4 is B3.
        q[2]->title_var->set(u"First of B"_s);
        q[4]->footer_var->set(u"Last of B"_s);
        // Keeping the entries here lets the test check after the rebuild that the same objects are
        // still in use and not new ones with equal texts.
        const QueueEntryPtr b1 = q[2], b2 = q[3], b3 = q[4];
        ObservableText *b1_title = b1->title_var.get();
        // The new order is B3, A1, B1, A2, cover. B2 is left out and goes to the removed stack
        // below, as if the user had taken it off the queue.
        q = {b3, q[0], b1, q[1], QueueEntry::make_user_pdf(u"/cover.pdf"_s)};
        h.state.removed_stack = QList<QueueEntryPtr>{b2};

        // Back: a.xlsx leaves the list, c.xlsx joins it; Next.
        h.files = {u"/b.xlsx"_s, u"/c.xlsx"_s};
        QVERIFY(h.build());
        // A1 and A2 are gone, B3 still stands before B1, the cover keeps its place after them, and
        // C1 and C2 follow at the end.
        QCOMPARE(queue_keys(h.state.pdf_queue),
                 (QStringList{u"/b.xlsx:B3"_s, u"/b.xlsx:B1"_s, u"/cover.pdf:PDF"_s,
                              u"/c.xlsx:C1"_s, u"/c.xlsx:C2"_s}));
        QCOMPARE(h.state.pdf_queue[0], b3);
        // The text was set through footer_var, yet the plain footer field has it too: setting the
        // observable must also write the field.
        QCOMPARE(b3->footer, u"Last of B"_s);
        QCOMPARE(b1->title, u"First of B"_s);
        // The observable itself must survive the rebuild, since anything attached to it would
        // otherwise be listening to a dead object.
        QCOMPARE(b1->title_var.get(), b1_title);
        // The removed entry stays removed, and its sheet shows blank frames.
        QCOMPARE(h.state.removed_stack->size(), 1);
        QCOMPARE(h.state.removed_stack->first(), b2);
        // B2 is in a listed file but not in the queue. The rebuild must not take it for a new
        // sheet and add it again, so its view has no entry.
        QVERIFY(!h.view(u"/b.xlsx"_s, u"B2"_s)->entry());
        QCOMPARE(h.view(u"/b.xlsx"_s, u"B1"_s)->title_text(), u"First of B"_s);

        // Entries of a file leave the undo stack with it.
        h.files = {u"/c.xlsx"_s};
        QVERIFY(h.build());
        // The cover belongs to no workbook on the list, so it outlives both files. C1 and C2 were
        // queued by the last build and must not be added a second time.
        QCOMPARE(queue_keys(h.state.pdf_queue),
                 (QStringList{u"/cover.pdf:PDF"_s, u"/c.xlsx:C1"_s, u"/c.xlsx:C2"_s}));
        QVERIFY(h.state.removed_stack->isEmpty());
    }

    // Back and Next again must not throw away the columns the user chose.
    void rebuild_keeps_the_column_choice() {
        m_books.add(u"/k.xlsx"_s, {make_texts(u"K"_s, letters(3), 40)});
        PreviewHarness h;
        h.files = {u"/k.xlsx"_s};
        QVERIFY(h.build());
        PreviewHarness::checks(h.view(u"/k.xlsx"_s, u"K"_s))[1]->click();
        QVERIFY(h.build());
        // The view is looked up again after the rebuild, because the pointer from the first build
        // may no longer be valid.
        SheetPageView *view = h.view(u"/k.xlsx"_s, u"K"_s);
        QCOMPARE(view->column_headers().size(), 2);
        QVERIFY(!PreviewHarness::checks(view)[1]->isChecked());
        // The sheet is already in the queue, so building twice must not give it a second entry.
        QCOMPARE(h.state.pdf_queue.size(), 1);
    }

    // A workbook read with irregularities stepped over shows its sheets and
    // one notice after the load that lists them.
    void reader_warnings_notice() {
        const QString book = QStringLiteral(ROWCRAFT_TEST_DATA) +
                             u"/xlsx_tolerant_sheet_without_part.xlsx"_s;
        // The answer has to be in place before the build, because the notice opens while build()
        // is running.
        m_hooks.dialogs.message_answers = {QMessageBox::Ok};
        PreviewHarness h;
        h.files = {book};
        QVERIFY(h.build());
        QCOMPARE(m_hooks.dialogs.requests.size(), 1);
        const DialogRequest &box = m_hooks.dialogs.requests[0];
        QCOMPARE(box.message_kind, MessageKind::Information);
        QCOMPARE(box.caption, u"Read with gaps"_s);
        // Both skipped sheets share one box, each on its own line that starts with the full path
        // of the workbook.
        QCOMPARE(box.text, u"The workbook "_s + book +
                               u" was read, but these parts were stepped over:\n"_s + book +
                               u": sheet \"Module\" has no part in the file; it is left out.\n"_s +
                               book +
                               u": sheet \"Lost\" has no part in the file; it is left out."_s);
        QVERIFY(h.view(book, u"Data"_s));
        QCOMPARE(h.state.pdf_queue.size(), 1);
    }

    // Hidden sheets show as marked tabs with an unticked box that adds them;
    // they start outside the queue.
    void hidden_sheets() {
        const QString book = QStringLiteral(ROWCRAFT_TEST_DATA) +
                             u"/xlsx_tolerant_sheet_kinds.xlsx"_s;
        m_hooks.dialogs.message_answers = {QMessageBox::Ok};
        PreviewHarness h;
        h.files = {book};
        QVERIFY(h.build());
        // The notice speaks of sheet kinds that cannot be shown. Hidden sheets are not a fault and
        // get tabs instead.
        QCOMPARE(m_hooks.dialogs.requests.size(), 1); // the chart, dialog and macro sheets
        QVERIFY(m_hooks.dialogs.requests[0].text.contains(u"\"Chart\" is a chart sheet"_s));
        auto *sheets = qobject_cast<QTabWidget *>(h.screen()->file_tabs()->widget(0));
        QCOMPARE(tab_texts(sheets),
                 (QStringList{u"Shown"_s, u"Hidden (hidden)"_s, u"Secret (hidden)"_s}));
        QCOMPARE(queue_keys(h.state.pdf_queue), (QStringList{book + u":Shown"_s}));
        // A sheet that is visible in the workbook has no such box, since it is queued from the
        // start.
        QVERIFY(!sheets->widget(0)->findChild<QCheckBox *>(u"hidden_sheet_include"_s));
        auto *include = sheets->widget(1)->findChild<QCheckBox *>(u"hidden_sheet_include"_s);
        QVERIFY(include);
        QVERIFY(!include->isChecked());
        // Ticking the box changes the queue at once, without a rebuild. The sheet is appended
        // after "Shown", and unticking takes out just that entry.
        include->setChecked(true);
        QCOMPARE(queue_keys(h.state.pdf_queue),
                 (QStringList{book + u":Shown"_s, book + u":Hidden"_s}));
        include->setChecked(false);
        QCOMPARE(queue_keys(h.state.pdf_queue), (QStringList{book + u":Shown"_s}));
    }

    // An encrypted workbook is asked for its password, three tries at most;
    // Cancel or the third wrong one leaves it out with the reader's message.
    void password_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("answers"); // "-": Cancel
        QTest::addColumn<QString>("error");      // empty: the workbook opens
        const QString right = u"Geheim-\u03A9 7"_s;
        const QString user = u"crypto_agile_user.xlsx"_s;
        QTest::newRow("right password") << user << QStringList{right} << QString();
        QTest::newRow("Standard, wrong then right")
            << u"crypto_standard_user.xlsx"_s << QStringList{u"geheim"_s, right} << QString();
        QTest::newRow("three wrong passwords")
            << user << QStringList{u"a"_s, u"b"_s, u"c"_s}
            << u"the password does not open the workbook."_s;
        QTest::newRow("cancel") << user << QStringList{u"-"_s}
                                << u"the workbook is password-protected."_s;
        // Cancel after a wrong try reports the wrong password and not that the workbook is
        // protected; only a Cancel at the first question gives the other message.
        QTest::newRow("wrong, then cancel") << user << QStringList{u"a"_s, u"-"_s}
                                            << u"the password does not open the workbook."_s;
        QTest::newRow("default password: no question")
            << u"crypto_standard_default.xlsx"_s << QStringList{} << QString();
    }
    void password() {
        QFETCH(QString, file);
        QFETCH(QStringList, answers);
        QFETCH(QString, error);
        const QString book = QStringLiteral(ROWCRAFT_TEST_DATA) + u'/' + file;
        // "-" becomes an empty optional, which stands for Cancel. Any other text is handed over as
        // typed.
        for (const QString &a : answers)
            m_hooks.dialogs.password_answers.append(a == u"-"_s ? std::nullopt
                                                                : std::optional<QString>(a));
        // The error box opens only when the workbook is left out, so only then is an answer for it
        // prepared.
        if (!error.isEmpty())
            m_hooks.dialogs.message_answers = {QMessageBox::Ok};
        PreviewHarness h;
        h.files = {book};
        QVERIFY(h.build());
        // No answer may be left over: fewer questions than answers would mean that the asking
        // stopped too early.
        QVERIFY(m_hooks.dialogs.password_answers.isEmpty());
        // Neither the right password nor the wrong "geheim" may be written to the log. init() does
        // not empty the log, so lines from earlier tests are searched as well.
        for (const QString &line : std::as_const(m_hooks.log))
            QVERIFY2(!line.contains(u"Geheim"_s) && !line.contains(u"geheim"_s), qPrintable(line));
        QStringList asked;
        for (const DialogRequest &r : std::as_const(m_hooks.dialogs.requests))
            if (r.kind == DialogRequest::Password)
                asked.append(r.text);
        QCOMPARE(asked.size(), answers.size());
        // The index i runs over the requests of all kinds. This works because the password
        // questions come before the error box.
        for (qsizetype i = 0; i < asked.size(); ++i) {
            QCOMPARE(m_hooks.dialogs.requests[i].caption, u"Password"_s);
            // The first question and the repeated ones have different texts. Both name the file
            // without its folder, unlike the error box, which gives the full path.
            QCOMPARE(asked[i], i == 0 ? u"The workbook "_s + file +
                                            u" is protected by a password. Enter it to open "
                                            u"the workbook."_s
                                      : u"The password does not open the workbook "_s + file +
                                            u". Enter it again."_s);
        }
        if (error.isEmpty()) {
            QVERIFY(h.view(book, u"Secret"_s));
            QCOMPARE(queue_keys(h.state.pdf_queue), (QStringList{book + u":Secret"_s}));
            QCOMPARE(m_hooks.dialogs.requests.size(), answers.size());
            // Reading the file list again (a new cell text mode) does not ask again.
            h.screen()->refill();
            QVERIFY(QTest::qWaitFor([&h] { return h.screen()->is_ready(); }, 10000));
            QVERIFY(h.view(book, u"Secret"_s));
            QCOMPARE(m_hooks.dialogs.requests.size(), answers.size());
        } else {
            // The error box must come last, after all the questions.
            const DialogRequest &box = m_hooks.dialogs.requests.constLast();
            QCOMPARE(box.kind, DialogRequest::Message);
            QCOMPARE(box.text, u"Cannot read the workbook "_s + book + u":\nCannot read "_s + book +
                                   u": "_s + error);
            QVERIFY(h.state.pdf_queue.isEmpty());
        }
    }

    void unreadable_workbook_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("damaged") << u"damaged"_s;
        QTest::newRow("missing") << u"missing"_s;
        QTest::newRow("out of memory") << u"no memory"_s;
    }
    // The bad file stands between two good ones, so the test shows that one failure neither stops
    // the files after it nor undoes those before it.
    void unreadable_workbook() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString bad = dir.filePath(u"broken.xlsx"_s);
        if (kind == u"damaged"_s) {
            // The file is closed at the end of this block, which puts its contents on disk before
            // the screen reads it.
            QFile f(bad);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The first four bytes are the usual start of a zip file, so the file looks like a
            // workbook at first and fails only when it is read further.
            f.write("PK\x03\x04 this is not a workbook");
        }
        // For "missing" nothing is created at all; for this kind the fake reader raises the
        // failure, so no file is needed either.
        if (kind == u"no memory"_s)
            m_books.run_out_of_memory(bad);
        m_books.add(u"/good1.xlsx"_s, {make_texts(u"G"_s, letters(2), 5)});
        m_books.add(u"/good2.xlsx"_s, {make_texts(u"H"_s, letters(2), 5)});
        m_hooks.dialogs.message_answers = {QMessageBox::Ok};
        PreviewHarness h;
        h.files = {u"/good1.xlsx"_s, bad, u"/good2.xlsx"_s};
        QVERIFY(h.build());

        QCOMPARE(m_hooks.dialogs.requests.size(), 1);
        const DialogRequest &box = m_hooks.dialogs.requests[0];
        QCOMPARE(box.kind, DialogRequest::Message);
        QCOMPARE(box.caption, u"Error"_s);
        QVERIFY2(box.text.startsWith(u"Cannot read the workbook "_s + bad), qPrintable(box.text));
        // The first line names the workbook; the reason is everything after the first line break.
        const QString reason = box.text.section(u'\n', 1);
        QVERIFY2(!reason.trimmed().isEmpty(), qPrintable(box.text));
        if (kind == u"no memory"_s)
            QCOMPARE(reason, u"There is not enough memory to read this workbook. Close other "
                             u"programs and try again, or open a smaller workbook."_s);

        QTabWidget *files = h.screen()->file_tabs();
        QCOMPARE(tab_texts(files),
                 (QStringList{u"good1.xlsx"_s, u"broken.xlsx"_s, u"good2.xlsx"_s}));
        // The broken file keeps its tab in list order, but the page is a plain label with the
        // reason instead of a tab widget with sheets.
        auto *label = qobject_cast<QLabel *>(files->widget(1));
        QVERIFY(label);
        QCOMPARE(label->text(), reason);
        QVERIFY(h.view(u"/good1.xlsx"_s, u"G"_s));
        QVERIFY(h.view(u"/good2.xlsx"_s, u"H"_s));
        QCOMPARE(queue_keys(h.state.pdf_queue),
                 (QStringList{u"/good1.xlsx:G"_s, u"/good2.xlsx:H"_s}));
        // The rest of the screen must be complete in spite of the failure, so that the user can go
        // on with the good files or go back.
        for (const char *name : {"portrait_radio", "landscape_radio"})
            QVERIFY(h.screen()->findChild<QRadioButton *>(QString::fromLatin1(name)));
        for (const char *name : {"back_button", "next_button"})
            QVERIFY(h.screen()->findChild<QPushButton *>(QString::fromLatin1(name)));
    }

    void orientation_keeps_choices_and_tabs() {
        m_books.add(u"/one.xlsx"_s, {make_texts(u"S"_s, letters(3), 100)});
        m_books.add(u"/two.xlsx"_s,
                    {make_texts(u"T"_s, letters(3), 10), make_texts(u"U"_s, letters(4), 100)});
        PreviewHarness h;
        h.files = {u"/one.xlsx"_s, u"/two.xlsx"_s};
        QVERIFY(h.build());
        QTabWidget *files = h.screen()->file_tabs();
        // The second file and its second sheet are chosen, so a change of orientation that fell
        // back to the first tabs would be noticed.
        files->setCurrentIndex(1);
        qobject_cast<QTabWidget *>(files->widget(1))->setCurrentIndex(1);
        SheetPageView *u = h.view(u"/two.xlsx"_s, u"U"_s);
        // Index 2 is the column "C" of four, which leaves A, B and D.
        PreviewHarness::checks(u)[2]->click();
        QCOMPARE(u->page_count(), 3);

        auto *landscape = h.screen()->findChild<QRadioButton *>(u"landscape_radio"_s);
        landscape->click();
        QCOMPARE(h.state.orientation, Orientation::Landscape);
        QCOMPARE(h.state.orientation_var->get(), Orientation::Landscape);
        QCOMPARE(h.state.current_file_tab, 1);
        QCOMPARE(h.state.current_sheet_tab, 1);
        QCOMPARE(h.screen()->file_tabs()->currentIndex(), 1);
        QCOMPARE(qobject_cast<QTabWidget *>(h.screen()->file_tabs()->widget(1))->currentIndex(), 1);
        // The view is fetched again after the change of orientation, and the old pointer is not
        // used any more.
        u = h.view(u"/two.xlsx"_s, u"U"_s);
        // A landscape page is lower and holds fewer rows, so the same 100 rows go from three pages
        // to five.
        QCOMPARE(u->page_count(), 5);
        QCOMPARE(u->page_size(), QSize(1123, 794));
        QCOMPARE(u->column_headers(), (QStringList{u"A"_s, u"B"_s, u"D"_s}));
        QVERIFY(!PreviewHarness::checks(u)[2]->isChecked());
        // The orientation holds for all files, not only for the sheet on show.
        QCOMPARE(h.view(u"/one.xlsx"_s, u"S"_s)->page_count(), 5);
        QVERIFY(landscape->isChecked());
        auto *label = PreviewHarness::tab_of(u)->findChild<QLabel *>(u"page_count_label"_s);
        QCOMPARE(label->text(), u"Table 'U' requires 5 pages (A4)"_s);

        // Clicking the selected orientation again changes nothing that matters.
        landscape->click();
        QCOMPARE(h.view(u"/two.xlsx"_s, u"U"_s)->page_count(), 5);
        h.screen()->findChild<QRadioButton *>(u"portrait_radio"_s)->click();
        QCOMPARE(h.state.orientation, Orientation::Portrait);
        QCOMPARE(h.view(u"/two.xlsx"_s, u"U"_s)->page_count(), 3);

        // A new build (Back, Next) keeps the orientation.
        landscape->click();
        QVERIFY(h.build());
        QCOMPARE(h.view(u"/one.xlsx"_s, u"S"_s)->page_size(), QSize(1123, 794));
        // After a whole new build the radio button is looked up again, while a mere change of
        // orientation above kept the same button.
        QVERIFY(h.screen()->findChild<QRadioButton *>(u"landscape_radio"_s)->isChecked());
    }

    void cancel_returns_to_the_file_list() {
        m_books.block(u"/slow.xlsx"_s);
        // The flag is shared by all tests that block a read, so it has to be set back before the
        // read starts.
        m_books.blocked_read_returned = false;
        PreviewHarness h;
        h.files = {u"/slow.xlsx"_s};
        // start() is used because build() expects a finished screen, and this read does not finish
        // by itself.
        h.start();
        PreviewScreen *screen = h.screen();
        auto *cancel = screen->findChild<QPushButton *>(u"cancel_button"_s);
        QVERIFY(cancel);
        QTRY_VERIFY(cancel->isVisible());
        auto *bar = screen->findChild<QProgressBar *>(u"reading_progress"_s);
        QTRY_COMPARE(bar->maximum(), 1000);
        QCOMPARE(screen->findChild<QLabel *>(u"reading_label"_s)->text(), u"Reading slow.xlsx…"_s);
        cancel->click();
        // Cancel goes back at once, without waiting for the reader, which may still be inside the
        // workbook.
        QCOMPARE(h.back_calls, 1);
        QTRY_VERIFY(m_books.blocked_read_returned.load());
        // Lets the event loop run a little longer, so that a result delivered late would arrive
        // before the checks that nothing was taken over.
        QTest::qWait(50);
        QVERIFY(!screen->is_ready());
        QVERIFY(h.state.sheets.isEmpty());
        QVERIFY(h.state.pdf_queue.isEmpty());
    }

    void closing_during_a_read_waits_for_the_reader() {
        m_books.block(u"/slow2.xlsx"_s);
        m_books.blocked_read_returned = false;
        // Held by pointer so that the test can destroy the window in the middle of a read.
        auto h = std::make_unique<PreviewHarness>();
        h->files = {u"/slow2.xlsx"_s};
        h->start();
        QVERIFY(h->screen()->is_reading());
        // The reader is inside the workbook once it reports progress.
        QTRY_COMPARE(h->screen()->findChild<QProgressBar *>(u"reading_progress"_s)->maximum(),
                     1000);
        h.reset(); // the window goes, with the screen in it
        // A plain check without waiting: the read must already have returned when the destructor
        // is done, or the reader could go on using a screen that no longer exists.
        QVERIFY(m_books.blocked_read_returned.load());
    }

    // The real shell: the file list's Next builds the preview in the
    // preview area; Back and Cancel show the file list again.
    void through_the_shell() {
        m_books.add(u"/w/one.xlsx"_s, {make_texts(u"S"_s, letters(2), 40)});
        m_books.block(u"/w/slow.xlsx"_s);
        m_books.blocked_read_returned = false;
        AppShell shell(
            {QString(), QString(), u"support@rowcraft.example"_s, u"https://rowcraft.example/t"_s},
            create_preview_frame);
        // The reading label is compared with an English text further down.
        shell.choose_language(u"English"_s);
        shell.open_file_list();
        FileListScreen *list = shell.file_list_screen();
        // The outer list holds one answer for each dialog, the inner list the files chosen in it.
        m_hooks.dialogs.open_file_answers = {{u"/w/one.xlsx"_s}};
        list->findChild<QPushButton *>(u"add_files"_s)->click();
        list->findChild<QPushButton *>(u"next"_s)->click();
        // The preview area is shown at once, while the reading goes on; only later does the screen
        // become ready.
        QCOMPARE(shell.main_window()->current_frame(), shell.preview_area());
        auto *screen = shell.preview_area()->findChild<PreviewScreen *>();
        QVERIFY(screen);
        QTRY_VERIFY(screen->is_ready());
        QCOMPARE(shell.state().pdf_queue.size(), 1);
        screen->findChild<QPushButton *>(u"back_button"_s)->click();
        QCOMPARE(shell.main_window()->current_frame(), list);

        // one.xlsx is still on the list, so the second Next reads both files.
        m_hooks.dialogs.open_file_answers = {{u"/w/slow.xlsx"_s}};
        list->findChild<QPushButton *>(u"add_files"_s)->click();
        list->findChild<QPushButton *>(u"next"_s)->click();
        // The first screen may take a moment to go. Waiting until just one is left makes sure that
        // findChild() returns the new one.
        QTRY_COMPARE(shell.preview_area()->findChildren<PreviewScreen *>().size(), 1);
        screen = shell.preview_area()->findChild<PreviewScreen *>();
        QVERIFY(screen->is_reading());
        // one.xlsx comes first; cancel while the slow one is being read.
        QTRY_COMPARE(screen->findChild<QLabel *>(u"reading_label"_s)->text(),
                     u"Reading slow.xlsx…"_s);
        screen->findChild<QPushButton *>(u"cancel_button"_s)->click();
        QCOMPARE(shell.main_window()->current_frame(), list);
        QTRY_VERIFY(m_books.blocked_read_returned.load());
        // The cancelled read changed nothing: the last build's sheets and queue stay.
        QCOMPARE(shell.state().sheets.size(), 1);
        QCOMPARE(shell.state().pdf_queue.size(), 1);
    }

    void back_and_next() {
        m_books.add(u"/n.xlsx"_s, {make_texts(u"S"_s, letters(1), 1)});
        PreviewHarness h;
        h.files = {u"/n.xlsx"_s};
        QVERIFY(h.build());
        // Next is a signal of the screen, while Back reaches the harness as a counted call. Each
        // button must cause its own and not the other.
        QSignalSpy next(h.screen(), &PreviewScreen::next_requested);
        h.screen()->findChild<QPushButton *>(u"back_button"_s)->click();
        QCOMPARE(h.back_calls, 1);
        QCOMPARE(next.size(), 0);
        h.screen()->findChild<QPushButton *>(u"next_button"_s)->click();
        QCOMPARE(next.size(), 1);
        QCOMPARE(h.back_calls, 1);
        // Compares addresses: the screen must work on the caller's state and not on a copy, or the
        // queue it fills would be lost to the other screens.
        QCOMPARE(&h.screen()->state(), &h.state);
    }
};

QTEST_MAIN(TestPreviewScreen)
#include "test_preview_screen.moc"
