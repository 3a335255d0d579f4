#include "sheet_texts_support.h"
#include "test_data.h"
#include "core/preview_state.h"
#include "core/queue_operations.h"
#include "core/resource_paths.h"
#include "core/sheet_texts.h"
#include "core/text_tables.h"
#include "gui/generate_pdf.h"
#include "gui/main_window.h"
#include "gui/pdf_queue_item.h"
#include "gui/preview_screen.h"
#include "gui/queue_screen.h"
#include "gui/report_settings_frame.h"
#include "gui/screen_flow.h"
#include "gui/styles.h"
#include "gui_test_support.h"
#include "report/font_registry.h"
#include "report/pdf_page_counter.h"
#include "report/report_writer.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QLineEdit>
#include <QProgressBar>
#include <QSet>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

namespace {


// A state as the preview leaves it: one sheet model and one queue entry per
// sheet of "book.xlsx", `rows` data rows each (35 rows make one page).
struct Fixture {
    PreviewState state;

    explicit Fixture(const QList<std::pair<QString, int>> &sheets) {
        state.set_language(u"English"_s);
        for (const auto &[name, rows] : sheets) {
            auto pages = std::make_shared<SheetPages>(SheetKey{u"/data/book.xlsx"_s, name},
                                                      make_texts(name, letters(3), rows));
            state.sheets.append(pages);
            state.pdf_queue.append(QueueEntry::make_sheet(u"/data/book.xlsx"_s, name));
        }
    }
    // n sheets "S1".."Sn" of one page each.
    static QList<std::pair<QString, int>> one_page_sheets(int n) {
        QList<std::pair<QString, int>> out;
        for (int i = 1; i <= n; ++i)
            out.append({u"S%1"_s.arg(i), 10});
        return out;
    }
};

QStringList sheet_order(const PreviewState &state) {
    QStringList out;
    for (const QueueEntryPtr &e : state.pdf_queue)
        out.append(e->is_toc() ? u"TOC"_s : e->sheet_name());
    return out;
}

QStringList ranges(const QueueScreen &screen) {
    QStringList out;
    for (const PDFQueueItem *tile : screen.widgets())
        out.append(u"%1-%2"_s.arg(tile->start_page()).arg(tile->end_page()));
    return out;
}

PDFQueueItem *tile_of(const QueueScreen &screen, const QString &sheet) {
    for (PDFQueueItem *tile : screen.widgets())
        if (!tile->is_toc() && tile->data()->sheet_name() == sheet)
            return tile;
    return nullptr;
}

QPushButton *button(const QWidget &parent, const QString &name) {
    return parent.findChild<QPushButton *>(name);
}

// The lightest grey of a widget as drawn now.
int brightest(QWidget *widget) {
    const QImage image = widget->grab().toImage();
    int out = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            out = std::max(out, qGray(image.pixel(x, y)));
    return out;
}

// Saves the settings through the real window with the toc box as given.
void save_toc_setting(QueueScreen &screen, bool toc) {
    ReportSettingsFrame *window = screen.open_report_settings();
    QVERIFY(window);
    window->toc_checkbox()->setChecked(toc);
    QTest::mouseClick(window->save_button(), Qt::LeftButton);
}

} // namespace

class TestQueueScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void summary_lines();
    void toc_off_and_on_again();
    void toc_tile_has_no_remove_and_no_fields();
    void moves_data();
    void moves();
    void remove_and_undo_twice();
    void title_edit_renumbers_in_place();
    void footer_edit_changes_no_range();
    void add_pdf_refuses_what_does_not_open();
    void add_pdf_cancelled_changes_nothing();
    void add_pdf_counts_off_the_gui_thread();
    void keyboard_shortcuts();
    void dropped_files_become_sections_where_they_land();
    void tiles_move_by_drag_and_drop_data();
    void tiles_move_by_drag_and_drop();
    void tab_goes_top_to_bottom_with_a_focus_ring();
    void save_dialog_suggests_a_name();
    void back_and_next_again();
    void saved_settings_reach_the_screen_on_show();
    void from_the_real_preview_and_back();
    void cell_text_mode_refills_the_preview();
    void generate_writes_a_pdf_data();
    void generate_writes_a_pdf();
    void generate_applies_the_rewritten_ranges();
    void generate_tells_of_characters_drawn_as_boxes();
    void generate_disables_the_screen_while_it_runs();
    void cancel_writes_nothing();
    void generate_with_empty_queue();
    void generate_failure_shows_its_text();
    void closing_the_window_asks_first_data();
    void closing_the_window_asks_first();

private:
    std::unique_ptr<GuiTestHooks> m_hooks;
    QTemporaryDir m_dir;
};

void TestQueueScreen::initTestCase() {
    apply_app_style();
    set_resource_base_dir(QString::fromUtf8(ROWCRAFT_RESOURCE_DIR));
    register_fonts();
    QVERIFY(m_dir.isValid());
}

void TestQueueScreen::init() {
    m_hooks = std::make_unique<GuiTestHooks>();
}

void TestQueueScreen::cleanup() {
    QVERIFY2(m_hooks->dialogs.message_answers.isEmpty(), "a preset box answer was not used");
    m_hooks.reset();
}

void TestQueueScreen::summary_lines() {
    // A worksheet named "PDF" is a sheet like any other; a sheet with no
    // chosen column prints nothing, so the next section starts on its page.
    Fixture f({{u"Q1"_s, 120}, {u"PDF"_s, 36}, {u"Empty"_s, 0}, {u"NoCols"_s, 50}, {u"Last"_s, 1}});
    f.state.sheets[3]->set_all_columns(false);
    // A worksheet without a single cell: no columns, no rows, no pages.
    f.state.sheets.append(std::make_shared<SheetPages>(
        SheetKey{u"/data/book.xlsx"_s, u"Blank"_s}, make_texts(u"Blank"_s, {}, 0)));
    f.state.pdf_queue.append(QueueEntry::make_sheet(u"/data/book.xlsx"_s, u"Blank"_s));
    QueueScreen screen(f.state);
    QCOMPARE(ranges(screen),
             (QStringList{u"1-4"_s, u"5-6"_s, u"7-7"_s, u"8-7"_s, u"8-8"_s, u"9-8"_s}));
    QCOMPARE(tile_of(screen, u"Q1"_s)->label()->text(),
             u"Page 1-4: book.xlsx – Q1 | 120 rows / 3 columns | 35 / page | 4 pages"_s);
    QCOMPARE(tile_of(screen, u"PDF"_s)->label()->text(),
             u"Page 5-6: book.xlsx – PDF | 36 rows / 3 columns | 35 / page | 2 pages"_s);
    QCOMPARE(tile_of(screen, u"Empty"_s)->label()->text(),
             u"Page 7-7: book.xlsx – Empty | 0 rows / 3 columns | 35 / page | 1 page"_s);
    QCOMPARE(tile_of(screen, u"NoCols"_s)->label()->text(),
             u"book.xlsx – NoCols | 50 rows / 0 columns | 35 / page | 0 pages | "
             u"no columns chosen – the sheet is left out of the report"_s);
    QCOMPARE(tile_of(screen, u"Blank"_s)->label()->text(),
             u"book.xlsx – Blank | the sheet is empty – it is left out of the report"_s);

    // Landscape splits by 23 rows; the tile follows at the next rebuild.
    f.state.set_orientation(Orientation::Landscape);
    screen.refresh_ui();
    QCOMPARE(tile_of(screen, u"Q1"_s)->label()->text(),
             u"Page 1-6: book.xlsx – Q1 | 120 rows / 3 columns | 23 / page | 6 pages"_s);

    // Another language's words; user PDF and TOC tiles read their own way.
    f.state.set_language(u"Polski"_s);
    f.state.report_settings.toc = true;
    add_pdf_entries(f.state, {fixture(u"pdf_three_pages_letter.pdf"_s)});
    screen.refresh_ui();
    const TextTable &pl = translations(u"Polski"_s);
    QCOMPARE(screen.widgets().first()->label()->text(),
             pl.text(u"page"_s) + u" 1-1: "_s + pl.text(u"toc"_s));
    QCOMPARE(screen.widgets().last()->label()->text(),
             pl.text(u"page"_s) + u" 12-14: PDF pdf_three_pages_letter.pdf"_s);
}

