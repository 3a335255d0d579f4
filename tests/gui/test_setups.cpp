/*
 * Drives the report setup feature through the real windows: a setup is arranged, saved as JSON,
 * changed, reopened, run on the command line, and opened when parts of it are missing, malformed
 * or cancelled. Each test builds its own shell, clicks its way from file list to preview to queue,
 * and compares the state as plain text lines before and after. Dialogs are answered from lists in
 * the shared hooks, so an answer has to be appended before the click that raises its dialog. The
 * workbooks and the PDF are copied into a fresh temporary folder for each test, which lets a test
 * rename them or write beside them.
 */
#include "test_data.h"
#include "gui/file_list_screen.h"
#include "report/font_registry.h"
#include "gui_test_support.h"
#include "gui/main_window.h"
#include "gui/pdf_queue_item.h"
#include "gui/preview_screen.h"
#include "preview_test_support.h"
#include "gui/queue_screen.h"
#include "gui/report_settings_frame.h"
#include "core/resource_paths.h"
#include "gui/setup_actions.h"
#include "gui/sheet_page_view.h"
#include "gui/start_app.h"
#include "gui/styles.h"
#include "core/text_tables.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Sheet "Items": 40 rows under Name, Price, (empty), Tag, Tag; "Summary": 3 rows under Key, Value.
const QString ITEMS = fixture(u"cli_items_two_sheets.xlsx"_s);
// Three pages, which is why its footer is expected three times in the report and why it adds 3 to
// the page count.
const QString LETTER = fixture(u"pdf_three_pages_letter.pdf"_s);

// The address and the link lie under .example, a domain reserved for documentation, so they lead
// to no real host.
AppSettings offline_settings() {
    return {QString(), QString(), u"support@rowcraft.example"_s, u"https://rowcraft.example/t"_s};
}

// Searches the whole widget tree below the parent by object name. A null parent gives null, so a
// missing screen can be passed straight in.
QPushButton *button(const QWidget *parent, const QString &name) {
    return parent ? parent->findChild<QPushButton *>(name) : nullptr;
}

// A file that cannot be opened reads as an empty text, so a contains() check on it fails instead
// of needing a separate open check.
QString read_text(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Replaces an existing file, since WriteOnly truncates. The file object is closed on return, so
// the text is on disk before the caller opens it. The size is compared with >= 0 because write()
// reports an error as -1.
bool write_text(const QString &path, const QString &text) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) >= 0;
}

