/*
 * Builds the menu screen's four buttons and the windows that three of them open. Each window comes
 * from make_window, is filled with a column of widgets and is shown through show_centred_dialog;
 * the update window appears with an empty label and gets its message afterwards. check_updates
 * turns an unusable address or a failed request into update_failed_message and passes a received
 * body to update_message_for_document, so every outcome reaches the window as an UpdateMessage.
 * Texts come from one table chosen at construction, addresses from the menu's own copy of the
 * settings.
 */
#include "gui/main_menu.h"

#include "gui/main_window.h"

#include "core/constants.h"
#include "core/preview_state.h"
#include "core/text_tables.h"
#include "gui/dialogs.h"
#include "gui/styles.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <functional>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// A member of the version document: the default when missing, nullopt when
// present but not a text.
std::optional<QString> text_member(const QJsonObject &doc, const QString &key,
                                   const QString &fallback) {
    if (!doc.contains(key))
        return fallback;
    const QJsonValue value = doc.value(key);
    // A JSON null is present but not a text: {"changelog": null} is rejected, while a document
    // without that key gets the default.
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

QLabel *make_message_label(const QString &text, QWidget *parent, const QString &object_name,
                           Qt::Alignment alignment) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(object_name);
    // The text may come from the version document or an error string, so Qt must not detect markup
    // in it: "<b>" shows as typed.
    label->setTextFormat(Qt::PlainText);
    label->setFont(ui_font(11));
    label->setWordWrap(true);
    label->setAlignment(alignment);
    return label;
}

QLineEdit *make_link_field(const QString &text, QWidget *parent, const QString &object_name) {
    auto *field = new QLineEdit(text, parent);
    field->setObjectName(object_name);
    field->setReadOnly(true);
    field->setFont(ui_font(11));
    field->setAlignment(Qt::AlignCenter);
    // An address wider than the field shows its beginning.
    field->setCursorPosition(0);
    return field;
}

} // namespace

UpdateMessage update_message_for_document(const TextTable &t, const QByteArray &body) {
    QJsonParseError parse_error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parse_error);
    if (parse_error.error != QJsonParseError::NoError)
        return update_failed_message(t, parse_error.errorString());
    // Valid JSON can still be an array: [1] parses without error but has no members to read.
    if (!doc.isObject())
        return update_failed_message(t, t.text(u"invalid_version_reply"_s));
    const QJsonObject obj = doc.object();
    const QString app_version = QString::fromLatin1(APP_VERSION);
    // With the running version as default, a document without latest_version compares equal below:
    // {} gives update_latest and no link.
    const auto latest = text_member(obj, u"latest_version"_s, app_version);
    const auto changelog = text_member(obj, u"changelog"_s, QString());
    const auto link = text_member(obj, u"download_link"_s, QString());
    // One member of the wrong type rejects the whole document; past this check all three optionals
    // hold a value.
    if (!latest || !changelog || !link)
        return update_failed_message(t, t.text(u"invalid_version_reply"_s));

    UpdateMessage message;
    if (*latest != app_version)
        message.text = fill_placeholders(t.text(u"update_available"_s),
                                         {{u"version"_s, bidi_isolated(*latest)},
                                          {u"changelog"_s, bidi_isolated(*changelog)}});
    else
        message.text = t.text(u"update_latest"_s);
    // Independent of the comparison above: a document that names the running version together with
    // a download_link still shows the link.
    if (!latest->isEmpty() && !link->isEmpty())
        message.link = *link;
    return message;
}

UpdateMessage update_failed_message(const TextTable &t, const QString &error) {
    return {fill_placeholders(t.text(u"update_failed"_s), {{u"error"_s, bidi_isolated(error)}}),
            QString()};
}

// The settings are copied, but the state and the text table are held by reference and must outlive
// the menu. The table is picked for the language set at this moment; a later change of the state's
// language leaves these texts as they are.
MainMenu::MainMenu(QWidget *master, PreviewState &preview_state,
                   std::function<void()> on_start_callback, const AppSettings &settings)
    : QWidget(master), m_state(preview_state), m_on_start(std::move(on_start_callback)),
      m_settings(settings), m_t(translations_menu(preview_state.language)) {
    setObjectName(u"main_menu"_s);
    build_ui();
}

void MainMenu::build_ui() {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // keys[i] and actions[i] belong together, so both arrays need the same order and the length
    // the loop counts to. Each key is the text key and also the button's object name.
    const QString keys[] = {u"start"_s, u"update"_s, u"contact"_s, u"tutorial"_s};
    const std::function<void()> actions[] = {
        [this] { start_app(); },
        [this] { check_updates(); },
        [this] { show_contact_info(); },
        [this] { show_tutorial(); },
    };
    for (int i = 0; i < 4; ++i) {
        QPushButton *button = make_button(m_t.text(keys[i]), this, keys[i], ButtonStyle::Menu, 25);
        // Spacing on both sides leaves 5 px above the first button and 5 + 5 = 10 px between
        // neighbours.
        layout->addSpacing(5);
        layout->addWidget(button, 0, Qt::AlignHCenter);
        layout->addSpacing(5);
        // The connection keeps its own copy of the function, so the local array may go away when
        // build_ui returns.
        connect(button, &QPushButton::clicked, this, actions[i]);
        // F1 opens the tutorial from every screen (the shell binds it).
        if (keys[i] == u"tutorial"_s)
            button->setToolTip(
                QKeySequence(QKeySequence::HelpContents).toString(QKeySequence::NativeText));
    }
    layout->addStretch(1);
}