void TestQueueScreen::toc_off_and_on_again() {
    Fixture f(Fixture::one_page_sheets(3));
    QueueScreen screen(f.state);
    save_toc_setting(screen, true);
    QCOMPARE(sheet_order(f.state), (QStringList{u"TOC"_s, u"S1"_s, u"S2"_s, u"S3"_s}));
    QCOMPARE(ranges(screen), (QStringList{u"1-1"_s, u"2-2"_s, u"3-3"_s, u"4-4"_s}));

    // Moved to the end, it stays there through rebuilds...
    QTest::mouseClick(screen.widgets().first()->btn_bottom(), Qt::LeftButton);
    screen.refresh_ui();
    QCOMPARE(sheet_order(f.state), (QStringList{u"S1"_s, u"S2"_s, u"S3"_s, u"TOC"_s}));
    QCOMPARE(ranges(screen).last(), u"4-4"_s);

    // ...until it is switched off (not put on the undo stack) and on again:
    // a new contents entry at the front.
    save_toc_setting(screen, false);
    QCOMPARE(sheet_order(f.state), (QStringList{u"S1"_s, u"S2"_s, u"S3"_s}));
    QVERIFY(f.state.removed_stack->isEmpty());
    save_toc_setting(screen, true);
    QCOMPARE(sheet_order(f.state), (QStringList{u"TOC"_s, u"S1"_s, u"S2"_s, u"S3"_s}));
    QCOMPARE(screen.widgets().size(), 4);
    QVERIFY(screen.widgets().first()->is_toc());
    QCOMPARE(ranges(screen), (QStringList{u"1-1"_s, u"2-2"_s, u"3-3"_s, u"4-4"_s}));

    // A start number saved in the window moves every range at once.
    ReportSettingsFrame *window = screen.open_report_settings();
    window->start_entry()->setText(u"10"_s);
    QTest::mouseClick(window->save_button(), Qt::LeftButton);
    QCOMPARE(ranges(screen), (QStringList{u"10-10"_s, u"11-11"_s, u"12-12"_s, u"13-13"_s}));
}

void TestQueueScreen::toc_tile_has_no_remove_and_no_fields() {
    Fixture f(Fixture::one_page_sheets(2));
    f.state.report_settings.toc = true;
    QueueScreen screen(f.state);
    PDFQueueItem *toc = screen.widgets().first();
    QVERIFY(toc->is_toc());
    QVERIFY(!toc->btn_remove());
    QVERIFY(!toc->title_entry() && !toc->footer_entry());
    QVERIFY(!toc->findChild<QLineEdit *>());
    QVERIFY(!toc->findChild<QPushButton *>(u"btn_remove"_s));
    QCOMPARE(toc->label()->text(), u"Page 1-1: Table of Contents"_s);
    // A sheet tile has all of them.
    PDFQueueItem *sheet = screen.widgets().last();
    QVERIFY(sheet->btn_remove() && sheet->title_entry() && sheet->footer_entry());
    // The symbol buttons tell a screen reader what they do.
    QCOMPARE(sheet->btn_remove()->accessibleName(), u"Remove section"_s);
    QCOMPARE(toc->btn_up()->accessibleName(), u"Move up"_s);
    // Its move buttons stand in one column with the other tiles'.
    screen.resize(900, 400);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    for (auto get : {&PDFQueueItem::btn_top, &PDFQueueItem::btn_down})
        QCOMPARE((toc->*get)()->mapTo(&screen, QPoint()).x(),
                 (sheet->*get)()->mapTo(&screen, QPoint()).x());

    // The contents tile moves below the others and its range follows theirs.
    QTest::mouseClick(toc->btn_down(), Qt::LeftButton);
    QTest::mouseClick(screen.widgets()[1]->btn_down(), Qt::LeftButton);
    QCOMPARE(sheet_order(f.state), (QStringList{u"S1"_s, u"S2"_s, u"TOC"_s}));
    QCOMPARE(screen.widgets().last()->label()->text(), u"Page 3-3: Table of Contents"_s);
}

void TestQueueScreen::moves_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("tile");
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<bool>("rebuilt");
    const QStringList same{u"S1"_s, u"S2"_s, u"S3"_s};
    QTest::newRow("up on the first") << u"btn_up"_s << 0 << same << false;
    QTest::newRow("down on the last") << u"btn_down"_s << 2 << same << false;
    QTest::newRow("top on the first") << u"btn_top"_s << 0 << same << true;
    QTest::newRow("bottom on the last") << u"btn_bottom"_s << 2 << same << true;
    QTest::newRow("up") << u"btn_up"_s << 2 << QStringList{u"S1"_s, u"S3"_s, u"S2"_s} << true;
    QTest::newRow("down") << u"btn_down"_s << 0 << QStringList{u"S2"_s, u"S1"_s, u"S3"_s} << true;
    QTest::newRow("top") << u"btn_top"_s << 2 << QStringList{u"S3"_s, u"S1"_s, u"S2"_s} << true;
    QTest::newRow("bottom") << u"btn_bottom"_s << 0 << QStringList{u"S2"_s, u"S3"_s, u"S1"_s}
                            << true;
    QTest::newRow("remove") << u"btn_remove"_s << 1 << QStringList{u"S1"_s, u"S3"_s} << true;
}

void TestQueueScreen::moves() {
    QFETCH(QString, button);
    QFETCH(int, tile);
    QFETCH(QStringList, order);
    QFETCH(bool, rebuilt);
    Fixture f({{u"S1"_s, 10}, {u"S2"_s, 40}, {u"S3"_s, 10}});
    QueueScreen screen(f.state);
    const QList<PDFQueueItem *> before = screen.widgets();
    QTest::mouseClick(::button(*before[tile], button), Qt::LeftButton);
    QCOMPARE(sheet_order(f.state), order);
    QCOMPARE(screen.widgets() != before, rebuilt);
    // Tiles stand in queue order and are numbered as the queue now stands.
    QCOMPARE(screen.widgets().size(), order.size());
    int page = 1;
    for (int i = 0; i < order.size(); ++i) {
        QCOMPARE(screen.widgets()[i]->data()->sheet_name(), order[i]);
        QCOMPARE(screen.widgets()[i]->start_page(), page);
        page = screen.widgets()[i]->end_page() + 1;
    }
}

