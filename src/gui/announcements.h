#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QObject;
class QWidget;

// Limit for connecting and for each wait for data of the announcement request.
inline constexpr int ANNOUNCEMENT_TIMEOUT_MS = 5000;

// Asks the announcement service for the messages in `lang`: GET
// <base_url>/messages?lang=<lang> (non-ASCII sent percent-encoded as UTF-8).
// Returns at once; `done` receives the messages later on the event loop
// (never when `context` has been destroyed first; a null context stands for
// the application). Every failure (no service
// address, no connection, time-out, status 400 or above, a body that is not a
// JSON object, a `messages` member that is not a list of texts) logs
// "Cannot fetch startup messages: <error>" and delivers the empty list; a
// missing `messages` member is the empty list without a log line.
void get_startup_messages(const QString &base_url, const QString &lang, QObject *context,
                          std::function<void(const QStringList &messages)> done);

// Fetches the messages and, when there are any, opens the "Info" pop-up over
// `parent` (the main window): the messages joined by an empty line, in a
// scrolling area when long, and an "OK" button. The pop-up is modal for the
// whole program and takes the keyboard focus. Returns at once.
void show_startup_messages(QWidget *parent, const QString &base_url, const QString &lang);

// Opens the pop-up with `messages` (not empty) and returns it.
QWidget *open_announcement_popup(QWidget *parent, const QStringList &messages);
