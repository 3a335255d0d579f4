/*
 * Runs a real QueueScreen against files in a temporary folder, while GuiTestHooks supplies the
 * dialog answers and records each dialog request. Both tests follow one path: fill the queue, take
 * a snapshot of queue and folder, cause one failure, then compare the box text and the two
 * snapshots. The rows of the _data slots choose the failure and give the expected text with
 * placeholders for paths, because the folder's name is known only when the test runs. Answers must
 * be preset before the action that opens a dialog, and snapshots belong after the set-up and
 * before that action.
 */
#include "test_data.h"
#include "folder_state.h"
#include "report/font_registry.h"
#include "gui/generate_pdf.h"
#include "gui_test_support.h"
#include "gui/pdf_queue_item.h"
#include "core/preview_state.h"
#include "core/queue_operations.h"
#include "gui/queue_screen.h"
#include "core/resource_paths.h"
#include "core/sheet_pages.h"
#include "core/sheet_texts.h"
#include "gui/styles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <new>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

// Damaged PDFs and unwritable outputs through the queue screen: Add PDF
// refuses what does not open, and Generate refuses what fails, each with one
// error box in the program's words, and the queue stays as it was - the same
// entries in the same order with the same ranges - and no file changes.

namespace {


// One sheet model and its queue entry, as the preview leaves them.
void seed_queue(PreviewState &state, int rows) {
    state.set_language(u"English"_s);
    // The sheet has two columns, so the cells go in as pairs, row by row: with 40 rows from "item
    // 0", "0" to "item 39", "39".
    SheetTextsBuilder b(u"Items"_s, {u"Item"_s, u"Units"_s});
    for (int r = 0; r < rows; ++r) {
        b.add(u"item %1"_s.arg(r));
        b.add(QString::number(r));
    }
    // The model's key and the queue entry below must name the same path and the same sheet, so
    // keep the literals in step.
    state.sheets.append(
        std::make_shared<SheetPages>(SheetKey{u"/data/book.xlsx"_s, u"Items"_s},
                                     std::make_shared<const SheetTexts>(b.finish())));
    state.pdf_queue.append(QueueEntry::make_sheet(u"/data/book.xlsx"_s, u"Items"_s));
}

// The queue as the user sees it: which entry, in which place, which pages.
QStringList queue_state(const PreviewState &state) {
    QStringList out;
    for (const QueueEntryPtr &e : state.pdf_queue) {
        // The entry's address is part of the line, so an entry that was replaced by an equal one
        // still shows as a change. A page bound that is not set prints as -1: an entry without a
        // range ends in "-1--1", pages 2 to 3 in "2-3".
        out.append(QString::number(quintptr(e.get()), 16) + u' ' +
                   e->file_path() + u' ' + e->sheet_name() +
                   u' ' + e->title + u' ' +
                   QString::number(e->start_page.value_or(-1)) + u'-' +
                   QString::number(e->end_page.value_or(-1)));
    }
    return out;
}

// Creates the file or empties an existing one. True only when the file opened, all bytes were
// taken and the flush worked; with no bytes 0 == 0 holds and an empty file is left, which the
// "empty" row needs.
bool write_bytes(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}

} // namespace

// Qt Test calls initTestCase once, then init and cleanup around each data row. A slot ending in
// _data supplies the rows for the slot of the same name.
class TestDamagedInputsGui : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void add_pdf_refuses_data();
    void add_pdf_refuses();
    void generate_refuses_data();
    void generate_refuses();

private:
    // Made anew for each data row, so that preset answers and recorded requests do not carry over
    // to the next one.
    std::unique_ptr<GuiTestHooks> m_hooks;
};

// Runs before the first row, so that style, resource folder and fonts are in place when the first
// screen is built.
void TestDamagedInputsGui::initTestCase() {
    apply_app_style();
    set_resource_base_dir(QString::fromUtf8(ROWCRAFT_RESOURCE_DIR));
    register_fonts();
}

void TestDamagedInputsGui::init() {
    m_hooks = std::make_unique<GuiTestHooks>();
}

// An answer that is still in the list means that a box the test had prepared for did not open.
void TestDamagedInputsGui::cleanup() {
    QVERIFY2(m_hooks->dialogs.message_answers.isEmpty(), "a preset box answer was not used");
    m_hooks.reset();
}