// Runs a program to its end and returns what it printed. A program that does not start, crashes or
// takes longer than two minutes yields a text naming the tool, so the comparison that uses it
// fails with a readable reason.
QString tool_output(const QString &tool, const QStringList &args) {
    QProcess p;
    p.start(tool, args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return u"(%1 failed: %2)"_s.arg(tool, QString::fromUtf8(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput());
}

// One run of the program: the real shell with the real preview and queue
// screen, the setup actions installed as the program installs them.
struct Run {
    // Declared first, so the shell exists when the constructor body installs the actions on it.
    AppShell shell{offline_settings(), create_preview_frame};
    SetupActions *actions = nullptr;

    Run() {
        actions = install_setup_actions(shell);
        // The expected captions, messages and orientation names in the tests are English, so the
        // language is fixed before the window is shown.
        shell.choose_language(u"English"_s);
        shell.main_window()->show();
    }

    PreviewState &state() { return shell.state(); }
    // Walks the screens from the last child backwards, so a newer preview wins over an older one
    // still waiting to be deleted. isHidden() is true just for a widget that was itself hidden, so
    // the preview is still found while the queue screen covers its area.
    PreviewScreen *preview() const {
        const auto screens =
            shell.preview_area()->findChildren<PreviewScreen *>(Qt::FindDirectChildrenOnly);
        for (auto it = screens.rbegin(); it != screens.rend(); ++it)
            if (!(*it)->isHidden())
                return *it;
        return nullptr;
    }
    // The file list, the preview built from it, then Next.
    [[nodiscard]] QueueScreen *queue_for(const QStringList &files) {
        // Replaces the shell's list instead of adding to it, so the queue holds sections from
        // these files alone.
        shell.file_list() = files;
        shell.open_file_list();
        shell.open_preview();
        PreviewScreen *p = preview();
        // The preview is filled while the event loop runs, so the wait has to spin it. Next is
        // clicked after is_ready() turns true; a timeout gives null, which callers catch with
        // QVERIFY.
        if (!p || !QTest::qWaitFor([p] { return p->is_ready(); }, 30000))
            return nullptr;
        QTest::mouseClick(button(p, u"next_button"_s), Qt::LeftButton);
        return queue();
    }
    // Null whenever another frame is current, for example during an opening, when the preview area
    // is shown.
    QueueScreen *queue() const {
        return qobject_cast<QueueScreen *>(shell.main_window()->current_frame());
    }
    // Looks in the current preview for the page view of one sheet. Path and sheet name are both
    // compared, because the two test workbooks have the same sheet names.
    SheetPageView *view(const QString &path, const QString &sheet) const {
        if (PreviewScreen *p = preview())
            for (SheetPageView *v : p->findChildren<SheetPageView *>())
                if (v->sheet()->key() == SheetKey{path, sheet})
                    return v;
        return nullptr;
    }
    // Finds the tick box by its accessible name, which carries the header text. The first match
    // wins, so a repeated header such as Tag would give the leftmost of the boxes as checks()
    // lists them.
    QCheckBox *column_check(const QString &path, const QString &sheet, const QString &header) {
        if (SheetPageView *v = view(path, sheet))
            for (QCheckBox *c : PreviewHarness::checks(v))
                if (c->accessibleName() == header)
                    return c;
        return nullptr;
    }
    // The queue screen must be the current frame. An index past the end gives null, as value()
    // does not assert.
    PDFQueueItem *tile(int i) const { return queue()->widgets().value(i); }
    // Matches the bare file name, not the path, and skips the contents tile and PDF tiles. When a
    // sheet is queued twice, the first tile is returned.
    PDFQueueItem *tile_of(const QString &file, const QString &sheet) const {
        for (PDFQueueItem *t : queue()->widgets())
            if (t->data()->is_sheet() && QFileInfo(t->data()->file_path()).fileName() == file &&
                t->data()->sheet_name() == sheet)
                return t;
        return nullptr;
    }
    // Opens `path` through the button, the dialogs answered already.
    [[nodiscard]] bool open_through_button() {
        // The spy is connected before the click so that no signal is missed. wait() counts an
        // emission that arrives while it runs, so this relies on the opening finishing from the
        // event loop, after the click has returned.
        QSignalSpy opened(actions, &SetupActions::setup_opened);
        QTest::mouseClick(button(queue(), u"open_setup_button"_s), Qt::LeftButton);
        return opened.wait(30000);
    }
};

// The setup as the user sees it: one line per section in queue order (file
// name, sheet, title, footer, chosen columns) and the settings.
QStringList describe(const PreviewState &state) {
    // Takes texts from the state, not from widgets, so it works on whichever screen is current.
    // Columns are looked up per sheet, not per section: two sections of the same sheet show the
    // same columns. With Price unticked, Items gives "Name,,Tag,Tag", where the gap between the
    // commas is the empty header.
    QStringList out;
    for (const QueueEntryPtr &e : state.pdf_queue) {
        if (e->is_toc()) {
            out.append(u"TOC"_s);
            continue;
        }
        QString line = (e->is_user_pdf() ? u"PDF "_s : QString()) +
                       QFileInfo(e->file_path()).fileName() + u" | "_s +
                       e->sheet_name() + u" | "_s + e->title +
                       u" | "_s + e->footer;
        // Sheet sections have no such choice, so the mark appears on PDF lines alone and a
        // numbered PDF adds nothing.
        if (e->is_user_pdf() && !e->user_pdf()->numbered)
            line += u" | unnumbered"_s;
        if (e->is_sheet())
            if (const SheetPages *pages = state.find_sheet({e->file_path(), e->sheet_name()}))
                line += u" | "_s + pages->chosen_headers().join(u','); // the empty header shows
        out.append(line);
    }
    const ReportSettings &rs = state.report_settings;
    auto yes_no = [](bool b) { return b ? u"true"_s : u"false"_s; };
    // The arguments are passed in one call, so a per cent sign within one of them is not taken for
    // a placeholder. The numbering format is shown by its translated label, such as "1,2,3" or
    // "i,ii,iii".
    out.append(u"toc=%1 start=%2 from=%3 numbers=%4 format=%5 %6"_s.arg(
        yes_no(rs.toc), QString::number(rs.start_page), QString::number(rs.start_from_page),
        yes_no(rs.page_numbering),
        translations(state.language).text(numbering_option_key(rs.numbering)),
        orientation_name(state.orientation)));
    return out;
}

} // namespace

// Qt Test runs the private slots in the order of declaration, with init() and cleanup() around
// each one and around each row of close_prompt_data(). No state passes from one test to the next.
class TestSetups : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void save_and_reopen();
    void saved_setup_runs_on_the_command_line();
    void moved_workbook_is_listed_and_the_rest_opens();
    void hand_written_setup_lists_each_missing_thing();
    void unreadable_setup_changes_nothing();
    void cancelled_read_undoes_the_opening();
    void failed_save_keeps_the_changes();
    void close_prompt_data();
    void close_prompt();

private:
    // Two workbooks and a PDF in a folder of their own; the user arranges a
    // report from them: columns, titles, footers, a move, a removal, an
    // added PDF, settings saved with the TOC moved down one place.
    void arrange(Run &run);
    // Absolute paths in the temporary folder, set again by init(). The workbooks lie in a
    // subfolder and the PDF does not, so saved paths show both forms: "books/items.xlsx" and
    // "letter.pdf".
    QString m_items;
    QString m_costs;
    QString m_letter;

    // Holds the preset dialog answers and the record of dialogs raised. It is a member rather than
    // part of Run, so it is there before the shell is built and after it is gone.
    std::unique_ptr<GuiTestHooks> m_hooks;
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Runs once for the whole class. The resource folder is set first, so it is in place by the time
// the fonts are registered.
void TestSetups::initTestCase() {
    apply_app_style();
    set_resource_base_dir(QString::fromUtf8(ROWCRAFT_RESOURCE_DIR));
    register_fonts();
}

// A failed check here keeps the test itself from running. Both workbooks are copies of the same
// fixture, so two files with two sheets each give the four tiles arrange() expects.
void TestSetups::init() {
    m_hooks = std::make_unique<GuiTestHooks>();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkpath(u"books"_s));
    m_items = m_dir->filePath(u"books/items.xlsx"_s);
    m_costs = m_dir->filePath(u"books/costs.xlsx"_s);
    m_letter = m_dir->filePath(u"letter.pdf"_s);
    QVERIFY(QFile::copy(ITEMS, m_items));
    QVERIFY(QFile::copy(ITEMS, m_costs));
    QVERIFY(QFile::copy(LETTER, m_letter));
}

