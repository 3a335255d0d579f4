/*
 * Checks the main menu: its button texts, its start callback, and the Update, Contact and Tutorial
 * windows. Update checks talk to a LoopbackHttpServer inside the test, whose reply must be set
 * before the window opens, because opening it sends the request. The reply shows up later as text
 * in the window's label, so the tests pass through wait_for_message before they look at the
 * result. Most expected texts are built from the translation tables, so a reworded translation
 * does not break them. GuiTestHooks is the first object in each test and so outlives the menu and
 * its windows.
 */
#include "core/preview_state.h"
#include "core/text_tables.h"
#include "gui/main_menu.h"
#include "gui/main_window.h"
#include "gui_test_support.h"
#include "loopback_http_server.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const TextTable &english() {
    return translations_menu(u"English"_s);
}

// The whole message for a differing version, made by filling the translated template. An empty
// version or changelog simply leaves its place empty.
QString available(const QString &version, const QString &changelog) {
    return fill_placeholders(english().text(u"update_available"_s),
                             {{u"version"_s, version}, {u"changelog"_s, changelog}});
}

// Filling {error} with nothing leaves the words around it. The result serves as a prefix only
// while {error} stands at the end of the translated text.
QString failed_prefix() {
    return fill_placeholders(english().text(u"update_failed"_s), {{u"error"_s, QString()}});
}

// Waits for the update window's reply and returns its message.
QString wait_for_message(QWidget *window) {
    // An empty label means that no reply has been handled yet. The wait of 15 s is longer than the
    // check's own limit of 10 s, so the time-out message is caught too. A missing label or no text
    // in time gives a null string, which fails the caller's comparison.
    auto *label = window->findChild<QLabel *>(u"update_message"_s);
    if (!label || !QTest::qWaitFor([label] { return !label->text().isEmpty(); }, 15000))
        return QString();
    return label->text();
}

} // namespace

