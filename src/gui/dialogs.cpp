/*
 * Opens the program's file, message and password dialogs and its web addresses, with one switch
 * that lets tests run without a user. While g_hooks is set, these calls record what was asked and
 * open nothing; the dialogs then answer from preset queues, one entry per call in order. Otherwise
 * the Qt dialogs run modally and the calls return once the user has finished. Hooks therefore have
 * to be installed and their answers queued before the code under test asks for a dialog.
 */
#include "gui/dialogs.h"

#include <QAbstractButton>

#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Not owned: the installed object must outlive its use here, until null or another object is
// installed. Null means real dialogs.
DialogTestHooks *g_hooks = nullptr;

// Call only while hooks are installed, since g_hooks is not checked. Caption "Open" with text "x"
// gives "dialog without a preset answer: Open / x". With no handler set, qFatal ends the program;
// with one, control returns and the caller must supply its own fallback result.
void report_unexpected(const DialogRequest &request) {
    const QString what = u"dialog without a preset answer: "_s + request.caption +
                         (request.text.isEmpty() ? QString() : u" / "_s + request.text);
    if (g_hooks->on_unexpected)
        g_hooks->on_unexpected(what);
    else
        qFatal("%s", qPrintable(what));
}

// Takes the next preset file answer, or reports the request as unexpected.
QStringList next_file_answer(const DialogRequest &request) {
    // Recorded before the queue is checked, so an unexpected request also appears in the list.
    // Single-file and multi-file requests draw on the same queue, so answers must be queued in the
    // order of the calls, whichever kind they are.
    g_hooks->requests.append(request);
    if (g_hooks->open_file_answers.isEmpty()) {
        report_unexpected(request);
        return {};
    }
    return g_hooks->open_file_answers.takeFirst();
}

QMessageBox::Icon icon_for(MessageKind kind) {
    switch (kind) {
    case MessageKind::Information:
        return QMessageBox::Information;
    case MessageKind::Warning:
        return QMessageBox::Warning;
    case MessageKind::Critical:
        return QMessageBox::Critical;
    case MessageKind::Question:
        return QMessageBox::Question;
    }
    // Reached only by a value outside the four cases. Leaving out a default lets compilers with
    // switch warnings point to an enumerator that is not handled.
    return QMessageBox::NoIcon;
}

} // namespace

QStringList get_open_file_names(QWidget *parent, const QString &caption, const QString &filter) {
    if (g_hooks)
        return next_file_answer({DialogRequest::OpenFiles, {}, caption, {}, filter});
    return QFileDialog::getOpenFileNames(parent, caption, QString(), filter);
}

QString get_open_file_name(QWidget *parent, const QString &caption, const QString &filter) {
    if (g_hooks) {
        const QStringList answer =
            next_file_answer({DialogRequest::OpenFile, {}, caption, {}, filter});
        // Just the first name of the preset list counts: {"a", "b"} answers "a" and "b" is dropped
        // with it. An empty list gives the empty string, the same as a cancelled dialog.
        return answer.isEmpty() ? QString() : answer.first();
    }
    return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
}