void TestQueueScreen::remove_and_undo_twice() {
    Fixture f(Fixture::one_page_sheets(4));
    QueueScreen screen(f.state);
    f.state.pdf_queue[1]->title_var->set(u"Second"_s);
    const std::shared_ptr<ObservableText> s2_var = f.state.pdf_queue[1]->title_var;

    QTest::mouseClick(tile_of(screen, u"S2"_s)->btn_remove(), Qt::LeftButton);
    QTest::mouseClick(tile_of(screen, u"S3"_s)->btn_remove(), Qt::LeftButton);
    QCOMPARE(sheet_order(f.state), (QStringList{u"S1"_s, u"S4"_s}));
    QCOMPARE(f.state.removed_stack->size(), 2);

    QPushButton *undo = button(screen, u"undo_remove_button"_s);
    QTest::mouseClick(undo, Qt::LeftButton);
    QCOMPARE(sheet_order(f.state), (QStringList{u"S1"_s, u"S4"_s, u"S3"_s}));
    QTest::mouseClick(undo, Qt::LeftButton);
    QCOMPARE(sheet_order(f.state), (QStringList{u"S1"_s, u"S4"_s, u"S3"_s, u"S2"_s}));
    QCOMPARE(ranges(screen), (QStringList{u"1-1"_s, u"2-2"_s, u"3-3"_s, u"4-4"_s}));
    // The restored entry keeps its title and its variable.
    PDFQueueItem *s2 = tile_of(screen, u"S2"_s);
    QCOMPARE(s2->data()->title_var, s2_var);
    QCOMPARE(s2->title_entry()->text(), u"Second"_s);
    QCOMPARE(s2->data()->title, u"Second"_s);

    // Nothing left to undo: nothing happens.
    QTest::mouseClick(undo, Qt::LeftButton);
    QCOMPARE(sheet_order(f.state), (QStringList{u"S1"_s, u"S4"_s, u"S3"_s, u"S2"_s}));
}

void TestQueueScreen::title_edit_renumbers_in_place() {
    // 36 one-page sections after the contents: the 36th titled one needs a
    // second contents page, so every section after the contents moves on.
    Fixture f(Fixture::one_page_sheets(37));
    f.state.report_settings.toc = true;
    MainWindow window;
    QStringList files;
    ScreenFlow flow(&window, f.state, files);
    window.show_frame(flow.preview_area());
    QueueScreen *screen = go_next_frame(flow);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (int i = 1; i <= 35; ++i)
        f.state.pdf_queue[i]->title_var->set(u"Title %1"_s.arg(i));
    QCOMPARE(screen->widgets().first()->end_page(), 1);
    QCOMPARE(screen->widgets()[1]->start_page(), 2);

    const QList<PDFQueueItem *> tiles = screen->widgets();
    QLineEdit *field = tiles[36]->title_entry();
    field->setFocus();
    QApplication::setActiveWindow(&window);
    QTRY_VERIFY(field->hasFocus());
    QTest::keyClicks(field, u"X"_s);
    QCOMPARE(screen->widgets(), tiles); // no tile was rebuilt
    QVERIFY(field->hasFocus());         // the field kept the keyboard focus
    QCOMPARE(f.state.pdf_queue.first()->toc()->pages, 2);
    QCOMPARE(tiles.first()->label()->text(), u"Page 1-2: Table of Contents"_s);
    for (int i = 1; i < tiles.size(); ++i)
        QCOMPARE(tiles[i]->start_page(), i + 2);

    // Blanks make no title; the title is stored trimmed.
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, u"   "_s);
    QCOMPARE(f.state.pdf_queue.first()->toc()->pages, 1);
    QCOMPARE(tiles[36]->data()->title, QString());
    QCOMPARE(tiles[36]->start_page(), 37);
    QTest::keyClicks(field, u"Last "_s);
    QCOMPARE(tiles[36]->data()->title, u"Last"_s);
    QCOMPARE(tiles[36]->start_page(), 38);
}

void TestQueueScreen::footer_edit_changes_no_range() {
    Fixture f(Fixture::one_page_sheets(3));
    QueueScreen screen(f.state);
    const QStringList before = ranges(screen);
    const QList<PDFQueueItem *> tiles = screen.widgets();
    QTest::keyClicks(tiles[1]->footer_entry(), u" Footer "_s);
    QCOMPARE(tiles[1]->data()->footer, u" Footer "_s); // as typed
    QCOMPARE(tiles[1]->data()->footer_var->get(), u" Footer "_s);
    QCOMPARE(ranges(screen), before);
    QCOMPARE(screen.widgets(), tiles);
}

void TestQueueScreen::add_pdf_refuses_what_does_not_open() {
    const QString not_pdf = m_dir.filePath(u"notes.pdf"_s);
    {
        QFile file(not_pdf);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("these are notes, not a PDF\n");
    }
    const QString good = fixture(u"pdf_three_pages_letter.pdf"_s);
    const QString empty_password = fixture(u"pdf_encrypted_empty_password.pdf"_s);
    const QString password = fixture(u"pdf_password_protected.pdf"_s);
    const QString missing = m_dir.filePath(u"gone.pdf"_s);
    const QString damaged = fixture(u"pdf_cut_in_half.pdf"_s);
    const QString no_pages = fixture(u"pdf_no_pages.pdf"_s);

    Fixture f(Fixture::one_page_sheets(1));
    QueueScreen screen(f.state);
    m_hooks->dialogs.open_file_answers.append(
        {good, not_pdf, empty_password, password, missing, damaged, no_pages, good});
    m_hooks->dialogs.message_answers.append(QMessageBox::Ok);
    QTest::mouseClick(button(screen, u"add_pdf_button"_s), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!screen.is_checking(), 30000);

    const QList<DialogRequest> &requests = m_hooks->dialogs.requests;
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0].kind, DialogRequest::OpenFiles);
    QCOMPARE(requests[0].filter, u"PDF files (*.pdf)"_s);
    // One box names every refused file and says why.
    QCOMPARE(requests[1].kind, DialogRequest::Message);
    QCOMPARE(requests[1].message_kind, MessageKind::Critical);
    QCOMPARE(requests[1].caption, u"Error"_s);
    const QString text = requests[1].text;
    QVERIFY2(text.contains(not_pdf + u" was not added:\nThe file is not a PDF or is damaged."_s),
             qPrintable(text));
    QVERIFY2(text.contains(password + u" was not added:\nThe PDF is protected with a password."_s),
             qPrintable(text));
    QVERIFY2(text.contains(missing + u" was not added:\nThe file does not exist."_s),
             qPrintable(text));
    QVERIFY2(text.contains(damaged + u" was not added:\nThe file is not a PDF or is damaged."_s),
             qPrintable(text));
    QVERIFY(!text.contains(good));
    QVERIFY(!text.contains(no_pages));
    QVERIFY(!text.contains(empty_password));

    // The others are added in the dialog's order, the same file twice.
    QCOMPARE(f.state.pdf_queue.size(), 5);
    QCOMPARE(f.state.pdf_queue[1]->file_path(), good);
    QCOMPARE(f.state.pdf_queue[2]->file_path(), empty_password);
    QCOMPARE(f.state.pdf_queue[3]->file_path(), no_pages);
    QCOMPARE(f.state.pdf_queue[4]->file_path(), good);
    QVERIFY(f.state.pdf_queue[1]->is_user_pdf());
    // A PDF without pages ends one below its start; the next starts there.
    QCOMPARE(ranges(screen), (QStringList{u"1-1"_s, u"2-4"_s, u"5-7"_s, u"8-7"_s, u"8-10"_s}));
}

void TestQueueScreen::add_pdf_cancelled_changes_nothing() {
    Fixture f(Fixture::one_page_sheets(2));
    QueueScreen screen(f.state);
    const QList<PDFQueueItem *> before = screen.widgets();
    m_hooks->dialogs.open_file_answers.append(QStringList());
    QTest::mouseClick(button(screen, u"add_pdf_button"_s), Qt::LeftButton);
    QCOMPARE(sheet_order(f.state), (QStringList{u"S1"_s, u"S2"_s}));
    QVERIFY(screen.widgets() != before); // rebuilt all the same
    QCOMPARE(m_hooks->dialogs.requests.size(), 1);
}

