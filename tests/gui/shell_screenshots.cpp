// Takes screenshots of the shell's screens: the splash, the language screen,
// the main menu, the file list, and the update, contact and tutorial windows.
// Not a test: run it on a real display (Xvfb), e.g.
//
//   xvfb-run -a -s "-screen 0 1280x800x24" shell_screenshots docs/screenshots
//
// A second argument names the interface language chosen on the language
// screen and a third the suffix of its shots (the splash and the language
// screen come before the choice: they are taken without a suffix only).
//
// The update check asks a loopback server started here; nothing else is sent.
#include "gui/dialogs.h"
#include "gui/file_list_screen.h"
#include "gui/language_screen.h"
#include "loopback_http_server.h"
#include "gui/main_menu.h"
#include "gui/main_window.h"
#include "gui/start_app.h"
#include "screenshot_support.h"

#include <QApplication>
#include <QUrl>
#include <QFile>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

bool wait_for(const std::function<bool()> &done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

bool save(QWidget *window, const QString &path) {
    return save(*window, path);
}

} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    const QString out = (argc > 1 ? QString::fromLocal8Bit(argv[1]) : u"."_s) + u'/';
    const QString language = argc > 2 ? QString::fromUtf8(argv[2]) : u"English"_s;
    const QString suffix = argc > 3 ? u"_"_s + QString::fromUtf8(argv[3]) : QString();
    DialogTestHooks hooks; // the file dialog answers from here
    hooks.on_unexpected = [](const QString &what) {
        std::printf("unexpected dialog: %s\n", qPrintable(what));
    };
    install_dialog_test_hooks(&hooks);

    LoopbackHttpServer server;
    server.set_handler([](const LoopbackHttpServer::Request &request) {
        if (request.target.startsWith("/version"))
            return LoopbackHttpServer::Reply{
                200, QByteArray("{\"latest_version\":\"1.1.0\",\"changelog\":\"Faster reading "
                                "of large workbooks.\",\"download_link\":"
                                "\"https://rowcraft.example/download\"}")};
        return LoopbackHttpServer::Reply{200, QByteArray("{}")};
    });
    AppSettings settings{server.base_url(), server.base_url() + u"/version"_s,
                         u"support@rowcraft.example"_s, u"https://rowcraft.example/tutorial"_s};

    bool ok = true;
    AppShell shell(settings, {});
    MainWindow *window = shell.main_window();
    shell.start();
    QWidget *splash = nullptr;
    wait_for([&] { return (splash = window->findChild<QWidget *>(u"splash"_s)) != nullptr; });
    settle(1200); // fully faded in, bar half way
    if (splash && suffix.isEmpty())
        ok &= save(splash, out + u"splash.png"_s);
    ok &= wait_for([&] { return window->isVisible(); });

    LanguageScreen *languages = shell.language_screen();
    languages->language_list()->item(1)->setSelected(true);
    if (suffix.isEmpty())
        ok &= save(window, out + u"language_screen.png"_s);

    shell.choose_language(language);
    ok &= save(window, out + u"main_menu"_s + suffix + u".png"_s);

    QWidget *update = shell.main_menu()->check_updates();
    auto *message = update->findChild<QLabel *>(u"update_message"_s);
    ok &= wait_for([&] { return !message->text().isEmpty(); });
    ok &= save(update, out + u"update_window"_s + suffix + u".png"_s);
    update->close();
    QWidget *contact = shell.main_menu()->show_contact_info();
    ok &= save(contact, out + u"contact_window"_s + suffix + u".png"_s);
    contact->close();
    QWidget *tutorial = shell.main_menu()->show_tutorial();
    ok &= save(tutorial, out + u"tutorial_window"_s + suffix + u".png"_s);
    tutorial->close();

    shell.main_menu()->findChild<QPushButton *>(u"start"_s)->click();
    hooks.open_file_answers = {{u"/home/anna/reports/sales_2024.xlsx"_s,
                                u"/home/anna/reports/company.xlsx"_s,
                                u"/home/anna/archive/sales_2023.xls"_s}};
    shell.file_list_screen()->findChild<QPushButton *>(u"add_files"_s)->click();
    shell.file_list_screen()->list_box()->item(1)->setSelected(true);
    ok &= save(window, out + u"file_list"_s + suffix + u".png"_s);
    // A PDF dropped on the list waits for the queue; Tab shows where the
    // keyboard is.
    QTemporaryDir drops;
    QFile cover(drops.filePath(u"cover.pdf"_s));
    if (cover.open(QIODevice::WriteOnly))
        cover.write("%PDF-1.4\n");
    cover.close();
    shell.file_list_screen()->add_dropped({QUrl::fromLocalFile(cover.fileName())});
    QApplication::setActiveWindow(window);
    shell.file_list_screen()->findChild<QPushButton *>(u"next"_s)->setFocus(Qt::TabFocusReason);
    ok &= save(window, out + u"file_list_dropped"_s + suffix + u".png"_s);

    install_dialog_test_hooks(nullptr);
    return ok ? 0 : 1;
}