QString get_save_file_name(QWidget *parent, const QString &caption, const QString &suggested,
                           const QString &filter, const QString &default_suffix) {
    if (g_hooks) {
        const DialogRequest request{DialogRequest::SaveFile, {}, caption, suggested, filter,
                                    default_suffix,          {}};
        g_hooks->requests.append(request);
        if (g_hooks->save_file_answers.isEmpty()) {
            report_unexpected(request);
            return {};
        }
        return g_hooks->save_file_answers.takeFirst();
    }
    // Built by hand because the static getSaveFileName has no parameter for a default suffix. With
    // the suffix "txt", a typed "report" comes back as "report.txt", while a name that already has
    // a suffix keeps it.
    QFileDialog dialog(parent, caption, suggested, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Accepts the name of a file that does not exist yet, which saving needs.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(default_suffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

QMessageBox::StandardButton show_message_box(QWidget *parent, MessageKind kind,
                                             const QString &title, const QString &text,
                                             QMessageBox::StandardButtons buttons,
                                             const ButtonTexts &button_texts) {
    if (g_hooks) {
        const DialogRequest request{
            DialogRequest::Message, kind, title, text, {}, {}, button_texts};
        g_hooks->requests.append(request);
        if (g_hooks->message_answers.isEmpty()) {
            report_unexpected(request);
            return QMessageBox::NoButton;
        }
        return g_hooks->message_answers.takeFirst();
    }
    QMessageBox box(icon_for(kind), title, text, buttons, parent);
    // Only the label changes: a Yes button relabelled "Delete" still returns Yes. box.button gives
    // null for a button that is not in `buttons`, so its text is skipped.
    for (const auto &[button, label] : button_texts)
        if (QAbstractButton *b = box.button(button))
            b->setText(label);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

// The pressed button is ignored, yet under hooks the call still uses up one message answer, so a
// test has to queue one for each error box; show_info works the same way.
void show_error(QWidget *parent, const QString &title, const QString &text) {
    show_message_box(parent, MessageKind::Critical, title, text);
}

void show_info(QWidget *parent, const QString &title, const QString &text) {
    show_message_box(parent, MessageKind::Information, title, text);
}

// Returns nullopt when the user cancels, but an empty string when the dialog is accepted with an
// empty field; callers must keep the two apart.
std::optional<QString> ask_password(QWidget *parent, const QString &title, const QString &text,
                                    const QString &field_name, const QString &accept_text,
                                    const QString &cancel_text) {
    if (g_hooks) {
        DialogRequest request{DialogRequest::Password, MessageKind::Question, title, text};
        request.button_texts = {{QMessageBox::Ok, accept_text}, {QMessageBox::Cancel, cancel_text}};
        g_hooks->requests.append(request);
        if (g_hooks->password_answers.isEmpty()) {
            report_unexpected(request);
            return std::nullopt;
        }
        return g_hooks->password_answers.takeFirst();
    }
    // Lives on the stack and owns the widgets created below as its children, so they are all
    // destroyed on return.
    QDialog dialog(parent);
    dialog.setWindowTitle(title);
    auto *column = new QVBoxLayout(&dialog);
    auto *label = new QLabel(text, &dialog);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setMinimumWidth(360);
    column->addWidget(label);
    auto *field = new QLineEdit(&dialog);
    field->setObjectName(u"password_field"_s);
    field->setEchoMode(QLineEdit::Password);
    field->setAccessibleName(field_name);
    label->setBuddy(field);
    column->addWidget(field);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(accept_text);
    buttons->button(QDialogButtonBox::Cancel)->setText(cancel_text);
    column->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    field->setFocus();
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Read before the field is cleared; the copy keeps its text, whereas the other order would
    // return an empty string.
    QString answer = field->text();
    field->clear();
    return answer;
}

// For display only, as the result may hold two extra characters per line. In a right-to-left
// interface each line takes its direction from its own first strong character, and "a\n\nb" gets
// marks around "a" and "b" while the empty line stays empty.
QString bidi_isolated(const QString &text) {
    if (text.isEmpty() || !QGuiApplication::isRightToLeft())
        return text;
    // FIRST STRONG ISOLATE ... POP DIRECTIONAL ISOLATE, per line: a line
    // break ends every isolate.
    QStringList lines = text.split(u'\n');
    for (QString &line : lines)
        if (!line.isEmpty())
            line = QChar(0x2068) + line + QChar(0x2069);
    return lines.join(u'\n');
}

// Under hooks the result is true for whatever address is given, so tests do not reach a caller's
// failure path through this function.
bool open_url(const QUrl &url) {
    if (g_hooks) {
        g_hooks->opened_urls.append(url);
        return true;
    }
    return QDesktopServices::openUrl(url);
}

// Passing null brings back the real dialogs. The object installed before is neither freed nor
// reset, so its recorded requests can still be read.
void install_dialog_test_hooks(DialogTestHooks *hooks) {
    g_hooks = hooks;
}

DialogTestHooks *dialog_test_hooks() {
    return g_hooks;
}
