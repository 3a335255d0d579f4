#include "app_settings.h"
#include "constants.h"
#include "font_registry.h"
#include "start_app.h"

#include <QApplication>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Rowcraft"_s);
    QApplication::setApplicationVersion(QString::fromLatin1(APP_VERSION));

    // Before any window: report generation relies on the registered fonts.
    register_fonts();

    // preview: the file list's Next hands over to create_preview_frame
    // (preview_screen.h) here.
    PreviewFrameFactory create_preview_frame;

    return start_app(built_in_settings(), create_preview_frame);
}
