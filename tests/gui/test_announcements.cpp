/*
 * Checks the fetching of startup messages and the popup that shows them, against a loopback HTTP
 * server running in the test itself. Tables of replies go through a local helper that turns the
 * callback into a return value; the cases then compare the delivered list, the log gathered by the
 * hooks and the requests the server saw. A failed fetch still calls back, with an empty list, and
 * leaves one log line. The popup cases look the dialog up by object name below its parent window,
 * since the code that opens it over the network hands no pointer back.
 */
#include "gui/announcements.h"
#include "gui_test_support.h"
#include "loopback_http_server.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Log lines of a failed fetch must begin with this; the reason follows it.
const QString FAILURE = u"Cannot fetch startup messages: "_s;

// Runs one fetch to its end; the delivered messages, or nullopt on time-out.
std::optional<QStringList> fetch(const QString &base_url, const QString &lang) {
    // Stays empty until the callback runs, which keeps "never called back" apart from "called back
    // with no messages".
    std::optional<QStringList> result;
    // Declared after `result`, so it is destroyed first; the callback tied to it writes into that
    // local.
    QObject context;
    get_startup_messages(base_url, lang, &context,
                         [&result](const QStringList &messages) { result = messages; });
    // The limit lies well above the 5 seconds after which the fetch itself gives up, so a stalled
    // server still ends in a delivered result and not in nullopt.
    if (!QTest::qWaitFor([&result] { return result.has_value(); }, 15000))
        return std::nullopt;
    return result;
}

// Null while no popup exists, so the cases also use it to check that none was opened.
QDialog *popup_of(QWidget *parent) {
    return parent->findChild<QDialog *>(u"announcement_popup"_s);
}

} // namespace