// The tile comes at once and says it is being counted; the window keeps
// answering and the queue can be arranged while the worker reads the file;
// then the range fills in.
void TestQueueScreen::add_pdf_counts_off_the_gui_thread() {
    Fixture f(Fixture::one_page_sheets(1));
    QueueScreen screen(f.state);
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    screen.set_pdf_check_hook([&] {
        held = true;
        for (int i = 0; i < 5000 && !release; ++i)
            QThread::msleep(2);
    });
    m_hooks->dialogs.open_file_answers.append({fixture(u"pdf_three_pages_letter.pdf"_s)});
    QTest::mouseClick(button(screen, u"add_pdf_button"_s), Qt::LeftButton);
    QTRY_VERIFY(held.load());
    QVERIFY(screen.is_checking());
    QCOMPARE(screen.widgets().size(), 2);
    QCOMPARE(screen.widgets()[1]->label()->text(),
             u"PDF pdf_three_pages_letter.pdf – counting pages…"_s);
    for (const QString &name : {u"back_button"_s, u"add_pdf_button"_s, u"generate_button"_s})
        QVERIFY2(!button(screen, name)->isEnabled(), qPrintable(name));
    bool fired = false;
    QTimer::singleShot(1, &screen, [&fired] { fired = true; });
    QTRY_VERIFY(fired); // the event loop runs while the file is read
    QTest::mouseClick(screen.widgets()[1]->btn_top(), Qt::LeftButton);
    QCOMPARE(sheet_order(f.state), (QStringList{u"PDF"_s, u"S1"_s}));

    QSignalSpy done(&screen, &QueueScreen::pdf_check_finished);
    release = true;
    QVERIFY(done.wait(30000));
    QVERIFY(!screen.is_checking());
    QCOMPARE(ranges(screen), (QStringList{u"1-3"_s, u"4-4"_s}));
    QCOMPARE(screen.widgets()[0]->label()->text(), u"Page 1-3: PDF pdf_three_pages_letter.pdf"_s);
    QVERIFY(button(screen, u"generate_button"_s)->isEnabled());
    QVERIFY(m_hooks->dialogs.message_answers.isEmpty());
}

// Delete removes the section whose tile has the focus, Ctrl+Z brings it
// back, Ctrl+G asks where to write the report, Alt+Left goes back; the
// tooltips list the keys.
void TestQueueScreen::keyboard_shortcuts() {
    Fixture f(Fixture::one_page_sheets(3));
    MainWindow window;
    QStringList files;
    ScreenFlow flow(&window, f.state, files);
    window.show_frame(flow.preview_area());
    QueueScreen *screen = go_next_frame(flow);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QApplication::setActiveWindow(&window);
    QTRY_VERIFY(window.isActiveWindow());

    screen->widgets()[1]->btn_up()->setFocus();
    QTest::keyClick(&window, Qt::Key_Delete);
    QCOMPARE(sheet_order(f.state), (QStringList{u"S1"_s, u"S3"_s}));
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(sheet_order(f.state), (QStringList{u"S1"_s, u"S3"_s, u"S2"_s}));
    m_hooks->dialogs.save_file_answers.append(QString()); // cancelled
    QTest::keyClick(&window, Qt::Key_G, Qt::ControlModifier);
    QCOMPARE(m_hooks->dialogs.requests.size(), 1);
    QCOMPARE(m_hooks->dialogs.requests[0].kind, DialogRequest::SaveFile);
    QVERIFY2(button(*screen, u"generate_button"_s)->toolTip().contains(u"Ctrl+G"_s),
             qPrintable(button(*screen, u"generate_button"_s)->toolTip()));
    QTest::keyClick(&window, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(window.current_frame(), flow.preview_area());
}

namespace {

// Sends a drag over `screen`'s tiles and the drop at `pos` (in the tile
// list's coordinates); returns whether the drop was taken.
bool drop_on(QueueScreen &screen, QMimeData &data, QPoint pos) {
    QWidget *area = screen.drop_area();
    QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    QCoreApplication::sendEvent(area, &enter);
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(pos, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(area, &move);
    QDropEvent drop(pos, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(area, &drop);
    return drop.isAccepted();
}

// A point in the upper or lower half of tile `i`, in the drop area's terms.
QPoint on_tile(QueueScreen &screen, int i, bool upper) {
    PDFQueueItem *tile = screen.widgets()[i];
    return tile->mapTo(screen.drop_area(), QPoint(30, upper ? 4 : tile->height() - 4));
}

} // namespace

// PDFs dropped on the queue become sections in the gap they were dropped
// in, counted off the GUI thread as Add PDF counts them; a file of another
// kind is refused with Add PDF's box and leaves the queue again.
void TestQueueScreen::dropped_files_become_sections_where_they_land() {
    Fixture f(Fixture::one_page_sheets(3));
    QueueScreen screen(f.state);
    screen.resize(900, 600);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    const QString notes = m_dir.filePath(u"notes.txt"_s);
    {
        QFile file(notes);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a PDF\n");
    }
    const QString letter = fixture(u"pdf_three_pages_letter.pdf"_s);
    std::atomic<bool> release{false};
    screen.set_pdf_check_hook([&] {
        for (int i = 0; i < 5000 && !release; ++i)
            QThread::msleep(2);
    });
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(letter), QUrl::fromLocalFile(notes)});
    // Lower half of the first tile: after it.
    QVERIFY(drop_on(screen, data, on_tile(screen, 0, false)));
    QVERIFY(screen.is_checking());
    QCOMPARE(sheet_order(f.state), (QStringList{u"S1"_s, u"PDF"_s, u"PDF"_s, u"S2"_s, u"S3"_s}));
    QCOMPARE(screen.widgets()[1]->label()->text(),
             u"PDF pdf_three_pages_letter.pdf – counting pages…"_s);
    // While they are counted, nothing more is taken.
    QMimeData again;
    again.setUrls({QUrl::fromLocalFile(letter)});
    QVERIFY(!drop_on(screen, again, on_tile(screen, 0, true)));

    m_hooks->dialogs.message_answers.append(QMessageBox::Ok);
    QSignalSpy done(&screen, &QueueScreen::pdf_check_finished);
    release = true;
    QVERIFY(done.wait(30000));
    QCOMPARE(sheet_order(f.state), (QStringList{u"S1"_s, u"PDF"_s, u"S2"_s, u"S3"_s}));
    QCOMPARE(f.state.pdf_queue[1]->file_path(), letter);
    QCOMPARE(ranges(screen), (QStringList{u"1-1"_s, u"2-4"_s, u"5-5"_s, u"6-6"_s}));
    QCOMPARE(m_hooks->dialogs.requests.size(), 1);
    QVERIFY2(m_hooks->dialogs.requests[0].text.contains(
                 notes + u" was not added:\nThe file is not a PDF or is damaged."_s),
             qPrintable(m_hooks->dialogs.requests[0].text));

    // Upper half of the first tile: the very front. Something that is no
    // local file is not taken.
    screen.set_pdf_check_hook({});
    QVERIFY(drop_on(screen, again, on_tile(screen, 0, true)));
    QTRY_VERIFY_WITH_TIMEOUT(!screen.is_checking(), 30000);
    QCOMPARE(sheet_order(f.state),
             (QStringList{u"PDF"_s, u"S1"_s, u"PDF"_s, u"S2"_s, u"S3"_s}));
    QMimeData web;
    web.setUrls({QUrl(u"https://example.invalid/a.pdf"_s)});
    QVERIFY(!drop_on(screen, web, on_tile(screen, 0, true)));
    QMimeData text;
    text.setText(u"a.pdf"_s);
    QVERIFY(!drop_on(screen, text, on_tile(screen, 0, true)));
    QCOMPARE(f.state.pdf_queue.size(), 5);
}

void TestQueueScreen::tiles_move_by_drag_and_drop_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("onto");
    QTest::addColumn<bool>("upper");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("last to the front") << 3 << 0 << true
                                       << QStringList{u"S3"_s, u"TOC"_s, u"S1"_s, u"S2"_s};
    QTest::newRow("first to the end") << 0 << 3 << false
                                      << QStringList{u"S1"_s, u"S2"_s, u"S3"_s, u"TOC"_s};
    QTest::newRow("down by one") << 1 << 2 << false
                                 << QStringList{u"TOC"_s, u"S2"_s, u"S1"_s, u"S3"_s};
    QTest::newRow("onto its own place") << 2 << 2 << true
                                        << QStringList{u"TOC"_s, u"S1"_s, u"S2"_s, u"S3"_s};
    QTest::newRow("just below itself") << 2 << 2 << false
                                       << QStringList{u"TOC"_s, u"S1"_s, u"S2"_s, u"S3"_s};
}

