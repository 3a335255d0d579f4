/*
 * Starts the window program: the last-resort handler goes in before Qt starts, then come the
 * application's name and the fonts, and the result of start_app becomes the exit status.
 */
#include "gui/app_settings.h"
#include "core/constants.h"
#include "report/font_registry.h"
#include "report/last_resort.h"
#include "gui/preview_screen.h"
#include "gui/start_app.h"

#include <QApplication>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[]) {
    install_last_resort("rowcraft");
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Rowcraft"_s);
    QApplication::setApplicationVersion(QString::fromLatin1(APP_VERSION));

    // Before any window: report generation relies on the registered fonts.
    register_fonts();

    return start_app(built_in_settings(), create_preview_frame);
}
