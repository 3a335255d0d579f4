/*
 * Fetches a list of texts over HTTP and shows them together in one modal dialog. The fetch returns
 * at once and its result comes back through a callback on the event loop; the reply body is parsed
 * into either a list or an error text. Each failure is logged and then delivered as an empty list,
 * so the callback cannot tell a failed request from one without messages, and no dialog opens for
 * either.
 */
#include "gui/announcements.h"

#include "gui/log_line.h"
#include "gui/styles.h"

#include <QCoreApplication>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

void log_failure(const QString &error) {
    log_line(u"Cannot fetch startup messages: "_s + error);
}

// The messages of a reply body, or nullopt with `error` set.
std::optional<QStringList> parse_messages(const QByteArray &body, QString &error) {
    QJsonParseError parse_error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parse_error);
    if (parse_error.error != QJsonParseError::NoError) {
        error = parse_error.errorString();
        return std::nullopt;
    }
    if (!doc.isObject()) {
        error = u"the reply is not a JSON object"_s;
        return std::nullopt;
    }
    const QJsonObject root = doc.object();
    // Without the key the result is an empty list rather than nullopt, so nothing is logged. A key
    // that holds null does count as present and fails the array test below.
    if (!root.contains(u"messages"_s))
        return QStringList();
    const QJsonValue value = root.value(u"messages"_s);
    if (!value.isArray()) {
        error = u"messages is not a list of texts"_s;
        return std::nullopt;
    }
    QStringList messages;
    for (const QJsonValue &item : value.toArray()) {
        // One wrong item rejects the whole reply: ["a", 5] gives nullopt, not the list with "a".
        if (!item.isString()) {
            error = u"messages is not a list of texts"_s;
            return std::nullopt;
        }
        messages.append(item.toString());
    }
    return messages;
}

} // namespace

void get_startup_messages(const QString &base_url, const QString &lang, QObject *context,
                          std::function<void(const QStringList &messages)> done) {
    if (!context)
        context = QCoreApplication::instance();
    QPointer<QObject> guard(context);
    auto deliver_later = [guard, done](const QStringList &messages) {
        // Keep delivery asynchronous in every case, so callers see one order.
        QTimer::singleShot(0, guard.data(), [guard, done, messages] {
            if (guard && done)
                done(messages);
        });
    };
    if (base_url.isEmpty()) {
        log_failure(u"no service address"_s);
        deliver_later({});
        return;
    }
    // The name goes in as it is; QUrl percent-encodes non-ASCII as UTF-8.
    const QUrl url(base_url + u"/messages?lang="_s + lang);
    // QUrl lower-cases the scheme, so an upper-case one passes too. A base address without a
    // scheme leaves it empty and is refused here, before anything is sent.
    if (!url.isValid() || (url.scheme() != u"http"_s && url.scheme() != u"https"_s)) {
        log_failure(u"invalid service address "_s + base_url);
        deliver_later({});
        return;
    }

    // The manager is a child of the context, and the context is also the receiver of the
    // connection below. If it is destroyed first, the manager goes with it and `done` is not
    // called.
    auto *manager = new QNetworkAccessManager(context);
    QNetworkRequest request(url);
    request.setTransferTimeout(ANNOUNCEMENT_TIMEOUT_MS);
    QNetworkReply *reply = manager->get(request);
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, manager, done] {
        // This runs inside a signal of the reply, so deletion has to wait for the event loop. The
        // reply therefore stays readable for the rest of the lambda.
        reply->deleteLater();
        manager->deleteLater();
        QString error;
        std::optional<QStringList> messages;
        // Without an HTTP response the attribute is invalid and converts to 0, which would pass
        // the status test; the two error tests before it catch that case.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The transfer timeout aborts the reply with this error, and nothing here cancels a
        // request otherwise, so it is reported as a time-out: 5000 / 1000 gives "within 5
        // seconds".
        if (reply->error() == QNetworkReply::OperationCanceledError)
            error = u"no reply within %1 seconds"_s.arg(ANNOUNCEMENT_TIMEOUT_MS / 1000);
        else if (reply->error() != QNetworkReply::NoError)
            error = reply->errorString();
        else if (status >= 400)
            error = u"HTTP status %1"_s.arg(status);
        else
            messages = parse_messages(reply->readAll(), error);
        // Still unset after each error branch and after a failed parse, with `error` filled in, so
        // a failure is logged once, here.
        if (!messages) {
            log_failure(error);
            messages = QStringList();
        }
        if (done)
            done(*messages);
    });
}

// The dialog deletes itself when closed, so the returned pointer must not be deleted by the caller
// or used after that.
QWidget *open_announcement_popup(QWidget *parent, const QStringList &messages) {
    auto *popup = new QDialog(parent);
    popup->setObjectName(u"announcement_popup"_s);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setWindowTitle(u"Info"_s);
    popup->setFixedSize(400, 200);
    // The input grab: every other window of the program ignores input until
    // this one is closed.
    popup->setWindowModality(Qt::ApplicationModal);

    auto *layout = new QVBoxLayout(popup);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(20);

    auto *label = new QLabel(messages.join(u"\n\n"_s));
    label->setObjectName(u"announcement_text"_s);
    // Otherwise QLabel would guess the format and could render a message holding tags as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(ui_font(11));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // A long announcement scrolls inside the fixed window, so OK stays visible.
    auto *scroll = new QScrollArea(popup);
    scroll->setObjectName(u"announcement_scroll"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the label follow the width of the view, which its word wrap needs; the text then grows
    // downwards and scrolls.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidget(label);
    layout->addWidget(scroll, 1);

    QPushButton *ok = make_button(u"OK"_s, popup, u"announcement_ok"_s);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
    QObject::connect(ok, &QPushButton::clicked, popup, &QDialog::accept);

    popup->show();
    popup->raise();
    popup->activateWindow();
    ok->setFocus();
    return popup;
}

void show_startup_messages(QWidget *parent, const QString &base_url, const QString &lang) {
    // `parent` is also passed as the context, so the captured raw pointer is still valid whenever
    // the callback runs.
    get_startup_messages(base_url, lang, parent, [parent](const QStringList &messages) {
        if (!messages.isEmpty())
            open_announcement_popup(parent, messages);
    });
}