// A tile dragged and dropped moves to the gap it was dropped in, beside
// the arrow buttons; the ranges follow.
void TestQueueScreen::tiles_move_by_drag_and_drop() {
    QFETCH(int, from);
    QFETCH(int, onto);
    QFETCH(bool, upper);
    QFETCH(QStringList, order);
    Fixture f(Fixture::one_page_sheets(3));
    f.state.report_settings.toc = true;
    QueueScreen screen(f.state);
    screen.resize(900, 600);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    std::unique_ptr<QMimeData> data(
        QueueScreen::section_drag_data(screen.widgets()[from]->data().get()));
    QVERIFY(drop_on(screen, *data, on_tile(screen, onto, upper)));
    QCOMPARE(sheet_order(f.state), order);
    const int toc_at = int(order.indexOf(u"TOC"_s));
    QCOMPARE(screen.widgets()[toc_at]->label()->text(),
             u"Page %1-%1: Table of Contents"_s.arg(toc_at + 1));
    // A section no longer in the queue (removed meanwhile) moves nothing.
    QueueEntryPtr kept = f.state.pdf_queue.last();
    if (kept->is_toc())
        return;
    QTest::mouseClick(screen.widgets().last()->btn_remove(), Qt::LeftButton);
    std::unique_ptr<QMimeData> stale(QueueScreen::section_drag_data(kept.get()));
    const QStringList before = sheet_order(f.state);
    QVERIFY(!drop_on(screen, *stale, on_tile(screen, 0, true)));
    QCOMPARE(sheet_order(f.state), before);
}

// Tab walks the screen top to bottom (settings row, each tile, button row)
// also after a rebuild, reaches every control on show, and the widget it
// lands on gets the focus ring; a click gives no ring.
void TestQueueScreen::tab_goes_top_to_bottom_with_a_focus_ring() {
    Fixture f(Fixture::one_page_sheets(2));
    f.state.report_settings.toc = true;
    MainWindow window;
    QStringList files;
    ScreenFlow flow(&window, f.state, files);
    window.show_frame(flow.preview_area());
    QueueScreen *screen = go_next_frame(flow);
    window.resize(1000, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QApplication::setActiveWindow(&window);
    QTRY_VERIFY(window.isActiveWindow());
    // A rebuild makes new tiles, which must not fall to the end of the chain.
    QTest::mouseClick(screen->widgets()[2]->btn_up(), Qt::LeftButton);
    QCOMPARE(sheet_order(f.state), (QStringList{u"TOC"_s, u"S2"_s, u"S1"_s}));
    QTRY_VERIFY(screen->widgets()[2]->isVisible()); // new tiles show at the next turn

    QWidget *first = button(*screen, u"open_setup_button"_s);
    first->setFocus(Qt::TabFocusReason);
    QList<QWidget *> cycle{first};
    for (int i = 0; i < 60; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *now = QApplication::focusWidget();
        QVERIFY(now);
        if (now == first)
            break;
        cycle.append(now);
        // The ring is around the widget Tab reached, on show above it.
        QCOMPARE(focus_ring_target(), now);
        QWidget *ring = nullptr;
        for (QWidget *w : now->parentWidget()->findChildren<QWidget *>(
                 u"focus_ring"_s, Qt::FindDirectChildrenOnly))
            if (w->isVisible())
                ring = ring ? nullptr : w; // exactly one on show
        QVERIFY(ring);
        QVERIFY(ring->geometry().contains(now->geometry()));
    }
    QCOMPARE(QApplication::focusWidget(), first);

    // Every control on show is on the way, each once.
    QSet<QWidget *> on_show;
    for (QWidget *w : screen->findChildren<QWidget *>())
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled())
            on_show.insert(w);
    QCOMPARE(QSet<QWidget *>(cycle.begin(), cycle.end()), on_show);
    QCOMPARE(qsizetype(on_show.size()), cycle.size());

    // In reading order: the settings row, the tiles in queue order (each
    // one's buttons before its fields), then the button row.
    QList<QWidget *> expected{button(*screen, u"open_setup_button"_s),
                              button(*screen, u"save_setup_button"_s),
                              button(*screen, u"report_settings_button"_s)};
    for (PDFQueueItem *tile : screen->widgets()) {
        expected << tile->btn_top() << tile->btn_bottom() << tile->btn_up() << tile->btn_down();
        if (!tile->is_toc())
            expected << tile->btn_remove() << tile->title_entry() << tile->footer_entry();
    }
    for (const QString &name :
         {u"back_button"_s, u"add_pdf_button"_s, u"generate_button"_s, u"undo_remove_button"_s})
        expected << button(*screen, name);
    QList<qsizetype> places;
    for (QWidget *w : expected) {
        places.append(cycle.indexOf(w));
        QVERIFY2(places.last() >= 0, qPrintable(w->objectName()));
    }
    QVERIFY(std::is_sorted(places.begin(), places.end()));

    // A click chooses with the pointer: no ring.
    QTest::mouseClick(screen->widgets()[1]->title_entry(), Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), screen->widgets()[1]->title_entry());
    QCOMPARE(focus_ring_target(), nullptr);
    // The remove button's tooltip names its key too.
    QVERIFY2(screen->widgets()[1]->btn_remove()->toolTip().contains(u"Del"_s),
             qPrintable(screen->widgets()[1]->btn_remove()->toolTip()));
}

// The save dialog proposes the report title (or the first workbook's name)
// as a PDF file in the folder the last report went to.
void TestQueueScreen::save_dialog_suggests_a_name() {
    Fixture f({{u"Sales"_s, 10}});
    QueueScreen screen(f.state);
    GenerateOptions options;
    options.report.deterministic = true;
    screen.set_generate_options(options);
    QVERIFY(QDir(m_dir.path()).mkpath(u"reports"_s));
    const QString folder = m_dir.filePath(u"reports"_s);

    m_hooks->dialogs.save_file_answers.append(QDir(folder).filePath(u"first.pdf"_s));
    m_hooks->dialogs.message_answers.append(QMessageBox::Ok);
    QSignalSpy finished(&screen, &QueueScreen::generation_finished);
    QTest::mouseClick(button(screen, u"generate_button"_s), Qt::LeftButton);
    QVERIFY(finished.wait(60000));
    QVERIFY(m_hooks->dialogs.requests[0].text.endsWith(u"book.pdf"_s));

    auto suggested = [&] {
        m_hooks->dialogs.save_file_answers.append(QString()); // cancelled
        QTest::mouseClick(button(screen, u"generate_button"_s), Qt::LeftButton);
        return m_hooks->dialogs.requests.last().text;
    };
    QCOMPARE(suggested(), QDir(folder).filePath(u"book.pdf"_s));
    f.state.report_settings.report_title = u"  Q1: North/South  "_s;
    QCOMPARE(suggested(), QDir(folder).filePath(u"Q1_ North_South.pdf"_s));
    f.state.report_settings.report_title = u"Annual.PDF"_s;
    QCOMPARE(suggested(), QDir(folder).filePath(u"Annual.PDF"_s));
    f.state.report_settings.report_title = u"..."_s; // nothing of a name is left
    QCOMPARE(suggested(), QDir(folder).filePath(u"book.pdf"_s));
}