// An answer left over means that a dialog the test counted on never appeared, so it fails the test
// even when its own checks passed.
void TestSetups::cleanup() {
    QVERIFY2(m_hooks->dialogs.message_answers.isEmpty(), "a preset box answer was not used");
    QVERIFY2(m_hooks->dialogs.open_file_answers.isEmpty(), "a preset open answer was not used");
    QVERIFY2(m_hooks->dialogs.save_file_answers.isEmpty(), "a preset save answer was not used");
    m_hooks.reset();
    m_dir.reset();
}

// Works through the widgets as a user would, so the tests start from a state the program itself
// produced. A failed QVERIFY returns from this function but not from its caller, so each caller
// must check currentTestFailed() straight after.
void TestSetups::arrange(Run &run) {
    QueueScreen *queue = run.queue_for({m_items, m_costs});
    QVERIFY(queue);
    QCOMPARE(queue->widgets().size(), 4);

    // Columns are chosen in the preview.
    QTest::mouseClick(button(queue, u"back_button"_s), Qt::LeftButton);
    QCheckBox *price = run.column_check(m_items, u"Items"_s, u"Price"_s);
    QCheckBox *value = run.column_check(m_costs, u"Summary"_s, u"Value"_s);
    QVERIFY(price && value);
    // The boxes start ticked, so a click takes the column out: items' Items loses Price, and
    // costs' Summary keeps just Key.
    price->click();
    value->click();
    QTest::mouseClick(button(run.preview(), u"next_button"_s), Qt::LeftButton);
    QVERIFY(run.queue());

    // Tiles are looked up by file and sheet instead of by position, because the move to the top
    // and the removal below shift the positions.
    QTest::keyClicks(run.tile_of(u"items.xlsx"_s, u"Items"_s)->title_entry(), u"Items sold"_s);
    QTest::keyClicks(run.tile_of(u"items.xlsx"_s, u"Summary"_s)->footer_entry(), u"Internal"_s);
    QTest::keyClicks(run.tile_of(u"costs.xlsx"_s, u"Summary"_s)->title_entry(), u"Costs"_s);
    QTest::mouseClick(run.tile_of(u"costs.xlsx"_s, u"Summary"_s)->btn_top(), Qt::LeftButton);
    QTest::mouseClick(run.tile_of(u"costs.xlsx"_s, u"Items"_s)->btn_remove(), Qt::LeftButton);
    m_hooks->dialogs.open_file_answers.append(QStringList{m_letter});
    QTest::mouseClick(button(run.queue(), u"add_pdf_button"_s), Qt::LeftButton);
    // The added file is checked in the background. Until that is over, the last tile need not be
    // the letter's.
    QTRY_VERIFY_WITH_TIMEOUT(!run.queue()->is_checking(), 30000);
    PDFQueueItem *letter = run.queue()->widgets().last();
    QTest::keyClicks(letter->title_entry(), u"Letter"_s);
    QTest::keyClicks(letter->footer_entry(), u"Scanned letter"_s);
    QVERIFY(letter->numbered_box() && letter->numbered_box()->isChecked());
    // Unticks the box, which later shows as "unnumbered" in describe() and as "numbered": false in
    // the file.
    letter->numbered_box()->click();

    ReportSettingsFrame *settings = run.queue()->open_report_settings();
    QVERIFY(settings);
    settings->toc_checkbox()->setChecked(true);
    settings->start_entry()->setText(u"3"_s);
    QTest::mouseClick(settings->save_button(), Qt::LeftButton);
    // The contents tile arrives at the top. One step down puts it behind costs' Summary, a place
    // that a setup has to record to bring back.
    QVERIFY(run.tile(0)->is_toc());
    QTest::mouseClick(run.tile(0)->btn_down(), Qt::LeftButton);
    QVERIFY(run.tile(1)->is_toc());
}

