// The road of one report, walked through the real program offscreen: start,
// language, announcements, main menu, file list, preview, queue, settings,
// Generate, and then the PDF that came out, read back with qpdf and
// pdftotext. Every dialog and box is answered through the dialog seams; the
// only address the program is given is a loopback server's.

#include "test_data.h"
#include "gui/file_list_screen.h"
#include "report/font_registry.h"
#include "gui_test_support.h"
#include "gui/language_screen.h"
#include "loopback_http_server.h"
#include "gui/main_menu.h"
#include "gui/main_window.h"
#include "gui/pdf_queue_item.h"
#include "gui/preview_screen.h"
#include "core/preview_state.h"
#include "gui/queue_screen.h"
#include "gui/report_settings_frame.h"
#include "core/resource_paths.h"
#include "gui/sheet_page_view.h"
#include "gui/start_app.h"
#include "core/text_tables.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QInputMethodEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

const QString WORKBOOK = fixture(u"road_sales_80_rows.xlsx"_s);
const QString USER_PDF = fixture(u"pdf_three_pages_letter.pdf"_s);
const QString SHEET = u"Sales"_s;
const QStringList KEPT_HEADERS = {u"Date"_s, u"Region"_s, u"Product"_s, u"Units"_s, u"Revenue"_s};
const QString CLEARED_HEADER = u"Margin"_s;
// Generous: a loaded machine may be slow, and nothing here waits on a clock.
constexpr int WAIT_MS = 60000;