void TestQueueScreen::back_and_next_again() {
    Fixture f(Fixture::one_page_sheets(2));
    MainWindow window;
    QStringList files;
    ScreenFlow flow(&window, f.state, files);
    QWidget *preview = flow.preview_area();
    window.show_frame(preview);

    QPointer<QueueScreen> screen = go_next_frame(flow);
    QCOMPARE(window.current_frame(), screen.data());
    QCOMPARE(flow.queue_screen(), screen.data());
    // Remove every section, go back and come again: the queue is seeded anew
    // and the removed sections stay on the undo stack.
    QTest::mouseClick(screen->widgets()[0]->btn_remove(), Qt::LeftButton);
    QTest::mouseClick(screen->widgets()[0]->btn_remove(), Qt::LeftButton);
    QVERIFY(f.state.pdf_queue.isEmpty());
    QTest::mouseClick(button(*screen, u"back_button"_s), Qt::LeftButton);
    QCOMPARE(window.current_frame(), preview);
    QTRY_VERIFY(!screen); // the screen that was left is gone

    QPointer<QueueScreen> again = go_next_frame(flow);
    QCOMPARE(window.current_frame(), again.data());
    QCOMPARE(sheet_order(f.state), (QStringList{u"S1"_s, u"S2"_s}));
    QCOMPARE(f.state.removed_stack->size(), 2);
    QTest::mouseClick(button(*again, u"undo_remove_button"_s), Qt::LeftButton);
    QCOMPARE(sheet_order(f.state), (QStringList{u"S1"_s, u"S2"_s, u"S2"_s}));

    // A title typed in the preview's variable shows in the tile; the left
    // screen's tiles are gone and count nothing twice.
    f.state.pdf_queue[0]->title_var->set(u"From the preview"_s);
    QCOMPARE(again->widgets()[0]->title_entry()->text(), u"From the preview"_s);
}

// A settings window outlives the screen that opened it: after Back and Next
// its Save shows on the queue screen on show.
void TestQueueScreen::saved_settings_reach_the_screen_on_show() {
    Fixture f(Fixture::one_page_sheets(2));
    MainWindow window;
    QStringList files;
    ScreenFlow flow(&window, f.state, files);
    window.show_frame(flow.preview_area());
    window.setGeometry(200, 120, 1000, 600);
    window.show();
    QPointer<QueueScreen> first = go_next_frame(flow);
    QPointer<ReportSettingsFrame> settings = first->open_report_settings();
    // A dialog of the main window, centred on it.
    QCOMPARE(settings->windowType(), Qt::Dialog);
    QCOMPARE(settings->parentWidget(), &window);
    QCOMPARE(settings->frameGeometry().center(), window.frameGeometry().center());
    QTest::mouseClick(button(*first, u"back_button"_s), Qt::LeftButton);
    QTRY_VERIFY(!first);
    QVERIFY(settings);

    QueueScreen *second = go_next_frame(flow);
    QCOMPARE(ranges(*second), (QStringList{u"1-1"_s, u"2-2"_s}));
    settings->toc_checkbox()->setChecked(true);
    settings->start_entry()->setText(u"10"_s);
    QTest::mouseClick(settings->save_button(), Qt::LeftButton);
    QCOMPARE(sheet_order(f.state), (QStringList{u"TOC"_s, u"S1"_s, u"S2"_s}));
    QCOMPARE(second->widgets().size(), 3);
    QCOMPARE(ranges(*second), (QStringList{u"10-10"_s, u"11-11"_s, u"12-12"_s}));
}

void TestQueueScreen::from_the_real_preview_and_back() {
    // The preview's Next hands its area over; Back shows it as it was left.
    PreviewState state;
    state.set_language(u"English"_s);
    QStringList files{fixture(u"preview_two_sheets_and_empty.xlsx"_s)};
    MainWindow window;
    ScreenFlow flow(&window, state, files);
    QWidget *area = flow.preview_area();
    window.show();
    PreviewScreen *preview = flow.open_preview();
    QCOMPARE(window.current_frame(), area);
    QVERIFY(preview);
    QCOMPARE(area->findChild<PreviewScreen *>(), preview);
    QTRY_VERIFY_WITH_TIMEOUT(preview->is_ready(), 30000);
    QVERIFY(!state.pdf_queue.isEmpty());
    preview->file_tabs()->setCurrentIndex(0);

    QTest::mouseClick(button(*preview, u"next_button"_s), Qt::LeftButton);
    auto *screen = qobject_cast<QueueScreen *>(window.current_frame());
    QVERIFY(screen);
    QCOMPARE(screen->widgets().size(), state.pdf_queue.size());
    QCOMPARE(screen->widgets().first()->data(), state.pdf_queue.first());
    QTest::mouseClick(button(*screen, u"back_button"_s), Qt::LeftButton);
    QCOMPARE(window.current_frame(), area);
    QCOMPARE(area->findChild<PreviewScreen *>(), preview); // not rebuilt
}

void TestQueueScreen::cell_text_mode_refills_the_preview() {
    // A new cell text mode reads the workbooks again behind the queue; the
    // choices and the selected tabs stay, the texts follow the mode.
    PreviewState state;
    state.set_language(u"English"_s);
    const QString book = fixture(u"shown_formats.xlsx"_s);
    QStringList files{fixture(u"preview_two_sheets_and_empty.xlsx"_s), book};
    MainWindow window;
    ScreenFlow flow(&window, state, files);
    window.show();
    PreviewScreen *preview = flow.open_preview();
    QVERIFY(preview);
    QTRY_VERIFY_WITH_TIMEOUT(preview->is_ready(), 30000);
    preview->file_tabs()->setCurrentIndex(1);
    const SheetKey key{book, u"Cases"_s};
    QVERIFY(state.find_sheet(key));
    state.find_sheet(key)->col_vars()[3].flag->set(false);
    auto shown_like_the_workbook = [&] { // column A as column C, the texts the workbook shows
        const SheetTexts &texts = *state.find_sheet(key)->texts();
        for (int row = 0; row < texts.row_count(); ++row)
            if (texts.text(row, 0) != texts.text(row, 2))
                return false;
        return true;
    };
    QVERIFY(!shown_like_the_workbook());

    QTest::mouseClick(button(*preview, u"next_button"_s), Qt::LeftButton);
    auto *screen = qobject_cast<QueueScreen *>(window.current_frame());
    QVERIFY(screen);
    ReportSettingsFrame *settings = screen->open_report_settings();
    QVERIFY(settings);
    QCOMPARE(settings->cell_text_optionmenu()->currentText(), u"Simple"_s);
    settings->cell_text_optionmenu()->setCurrentIndex(1);
    QCOMPARE(settings->cell_text_optionmenu()->currentText(), u"As in the workbook"_s);
    QTest::mouseClick(settings->save_button(), Qt::LeftButton);
    QCOMPARE(state.report_settings.cell_text, CellTextMode::AsShown);
    QVERIFY(!preview->is_ready());
    QTRY_VERIFY_WITH_TIMEOUT(preview->is_ready(), 30000);
    QVERIFY(shown_like_the_workbook());
    QVERIFY(!state.find_sheet(key)->col_vars()[3].flag->get());
    QVERIFY(state.find_sheet(key)->col_vars()[0].flag->get());
    QCOMPARE(window.current_frame(), screen); // the queue stays on show
    QTest::mouseClick(button(*screen, u"back_button"_s), Qt::LeftButton);
    QCOMPARE(preview->file_tabs()->currentIndex(), 1);
}

void TestQueueScreen::generate_writes_a_pdf_data() {
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::newRow("OK") << QMessageBox::Ok;
    QTest::newRow("Open") << QMessageBox::Open;
}