// Goes the whole round: arrange, save, change, refuse to open, open, compare, save again. The
// lines in arranged are the reference for both the reopened state and the state after an Undo
// Remove with nothing to undo.
void TestSetups::save_and_reopen() {
    Run run;
    arrange(run);
    if (QTest::currentTestFailed())
        return;
    const QStringList arranged = describe(run.state());
    QCOMPARE(arranged,
             (QStringList{u"costs.xlsx | Summary | Costs |  | Key"_s, u"TOC"_s,
                          u"items.xlsx | Items | Items sold |  | Name,,Tag,Tag"_s,
                          u"items.xlsx | Summary |  | Internal | Key,Value"_s,
                          u"PDF letter.pdf | PDF | Letter | Scanned letter | unnumbered"_s,
                          u"toc=true start=3 from=1 numbers=true format=1,2,3 portrait"_s}));
    QVERIFY(run.actions->tracker().has_changes(run.state()));

    // Saved next to the workbooks' folder; the name gets ".json".
    const QString chosen = m_dir->filePath(u"month"_s);
    const QString path = chosen + u".json"_s;
    m_hooks->dialogs.save_file_answers.append(chosen);
    QTest::mouseClick(button(run.queue(), u"save_setup_button"_s), Qt::LeftButton);
    // The reference points into the list of requests, so it is used here before another dialog
    // adds to that list.
    const DialogRequest &save_request = m_hooks->dialogs.requests.last();
    QCOMPARE(int(save_request.kind), int(DialogRequest::SaveFile));
    QCOMPARE(save_request.filter, u"Report setups (*.json)"_s);
    QCOMPARE(save_request.caption, u"Save setup"_s);
    QCOMPARE(save_request.default_suffix, u"json"_s);
    QVERIFY(QFile::exists(path));
    QVERIFY(!run.actions->tracker().has_changes(run.state()));
    // Kept to compare with the second save at the end. Column positions count from 0: for Name,
    // Price, an empty header, Tag, Tag with Price left out, the file holds "Name", then 2 for the
    // empty header and 3 and 4 for the two Tags.
    const QString text = read_text(path);
    QVERIFY2(text.contains(u"\"workbook\": \"books/items.xlsx\""_s), qPrintable(text));
    QVERIFY2(text.contains(u"\"pdf\": \"letter.pdf\""_s), qPrintable(text));
    // Repeated and empty headers are saved by position, the others by text.
    QVERIFY2(text.contains(u"\"columns\": [\"Name\", 2, 3, 4]"_s), qPrintable(text));
    QVERIFY2(text.contains(u"\"language\": \"English\""_s), qPrintable(text));
    QVERIFY2(text.contains(u"\"footer\": \"Scanned letter\",\n      \"numbered\": false"_s),
             qPrintable(text));

    // Changes after the save: opening asks first; Cancel keeps everything.
    QTest::keyClicks(run.tile_of(u"items.xlsx"_s, u"Summary"_s)->title_entry(), u"Later"_s);
    QTest::mouseClick(run.tile_of(u"items.xlsx"_s, u"Items"_s)->btn_bottom(), Qt::LeftButton);
    QVERIFY(run.actions->tracker().has_changes(run.state()));
    const qsizetype asked_before = m_hooks->dialogs.requests.size();
    m_hooks->dialogs.message_answers.append(QMessageBox::Cancel);
    QTest::mouseClick(button(run.queue(), u"open_setup_button"_s), Qt::LeftButton);
    // Exactly one more dialog: after Cancel the file dialog must not come up.
    QCOMPARE(m_hooks->dialogs.requests.size(), asked_before + 1);
    QCOMPARE(m_hooks->dialogs.requests.last().caption, u"Unsaved changes"_s);
    QCOMPARE(m_hooks->dialogs.requests.last().text,
             translations(u"English"_s).text(u"unsaved_changes_open_text"_s));
    QVERIFY(describe(run.state()) != arranged);

    // Discard, then the setup: exactly as saved.
    m_hooks->dialogs.message_answers.append(QMessageBox::Discard);
    m_hooks->dialogs.open_file_answers.append(QStringList{path});
    QVERIFY(run.open_through_button());
    QCOMPARE(int(m_hooks->dialogs.requests.last().kind), int(DialogRequest::OpenFile));
    QCOMPARE(m_hooks->dialogs.requests.last().filter, u"Report setups (*.json)"_s);
    QCOMPARE(describe(run.state()), arranged);
    // arrange() removed costs' Items, so the stack had an entry before. Opening a setup has to
    // empty it, or Undo Remove would bring back a section of the earlier report.
    QVERIFY(run.state().removed_stack && run.state().removed_stack->isEmpty());
    QVERIFY(!run.actions->tracker().has_changes(run.state()));
    // The list follows the order in which the sections first name each workbook. It was items,
    // costs before; costs' Summary now leads the queue, so costs comes first. The PDF is not a
    // workbook and is not listed.
    QCOMPARE(run.shell.file_list(), (QStringList{m_costs, m_items}));
    QCOMPARE(run.shell.file_list_screen()->list_box()->count(), 2);

    // The queue screen shows the setup: tiles in order, texts in the fields.
    QueueScreen *queue = run.queue();
    QVERIFY(queue);
    QCOMPARE(queue->widgets().size(), 5);
    QCOMPARE(queue->widgets()[0]->title_entry()->text(), u"Costs"_s);
    QVERIFY(queue->widgets()[1]->is_toc());
    QCOMPARE(queue->widgets()[3]->footer_entry()->text(), u"Internal"_s);
    QCOMPARE(queue->widgets()[4]->footer_entry()->text(), u"Scanned letter"_s);
    QVERIFY(!queue->widgets()[4]->numbered_box()->isChecked());
    QVERIFY(!queue->widgets()[3]->numbered_box()); // sheets always number
    // The tick is a change of the setup, and taking it back is none.
    queue->widgets()[4]->numbered_box()->click();
    QVERIFY(run.actions->tracker().has_changes(run.state()));
    queue->widgets()[4]->numbered_box()->click();
    QVERIFY(!run.actions->tracker().has_changes(run.state()));
    // Numbering starts at 3 and costs' Summary fills one page, page 3, so the contents page is
    // page 4.
    QCOMPARE(queue->widgets()[1]->label()->text(), u"Page 4-4: Table of Contents"_s);
    // Undo Remove has nothing to bring back.
    QTest::mouseClick(button(queue, u"undo_remove_button"_s), Qt::LeftButton);
    QCOMPARE(describe(run.state()), arranged);

    // The preview was built with the saved choices and shows the titles.
    QCheckBox *price = run.column_check(m_items, u"Items"_s, u"Price"_s);
    QVERIFY(price);
    QVERIFY(!price->isChecked());
    QVERIFY(run.column_check(m_items, u"Items"_s, u"Name"_s)->isChecked());
    QCOMPARE(run.view(m_items, u"Items"_s)->title_text(), u"Items sold"_s);
    // Five columns less Price.
    QCOMPARE(run.view(m_items, u"Items"_s)->column_headers().size(), 4);

    // Saved again unchanged, the file is the same.
    m_hooks->dialogs.save_file_answers.append(path);
    QTest::mouseClick(button(queue, u"save_setup_button"_s), Qt::LeftButton);
    QCOMPARE(m_hooks->dialogs.requests.last().text, path); // the last setup is suggested
    // The whole text is compared, so neither the order of the entries nor their form may change
    // between two saves of the same state.
    QCOMPARE(read_text(path), text);
}