class TestMainMenu : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Update, Contact and Tutorial are dialogs of the main window, centred
    // on it, never modal.
    void small_windows_are_centred_dialogs_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("window_name");
        QTest::newRow("update") << u"update"_s << u"update_window"_s;
        QTest::newRow("contact") << u"contact"_s << u"contact_window"_s;
        QTest::newRow("tutorial") << u"tutorial"_s << u"tutorial_window"_s;
    }
    void small_windows_are_centred_dialogs() {
        QFETCH(QString, button);
        QFETCH(QString, window_name);
        GuiTestHooks hooks;
        PreviewState state;
        state.language = u"English"_s;
        MainWindow main;
        main.setGeometry(140, 90, 1000, 600);
        // No addresses are given, so the update row opens its window without needing a server.
        auto *menu = new MainMenu(&main, state, {}, {});
        main.show_frame(menu);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        menu->findChild<QPushButton *>(button)->click();
        auto *window = menu->findChild<QWidget *>(window_name);
        QVERIFY(window);
        QCOMPARE(window->windowType(), Qt::Dialog);
        // The direct parent may be a widget inside the main window; window() climbs to the
        // top-level one, and that must be the main window.
        QCOMPARE(window->parentWidget()->window(), &main);
        QVERIFY(!window->isModal());
        QVERIFY(window->isVisible());
        // Centres are whole pixels, so rounding may shift them a little. The limit is on |x| +
        // |y|: an offset of 1,1 gives 2 and passes, 2,1 gives 3 and fails.
        const QPoint off = window->frameGeometry().center() - main.frameGeometry().center();
        QVERIFY2(off.manhattanLength() <= 2, qPrintable(u"%1,%2"_s.arg(off.x()).arg(off.y())));
        window->close();
    }

    void update_check_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message"); // exact text, or the failure prefix
        // True for texts known in full. False where the prefix is followed by an error detail that
        // the test does not fix, only requires.
        QTest::addColumn<bool>("exact");
        QTest::addColumn<QString>("link");
        const QString latest = english().text(u"update_latest"_s);
        const QString invalid = failed_prefix() + english().text(u"invalid_version_reply"_s);
        // This row counts on 1.0.0 being the program's own version, so a new version number means
        // changing it.
        QTest::newRow("equal version with link: latest, and the link")
            << 200
            << QByteArray("{\"latest_version\":\"1.0.0\",\"download_link\":\"https://"
                          "rowcraft.example/get\"}")
            << latest << true << u"https://rowcraft.example/get"_s;
        // The changelog itself contains "{version}". The expected text goes through
        // fill_placeholders in the same way, so the row asks for whatever that function makes of
        // it.
        QTest::newRow("higher version without link")
            << 200
            << QByteArray(
                   "{\"latest_version\":\"1.1.0\",\"changelog\":\"Faster {version} reports\"}")
            << available(u"1.1.0"_s, u"Faster {version} reports"_s) << true << QString();
        QTest::newRow("lower version counts too, only equality is latest")
            << 200
            << QByteArray("{\"latest_version\":\"0.9\",\"download_link\":\"https://"
                          "rowcraft.example/old\"}")
            << available(u"0.9"_s, QString()) << true << u"https://rowcraft.example/old"_s;
        QTest::newRow("empty object") << 200 << QByteArray("{}") << latest << true << QString();
        // An empty version is not the same as a missing one. Without the key the reply counts as
        // the latest version; with an empty text it counts as a different version, and its link is
        // dropped.
        QTest::newRow("empty version with link: no link field")
            << 200
            << QByteArray(
                   "{\"latest_version\":\"\",\"download_link\":\"https://rowcraft.example/get\"}")
            << available(QString(), QString()) << true << QString();
        QTest::newRow("non-ASCII changelog")
            << 200 << QByteArray("{\"latest_version\":\"2.0\",\"changelog\":\"Schneller – 速い\"}")
            << available(u"2.0"_s, u"Schneller – 速い"_s) << true << QString();
        QTest::newRow("404") << 404 << QByteArray("{}") << failed_prefix() << false << QString();
        // The body alone would give the "latest" message, so the failure has to come from the
        // status.
        QTest::newRow("500 with a valid body")
            << 500 << QByteArray("{\"latest_version\":\"1.0.0\"}") << failed_prefix() << false
            << QString();
        QTest::newRow("not JSON") << 200 << QByteArray("<html>oops</html>") << failed_prefix()
                                  << false << QString();
        // The bytes FF and FE cannot occur in UTF-8, so the body fails as text before its content
        // matters.
        QTest::newRow("not UTF-8") << 200 << QByteArray("{\"latest_version\":\"\xff\xfe\"}")
                                   << failed_prefix() << false << QString();
        // This reply and the next are valid JSON of the wrong shape. The detail then comes from
        // the translation table, so the whole message can be compared.
        QTest::newRow("JSON array")
            << 200 << QByteArray("[{\"latest_version\":\"2.0\"}]") << invalid << true << QString();
        QTest::newRow("version that is not a text")
            << 200 << QByteArray("{\"latest_version\":2}") << invalid << true << QString();
    }

    void update_check() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(bool, exact);
        QFETCH(QString, link);
        GuiTestHooks hooks;
        LoopbackHttpServer server;
        QVERIFY(server.listening());
        // Must come before the click, which starts the request.
        server.set_reply({status, body});
        PreviewState state;
        state.language = u"English"_s;
        QWidget master;
        // The second field of the last argument is the address for the update check. The third and
        // fourth are the contact address and the tutorial link, used by the tests further down.
        MainMenu menu(&master, state, {}, {QString(), server.base_url() + u"/version"_s, {}, {}});
        menu.findChild<QPushButton *>(u"update"_s)->click();
        auto *window = menu.findChild<QWidget *>(u"update_window"_s);
        QVERIFY(window);
        // The window is a child of the menu, so findChild reaches it, and yet a top-level window
        // of its own.
        QVERIFY(window->isWindow());
        QVERIFY(!window->isModal());
        QCOMPARE(window->windowTitle(), english().text(u"update_window_title"_s));
        QCOMPARE(window->size(), QSize(450, 250));

        const QString shown = wait_for_message(window);
        if (exact) {
            QCOMPARE(shown, message);
        } else {
            QVERIFY2(shown.startsWith(message), qPrintable(shown));
            // Being longer than the prefix proves that some error detail follows it.
            QVERIFY2(shown.size() > message.size(), "the error text is missing");
        }
        auto *field = window->findChild<QLineEdit *>(u"update_link"_s);
        // Compares two yes/no values: a row without a link must have no field at all, not an empty
        // one. The field depends on the reply, so this comes after the wait for the message.
        QCOMPARE(field != nullptr, !link.isEmpty());
        if (field) {
            QCOMPARE(field->text(), link);
            QVERIFY(field->isReadOnly());
        }
        // One press sends exactly one request. The server sees only the path of the address,
        // "/version".
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().method, QByteArray("GET"));
        QCOMPARE(server.requests().first().target, QByteArray("/version"));
    }

    void no_service_address_sends_nothing() {
        GuiTestHooks hooks;
        PreviewState state;
        state.language = u"English"_s;
        QWidget master;
        MainMenu menu(&master, state, {}, {});
        // Opens the update window directly and returns it, so no button has to be pressed.
        QWidget *window = menu.check_updates();
        // This detail is a fixed English text and not an entry of the translation table.
        QCOMPARE(wait_for_message(window), failed_prefix() + u"no service address"_s);
        QVERIFY(!window->findChild<QLineEdit *>(u"update_link"_s));
    }

    void server_gone() {
        GuiTestHooks hooks;
        QString address;
        {
            LoopbackHttpServer server; // the port is free again afterwards
            // The address has to be read while the server exists. After the block nothing listens
            // on that port, so the connection fails.
            address = server.base_url() + u"/version"_s;
        }
        PreviewState state;
        state.language = u"English"_s;
        QWidget master;
        MainMenu menu(&master, state, {}, {QString(), address, {}, {}});
        const QString shown = wait_for_message(menu.check_updates());
        // The detail is the network error's own text, so only its presence is checked.
        QVERIFY2(shown.startsWith(failed_prefix()) && shown.size() > failed_prefix().size(),
                 qPrintable(shown));
    }

    // A server that accepts and never answers is given up after 10 s.
    void stalled_server_times_out() {
        GuiTestHooks hooks;
        LoopbackHttpServer server;
        LoopbackHttpServer::Reply stall;
        stall.stall = true;
        server.set_reply(stall);
        PreviewState state;
        state.language = u"English"_s;
        QWidget master;
        MainMenu menu(&master, state, {}, {QString(), server.base_url() + u"/version"_s, {}, {}});
        // Started before the request, so the measured time covers the whole wait. With the limit
        // of 10 s it must come to at least 10000 * 9 / 10 = 9000 ms; the upper bound is the 15 s
        // of wait_for_message.
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(wait_for_message(menu.check_updates()),
                 failed_prefix() + english().text(u"update_timeout"_s));
        // Qt's coarse timers may fire up to 5 % early.
        QVERIFY(clock.elapsed() >= UPDATE_CHECK_TIMEOUT_MS * 9 / 10);
    }

    // Each press opens its own window with its own request.
    void two_presses_two_windows() {
        GuiTestHooks hooks;
        LoopbackHttpServer server;
        server.set_reply({200, QByteArray("{}")});
        // The language keeps its default, as the test only asks that both windows get some text.
        PreviewState state;
        QWidget master;
        MainMenu menu(&master, state, {}, {QString(), server.base_url() + u"/version"_s, {}, {}});
        auto *update = menu.findChild<QPushButton *>(u"update"_s);
        update->click();
        update->click();
        // Both windows carry the same object name, so finding two shows that the second press did
        // not reuse or replace the first one's window.
        const QList<QWidget *> windows = menu.findChildren<QWidget *>(u"update_window"_s);
        QCOMPARE(windows.size(), 2);
        for (QWidget *w : windows)
            QVERIFY(!wait_for_message(w).isEmpty());
        // Counted after both messages have arrived, when both requests must have reached the
        // server.
        QCOMPARE(server.requests().size(), 2);
    }

    void texts_data() {
        // "language" is what the state holds, "table" the language whose texts the buttons must
        // then show. They differ only for the unknown name.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("table");
        QTest::newRow("Hindi") << u"Hindi"_s << u"Hindi"_s;
        QTest::newRow("Polski") << u"Polski"_s << u"Polski"_s;
        QTest::newRow("a name outside the list gets English") << u"Klingon"_s << u"English"_s;
    }

    void texts() {
        QFETCH(QString, language);
        QFETCH(QString, table);
        GuiTestHooks hooks;
        PreviewState state;
        state.language = language;
        QWidget master;
        // The callback holds a reference to this counter, so it is declared before the menu and
        // outlives it.
        int started = 0;
        MainMenu menu(&master, state, [&started] { ++started; }, {});
        const TextTable &t = translations_menu(table);
        // Each button's object name is also the key of its text in the table, so renaming one
        // means renaming the other.
        for (const QString &key : {u"start"_s, u"update"_s, u"contact"_s, u"tutorial"_s})
            QCOMPARE(menu.findChild<QPushButton *>(key)->text(), t.text(key));
        menu.findChild<QPushButton *>(u"start"_s)->click();
        QCOMPARE(started, 1);
    }

    void contact_window() {
        GuiTestHooks hooks;
        PreviewState state;
        // A language other than English shows that the window takes its texts from the state's
        // language.
        state.language = u"Deutsch"_s;
        QWidget master;
        MainMenu menu(&master, state, {}, {{}, {}, u"help@rowcraft.example"_s, {}});
        menu.findChild<QPushButton *>(u"contact"_s)->click();
        auto *window = menu.findChild<QWidget *>(u"contact_window"_s);
        QVERIFY(window);
        const TextTable &t = translations_menu(u"Deutsch"_s);
        QCOMPARE(window->windowTitle(), t.text(u"contact"_s));
        QCOMPARE(window->size(), QSize(400, 150));
        QCOMPARE(window->findChild<QLabel *>(u"contact_info"_s)->text(), t.text(u"contact_info"_s));
        auto *field = window->findChild<QLineEdit *>(u"contact_email"_s);
        QCOMPARE(field->text(), u"help@rowcraft.example"_s);
        // The address is there to be read and copied, not changed.
        QVERIFY(field->isReadOnly());
    }

    // The browser gets the field's address; the test records it instead.
    void tutorial_window() {
        GuiTestHooks hooks;
        PreviewState state;
        state.language = u"English"_s;
        QWidget master;
        MainMenu menu(&master, state, {}, {{}, {}, {}, u"https://rowcraft.example/tutorial"_s});
        menu.findChild<QPushButton *>(u"tutorial"_s)->click();
        auto *window = menu.findChild<QWidget *>(u"tutorial_window"_s);
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), english().text(u"tutorial"_s));
        QCOMPARE(window->size(), QSize(400, 170));
        auto *field = window->findChild<QLineEdit *>(u"tutorial_url"_s);
        QVERIFY(field->isReadOnly());
        auto *open = window->findChild<QPushButton *>(u"open_tutorial"_s);
        QCOMPARE(open->text(), english().text(u"open_tutorial"_s));
        open->click();
        // The click records the address at once, so no wait is needed. Comparing the whole list
        // also proves that it was opened only once.
        QCOMPARE(hooks.dialogs.opened_urls,
                 QList<QUrl>{QUrl(u"https://rowcraft.example/tutorial"_s)});
    }
};

QTEST_MAIN(TestMainMenu)
#include "test_main_menu.moc"