void TestQueueScreen::generate_writes_a_pdf() {
    QFETCH(QMessageBox::StandardButton, answer);
    Fixture f({{u"Sales"_s, 50}, {u"Costs"_s, 10}});
    f.state.report_settings.toc = true;
    add_pdf_entries(f.state, {fixture(u"pdf_three_pages_letter.pdf"_s)});
    QueueScreen screen(f.state);
    f.state.pdf_queue[1]->title_var->set(u"Sales"_s);
    GenerateOptions options;
    options.report.deterministic = true;
    screen.set_generate_options(options);

    // The save dialog's answer has no extension: ".pdf" is added.
    const QString chosen =
        m_dir.filePath(u"report_%1"_s.arg(QLatin1StringView(QTest::currentDataTag())));
    const QString written = chosen + u".pdf"_s;
    m_hooks->dialogs.save_file_answers.append(chosen);
    m_hooks->dialogs.message_answers.append(answer);
    QSignalSpy finished(&screen, &QueueScreen::generation_finished);
    QTest::mouseClick(button(screen, u"generate_button"_s), Qt::LeftButton);
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().first().toBool(), true);

    QCOMPARE(count_pdf_pages(written), 1 + 2 + 1 + 3);
    QFile file(written);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.read(5), QByteArray("%PDF-"));
    QVERIFY(leftover_partial_files(written).isEmpty());

    // The save dialog, then one box: the generator's, with the path.
    const QList<DialogRequest> &requests = m_hooks->dialogs.requests;
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0].kind, DialogRequest::SaveFile);
    QCOMPARE(requests[0].caption, u"Save PDF Report"_s);
    QCOMPARE(requests[0].filter, u"PDF files (*.pdf)"_s);
    QCOMPARE(requests[1].caption, u"Success"_s);
    QCOMPARE(requests[1].text, u"PDF generated:\n"_s + written);
    QCOMPARE(m_hooks->dialogs.opened_urls, answer == QMessageBox::Open
                                               ? QList<QUrl>{QUrl::fromLocalFile(written)}
                                               : QList<QUrl>{});
    // The queue's ranges were true, so the report left them as they were.
    QCOMPARE(ranges(screen), (QStringList{u"1-1"_s, u"2-3"_s, u"4-4"_s, u"5-7"_s}));
    QVERIFY(!screen.is_busy());
}

// A character no installed font has prints as a box; the success box says
// how many there were.
void TestQueueScreen::generate_tells_of_characters_drawn_as_boxes() {
    Fixture f({{u"Sales"_s, 10}});
    QueueScreen screen(f.state);
    f.state.pdf_queue[0]->title_var->set(u"Sales \u0378"_s); // U+0378 is unassigned
    GenerateOptions options;
    options.report.deterministic = true;
    screen.set_generate_options(options);
    const QString written = m_dir.filePath(u"boxes.pdf"_s);
    m_hooks->dialogs.save_file_answers.append(written);
    m_hooks->dialogs.message_answers.append(QMessageBox::Ok);
    QSignalSpy finished(&screen, &QueueScreen::generation_finished);
    QTest::mouseClick(button(screen, u"generate_button"_s), Qt::LeftButton);
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().first().toBool(), true);
    const QList<DialogRequest> &requests = m_hooks->dialogs.requests;
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[1].caption, u"Success"_s);
    QVERIFY2(requests[1].text.startsWith(u"PDF generated:\n"_s + written +
                                         u"\n\nCharacters drawn as boxes because no installed "
                                         u"font has them: "_s),
             qPrintable(requests[1].text));
}

void TestQueueScreen::generate_applies_the_rewritten_ranges() {
    // 36 titled sections make two contents pages on the screen. The titled
    // user PDF loses its pages before Generate, so the report lists 35 and
    // prints one contents page: it renumbers the sections after it, and
    // those ranges come back into the very entries and their tiles.
    const QString shrinking = m_dir.filePath(u"shrinking.pdf"_s);
    QFile::remove(shrinking);
    QVERIFY(QFile::copy(fixture(u"pdf_three_pages_letter.pdf"_s), shrinking));
    Fixture f(Fixture::one_page_sheets(36));
    f.state.report_settings.toc = true;
    f.state.pdf_queue.insert(35, QueueEntry::make_user_pdf(shrinking));
    QueueScreen screen(f.state);
    for (int i = 1; i <= 36; ++i)
        f.state.pdf_queue[i]->title_var->set(u"Section %1"_s.arg(i));
    QCOMPARE(f.state.pdf_queue[0]->toc()->pages, 2);
    QCOMPARE(ranges(screen).mid(0, 2), (QStringList{u"1-2"_s, u"3-3"_s}));
    const QueueEntryPtr last = f.state.pdf_queue.last();
    QCOMPARE(last->start_page, 41);

    QFile::remove(shrinking);
    QVERIFY(QFile::copy(fixture(u"pdf_no_pages.pdf"_s), shrinking));
    const QString path = m_dir.filePath(u"renumbered.pdf"_s);
    m_hooks->dialogs.message_answers.append(QMessageBox::Ok);
    QSignalSpy finished(&screen, &QueueScreen::generation_finished);
    QVERIFY(screen.start_generation(path));
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().first().toBool(), true);
    QCOMPARE(count_pdf_pages(path), 1 + 35 + 1);

    QCOMPARE(f.state.pdf_queue[0]->end_page, 1);
    QCOMPARE(f.state.pdf_queue[1]->start_page, 2);
    QCOMPARE(screen.widgets().first()->label()->text(), u"Page 1-1: Table of Contents"_s);
    QVERIFY(last->start_page < 41);
    for (const PDFQueueItem *tile : screen.widgets()) {
        QCOMPARE(tile->start_page(), tile->data()->start_page.value_or(1));
        QCOMPARE(tile->end_page(), tile->data()->end_page.value_or(1));
    }
}

void TestQueueScreen::generate_disables_the_screen_while_it_runs() {
    Fixture f({{u"Big"_s, 700}});
    QueueScreen screen(f.state);
    ReportSettingsFrame *settings = screen.open_report_settings();
    QPointer<ReportSettingsFrame> settings_guard = settings;
    GenerateOptions options;
    // Hold the worker at its first page until the test has looked.
    std::atomic<bool> release{false};
    std::atomic<bool> held{false};
    options.on_worker_progress = [&](int, int, std::atomic<bool> &) {
        held = true;
        for (int i = 0; i < 2000 && !release; ++i)
            QThread::msleep(5);
    };
    screen.set_generate_options(options);
    const QString path = m_dir.filePath(u"busy.pdf"_s);
    QSignalSpy finished(&screen, &QueueScreen::generation_finished);
    QVERIFY(screen.start_generation(path));
    QTRY_VERIFY(held.load());

    QVERIFY(screen.is_busy());
    QVERIFY(report_generation_busy());
    QVERIFY(screen.findChild<QWidget *>(u"status_row"_s)->isVisibleTo(&screen));
    QCOMPARE(screen.findChild<QLabel *>(u"status_label"_s)->text(),
             u"⏳ Generating PDF... This may take a few minutes. Please wait."_s);
    for (const QString &name : {u"back_button"_s, u"add_pdf_button"_s, u"generate_button"_s,
                                u"undo_remove_button"_s, u"report_settings_button"_s})
        QVERIFY2(!button(screen, name)->isEnabled(), qPrintable(name));
    QVERIFY(!screen.widgets()[0]->btn_top()->isEnabled());
    QVERIFY(!screen.widgets()[0]->title_entry()->isEnabled());
    // The symbol faces ignore the grey text colour: the buttons are veiled.
    QPushButton *top = screen.widgets()[0]->btn_top();
    QPushButton *add = button(screen, u"add_pdf_button"_s);
    const int top_disabled = brightest(top), add_disabled = brightest(add);
    QVERIFY(button(screen, u"cancel_button"_s)->isEnabled());
    // A settings window opened before cannot save now, and none opens.
    QVERIFY(!settings->save_button()->isEnabled());
    QVERIFY(!settings->save_settings());
    QVERIFY(!screen.open_report_settings());

    m_hooks->dialogs.message_answers.append(QMessageBox::Ok);
    release = true;
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().first().toBool(), true);
    QVERIFY(!screen.findChild<QWidget *>(u"status_row"_s)->isVisibleTo(&screen));
    QVERIFY(button(screen, u"generate_button"_s)->isEnabled());
    QVERIFY(screen.widgets()[0]->title_entry()->isEnabled());
    QVERIFY2(brightest(top) > top_disabled + 60,
             qPrintable(u"%1 %2"_s.arg(brightest(top)).arg(top_disabled)));
    QVERIFY2(brightest(add) > add_disabled + 60,
             qPrintable(u"%1 %2"_s.arg(brightest(add)).arg(add_disabled)));
    QVERIFY(settings_guard && settings->save_button()->isEnabled());
    QCOMPARE(count_pdf_pages(path), 20);
    settings->close();
}