// Makes the same report twice, from the window and from the saved setup with the command line
// program, and compares page count and text. Differences outside the text do not count.
void TestSetups::saved_setup_runs_on_the_command_line() {
    Run run;
    arrange(run);
    if (QTest::currentTestFailed())
        return;
    const QString setup = m_dir->filePath(u"month.json"_s);
    m_hooks->dialogs.save_file_answers.append(setup);
    QTest::mouseClick(button(run.queue(), u"save_setup_button"_s), Qt::LeftButton);
    QVERIFY(QFile::exists(setup));

    const QString from_gui = m_dir->filePath(u"gui.pdf"_s);
    m_hooks->dialogs.save_file_answers.append(from_gui);
    // Answers the message box that follows the generation.
    m_hooks->dialogs.message_answers.append(QMessageBox::Ok);
    QSignalSpy finished(run.queue(), &QueueScreen::generation_finished);
    QTest::mouseClick(button(run.queue(), u"generate_button"_s), Qt::LeftButton);
    QVERIFY(finished.wait(120000));
    // The first argument of the signal tells whether the report was made.
    QVERIFY(finished.first().first().toBool());

    // Run from another folder: the paths are the setup file's own.
    const QString from_cli = m_dir->filePath(u"cli.pdf"_s);
    QProcess cli;
    cli.setWorkingDirectory(QDir::tempPath());
    cli.start(QStringLiteral(ROWCRAFT_REPORT_BIN), {u"--job"_s, setup, u"-o"_s, from_cli});
    QVERIFY(cli.waitForFinished(120000));
    QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());

    // Items has 40 rows and a page holds 35, so it takes two pages, 35 rows and then 5. The total
    // is checked against a fixed number too, because two runs that failed alike would still be
    // equal to each other.
    const QString pages_gui = tool_output(u"qpdf"_s, {u"--show-npages"_s, from_gui}).trimmed();
    QCOMPARE(tool_output(u"qpdf"_s, {u"--show-npages"_s, from_cli}).trimmed(), pages_gui);
    // TOC 1, items' Items 2 pages of 35 rows, Summary 1, costs' Summary 1, the letter 3.
    QCOMPARE(pages_gui, u"8"_s);
    const QString text_gui = tool_output(u"pdftotext"_s, {u"-layout"_s, from_gui, u"-"_s});
    QVERIFY(text_gui.contains(u"Items sold"_s));
    QVERIFY(text_gui.contains(u"item-39"_s));
    QVERIFY(!text_gui.contains(u"price-00"_s)); // the column left out
    QCOMPARE(text_gui.count(u"Scanned letter"_s), 3); // the PDF's footer on each of its pages
    QCOMPARE(tool_output(u"pdftotext"_s, {u"-layout"_s, from_cli, u"-"_s}), text_gui);
}

