#pragma once

#include "gui/dialogs.h"
#include "gui/log_line.h"

#include <QStringList>
#include <QTest>

#include <QtGlobal>

// Installs dialog hooks for the test's lifetime: a dialog or box without a
// preset answer fails the running test instead of blocking it. Also collects
// the diagnostic lines the program would print.
class GuiTestHooks {
public:
    GuiTestHooks() {
        dialogs.on_unexpected = [](const QString &what) {
            QTest::qFail(qPrintable(what), __FILE__, __LINE__);
        };
        install_dialog_test_hooks(&dialogs);
        set_log_sink([this](const QString &line) { log.append(line); });
    }
    ~GuiTestHooks() {
        install_dialog_test_hooks(nullptr);
        set_log_sink({});
    }
    GuiTestHooks(const GuiTestHooks &) = delete;
    GuiTestHooks &operator=(const GuiTestHooks &) = delete;

    DialogTestHooks dialogs;
    QStringList log;
};

// The offscreen platform warns at every opacity change of the splash; this
// drops that one warning while it lives and passes every other message on.
class QuietOpacityWarnings {
public:
    QuietOpacityWarnings() { previous() = qInstallMessageHandler(&handler); }
    ~QuietOpacityWarnings() { qInstallMessageHandler(previous()); }
    QuietOpacityWarnings(const QuietOpacityWarnings &) = delete;
    QuietOpacityWarnings &operator=(const QuietOpacityWarnings &) = delete;

private:
    static QtMessageHandler &previous() {
        static QtMessageHandler h = nullptr;
        return h;
    }
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &msg) {
        if (type == QtWarningMsg &&
            msg.contains(QLatin1StringView("support setting window opacity")))
            return;
        if (previous())
            previous()(type, context, msg);
    }
};
