/*
 * Walks the application shell from its hidden main window through splash, language choice, main
 * menu and file list to the hand-over to the preview and the queue. The shells are built on
 * settings without service addresses, and with either an empty preview factory or a stub that
 * records what it receives. Screens are reached through the shell's accessors, their widgets by
 * object name, and dialogs take their answers from lists in the hooks, which must be filled before
 * the click or drop that opens the dialog. The file list and the state belong to the shell; the
 * screens and the preview work on those same objects, which several cases check.
 */
#include "gui/file_list_screen.h"
#include "gui_test_support.h"
#include "gui/language_screen.h"
#include "gui/main_menu.h"
#include "gui/main_window.h"
#include "gui/start_app.h"
#include "core/text_tables.h"
#include "core/preview_state.h"
#include "gui/queue_screen.h"
#include "gui/screen_flow.h"
#include "test_data.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Stands in for the preview: records each hand-over and fills the area the
// way a preview would, replacing what it held.
struct PreviewStub {
    // Counts the builds, so a test can tell that Next was refused (0) or built anew (2).
    int calls = 0;
    // The addresses of what the shell passed, not copies: tests compare them with the shell's own
    // list and state.
    QStringList *list = nullptr;
    PreviewState *state = nullptr;
    // A copy of the list at the moment of the hand-over, which later changes to the shell's list
    // do not alter.
    QStringList files_seen;
    // Kept so that a test can play the preview's Back.
    std::function<void()> go_back;

    // The returned function holds `this`, so the stub must outlive the shell; the cases declare it
    // first.
    PreviewFrameFactory factory() {
        return [this](QWidget *area, QStringList &file_list, std::function<void()> back,
                      PreviewState &s) -> PreviewScreen * {
            ++calls;
            list = &file_list;
            state = &s;
            files_seen = file_list;
            go_back = std::move(back);
            // Direct children only: deleting a widget deletes its own children too, and a
            // recursive list would then hold pointers to widgets already gone.
            qDeleteAll(area->findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
            auto *label = new QLabel(file_list.join(u'\n'), area);
            label->setObjectName(u"preview_stub"_s);
            return nullptr; // a stand-in, no preview screen
        };
    }
};

QStringList lines(const QListWidget *list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out.append(list->item(i)->text());
    return out;
}

// Settings with no service at all: nothing is sent anywhere.
AppSettings offline_settings() {
    // The two empty fields are the service's base address and the address of the update check. The
    // other two are only contact data and the tutorial's link.
    return {QString(), QString(), u"support@rowcraft.example"_s, u"https://rowcraft.example/t"_s};
}

} // namespace