void TestSetups::moved_workbook_is_listed_and_the_rest_opens() {
    Run run;
    arrange(run);
    if (QTest::currentTestFailed())
        return;
    const QString setup = m_dir->filePath(u"month.json"_s);
    // Saves to a given path without a dialog. The state then counts as unchanged, so the opening
    // below raises no question and needs no answer for one.
    QVERIFY(run.actions->save_setup_to(setup, run.queue()));
    const QStringList arranged = describe(run.state());

    QVERIFY(QDir(m_dir->path()).mkpath(u"archive"_s));
    QVERIFY(QFile::rename(m_costs, m_dir->filePath(u"archive/costs.xlsx"_s)));
    m_hooks->dialogs.open_file_answers.append(QStringList{setup});
    m_hooks->dialogs.message_answers.append(QMessageBox::Ok);
    QVERIFY(run.open_through_button());

    const DialogRequest &box = m_hooks->dialogs.requests.last();
    QCOMPARE(int(box.kind), int(DialogRequest::Message));
    QCOMPARE(box.caption, u"Error"_s);
    QCOMPARE(box.text, u"Some parts of the setup could not be opened:\nWorkbook not found: "_s +
                           QDir::toNativeSeparators(m_costs));
    // The costs section was the first line of the arranged queue, so dropping that line gives the
    // expected rest, with the contents entry now leading.
    QCOMPARE(describe(run.state()), arranged.mid(1)); // the costs section is gone, the rest opened
    QCOMPARE(run.shell.file_list(), QStringList{m_items});
    // What could be opened becomes the new point of comparison, so a partly opened setup does not
    // count as changed by the user.
    QVERIFY(!run.actions->tracker().has_changes(run.state()));
}

// One setup with a different gap in each section. Messages come in section order, and a section
// that cannot be opened does not stop those after it. Position 9 is missing because Items has
// positions 0 to 4. The last section names neither sheet nor columns, so it becomes one section
// per sheet, each with the given title and every column.
void TestSetups::hand_written_setup_lists_each_missing_thing() {
    Run run;
    QVERIFY(run.queue_for({m_items}));
    const QString setup = m_dir->filePath(u"hand.json"_s);
    QVERIFY(write_text(setup, uR"({
  "language": "Français",
  "orientation": "landscape",
  "settings": {"numbering": "roman", "start_page": 7},
  "sections": [
    {"workbook": "books/items.xlsx", "sheet": "Items", "title": "Kept",
     "columns": ["Name", "Vanished", 9]},
    {"workbook": "books/items.xlsx", "sheet": "Gone"},
    {"pdf": "missing.pdf"},
    {"workbook": "books/nowhere.xlsx", "sheet": "Items"},
    {"workbook": "books/items.xlsx", "sheet": "Items", "title": "Twice", "columns": ["Tag"]},
    {"workbook": "books/costs.xlsx", "title": "Every sheet"}
  ]
})"_s));
    m_hooks->dialogs.open_file_answers.append(QStringList{setup});
    m_hooks->dialogs.message_answers.append(QMessageBox::Ok);
    QVERIFY(run.open_through_button());

    const QStringList lines = m_hooks->dialogs.requests.last().text.split(u'\n');
    QCOMPARE(lines, (QStringList{
                        u"Some parts of the setup could not be opened:"_s,
                        u"Column not found: Vanished in Items"_s,
                        u"Column not found: 9 in Items"_s,
                        u"Sheet not found: Gone in items.xlsx"_s,
                        u"PDF file not found: "_s +
                            QDir::toNativeSeparators(m_dir->filePath(u"missing.pdf"_s)),
                        u"Workbook not found: "_s +
                            QDir::toNativeSeparators(m_dir->filePath(u"books/nowhere.xlsx"_s)),
                        u"The sheet Items appears more than once with different columns; the "
                        u"first section's columns are used."_s,
                    }));
    // The interface language stays; the rest of the setup applies.
    QCOMPARE(run.state().language, u"English"_s);
    QCOMPARE(run.state().orientation, Orientation::Landscape);
    // The second Items section asked for Tag but shows Name, as a sheet has one choice of columns
    // and the first section sets it. "Vanished" and 9 are dropped from that choice, which leaves
    // Name.
    QCOMPARE(describe(run.state()),
             (QStringList{u"items.xlsx | Items | Kept |  | Name"_s,
                          u"items.xlsx | Items | Twice |  | Name"_s,
                          u"costs.xlsx | Items | Every sheet |  | Name,Price,,Tag,Tag"_s,
                          u"costs.xlsx | Summary | Every sheet |  | Key,Value"_s,
                          u"toc=false start=7 from=1 numbers=true format=i,ii,iii landscape"_s}));
    QVERIFY(run.preview()->findChild<QRadioButton *>(u"landscape_radio"_s)->isChecked());
    QCOMPARE(run.view(m_costs, u"Summary"_s)->title_text(), u"Every sheet"_s);
}