class TestAnnouncements : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // An object with no messages is a normal answer and stays out of the log. A bad status, a body
    // that is no JSON object, or a "messages" value of the wrong type counts as a failure and is
    // logged.
    void replies_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<bool>("logged");
        QTest::newRow("two messages")
            << 200 << QByteArray("{\"messages\":[\"Welcome\",\"Zażółć ✓\"]}")
            << QStringList{u"Welcome"_s, u"Zażółć ✓"_s} << false;
        QTest::newRow("object without messages")
            << 200 << QByteArray("{\"other\":1}") << QStringList() << false;
        QTest::newRow("empty list")
            << 200 << QByteArray("{\"messages\":[]}") << QStringList() << false;
        // The body alone would be a valid list: the status must decide before the body is used.
        QTest::newRow("status 500")
            << 500 << QByteArray("{\"messages\":[\"x\"]}") << QStringList() << true;
        QTest::newRow("status 404") << 404 << QByteArray() << QStringList() << true;
        QTest::newRow("not JSON") << 200 << QByteArray("messages: hello") << QStringList() << true;
        QTest::newRow("JSON array") << 200 << QByteArray("[\"hello\"]") << QStringList() << true;
        QTest::newRow("messages is a text")
            << 200 << QByteArray("{\"messages\":\"hello\"}") << QStringList() << true;
        QTest::newRow("messages is a number")
            << 200 << QByteArray("{\"messages\":5}") << QStringList() << true;
        // One wrong element discards the whole list, so "a" is not delivered either.
        QTest::newRow("list holding a non-text")
            << 200 << QByteArray("{\"messages\":[\"a\",2]}") << QStringList() << true;
    }

    void replies() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, messages);
        QFETCH(bool, logged);
        GuiTestHooks hooks;
        LoopbackHttpServer server;
        QVERIFY(server.listening());
        server.set_reply({status, body});
        const auto result = fetch(server.base_url(), u"English"_s);
        QVERIFY(result);
        QCOMPARE(*result, messages);
        if (logged) {
            // Exactly one line, and it must go on after the prefix: a failure without a reason
            // does not pass.
            QCOMPARE(hooks.log.size(), 1);
            QVERIFY2(hooks.log.first().startsWith(FAILURE) &&
                         hooks.log.first().size() > FAILURE.size(),
                     qPrintable(hooks.log.first()));
        } else {
            QCOMPARE(hooks.log, QStringList());
        }
        // One request also for the failing replies: a failure is not tried again.
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().method, QByteArray("GET"));
    }

    // The name travels percent-encoded as UTF-8.
    void language_in_the_query_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QByteArray>("target");
        // Each UTF-8 byte becomes one %XX group: 中 is E4 B8 AD, hence %E4%B8%AD, and ñ in the next
        // row is %C3%B1.
        QTest::newRow("中文") << u"中文"_s << QByteArray("/messages?lang=%E4%B8%AD%E6%96%87");
        QTest::newRow("Español") << u"Español"_s << QByteArray("/messages?lang=Espa%C3%B1ol");
        QTest::newRow("English") << u"English"_s << QByteArray("/messages?lang=English");
    }

    void language_in_the_query() {
        QFETCH(QString, lang);
        QFETCH(QByteArray, target);
        GuiTestHooks hooks;
        LoopbackHttpServer server;
        server.set_reply({200, QByteArray("{}")});
        QVERIFY(fetch(server.base_url(), lang));
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().target, target);
    }

    void no_service_address() {
        GuiTestHooks hooks;
        // An empty address must still lead to the callback, or a caller waiting for it would hang.
        const auto result = fetch(QString(), u"English"_s);
        QVERIFY(result);
        QVERIFY(result->isEmpty());
        QCOMPARE(hooks.log, QStringList{FAILURE + u"no service address"_s});
    }

    void service_unreachable() {
        GuiTestHooks hooks;
        QString address;
        {
            LoopbackHttpServer server; // closed again: its port refuses
            address = server.base_url();
        }
        const auto result = fetch(address, u"English"_s);
        QVERIFY(result);
        QVERIFY(result->isEmpty());
        // Only the prefix is compared, which leaves the wording of a refused connection open.
        QCOMPARE(hooks.log.size(), 1);
        QVERIFY(hooks.log.first().startsWith(FAILURE));
    }

    // A server that accepts and never answers is given up after the limit.
    void stalled_service_times_out() {
        GuiTestHooks hooks;
        LoopbackHttpServer server;
        LoopbackHttpServer::Reply stall;
        stall.stall = true;
        server.set_reply(stall);
        const auto result = fetch(server.base_url(), u"English"_s);
        QVERIFY(result);
        QVERIFY(result->isEmpty());
        QCOMPARE(hooks.log, QStringList{FAILURE + u"no reply within 5 seconds"_s});
    }

    void popup_shows_messages() {
        GuiTestHooks hooks;
        LoopbackHttpServer server;
        server.set_reply({200, QByteArray("{\"messages\":[\"First\",\"Second\"]}")});
        QWidget main_window;
        main_window.show();
        show_startup_messages(&main_window, server.base_url(), u"English"_s);
        QVERIFY(!popup_of(&main_window)); // nothing waits for the reply
        QTRY_VERIFY_WITH_TIMEOUT(popup_of(&main_window), 15000);
        // A QPointer turns null when the dialog is deleted, so the check after the click proves
        // that OK destroys the popup and does not merely hide it.
        QPointer<QDialog> popup = popup_of(&main_window);
        QCOMPARE(popup->windowTitle(), u"Info"_s);
        QCOMPARE(popup->size(), QSize(400, 200));
        QCOMPARE(popup->windowModality(), Qt::ApplicationModal);
        QVERIFY(popup->isVisible());
        // The messages share one label, with an empty line between them.
        QCOMPARE(popup->findChild<QLabel *>(u"announcement_text"_s)->text(), u"First\n\nSecond"_s);
        auto *ok = popup->findChild<QPushButton *>(u"announcement_ok"_s);
        QCOMPARE(ok->text(), u"OK"_s);
        // Focus comes only once the window system has activated the popup, so it is polled for.
        QTRY_VERIFY(ok->hasFocus());
        ok->click();
        QTRY_VERIFY(popup.isNull());
        QVERIFY(hooks.log.isEmpty());
    }

    void no_popup_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("logged");
        QTest::newRow("status 500") << 500 << QByteArray() << true;
        QTest::newRow("messages not a list") << 200 << QByteArray("{\"messages\":\"hi\"}") << true;
        QTest::newRow("no messages") << 200 << QByteArray("{}") << false;
    }

    void no_popup() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, logged);
        GuiTestHooks hooks;
        LoopbackHttpServer server;
        server.set_reply({status, body});
        QWidget main_window;
        show_startup_messages(&main_window, server.base_url(), u"English"_s);
        // That no popup appears cannot be waited for directly. The case first waits for the
        // request to reach the server, then gives the reply a fixed time.
        QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 15000);
        // Let the reply arrive and be handled.
        QTest::qWait(300);
        QCOMPARE(hooks.log.size(), logged ? 1 : 0);
        QVERIFY(!popup_of(&main_window));
    }

    // A long announcement scrolls inside the fixed window; OK stays inside it.
    void long_text_scrolls() {
        // Joined with empty lines, 40 messages make at least 79 lines, far more than a window 200
        // pixels high can show.
        QStringList messages;
        for (int i = 0; i < 40; ++i)
            messages.append(u"Announcement line %1 with a few more words to wrap"_s.arg(i));
        QWidget main_window;
        main_window.show();
        QDialog *popup = qobject_cast<QDialog *>(open_announcement_popup(&main_window, messages));
        QVERIFY(popup);
        QVERIFY(QTest::qWaitForWindowExposed(popup));
        QCOMPARE(popup->size(), QSize(400, 200));
        auto *ok = popup->findChild<QPushButton *>(u"announcement_ok"_s);
        QVERIFY(ok->isVisible());
        // The button's own coordinates start at its corner; they are mapped to the popup so that
        // both rectangles can be compared.
        const QRect ok_rect(ok->mapTo(popup, QPoint(0, 0)), ok->size());
        QVERIFY2(popup->rect().contains(ok_rect), "OK lies outside the window");
        auto *scroll = popup->findChild<QScrollArea *>(u"announcement_scroll"_s);
        // A scroll bar's maximum is above 0 only if the content is taller than the visible part.
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        popup->close();
    }
};

QTEST_MAIN(TestAnnouncements)
#include "test_announcements.moc"