void TestQueueScreen::cancel_writes_nothing() {
    Fixture f({{u"Big"_s, 700}, {u"Other"_s, 70}});
    QueueScreen screen(f.state);
    // An older report at the path stays as it was.
    const QString path = m_dir.filePath(u"cancelled.pdf"_s);
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old report");
    }
    GenerateOptions options;
    options.on_worker_progress = [](int done, int, std::atomic<bool> &cancel) {
        if (done >= 1)
            cancel = true;
    };
    screen.set_generate_options(options);
    m_hooks->dialogs.save_file_answers.append(path);
    m_hooks->dialogs.message_answers.append(QMessageBox::Ok);
    QSignalSpy finished(&screen, &QueueScreen::generation_finished);
    QTest::mouseClick(button(screen, u"generate_button"_s), Qt::LeftButton);
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().first().toBool(), false);

    QFile old(path);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("old report"));
    QVERIFY(leftover_partial_files(path).isEmpty());
    const QList<DialogRequest> &requests = m_hooks->dialogs.requests;
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[1].message_kind, MessageKind::Information);
    QCOMPARE(requests[1].text, u"Generation cancelled. Nothing was written."_s);
    QVERIFY(button(screen, u"generate_button"_s)->isEnabled());
}

void TestQueueScreen::generate_with_empty_queue() {
    Fixture f(Fixture::one_page_sheets(1));
    QueueScreen screen(f.state);
    QTest::mouseClick(screen.widgets()[0]->btn_remove(), Qt::LeftButton);
    QVERIFY(f.state.pdf_queue.isEmpty());
    const QString path = m_dir.filePath(u"empty.pdf"_s);
    m_hooks->dialogs.save_file_answers.append(path);
    m_hooks->dialogs.message_answers.append(QMessageBox::Ok);
    QTest::mouseClick(button(screen, u"generate_button"_s), Qt::LeftButton);
    // Only the generator's error box; nothing runs, nothing is written.
    const QList<DialogRequest> &requests = m_hooks->dialogs.requests;
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[1].caption, u"Error"_s);
    QCOMPARE(requests[1].text, u"No data in PDF queue!"_s);
    QVERIFY(!screen.is_busy());
    QVERIFY(!QFile::exists(path));
}

void TestQueueScreen::generate_failure_shows_its_text() {
    // A user PDF deleted after it was queued: the reader's own text.
    const QString doomed = m_dir.filePath(u"doomed.pdf"_s);
    QVERIFY(QFile::copy(fixture(u"pdf_three_pages_letter.pdf"_s), doomed));
    Fixture f(Fixture::one_page_sheets(1));
    add_pdf_entries(f.state, {doomed});
    QueueScreen screen(f.state);
    QVERIFY(QFile::remove(doomed));
    const QString path = m_dir.filePath(u"failed.pdf"_s);
    m_hooks->dialogs.message_answers.append(QMessageBox::Ok);
    QSignalSpy finished(&screen, &QueueScreen::generation_finished);
    QVERIFY(screen.start_generation(path));
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().first().toBool(), false);
    const QList<DialogRequest> &requests = m_hooks->dialogs.requests;
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].message_kind, MessageKind::Critical);
    QCOMPARE(requests[0].caption, u"Error"_s);
    QVERIFY2(requests[0].text.contains(doomed), qPrintable(requests[0].text));
    QVERIFY(!QFile::exists(path));
}

void TestQueueScreen::closing_the_window_asks_first_data() {
    QTest::addColumn<QMessageBox::StandardButton>("answer"); // to the report question
    QTest::addColumn<bool>("save_question_keeps_open");      // Cancel in "Save changes?"
    QTest::addColumn<bool>("closes");
    QTest::newRow("stop and close") << QMessageBox::Yes << false << true;
    QTest::newRow("keep working") << QMessageBox::No << false << false;
    QTest::newRow("stop, then cancel the save question") << QMessageBox::Yes << true << false;
}

// The question comes before anything is stopped; only a close the user
// confirmed cancels the report.
void TestQueueScreen::closing_the_window_asks_first() {
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(bool, save_question_keeps_open);
    QFETCH(bool, closes);
    Fixture f({{u"Big"_s, 700}});
    MainWindow window;
    int guard_calls = 0;
    window.set_close_guard([&] {
        ++guard_calls;
        return !save_question_keeps_open;
    });
    QStringList files;
    ScreenFlow flow(&window, f.state, files);
    window.show_frame(flow.preview_area());
    QueueScreen *screen = go_next_frame(flow);
    QPointer<QueueScreen> guard = screen;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The worker waits at its first page until it is told to stop or let go.
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    GenerateOptions options;
    options.on_worker_progress = [&](int, int, std::atomic<bool> &cancel) {
        held = true;
        for (int i = 0; i < 2000 && !cancel && !release; ++i)
            QThread::msleep(5);
    };
    screen->set_generate_options(options);
    const QString path = m_dir.filePath(u"closed.pdf"_s);
    QVERIFY(screen->start_generation(path));
    QTRY_VERIFY(held.load());

    QSignalSpy closed(&window, &MainWindow::closed);
    m_hooks->dialogs.message_answers.append(answer);
    window.close();
    const QList<DialogRequest> &requests = m_hooks->dialogs.requests;
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].message_kind, MessageKind::Question);
    QVERIFY2(requests[0].text.contains(QDir::toNativeSeparators(path)),
             qPrintable(requests[0].text));
    QCOMPARE(requests[0].button_texts, (ButtonTexts{{QMessageBox::Yes, u"Stop and close"_s},
                                                    {QMessageBox::No, u"Keep working"_s}}));
    QCOMPARE(guard_calls, answer == QMessageBox::Yes ? 1 : 0);
    if (closes) {
        // Held back while the worker stops; then the window closes by itself
        // without asking again.
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 30000);
        QVERIFY(!window.isVisible());
        QVERIFY(!report_generation_busy());
        QVERIFY(!QFile::exists(path));
        QVERIFY(leftover_partial_files(path).isEmpty());
        QCOMPARE(guard_calls, 1);
        QCOMPARE(requests.size(), 1); // no box on the way out
        return;
    }
    // Nothing was cancelled: the report goes on and is written.
    QVERIFY(window.isVisible());
    QVERIFY(screen->is_busy());
    QSignalSpy finished(screen, &QueueScreen::generation_finished);
    m_hooks->dialogs.message_answers.append(QMessageBox::Ok);
    release = true;
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().first().toBool(), true);
    QVERIFY(QFile::exists(path));
    QCOMPARE(closed.size(), 0);
}

QTEST_MAIN(TestQueueScreen)
#include "test_queue_screen.moc"