// input: "copy:NAME" (a fixture), "text:NAME", "empty:NAME", "gone:NAME"
// (never there); reason: what the box says after "<path> was not added:\n",
// its start when it ends in "…".
void TestDamagedInputsGui::add_pdf_refuses_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("reason");
    // The first line of the box for files that are there but do not open as a PDF; the password
    // and missing-file rows have a reason without it. %IN% becomes the path of the input file in
    // the test.
    const QString damaged = u"The file is not a PDF or is damaged.\n"_s;
    QTest::newRow("PDF cut in half")
        << u"copy:pdf_cut_in_half.pdf"_s
        << damaged + u"The PDF file \"%IN%\" cannot be read: unable to find trailer dictionary "
                     u"while recovering damaged file."_s;
    QTest::newRow("PDF with a damaged page tree")
        << u"copy:pdf_damaged_page_tree.pdf"_s
        << damaged + u"The PDF file \"%IN%\" is damaged: page 2 is missing."_s;
    QTest::newRow("password-protected PDF")
        << u"copy:pdf_password_protected.pdf"_s << u"The PDF is protected with a password."_s;
    // Here and in the empty-file row the "…" leaves the end of the reason open, so only the words
    // before it are compared.
    QTest::newRow("text file renamed .pdf")
        << u"text:notes.pdf"_s << damaged + u"The PDF file \"%IN%\" cannot be read: …"_s;
    QTest::newRow("empty file") << u"empty:empty.pdf"_s
                                << damaged + u"The PDF file \"%IN%\" cannot be read: …"_s;
    // The test has no branch for "gone", so nothing is created and the file dialog answers with a
    // path where no file is.
    QTest::newRow("file that is gone") << u"gone:gone.pdf"_s << u"The file does not exist."_s;
}

void TestDamagedInputsGui::add_pdf_refuses() {
    QFETCH(QString, input);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // "copy:pdf_cut_in_half.pdf" splits into the kind "copy" and the name "pdf_cut_in_half.pdf";
    // the name serves both as fixture name and as file name in the folder.
    const QString kind = input.section(u':', 0, 0);
    const QString name = input.section(u':', 1);
    const QString path = dir.filePath(name);
    if (kind == u"copy"_s)
        QVERIFY(QFile::copy(fixture(name), path));
    else if (kind == u"text"_s)
        QVERIFY(write_bytes(path, "Shopping list\nmilk\nbread\n"));
    else if (kind == u"empty"_s)
        QVERIFY(write_bytes(path, QByteArray()));
    // A sound PDF already queued, so that the queue has ranges to keep.
    const QString sound = dir.filePath(u"letter.pdf"_s);
    QVERIFY(QFile::copy(fixture(u"pdf_three_pages_letter.pdf"_s), sound));

    PreviewState state;
    seed_queue(state, 40);
    // Queued straight into the state, without the button, so the dialogs recorded later come from
    // the click alone.
    add_pdf_entries(state, {sound});
    QueueScreen screen(state);
    // Taken once the set-up is complete, so that a difference can come only from what the click
    // starts.
    const QStringList queue_before = queue_state(state);
    const QStringList files_before = folder_state(dir.path());

    // One answer for each dialog in the order they open: the path for the file dialog, then OK for
    // the error box.
    m_hooks->dialogs.open_file_answers.append({path});
    m_hooks->dialogs.message_answers.append(QMessageBox::Ok);
    QTest::mouseClick(screen.findChild<QPushButton *>(u"add_pdf_button"_s), Qt::LeftButton);
    // The check can go on after the click has returned. This keeps the event loop running until it
    // ends, and the requests may be read only after that.
    QTRY_VERIFY_WITH_TIMEOUT(!screen.is_checking(), 30000);

    const QList<DialogRequest> &requests = m_hooks->dialogs.requests;
    QCOMPARE(requests.size(), 2); // the file dialog, then one box
    QCOMPARE(requests[1].kind, DialogRequest::Message);
    QCOMPARE(requests[1].message_kind, MessageKind::Critical);
    QCOMPARE(requests[1].caption, u"Error"_s);
    QString expected = path + u" was not added:\n"_s + reason;
    expected.replace(u"%IN%"_s, path);
    if (expected.endsWith(u'…')) {
        // "…" is a single QChar, so chop(1) takes off just that mark. The rest must be the start
        // of the box text, and the whole text is printed on failure.
        expected.chop(1);
        QVERIFY2(requests[1].text.startsWith(expected), qPrintable(requests[1].text));
    } else {
        QCOMPARE(requests[1].text, expected);
    }
    QCOMPARE(queue_state(state), queue_before);
    // One widget for each queue entry: a refused file must not leave a row on the screen either.
    QCOMPARE(screen.widgets().size(), state.pdf_queue.size());
    QCOMPARE(folder_state(dir.path()), files_before);
}

