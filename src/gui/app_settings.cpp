#include "gui/app_settings.h"

// The values come from the build (see src/gui/CMakeLists.txt).
AppSettings built_in_settings() {
    return AppSettings{
        QStringLiteral(ROWCRAFT_ANNOUNCE_URL),
        QStringLiteral(ROWCRAFT_VERSION_URL),
        QStringLiteral(ROWCRAFT_CONTACT_EMAIL),
        QStringLiteral(ROWCRAFT_TUTORIAL_URL),
    };
}