// The setup is valid JSON with a number where a path belongs. It is rejected before the current
// report is touched, so the title, the file list and the unsaved mark must all survive.
void TestSetups::unreadable_setup_changes_nothing() {
    Run run;
    QVERIFY(run.queue_for({m_items}));
    QTest::keyClicks(run.tile(0)->title_entry(), u"Mine"_s);
    const QStringList before = describe(run.state());
    const QString setup = m_dir->filePath(u"broken.json"_s);
    QVERIFY(write_text(setup, uR"({"sections": [{"workbook": 3}]})"_s));

    // Answers are used in this order: Discard for the question about the typed title, then Ok for
    // the error box.
    m_hooks->dialogs.message_answers = {QMessageBox::Discard, QMessageBox::Ok};
    m_hooks->dialogs.open_file_answers.append(QStringList{setup});
    QTest::mouseClick(button(run.queue(), u"open_setup_button"_s), Qt::LeftButton);
    const DialogRequest &box = m_hooks->dialogs.requests.last();
    QCOMPARE(box.caption, u"Error"_s);
    QVERIFY2(box.text.startsWith(u"Cannot open the setup "_s + QDir::toNativeSeparators(setup) +
                                 u":\nsections[0].workbook: expected a text"_s),
             qPrintable(box.text));
    QCOMPARE(describe(run.state()), before);
    QCOMPARE(run.shell.file_list(), QStringList{m_items});
    // Discard was chosen, yet the opening failed, so the typed title still counts as an unsaved
    // change.
    QVERIFY(run.actions->tracker().has_changes(run.state()));
}

// Stops an opening halfway in two ways, by the Cancel button and by closing the window, and
// expects the earlier report back each time. The fake workbooks are declared before the run and so
// outlive its shell.
void TestSetups::cancelled_read_undoes_the_opening() {
    FakeWorkbooks books;
    Run run;
    QVERIFY(run.queue_for({m_items}));
    QTest::keyClicks(run.tile(1)->footer_entry(), u"Mine"_s);
    // Saving first means there is nothing unsaved, so the opening below starts without a question.
    QVERIFY(run.actions->save_setup_to(m_dir->filePath(u"mine.json"_s), run.queue()));
    // Holds the entries themselves, not their texts. Comparing with it later shows that the same
    // entries came back; the describe() lines show that their contents were not altered meanwhile.
    const QList<QueueEntryPtr> queue_before = run.state().pdf_queue;
    const QStringList before = describe(run.state());

    // A workbook whose read waits until it is cancelled.
    const QString slow = m_dir->filePath(u"slow.xlsx"_s);
    QVERIFY(write_text(slow, u"stands in for a big workbook"_s));
    books.block(slow);
    const QString setup = m_dir->filePath(u"slow.json"_s);
    QVERIFY(write_text(setup, uR"({"orientation": "landscape", "settings": {"toc": true},
        "sections": [{"workbook": "slow.xlsx", "sheet": "S", "title": "Slow"}]})"_s));
    m_hooks->dialogs.open_file_answers.append(QStringList{setup});
    QTest::mouseClick(button(run.queue(), u"open_setup_button"_s), Qt::LeftButton);
    QVERIFY(run.actions->is_opening());
    // The new file list and the preview are in place while the read still runs, so a cancel has
    // real changes to take back.
    QCOMPARE(run.shell.file_list(), QStringList{slow});
    QCOMPARE(run.shell.main_window()->current_frame(), run.shell.preview_area());

    // Fetched before the cancel, because the current frame changes then. It is used further down
    // to wait until the worker has stopped.
    PreviewReader *reader = run.preview()->findChild<PreviewReader *>();
    QVERIFY(reader);
    QPushButton *cancel = button(run.preview(), u"cancel_button"_s);
    QVERIFY(cancel);
    cancel->click();
    QVERIFY(!run.actions->is_opening());
    QCOMPARE(run.shell.main_window()->current_frame(), run.shell.file_list_screen());
    QCOMPARE(run.shell.file_list(), QStringList{m_items});
    QCOMPARE(run.shell.file_list_screen()->list_box()->item(0)->text(), m_items);
    QCOMPARE(run.state().pdf_queue, queue_before);
    QCOMPARE(describe(run.state()), before);
    QVERIFY(!run.actions->tracker().has_changes(run.state()));
    QTRY_VERIFY_WITH_TIMEOUT(!reader->is_running(), 10000);

    // Closing the window during the read stops it the same way; the
    // question is about the setup as it was, and Cancel keeps the window.
    run.state().pdf_queue.first()->title_var->set(u"Changed"_s);
    // Starts the opening without the unsaved question, although the title has just been changed;
    // the answer appended below is for the question raised by closing.
    QVERIFY(run.actions->open_setup_file(setup, run.shell.main_window()));
    QVERIFY(run.actions->is_opening());
    // A guarded pointer: it turns null when the screen is deleted, which the wait below relies on.
    const QPointer<PreviewScreen> reading = run.preview();
    m_hooks->dialogs.message_answers.append(QMessageBox::Cancel);
    QVERIFY(!run.shell.main_window()->close());
    QCOMPARE(m_hooks->dialogs.requests.last().caption, u"Unsaved changes"_s);
    QVERIFY(!run.actions->is_opening());
    QCOMPARE(run.shell.main_window()->current_frame(), run.shell.file_list_screen());
    QCOMPARE(run.shell.file_list(), QStringList{m_items});
    QCOMPARE(run.state().pdf_queue, queue_before);
    QCOMPARE(run.state().pdf_queue.first()->title, u"Changed"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!reading, 10000); // gone once its worker has stopped
    QVERIFY(!run.actions->is_opening());       // the stopped read opens nothing later
    QCOMPARE(run.state().pdf_queue, queue_before);
}

