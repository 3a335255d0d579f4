#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QWidget;

// Everything that would block a test or leave the process goes through these
// calls: the file dialogs, the message boxes and the desktop's URL handler.
// Normally they show Qt's standard dialogs; while a DialogTestHooks record is
// installed they answer from it instead and never open a window.

enum class MessageKind { Information, Warning, Critical, Question };

// Multiple choice file-open dialog. `filter` uses Qt's syntax, e.g.
// "Excel files (*.xlsx *.xls)". Returns the chosen paths in the dialog's
// order; an empty list when cancelled.
QStringList get_open_file_names(QWidget *parent, const QString &caption, const QString &filter);

// Single file-open dialog; an empty text when cancelled.
QString get_open_file_name(QWidget *parent, const QString &caption, const QString &filter);

// File-save dialog; `suggested` is the proposed path or file name. A name
// typed without an extension gets `default_suffix` (e.g. "pdf") before the
// dialog asks about overwriting. An empty text when cancelled.
QString get_save_file_name(QWidget *parent, const QString &caption, const QString &suggested,
                           const QString &filter, const QString &default_suffix = {});

// Texts of our own for some of a box's standard buttons (from the text tables).
using ButtonTexts = QList<std::pair<QMessageBox::StandardButton, QString>>;

// A modal message box; returns the button the user pressed.
QMessageBox::StandardButton show_message_box(QWidget *parent, MessageKind kind,
                                             const QString &title, const QString &text,
                                             QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                             const ButtonTexts &button_texts = {});
// Shorthands for the common boxes with a single OK button.
void show_error(QWidget *parent, const QString &title, const QString &text);
void show_info(QWidget *parent, const QString &title, const QString &text);

// A modal box asking for a password: `text` above a field that shows dots,
// the field named `field_name` for screen readers, an accept and a cancel
// button with the texts given. Nothing when cancelled. The answer is never
// kept, logged or recorded, also not by the test seam.
std::optional<QString> ask_password(QWidget *parent, const QString &title, const QString &text,
                                    const QString &field_name, const QString &accept_text,
                                    const QString &cancel_text);

// `text` (a path, file or sheet name, or a reader's English message) as one
// island of its own direction inside a translated sentence, each line
// isolated, so a right-to-left interface does not move its slashes and dots;
// unchanged in a left-to-right interface.
QString bidi_isolated(const QString &text);

// Hands an address (web page or local file) to the desktop's handler.
// Returns false when no handler accepted it; callers need not report that.
bool open_url(const QUrl &url);

// Test seam. Preset answers are used first in, first out. A dialog or box
// asked for without a preset answer calls on_unexpected (tests make it fail
// the test) and answers "cancelled" (empty path, NoButton), so nothing blocks.
struct DialogRequest {
    enum Kind { OpenFiles, OpenFile, SaveFile, Message, Password } kind = Message;
    MessageKind message_kind = MessageKind::Information;
    QString caption;          // dialog caption or box title
    QString text;             // box text, or the save dialog's suggested path
    QString filter;           // file dialog filter
    QString default_suffix;   // save dialog
    ButtonTexts button_texts; // message box
};

struct DialogTestHooks {
    QList<QStringList> open_file_answers; // for get_open_file_names and get_open_file_name
    QStringList save_file_answers;
    QList<QMessageBox::StandardButton> message_answers;
    QList<std::optional<QString>> password_answers; // nullopt: Cancel
    QList<DialogRequest> requests; // every dialog and box asked for, in order
    QList<QUrl> opened_urls;       // recorded instead of launched
    std::function<void(const QString &what)> on_unexpected;
};

// Installs hooks (not owned; nullptr restores the real dialogs). Tests install
// one for their whole run, so a stray dialog never opens.
void install_dialog_test_hooks(DialogTestHooks *hooks);
DialogTestHooks *dialog_test_hooks();