// case: what goes wrong; message: the box's whole text, %PDF% standing for
// the queued PDF, %OUT% for the output path and %DIR% for the test's folder.
void TestDamagedInputsGui::generate_refuses_data() {
    QTest::addColumn<QString>("case_name");
    QTest::addColumn<QString>("message");
    QTest::newRow("user PDF deleted after it was queued")
        << u"deleted"_s << u"The PDF file \"%PDF%\" does not exist."_s;
    QTest::newRow("user PDF damaged after it was queued")
        << u"damaged"_s
        << u"The PDF file \"%PDF%\" cannot be read: unable to find trailer dictionary while "
           u"recovering damaged file."_s;
    QTest::newRow("output folder that does not exist")
        << u"missing folder"_s
        << u"Cannot write the report \"%OUT%\": the folder \"%DIR%/missing\" does not exist."_s;
    // The regular file "blocker" is made in the test body; the output path then uses it as if it
    // were a folder.
    QTest::newRow("output path under a regular file")
        << u"under a file"_s
        << u"Cannot write the report \"%OUT%\": \"%DIR%/blocker\" is not a folder."_s;
    // The test reads the number in "fail N" as the byte count at which writing fails: 0 is before
    // the first byte, 2000 when part of the output has already been written.
    QTest::newRow("write fails after 0 bytes")
        << u"fail 0"_s << u"Cannot write the report \"%OUT%\": No space left on device."_s;
    QTest::newRow("write fails after 2000 bytes")
        << u"fail 2000"_s << u"Cannot write the report \"%OUT%\": No space left on device."_s;
    QTest::newRow("memory runs out while the pages are made")
        << u"no memory"_s
        << u"There is not enough memory to make the report %OUT%. Nothing was written. Close "
           u"other programs or put fewer sheets in the queue, and try again."_s;
}

void TestDamagedInputsGui::generate_refuses() {
    QFETCH(QString, case_name);
    QFETCH(QString, message);
    // Two passes, each in a fresh folder: the first shows that a failure leaves no new file, the
    // second that a report already at the output path keeps its content.
    for (const bool old_report : {false, true}) {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString pdf = dir.filePath(u"letter.pdf"_s);
        QVERIFY(QFile::copy(fixture(u"pdf_three_pages_letter.pdf"_s), pdf));
        QString output = dir.filePath(u"report.pdf"_s);
        if (case_name == u"missing folder"_s)
            output = dir.filePath(u"missing/report.pdf"_s);
        if (case_name == u"under a file"_s) {
            QVERIFY(write_bytes(dir.filePath(u"blocker"_s), "a file, not a folder"));
            output = dir.filePath(u"blocker/report.pdf"_s);
        }
        // An old report needs a folder to lie in. For "missing folder" and "under a file" the
        // parent is no existing folder (QDir::exists is false for a regular file), so those rows
        // run the first pass only.
        if (old_report) {
            if (!QFileInfo(output).absoluteDir().exists())
                continue;
            QVERIFY(write_bytes(output, "%PDF-1.7 the old report, kept\n"));
        }

        PreviewState state;
        seed_queue(state, 40);
        add_pdf_entries(state, {pdf});
        QueueScreen screen(state);
        GenerateOptions options;
        options.report.deterministic = true;
        // mid(5) skips the five characters of "fail ", so "fail 2000" gives 2000.
        if (case_name.startsWith(u"fail "_s))
            options.report.fail_write_after_bytes = case_name.mid(5).toLongLong();
        if (case_name == u"no memory"_s)
            options.on_worker_progress = [](int, int, std::atomic<bool> &) {
                // Throwing what a failed allocation throws tests the out-of-memory path without
                // using up real memory.
                throw std::bad_alloc();
            };
        screen.set_generate_options(options);
        // The damage comes after the PDF was queued and counted.
        if (case_name == u"deleted"_s)
            QVERIFY(QFile::remove(pdf));
        if (case_name == u"damaged"_s) {
            // QFile::copy does not overwrite, so the good PDF has to go before the damaged one can
            // take its path.
            QFile::remove(pdf);
            QVERIFY(QFile::copy(fixture(u"pdf_cut_in_half.pdf"_s), pdf));
        }
        // Taken after the PDF was deleted or swapped, so that this damage does not count as a
        // change made by the generation.
        const QStringList queue_before = queue_state(state);
        const QStringList files_before = folder_state(dir.path());

        m_hooks->dialogs.message_answers.append(QMessageBox::Ok);
        // The spy must exist before the start, and wait() sees only signals that arrive while it
        // waits, so the end of the generation has to be reported from the event loop.
        QSignalSpy finished(&screen, &QueueScreen::generation_finished);
        QVERIFY(screen.start_generation(output));
        QVERIFY(finished.wait(120000));
        QCOMPARE(finished.first().first().toBool(), false);

        const QList<DialogRequest> &requests = m_hooks->dialogs.requests;
        // The output path is passed in directly, so no save dialog comes first and the error box
        // is the only request.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].message_kind, MessageKind::Critical);
        QCOMPARE(requests[0].caption, u"Error"_s);
        QString expected = message;
        expected.replace(u"%PDF%"_s, pdf)
            .replace(u"%OUT%"_s, output)
            .replace(u"%DIR%"_s, dir.path());
        QCOMPARE(requests[0].text, expected);
        QCOMPARE(queue_state(state), queue_before);
        QCOMPARE(folder_state(dir.path()), files_before);
        // The hooks last for the whole data row, that is, for both passes. Without this the second
        // pass would find two requests instead of one.
        m_hooks->dialogs.requests.clear();
    }
}

// The Q_OBJECT class is defined in this .cpp file, so its moc code has to be included after it.
QTEST_MAIN(TestDamagedInputsGui)
#include "test_damaged_inputs_gui.moc"