void MainMenu::start_app() {
    if (m_on_start)
        m_on_start();
}

QWidget *MainMenu::make_window(const QString &object_name, const QString &title, int width,
                               int height) {
    // A dialog of the main window: it stays above it, centred on it.
    auto *window = new QWidget(this, Qt::Dialog);
    window->setObjectName(object_name);
    // Closing also destroys the window, so the pointers the show methods return are valid only
    // until then.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(title);
    window->resize(width, height);
    return window;
}

QWidget *MainMenu::check_updates() {
    QWidget *window = make_window(u"update_window"_s, m_t.text(u"update_window_title"_s), 450, 250);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(15, 15, 15, 0);
    layout->setSpacing(0);
    QLabel *label =
        make_message_label(QString(), window, u"update_message"_s, Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(label);
    layout->addSpacing(10);
    layout->addStretch(1);
    show_centred_dialog(window);

    // Runs once per window, either right away or when the reply finishes. The pointers are
    // captured by value because the second case comes after this function has returned.
    auto show_message = [window, label, layout](const UpdateMessage &message) {
        label->setText(message.text);
        if (!message.link.isEmpty()) {
            // The field goes right below the label, above the stretch.
            layout->insertWidget(2, make_link_field(message.link, window, u"update_link"_s));
            // The items were label 0, spacing 1, stretch 2; the field took index 2 and pushed the
            // stretch to 3. Inserting at 3 gives label, spacing, field, 15 px, stretch.
            layout->insertSpacing(3, 15);
        }
    };

    const QUrl url(m_settings.version_url);
    // Only a valid http or https address is requested; an empty setting or a "file:" address shows
    // the no_service text without any network use.
    if (m_settings.version_url.isEmpty() || !url.isValid() ||
        (url.scheme() != u"http"_s && url.scheme() != u"https"_s)) {
        show_message(update_failed_message(m_t, m_t.text(u"no_service"_s)));
        return window;
    }
    // Created by the first check that needs it and reused by later ones.
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    request.setTransferTimeout(UPDATE_CHECK_TIMEOUT_MS);
    QNetworkReply *reply = m_network->get(request);
    // Closing the window aborts its request.
    reply->setParent(window);
    // Capturing this reference by reference binds the lambda to the table itself, not to the local
    // name, so it stays usable after the function returns.
    const TextTable &t = m_t;
    connect(reply, &QNetworkReply::finished, window, [reply, show_message, &t] {
        // The deletion waits for the event loop, so the reply can still be read below.
        reply->deleteLater();
        // An expired transfer timeout aborts the request, which Qt reports as
        // OperationCanceledError, so this test must come before the general error one.
        if (reply->error() == QNetworkReply::OperationCanceledError)
            show_message(update_failed_message(t, t.text(u"update_timeout"_s)));
        else if (reply->error() != QNetworkReply::NoError)
            show_message(update_failed_message(t, reply->errorString()));
        else if (const int status =
                     reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                 status >= 400)
            show_message(update_failed_message(t, u"HTTP %1"_s.arg(status)));
        else
            show_message(update_message_for_document(t, reply->readAll()));
    });
    return window;
}

QWidget *MainMenu::show_contact_info() {
    QWidget *window = make_window(u"contact_window"_s, m_t.text(u"contact"_s), 400, 150);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(10, 15, 10, 0);
    layout->setSpacing(0);
    layout->addWidget(make_message_label(m_t.text(u"contact_info"_s), window, u"contact_info"_s,
                                         Qt::AlignCenter));
    layout->addSpacing(5 + 5);
    auto *row = new QHBoxLayout;
    // Adds to the window's own 10 px margin: the field is inset 20 px from each side, the message
    // above it 10 px.
    row->setContentsMargins(10, 0, 10, 0);
    row->addWidget(make_link_field(m_settings.contact_email, window, u"contact_email"_s));
    layout->addLayout(row);
    layout->addSpacing(15);
    layout->addStretch(1);
    show_centred_dialog(window);
    return window;
}

QWidget *MainMenu::show_tutorial() {
    QWidget *window = make_window(u"tutorial_window"_s, m_t.text(u"tutorial"_s), 400, 170);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(10, 15, 10, 0);
    layout->setSpacing(0);
    layout->addWidget(make_message_label(m_t.text(u"tutorial_info"_s), window, u"tutorial_info"_s,
                                         Qt::AlignCenter));
    layout->addSpacing(5 + 5);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(10, 0, 10, 0);
    QLineEdit *field = make_link_field(m_settings.tutorial_url, window, u"tutorial_url"_s);
    row->addWidget(field);
    layout->addLayout(row);
    layout->addSpacing(10);
    QPushButton *open = make_button(m_t.text(u"open_tutorial"_s), window, u"open_tutorial"_s,
                                    ButtonStyle::Menu, 20);
    layout->addWidget(open, 0, Qt::AlignHCenter);
    layout->addSpacing(10);
    layout->addStretch(1);
    // With the window as context, the connection ends together with the field it reads.
    connect(open, &QPushButton::clicked, window,
            [field] { open_url(QUrl(field->text(), QUrl::TolerantMode)); });
    show_centred_dialog(window);
    return window;
}
