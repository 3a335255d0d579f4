#pragma once

#include "gui/app_settings.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <functional>

class PreviewState;
class QNetworkAccessManager;
class TextTable;

// Limit for connecting and for each wait for data of the update check.
inline constexpr int UPDATE_CHECK_TIMEOUT_MS = 10000;

// What the update window shows: the message and, when not empty, the
// download address in a read-only field below it.
struct UpdateMessage {
    QString text;
    QString link;
};

// The message for a version document body that arrived without a transport
// error: update_available when `latest_version` differs from APP_VERSION
// (exact text comparison), update_latest otherwise; the link when both
// `latest_version` and `download_link` are not empty. A body that is not a
// JSON object, or a member that is not a text, gives update_failed.
UpdateMessage update_message_for_document(const TextTable &t, const QByteArray &body);
// update_failed with the error text, no link.
UpdateMessage update_failed_message(const TextTable &t, const QString &error);

// The screen between the language choice and the file list: Start, Check for
// updates, Contact and Tutorial. Texts from translations_menu of the state's
// language (English for a name the table lacks). Its windows are children of
// the menu and live until the user closes them.
class MainMenu : public QWidget {
    Q_OBJECT
public:
    MainMenu(QWidget *master, PreviewState &preview_state, std::function<void()> on_start_callback,
             const AppSettings &settings);

    void build_ui();
    // The buttons' operations. The three windows are returned for tests;
    // none is modal and each press opens another one.
    void start_app();
    QWidget *check_updates();
    QWidget *show_contact_info();
    QWidget *show_tutorial();

private:
    QWidget *make_window(const QString &object_name, const QString &title, int width, int height);

    PreviewState &m_state;
    std::function<void()> m_on_start;
    AppSettings m_settings;
    const TextTable &m_t;
    QNetworkAccessManager *m_network = nullptr;
};