// The slots run one after another in a single application object, so whatever a case sets on the
// application, such as its icon or layout direction, is still there for the next one.
class TestAppShell : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void main_window_setup() {
        GuiTestHooks hooks;
        AppShell shell(offline_settings(), {});
        MainWindow *window = shell.main_window();
        QCOMPARE(window->windowTitle(), u"Rowcraft"_s);
        QCOMPARE(window->size(), QSize(1000, 600));
        // Building the shell shows nothing; the window appears only after start() has run the
        // splash, or when a test shows it itself. The language screen is already in place by then.
        QVERIFY(!window->isVisible());
        QCOMPARE(window->current_frame(), shell.language_screen());
        // The build tree's resource folder holds the icon, so no line is logged.
        QVERIFY(!window->windowIcon().isNull());
        QVERIFY(hooks.log.isEmpty());
        QCOMPARE(window->palette().color(QPalette::Window), QColor(u"#2b2b2b"_s));
    }

    // The main window stays hidden for the whole splash; its completion
    // shows the window with the language screen.
    void splash_then_language_screen() {
        GuiTestHooks hooks;
        QuietOpacityWarnings quiet;
        AppShell shell(offline_settings(), {});
        shell.start();
        // The splash is a child of the main window in the object tree but a window of its own, or
        // it could not be visible while its parent is hidden.
        QWidget *splash = shell.main_window()->findChild<QWidget *>(u"splash"_s);
        QVERIFY(splash);
        QTRY_VERIFY_WITH_TIMEOUT(splash->isVisible(), 1000);
        QVERIFY(!shell.main_window()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(shell.main_window()->isVisible(), 10000);
        // The splash must be gone from the object tree, not merely hidden.
        QVERIFY(!shell.main_window()->findChild<QWidget *>(u"splash"_s));
        QCOMPARE(shell.main_window()->current_frame(), shell.language_screen());
    }

    // A missing file is accepted silently, while a file or folder that is there but gives no icon
    // is logged, each with its own prefix.
    void icon_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("set");
        QTest::addColumn<QString>("log_prefix");
        QTest::newRow("missing file: default icon, no line") << u"missing"_s << false << QString();
        QTest::newRow("not an image") << u"garbage"_s << false << u"Icon error: "_s;
        QTest::newRow("a folder") << u"folder"_s << false << u"Icon cannot be loaded: "_s;
        QTest::newRow("the program's icon") << u"real"_s << true << QString();
    }

    void icon() {
        QFETCH(QString, kind);
        QFETCH(bool, set);
        QFETCH(QString, log_prefix);
        GuiTestHooks hooks;
        QTemporaryDir dir;
        const QString path = dir.filePath(u"icon.ico"_s);
        // For "missing" no branch applies, so the path names nothing.
        if (kind == u"garbage"_s) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("this is no icon");
        } else if (kind == u"folder"_s) {
            QVERIFY(QDir(dir.path()).mkdir(u"icon.ico"_s));
        } else if (kind == u"real"_s) {
            QVERIFY(QFile::copy(QStringLiteral(ROWCRAFT_RESOURCE_DIR) + u"/src/icon.ico"_s, path));
        }
        // A widget without an icon of its own reports the application's. One left by an earlier
        // case would make the null check below fail for the bad files.
        QApplication::setWindowIcon(QIcon()); // the icon is also the application's
        QWidget window;
        QCOMPARE(load_window_icon(&window, path), set);
        // The return value and the window's icon must agree: a refused file may not leave a
        // half-loaded icon behind.
        QCOMPARE(!window.windowIcon().isNull(), set);
        if (log_prefix.isEmpty()) {
            QVERIFY(hooks.log.isEmpty());
        } else {
            QCOMPARE(hooks.log.size(), 1);
            QVERIFY2(hooks.log.first().startsWith(log_prefix), qPrintable(hooks.log.first()));
            QVERIFY(hooks.log.first().size() > log_prefix.size());
        }
        if (set) {
            // An .ico file holds several images, and loading must keep more than one of them.
            const QList<QSize> sizes = window.windowIcon().availableSizes();
            QVERIFY(sizes.contains(QSize(16, 16)));
            QVERIFY(sizes.contains(QSize(48, 48)));
        }
    }

    // Choosing a language stores it, tries the announcements (no service
    // here: one line, nothing sent), and shows the main menu in its texts.
    void choice_opens_main_menu() {
        GuiTestHooks hooks;
        AppShell shell(offline_settings(), {});
        shell.main_window()->show();
        QLineEdit *field = shell.language_screen()->filter_field();
        // The typed letters narrow the list until its first row is Deutsch, which is why item 0 is
        // the one selected below.
        QTest::keyClicks(field, u"deu"_s);
        shell.language_screen()->language_list()->item(0)->setSelected(true);
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(shell.state().language, u"Deutsch"_s);
        QVERIFY(shell.main_menu());
        QCOMPARE(shell.main_window()->current_frame(), shell.main_menu());
        auto *start = shell.main_menu()->findChild<QPushButton *>(u"start"_s);
        // Compared with the text table and not with a literal, so a reworded translation does not
        // break the case.
        QCOMPARE(start->text(), translations_menu(u"Deutsch"_s).text(u"start"_s));
        // Polled, because the line may be logged only on a later turn of the event loop. The whole
        // log is compared, so a second line would fail too.
        QTRY_COMPARE(hooks.log,
                     QStringList{u"Cannot fetch startup messages: no service address"_s});
        // Qt's own dialog texts follow the choice.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), u"Abbrechen"_s);
        QCOMPARE(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    }

    void arabic_is_right_to_left() {
        GuiTestHooks hooks;
        AppShell shell(offline_settings(), {});
        shell.choose_language(u"العربية"_s);
        QCOMPARE(QGuiApplication::layoutDirection(), Qt::RightToLeft);
        QCOMPARE(shell.main_menu()->layoutDirection(), Qt::RightToLeft);
        shell.choose_language(u"English"_s); // the screen is left for good
        QCOMPARE(shell.state().language, u"العربية"_s);
        // The direction belongs to the application, not to this shell; without the reset the cases
        // after this one would run mirrored.
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    }

    void add_and_remove_files() {
        GuiTestHooks hooks;
        AppShell shell(offline_settings(), {});
        shell.choose_language(u"English"_s);
        shell.main_menu()->findChild<QPushButton *>(u"start"_s)->click();
        FileListScreen *screen = shell.file_list_screen();
        QVERIFY(screen);
        QCOMPARE(shell.main_window()->current_frame(), screen);
        QCOMPARE(screen->findChild<QLabel *>(u"selected_files"_s)->text(),
                 u"Selected Excel Files"_s);
        auto *add = screen->findChild<QPushButton *>(u"add_files"_s);
        auto *remove = screen->findChild<QPushButton *>(u"remove_selected"_s);
        QListWidget *list = screen->list_box();
        // The symbols come from different faces; the buttons are one height.
        QCOMPARE(add->height(), screen->findChild<QPushButton *>(u"next"_s)->height());
        QCOMPARE(add->height(), remove->height());

        // One dialog holding a path twice, then a second dialog repeating one:
        // each path text once; the same name in another folder stays.
        hooks.dialogs.open_file_answers = {
            {u"/data/a.xlsx"_s, u"/data/b.xls"_s, u"/data/a.xlsx"_s},
            {u"/data/b.xls"_s, u"/other/a.xlsx"_s},
            {}, // cancelled
        };
        add->click();
        QCOMPARE(hooks.dialogs.requests.last().filter,
                 u"Spreadsheets (*.xlsx *.xlsm *.xltx *.xltm *.xls *.ods *.ots *.fods *.csv *.tsv)"_s);
        QCOMPARE(hooks.dialogs.requests.last().kind, DialogRequest::OpenFiles);
        add->click();
        add->click();
        const QStringList expected = {u"/data/a.xlsx"_s, u"/data/b.xls"_s, u"/other/a.xlsx"_s};
        QCOMPARE(shell.file_list(), expected);
        QCOMPARE(lines(list), expected);

        remove->click(); // nothing selected
        QCOMPARE(shell.file_list(), expected);
        // Row 1 is b.xls. It must leave both the shell's list and the list box, and the other two
        // keep their order.
        list->item(1)->setSelected(true);
        remove->click();
        QCOMPARE(shell.file_list(), (QStringList{u"/data/a.xlsx"_s, u"/other/a.xlsx"_s}));
        QCOMPARE(lines(list), shell.file_list());
        // All three answers were used up, so each click really opened a dialog.
        QVERIFY(hooks.dialogs.open_file_answers.isEmpty());
    }

    // Files dropped on the file list: workbooks join it as Add Files adds
    // them, PDFs wait for the queue and become sections there, anything
    // else is refused in one box that says why.
    void dropped_files() {
        GuiTestHooks hooks;
        AppShell shell(offline_settings(), {});
        shell.choose_language(u"English"_s);
        shell.open_file_list();
        FileListScreen *screen = shell.file_list_screen();
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Returns an empty path on failure, as QVERIFY contains a plain `return;` and cannot stand
        // in a function that returns a value. The paths are checked together below.
        auto make = [&dir](const QString &name, const QByteArray &bytes = "x") {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                return QString();
            return file.fileName();
        };
        QFile pdf(fixture(u"pdf_three_pages_letter.pdf"_s));
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        // B.CSV has its suffix in capitals to show that case does not matter. The workbooks hold a
        // single byte, so the list goes by name and not by content; the PDF has real pages because
        // the queue reads it later.
        const QString book = make(u"a.xlsx"_s), table = make(u"B.CSV"_s),
                      cover = make(u"cover.pdf"_s, pdf.readAll()), notes = make(u"notes.docx"_s);
        // A folder with a workbook's suffix: the name alone must not be enough.
        QVERIFY(QDir(dir.path()).mkdir(u"folder.xlsx"_s));
        const QString folder = dir.filePath(u"folder.xlsx"_s);
        const QString gone = dir.filePath(u"gone.xls"_s);
        QVERIFY(!book.isEmpty() && !table.isEmpty() && !cover.isEmpty() && !notes.isEmpty());
        // Appended behind the screen's back, so the list box has no row for it. That is why the
        // box counts 1 below while the list holds 2.
        shell.file_list().append(book); // there already: not twice

        QMimeData data;
        QList<QUrl> urls;
        for (const QString &path : {book, table, cover, notes, folder, gone})
            urls.append(QUrl::fromLocalFile(path));
        data.setUrls(urls);
        // The events go to the screen itself, so the point over the list box is given in the
        // screen's coordinates.
        const QPoint at = screen->list_box()->mapTo(screen, QPoint(20, 20));
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(screen, &enter);
        QVERIFY(enter.isAccepted());
        // Must be queued before the drop: sendEvent returns only when the handler is done, and the
        // box opens inside it.
        hooks.dialogs.message_answers.append(QMessageBox::Ok);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(screen, &drop);
        QVERIFY(drop.isAccepted());

        // Of the six dropped paths the known workbook is skipped, the table joins, the PDF waits,
        // and the last three are refused.
        QCOMPARE(shell.file_list(), (QStringList{book, table}));
        QCOMPARE(screen->list_box()->count(), 1); // the list box shows what it added
        QCOMPARE(screen->pending_pdfs(), QStringList{cover});
        auto *pending = screen->findChild<QLabel *>(u"pending_pdfs"_s);
        QVERIFY(pending && !pending->isHidden());
        QCOMPARE(pending->text(), u"PDF files for the report queue: cover.pdf"_s);
        // Three refusals, one box: the reasons are collected and shown together.
        QCOMPARE(hooks.dialogs.requests.size(), 1);
        const QString text = hooks.dialogs.requests[0].text;
        const QString other = u" was not added:\nIt is neither a spreadsheet file (.xlsx, .xls, "
                              u".ods, .csv) nor a PDF file."_s;
        QVERIFY2(text.contains(QDir::toNativeSeparators(notes) + other), qPrintable(text));
        QVERIFY2(text.contains(QDir::toNativeSeparators(folder) + other), qPrintable(text));
        // The suffix .xls would be accepted, so a missing file gets a reason of its own.
        QVERIFY2(text.contains(QDir::toNativeSeparators(gone) +
                               u" was not added:\nThe file does not exist."_s),
                 qPrintable(text));
        QCOMPARE(hooks.dialogs.requests[0].caption, u"Error"_s);

        // A drop of something that is no local file is not taken at all.
        QMimeData web;
        // The address ends in .xlsx, so this shows that the drop is judged by being a local file
        // and not by its suffix.
        web.setUrls({QUrl(u"https://example.invalid/a.xlsx"_s)});
        QDragEnterEvent refused(at, Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(screen, &refused);
        QVERIFY(!refused.isAccepted());

        // The queue takes the PDF as a section at its end.
        QueueScreen *queue = shell.flow().open_queue();
        // The hand-over empties the waiting list and hides its label, so opening the queue again
        // would not add the PDF twice.
        QVERIFY(screen->pending_pdfs().isEmpty());
        QVERIFY(pending->isHidden());
        // The page count is known only when the check of the PDF has ended, so the queue is read
        // after that.
        QTRY_VERIFY_WITH_TIMEOUT(!queue->is_checking(), 30000);
        // The two workbooks on the list give no section here, as the preview was never built.
        QCOMPARE(queue->state().pdf_queue.size(), 1);
        QCOMPARE(queue->state().pdf_queue.last()->file_path(), cover);
        // The end page is optional; value_or(0) turns an unset one into a plain mismatch, 0
        // against the fixture's 3 pages.
        QCOMPARE(queue->state().pdf_queue.last()->end_page.value_or(0), 3);
    }

    void next_with_empty_list_shows_error() {
        GuiTestHooks hooks;
        PreviewStub preview;
        AppShell shell(offline_settings(), preview.factory());
        // A language other than English shows that the box takes its texts from the chosen table.
        shell.choose_language(u"Polski"_s);
        shell.open_file_list();
        hooks.dialogs.message_answers = {QMessageBox::Ok};
        shell.file_list_screen()->findChild<QPushButton *>(u"next"_s)->click();
        QCOMPARE(hooks.dialogs.requests.size(), 1);
        const DialogRequest box = hooks.dialogs.requests.first();
        QCOMPARE(box.kind, DialogRequest::Message);
        QCOMPARE(box.message_kind, MessageKind::Critical);
        QCOMPARE(box.caption, translations(u"Polski"_s).text(u"error"_s));
        QCOMPARE(box.text, translations(u"Polski"_s).text(u"no_file_selected"_s));
        // The refusal comes before the hand-over: the preview is not built, and the file list
        // stays in front.
        QCOMPARE(preview.calls, 0);
        QCOMPARE(shell.main_window()->current_frame(), shell.file_list_screen());
    }

    // Next hands the run's one list to the preview; Back shows the list as
    // it was left; a shortened list goes to the next build.
    void next_and_back() {
        GuiTestHooks hooks;
        PreviewStub preview;
        AppShell shell(offline_settings(), preview.factory());
        shell.choose_language(u"English"_s);
        shell.open_file_list();
        FileListScreen *screen = shell.file_list_screen();
        hooks.dialogs.open_file_answers = {{u"/w/one.xlsx"_s, u"/w/two.xlsx"_s}};
        screen->findChild<QPushButton *>(u"add_files"_s)->click();
        // This selection is used twice: it must survive the way to the preview and back, and
        // Remove acts on it afterwards.
        screen->list_box()->item(0)->setSelected(true);

        screen->findChild<QPushButton *>(u"next"_s)->click();
        QCOMPARE(preview.calls, 1);
        // Addresses are compared, so a shell that passed a copy with equal content would fail.
        QCOMPARE(preview.list, &shell.file_list());
        QCOMPARE(preview.state, &shell.state());
        QCOMPARE(preview.files_seen, (QStringList{u"/w/one.xlsx"_s, u"/w/two.xlsx"_s}));
        QCOMPARE(shell.main_window()->current_frame(), shell.preview_area());
        QVERIFY(shell.preview_area()->findChild<QLabel *>(u"preview_stub"_s));

        preview.go_back();
        QCOMPARE(shell.main_window()->current_frame(), screen);
        // The very same screen returns, not a rebuilt one, and so it can still have its selected
        // row.
        QCOMPARE(shell.file_list_screen(), screen);
        QCOMPARE(lines(screen->list_box()), preview.files_seen);
        QCOMPARE(screen->list_box()->selectedItems().size(), 1);
        // The preview's content waits in the hidden area until the next build.
        QVERIFY(shell.preview_area()->findChild<QLabel *>(u"preview_stub"_s));

        // Nothing is selected anew: the row chosen before Next, one.xlsx, is removed and two.xlsx
        // is left for the second build.
        screen->findChild<QPushButton *>(u"remove_selected"_s)->click();
        screen->findChild<QPushButton *>(u"next"_s)->click();
        QCOMPARE(preview.calls, 2);
        QCOMPARE(preview.list, &shell.file_list());
        QCOMPARE(preview.files_seen, QStringList{u"/w/two.xlsx"_s});
        QCOMPARE(shell.preview_area()->findChildren<QLabel *>(u"preview_stub"_s).size(), 1);
    }

    // A box that a test did not expect is reported, and never blocks.
    void unexpected_box_is_reported() {
        // The plain hooks, not GuiTestHooks, so that this case can collect the reports itself.
        DialogTestHooks hooks;
        QStringList reported;
        hooks.on_unexpected = [&reported](const QString &what) { reported.append(what); };
        install_dialog_test_hooks(&hooks);
        // With no answer queued the result is NoButton, which is neither of the buttons offered,
        // so a caller cannot take it for consent.
        QCOMPARE(show_message_box(nullptr, MessageKind::Question, u"T"_s, u"Sure?"_s,
                                  QMessageBox::Yes | QMessageBox::No),
                 QMessageBox::NoButton);
        QVERIFY(get_save_file_name(nullptr, u"Save"_s, u"out.pdf"_s, u"PDF (*.pdf)"_s).isEmpty());
        // Opening a link is no dialog: it is noted in opened_urls and answered with true, without
        // a report.
        QVERIFY(open_url(QUrl(u"https://rowcraft.example/"_s)));
        // The hooks are a local object installed by address, so they must be taken out before the
        // function ends.
        install_dialog_test_hooks(nullptr);
        // The message box and the save dialog make two; the link counts neither as a report nor as
        // a request.
        QCOMPARE(reported.size(), 2);
        QCOMPARE(hooks.requests.size(), 2);
        QCOMPARE(hooks.opened_urls, QList<QUrl>{QUrl(u"https://rowcraft.example/"_s)});
    }
};

QTEST_MAIN(TestAppShell)
#include "test_app_shell.moc"
