#include "app_settings.h"
#include "constants.h"
#include "start_app.h"

#include <QApplication>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Rowcraft"_s);
    QApplication::setApplicationVersion(QString::fromLatin1(APP_VERSION));

    // fonts: register_fonts() (report/font_registry.h) runs here, before any
    // window exists; report generation relies on it.

    // preview: the file list's Next hands over to create_preview_frame here.
    PreviewFrameFactory create_preview_frame;

    return start_app(built_in_settings(), create_preview_frame);
}