// Types `text` into `widget` as the user's keyboard delivers it. QTest::
// keyClicks carries Latin-1 only, so other scripts go in as key events with
// their text (a keyboard layout of that script), or, with `input_method`, as
// one committed string (how Japanese arrives from an input method).
void type_text(QWidget *widget, const QString &text, bool input_method) {
    bool latin = true;
    for (const QChar ch : text)
        latin = latin && ch.unicode() < 0x80;
    if (latin) {
        QTest::keyClicks(widget, text);
    } else if (input_method) {
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QApplication::sendEvent(widget, &commit);
    } else {
        for (const QChar ch : text)
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

void click(QWidget *widget) {
    QVERIFY2(widget, "no such widget");
    QVERIFY2(widget->isEnabled(), qPrintable(widget->objectName()));
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

QPushButton *button(QWidget *parent, const QString &name) {
    return parent ? parent->findChild<QPushButton *>(name) : nullptr;
}

// Runs a tool to its end; its standard output, or nullopt when it did not
// run or exited with an error.
std::optional<QByteArray> run_tool(const QString &program, const QStringList &args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(WAIT_MS) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return p.readAllStandardOutput();
}

// The text lines of one page (1-based) as pdftotext lays them out, blanks
// collapsed, empty lines and direction marks dropped.
QStringList page_lines(const QString &pdf, int page) {
    const auto out = run_tool(u"pdftotext"_s, {u"-layout"_s, u"-f"_s, QString::number(page),
                                               u"-l"_s, QString::number(page), pdf, u"-"_s});
    if (!out)
        return {u"<pdftotext failed>"_s};
    QString text = QString::fromUtf8(*out);
    text.remove(QRegularExpression(u"[\u200E\u200F\u202A-\u202E\u2066-\u2069\f]"_s));
    QStringList lines;
    for (const QString &line : text.split(u'\n'))
        if (!line.trimmed().isEmpty())
            lines.append(line.simplified());
    return lines;
}

QString shown_lines(const QStringList &lines) {
    return u"\n"_s + lines.join(u'\n');
}

// A word as pdftotext -bbox places it: page 1-based, points from the page's
// top-left corner. Right-to-left words come out in visual order there, so
// only digits and dots are read this way; texts are read with -layout.
struct PdfWord {
    int page = 0;
    QString text;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double page_width = 0, page_height = 0;
};

QList<PdfWord> pdf_words(const QString &pdf) {
    QList<PdfWord> words;
    const auto out = run_tool(u"pdftotext"_s, {u"-bbox"_s, pdf, u"-"_s});
    if (!out)
        return words;
    static const QRegularExpression tag(
        u"<page width=\"([0-9.]+)\" height=\"([0-9.]+)\">|"
        u"<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" "
        u"yMax=\"([0-9.]+)\">([^<]*)</word>"_s);
    int page = 0;
    double width = 0, height = 0;
    for (const QRegularExpressionMatch &m : tag.globalMatch(QString::fromUtf8(*out))) {
        if (!m.captured(1).isEmpty()) {
            ++page;
            width = m.captured(1).toDouble();
            height = m.captured(2).toDouble();
            continue;
        }
        words.append({page, m.captured(7), m.captured(3).toDouble(), m.captured(4).toDouble(),
                      m.captured(5).toDouble(), m.captured(6).toDouble(), width, height});
    }
    return words;
}

// Ends within this distance of the page's right edge: right-aligned at the
// margin, as page numbers and contents numbers are.
constexpr double EDGE = 30;

// The texts standing in the bottom right corner of `page`: its printed number.
QStringList corner_texts(const QList<PdfWord> &words, int page) {
    QStringList out;
    for (const PdfWord &w : words)
        if (w.page == page && w.x1 > w.page_width - EDGE && w.y1 > w.page_height - EDGE)
            out.append(w.text);
    return out;
}

// The counter beside a sheet page's title: the run of words ending at the
// right margin of the top line, in reading order. pdftotext gives right-to-
// left words in visual order, letters reversed; this turns such a run back.
QString counter_text(const QList<PdfWord> &words, int page) {
    const PdfWord *right = nullptr;
    for (const PdfWord &w : words)
        if (w.page == page && w.y1 < 60 && w.x1 > w.page_width - EDGE)
            right = &w;
    if (!right)
        return {};
    QList<PdfWord> line;
    for (const PdfWord &w : words)
        if (w.page == page && qAbs(w.y0 - right->y0) < 1)
            line.append(w);
    std::sort(line.begin(), line.end(),
              [](const PdfWord &a, const PdfWord &b) { return a.x0 < b.x0; });
    // The centred title stands well apart from the counter's run of words.
    qsizetype first = line.size() - 1;
    while (first > 0 && line[first].x0 - line[first - 1].x1 < 8)
        --first;
    auto right_to_left = [](const QString &text) {
        for (const QChar ch : text)
            if (ch.direction() == QChar::DirR || ch.direction() == QChar::DirAL)
                return true;
        return false;
    };
    QStringList texts;
    bool any_rtl = false;
    for (qsizetype i = first; i < line.size(); ++i) {
        texts.append(line[i].text);
        any_rtl = any_rtl || right_to_left(line[i].text);
    }
    if (any_rtl) {
        std::reverse(texts.begin(), texts.end());
        for (QString &text : texts)
            if (right_to_left(text))
                std::reverse(text.begin(), text.end());
    }
    return texts.join(u' ');
}

// The right-aligned text ending the line of dot leaders on `page`.
// The texts at the far end of the lines with leaders: the right margin, or
// the left one in a right-to-left report.
QStringList leader_line_ends(const QList<PdfWord> &words, int page, bool rtl = false) {
    QList<double> dot_lines;
    for (const PdfWord &w : words)
        if (w.page == page && w.text == u"."_s && !dot_lines.contains(w.y0))
            dot_lines.append(w.y0);
    QStringList out;
    for (const PdfWord &w : words)
        if (w.page == page && (rtl ? w.x0 < EDGE : w.x1 > w.page_width - EDGE) &&
            w.text != u"."_s)
            for (double y : dot_lines)
                if (qAbs(w.y0 - y) < 1)
                    out.append(w.text);
    return out;
}

} // namespace

class TestWholeRoad : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void one_report_data();
    void one_report();
};

void TestWholeRoad::initTestCase() {
    // As main() does before any window.
    set_resource_base_dir(QString::fromUtf8(ROWCRAFT_RESOURCE_DIR));
    register_fonts();
    QVERIFY2(QFile::exists(WORKBOOK), qPrintable(WORKBOOK));
    QVERIFY2(QFile::exists(USER_PDF), qPrintable(USER_PDF));
}

void TestWholeRoad::cleanup() {
    // The Arabic run turns the whole application right to left.
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
}

void TestWholeRoad::cleanupTestCase() {}

void TestWholeRoad::one_report_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("filter"); // typed into the language screen's field
    QTest::addColumn<QString>("title");  // typed into the sheet's tile
    QTest::addColumn<QString>("file_name");
    QTest::addColumn<bool>("input_method");
    QTest::newRow("English") << u"English"_s << u"engl"_s << u"Sales by region"_s << u"report.pdf"_s
                             << false;
    QTest::newRow("Русский") << u"Русский"_s << u"рус"_s << u"Продажи по регионам"_s
                             << u"отчёт.pdf"_s << false;
    QTest::newRow("العربية") << u"العربية"_s << u"عرب"_s << u"المبيعات حسب المنطقة"_s
                             << u"تقرير.pdf"_s << false;
    QTest::newRow("日本語") << u"日本語"_s << u"日本"_s << u"地域別の売上"_s << u"報告書.pdf"_s
                            << true;
}