// A save into a folder that does not exist must leave the report marked as changed, so that the
// user is still asked before losing it.
void TestSetups::failed_save_keeps_the_changes() {
    Run run;
    QVERIFY(run.queue_for({m_items}));
    QTest::keyClicks(run.tile(0)->title_entry(), u"Typed"_s);
    const QString path = m_dir->filePath(u"no/such/folder/x.json"_s);
    m_hooks->dialogs.save_file_answers.append(path);
    m_hooks->dialogs.message_answers.append(QMessageBox::Ok);
    QTest::mouseClick(button(run.queue(), u"save_setup_button"_s), Qt::LeftButton);
    const DialogRequest &box = m_hooks->dialogs.requests.last();
    QCOMPARE(box.caption, u"Error"_s);
    QVERIFY2(box.text.startsWith(u"Cannot save the setup "_s + QDir::toNativeSeparators(path) +
                                 u":\n"_s),
             qPrintable(box.text));
    QVERIFY(!box.text.contains(u"job file"_s)); // the file is named once
    QVERIFY(!QFile::exists(path));
    QVERIFY(run.actions->tracker().has_changes(run.state()));
    // A path that could not be written is not remembered as the current setup.
    QVERIFY(run.actions->setup_path().isEmpty());

    // Saving over an existing setup replaces it whole.
    const QString existing = m_dir->filePath(u"old.json"_s);
    QVERIFY(write_text(existing, u"{\"sections\": []}"_s));
    QVERIFY(run.actions->save_setup_to(existing, run.queue()));
    QVERIFY(read_text(existing).contains(u"\"title\": \"Typed\""_s));
    // The pattern ends in a star so that a temporary file left beside the setup, such as one with
    // a suffix after "old.json", would be found too.
    QVERIFY(QDir(m_dir->path()).entryList({u"old.json*"_s}, QDir::Files) ==
            QStringList{u"old.json"_s});
}

// Each row gives the change, the answer to the question, whether the save dialog gets a path, and
// the two results: window closed and file written. NoButton means that no question is expected.
void TestSetups::close_prompt_data() {
    QTest::addColumn<bool>("touched");
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<bool>("save_dialog_answered");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("written");
    QTest::newRow("untouched: no question")
        << false << QMessageBox::NoButton << false << true << false;
    QTest::newRow("save") << true << QMessageBox::Save << true << true << true;
    QTest::newRow("save, dialog cancelled: stays")
        << true << QMessageBox::Save << false << false << false;
    QTest::newRow("discard") << true << QMessageBox::Discard << false << true << false;
    QTest::newRow("cancel: stays") << true << QMessageBox::Cancel << false << false << false;
}

void TestSetups::close_prompt() {
    QFETCH(bool, touched);
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(bool, save_dialog_answered);
    QFETCH(bool, closes);
    QFETCH(bool, written);
    Run run;
    QVERIFY(run.queue_for({m_items}));
    if (touched)
        QTest::keyClicks(run.tile(0)->title_entry(), u"Typed"_s);
    const QString path = m_dir->filePath(u"closing.json"_s);
    if (answer != QMessageBox::NoButton)
        m_hooks->dialogs.message_answers.append(answer);
    // An empty path plays the cancelled save dialog. The window must then stay open, as nothing
    // was saved.
    if (answer == QMessageBox::Save)
        m_hooks->dialogs.save_file_answers.append(save_dialog_answered ? path : QString());
    const qsizetype asked_before = m_hooks->dialogs.requests.size();

    QCOMPARE(run.shell.main_window()->close(), closes);
    QCOMPARE(run.shell.main_window()->isVisible(), !closes);
    QCOMPARE(QFile::exists(path), written);
    if (touched) {
        // The first dialog raised by close(), taken by its index: in the Save rows the save dialog
        // comes after it, so last() would give the wrong one.
        const DialogRequest &question = m_hooks->dialogs.requests.at(asked_before);
        QCOMPARE(int(question.message_kind), int(MessageKind::Question));
        QCOMPARE(question.caption, u"Unsaved changes"_s);
        QCOMPARE(question.text, u"The report setup has changed. Save it before closing?"_s);
        const ButtonTexts buttons{{QMessageBox::Save, u"Save"_s},
                                  {QMessageBox::Discard, u"Discard"_s},
                                  {QMessageBox::Cancel, u"Cancel"_s}};
        QVERIFY(question.button_texts == buttons);
    } else {
        QCOMPARE(m_hooks->dialogs.requests.size(), asked_before);
    }
    if (written)
        QVERIFY(read_text(path).contains(u"\"title\": \"Typed\""_s));
}

// Supplies main() with an application object. The moc output is included after it because the
// Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestSetups)
#include "test_setups.moc"
