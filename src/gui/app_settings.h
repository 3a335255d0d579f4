#pragma once

#include <QString>

// The program's four built-in settings. They are fixed when the program is
// built (CMake cache variables ROWCRAFT_ANNOUNCE_URL, ROWCRAFT_VERSION_URL,
// ROWCRAFT_CONTACT_EMAIL, ROWCRAFT_TUTORIAL_URL); the user cannot change them.
struct AppSettings {
    // Base address of the announcement service, without a trailing slash;
    // the request goes to <base>/messages?lang=<language name>. Empty: no
    // service, nothing is sent.
    QString announce_url;
    // Full address of the version document (path /version). Empty: no
    // service, the update check reports that without sending anything.
    QString version_url;
    QString contact_email;
    QString tutorial_url;
};

// The settings this build was made with.
AppSettings built_in_settings();