void TestWholeRoad::one_report() {
    QFETCH(QString, language);
    QFETCH(QString, filter);
    QFETCH(QString, title);
    QFETCH(QString, file_name);
    QFETCH(bool, input_method);
    const TextTable &t = translations(language);
    QVERIFY(find_translations(language));

    GuiTestHooks hooks;
    QuietOpacityWarnings quiet;
    QTemporaryDir out_dir;
    QVERIFY(out_dir.isValid());
    const QString output = out_dir.filePath(file_name);

    // The announcement service and the version document live on a loopback
    // server; the program knows no other address.
    LoopbackHttpServer server;
    QVERIFY(server.listening());
    const QString announcement = u"Maintenance on Sunday"_s;
    server.set_reply({200, QJsonDocument(QJsonObject{{u"messages"_s, QJsonArray{announcement}}})
                               .toJson(QJsonDocument::Compact)});
    AppSettings settings;
    settings.announce_url = server.base_url();
    settings.version_url = server.base_url() + u"/version"_s;

    // Start-up: the splash, then the main window with the language screen.
    AppShell shell(settings, create_preview_frame);
    MainWindow *window = shell.main_window();
    shell.start();
    QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), WAIT_MS);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QApplication::setActiveWindow(window);
    QCOMPARE(window->current_frame(), shell.language_screen());

    // Language: filter, pick the one line left, Return in the field.
    LanguageScreen *languages = shell.language_screen();
    QLineEdit *field = languages->filter_field();
    click(field);
    type_text(field, filter, input_method);
    QListWidget *list = languages->language_list();
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->item(0)->text(), language);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(0)).center());
    QVERIFY(list->item(0)->isSelected());
    click(field);
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(shell.state().language, language);
    QVERIFY(shell.main_menu());
    QCOMPARE(window->current_frame(), shell.main_menu());
    QCOMPARE(window->layoutDirection(),
             language == u"العربية"_s ? Qt::RightToLeft : Qt::LeftToRight);

    // The announcement request carries the language, percent-encoded; its
    // pop-up opens over the main menu and the user presses OK.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, WAIT_MS);
    QCOMPARE(server.requests().first().method, QByteArray("GET"));
    QCOMPARE(server.requests().first().target,
             QByteArray("/messages?lang=") + QUrl::toPercentEncoding(language));
    QTRY_VERIFY_WITH_TIMEOUT(window->findChild<QDialog *>(u"announcement_popup"_s), WAIT_MS);
    QPointer<QDialog> popup = window->findChild<QDialog *>(u"announcement_popup"_s);
    QCOMPARE(popup->findChild<QLabel *>(u"announcement_text"_s)->text(), announcement);
    click(button(popup, u"announcement_ok"_s));
    QTRY_VERIFY_WITH_TIMEOUT(popup.isNull() || !popup->isVisible(), WAIT_MS);

    // Main menu: Start.
    QPushButton *start = button(shell.main_menu(), u"start"_s);
    QVERIFY(start);
    QCOMPARE(start->text(), translations_menu(language).text(u"start"_s));
    click(start);
    QVERIFY(shell.file_list_screen());
    QCOMPARE(window->current_frame(), shell.file_list_screen());

    // File list: Add Files (the dialog answers with the workbook), Next.
    hooks.dialogs.open_file_answers.append(QStringList{WORKBOOK});
    click(button(shell.file_list_screen(), u"add_files"_s));
    QCOMPARE(shell.file_list(), QStringList{WORKBOOK});
    QCOMPARE(shell.file_list_screen()->list_box()->count(), 1);
    // In a right-to-left list the path is one left-to-right isolate.
    QCOMPARE(shell.file_list_screen()->list_box()->item(0)->text(),
             is_right_to_left_language(language) ? QChar(0x2068) + WORKBOOK + QChar(0x2069)
                                                 : WORKBOOK);
    click(button(shell.file_list_screen(), u"next"_s));
    QCOMPARE(window->current_frame(), shell.preview_area());

    // Preview: the workbook is read off the GUI thread; wait for the screen.
    QPointer<PreviewScreen> preview = shell.preview_area()->findChild<PreviewScreen *>();
    QVERIFY(preview);
    QTRY_VERIFY_WITH_TIMEOUT(preview && preview->is_ready(), WAIT_MS);
    PreviewState &state = shell.state();
    QCOMPARE(state.sheets.size(), 1);
    QCOMPARE(state.sheets.first()->key(), (SheetKey{WORKBOOK, SHEET}));
    QCOMPARE(state.pdf_queue.size(), 1);
    SheetPageView *view = preview->findChild<SheetPageView *>();
    QVERIFY(view);
    QCOMPARE(view->column_headers(), KEPT_HEADERS + QStringList{CLEARED_HEADER});
    QCOMPARE(view->page_count(), 3); // 80 rows, 35 a page

    // Clear one column with its check button: the pages refill without it.
    QCheckBox *cleared = nullptr;
    for (QCheckBox *check : preview->findChildren<QCheckBox *>(u"column_check"_s))
        if (check->accessibleName() == CLEARED_HEADER)
            cleared = check;
    QVERIFY(cleared);
    QVERIFY(cleared->isChecked());
    QSignalSpy refilled(view, &SheetPageView::refilled);
    click(cleared);
    QVERIFY(!cleared->isChecked());
    QVERIFY(refilled.size() >= 1);
    QCOMPARE(view->column_headers(), KEPT_HEADERS);
    QCOMPARE(state.sheets.first()->chosen_headers(), KEPT_HEADERS);
    QCOMPARE(view->page_count(), 3);

    // Next: the queue screen, one tile for the sheet, pages 1-3.
    click(button(preview, u"next_button"_s));
    auto *queue = qobject_cast<QueueScreen *>(window->current_frame());
    QVERIFY(queue);
    QCOMPARE(queue->widgets().size(), 1);
    QCOMPARE(queue->widgets().first()->start_page(), 1);
    QCOMPARE(queue->widgets().first()->end_page(), 3);

    // A title typed into the first tile reaches the entry and the preview.
    QLineEdit *title_field = queue->widgets().first()->title_entry();
    QVERIFY(title_field);
    click(title_field);
    type_text(title_field, title, input_method);
    QCOMPARE(title_field->text(), title);
    QCOMPARE(state.pdf_queue.first()->title, title);
    QCOMPARE(view->title_text(), title);

    // Report Settings: tick "Add Table of Contents", Save. The contents
    // section goes to the front and moves the sheet on by its one page.
    click(button(queue, u"report_settings_button"_s));
    QPointer<ReportSettingsFrame> settings_window = window->findChild<ReportSettingsFrame *>();
    QVERIFY(settings_window);
    QVERIFY(QTest::qWaitForWindowExposed(settings_window));
    QCOMPARE(settings_window->toc_checkbox()->text(), t.text(u"add_toc"_s));
    QVERIFY(!settings_window->toc_checkbox()->isChecked());
    click(settings_window->toc_checkbox());
    QVERIFY(settings_window->toc_checkbox()->isChecked());
    click(settings_window->save_button());
    QTRY_VERIFY_WITH_TIMEOUT(settings_window.isNull() || !settings_window->isVisible(), WAIT_MS);
    QVERIFY(state.report_settings.toc);
    QCOMPARE(queue->widgets().size(), 2);
    QVERIFY(queue->widgets().first()->is_toc());
    QCOMPARE(queue->widgets()[1]->start_page(), 2);
    QCOMPARE(queue->widgets()[1]->end_page(), 4);

    // Add PDF: the dialog answers with a three-page PDF, appended last.
    hooks.dialogs.open_file_answers.append(QStringList{USER_PDF});
    click(button(queue, u"add_pdf_button"_s));
    QTRY_VERIFY_WITH_TIMEOUT(!queue->is_checking(), 30000);
    QCOMPARE(queue->widgets().size(), 3);
    QVERIFY(queue->widgets().last()->data()->is_user_pdf());
    QCOMPARE(queue->widgets().last()->start_page(), 5);
    QCOMPARE(queue->widgets().last()->end_page(), 7);

    // Generate: the save dialog answers with a path in the temporary folder;
    // the success box is answered with OK.
    hooks.dialogs.save_file_answers.append(output);
    hooks.dialogs.message_answers.append(QMessageBox::Ok);
    QSignalSpy finished(queue, &QueueScreen::generation_finished);
    click(button(queue, u"generate_button"_s));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, WAIT_MS);
    QCOMPARE(finished.first().first().toBool(), true);
    QVERIFY(!queue->is_busy());
    QVERIFY(QFile::exists(output));

    // Every dialog and box of the road, in order; all preset answers used.
    const QList<DialogRequest> &requests = hooks.dialogs.requests;
    QCOMPARE(requests.size(), 4);
    QCOMPARE(requests[0].kind, DialogRequest::OpenFiles);
    QCOMPARE(requests[1].kind, DialogRequest::OpenFiles);
    QCOMPARE(requests[2].kind, DialogRequest::SaveFile);
    QCOMPARE(requests[2].caption, t.text(u"save_pdf"_s));
    QCOMPARE(requests[3].kind, DialogRequest::Message);
    QCOMPARE(requests[3].message_kind, MessageKind::Information);
    QCOMPARE(requests[3].caption, t.text(u"success_title"_s));
    // A right-to-left sentence holds the path as an isolate of its own, so
    // its slashes stay where they are; the filters name their files in the
    // language.
    const bool rtl = is_right_to_left_language(language);
    const QString shown_output = rtl ? QChar(0x2068) + output + QChar(0x2069) : output;
    QCOMPARE(requests[3].text, t.text(u"pdf_generated"_s) + u":\n"_s + shown_output);
    QVERIFY(requests[0].filter.startsWith(t.text(u"spreadsheet_files"_s) + u" (*.xlsx"_s));
    QCOMPARE(requests[1].filter, t.text(u"pdf_files"_s) + u" (*.pdf)"_s);
    QCOMPARE(requests[2].filter, t.text(u"pdf_files"_s) + u" (*.pdf)"_s);
    QVERIFY(hooks.dialogs.open_file_answers.isEmpty());
    QVERIFY(hooks.dialogs.save_file_answers.isEmpty());
    QVERIFY(hooks.dialogs.message_answers.isEmpty());
    QVERIFY(hooks.dialogs.opened_urls.isEmpty());
    // Nothing else was asked of the server; no start-up failure was logged.
    QCOMPARE(server.requests().size(), 1);
    for (const QString &line : std::as_const(hooks.log))
        QVERIFY2(!line.startsWith(u"Cannot fetch startup messages"_s), qPrintable(line));
    QVERIFY2(hooks.log.contains(u"Arkusz '"_s + SHEET + u"': 80 wierszy, 5 kolumn, 3 stron"_s),
             qPrintable(hooks.log.join(u'\n')));

    // The PDF: sound, contents + three sheet pages + the three user pages.
    QVERIFY(run_tool(u"qpdf"_s, {u"--check"_s, output}));
    const auto pages = run_tool(u"qpdf"_s, {u"--show-npages"_s, output});
    QVERIFY(pages);
    QCOMPARE(pages->trimmed(), QByteArray("7"));

    // Page 1: the heading and the title's row with dot leaders and the
    // sheet's first page at the right margin; the page's own number.
    const QList<PdfWord> words = pdf_words(output);
    const QStringList toc = page_lines(output, 1);
    QVERIFY2(toc.size() == 3, qPrintable(shown_lines(toc))); // heading, row, number
    QCOMPARE(toc[0], t.text(u"toc"_s));
    QVERIFY2(toc[1].contains(title) && toc[1].contains(u". . . ."_s), qPrintable(toc[1]));
    QCOMPARE(leader_line_ends(words, 1, rtl), QStringList{u"2"_s});
    QCOMPARE(corner_texts(words, 1), QStringList{u"1"_s});

    // Pages 2-4: title and counter, the kept headers and never the cleared
    // one (nor its percentages), 35 + 35 + 10 rows, the global number in the
    // corner.
    const int rows_on_page[] = {35, 35, 10};
    for (int p = 1; p <= 3; ++p) {
        const QStringList lines = page_lines(output, 1 + p);
        const QString all = shown_lines(lines);
        const QString counter = fill_placeholders(
            t.text(u"page_x_of_y"_s), {{u"current"_s, QString::number(p)}, {u"total"_s, u"3"_s}});
        // Title line, header line, the rows, the number.
        QVERIFY2(lines.size() == rows_on_page[p - 1] + 3, qPrintable(all));
        QVERIFY2(lines[0].contains(title), qPrintable(all));
        QCOMPARE(counter_text(words, 1 + p).remove(u' '), QString(counter).remove(u' '));
        for (const QString &header : KEPT_HEADERS)
            QVERIFY2(lines[1].contains(header), qPrintable(header + all));
        QVERIFY2(!all.contains(CLEARED_HEADER), qPrintable(all));
        QVERIFY2(!all.contains(u'%'), qPrintable(all));
        QCOMPARE(corner_texts(words, 1 + p), QStringList{QString::number(1 + p)});
    }
    // The first row as the workbook's formats show it, its margin left out;
    // a right-to-left report mirrors the table, its first column at the right.
    QCOMPARE(page_lines(output, 2).at(2), language == u"العربية"_s
                                              ? u"1512.00 8 Office chair South 2024-03-02"_s
                                              : u"2024-03-02 South Office chair 8 1512.00"_s);

    // Pages 5-7: the user PDF's pages, each stamped with its number.
    for (int p = 1; p <= 3; ++p) {
        const QStringList lines = page_lines(output, 4 + p);
        QVERIFY2(lines.contains(u"Letter page %1"_s.arg(p)), qPrintable(shown_lines(lines)));
        QCOMPARE(corner_texts(words, 4 + p), QStringList{QString::number(4 + p)});
    }
}

QTEST_MAIN(TestWholeRoad)
#include "test_whole_road.moc"
