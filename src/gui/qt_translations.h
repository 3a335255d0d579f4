#pragma once

#include <QString>

// Makes Qt's own texts (standard dialogs, buttons of message boxes) speak the
// chosen interface language: loads qtbase_<code> from Qt's translations
// folder, replacing the one loaded before, and sets the application's layout
// direction (right to left for العربية). The standard buttons and the file
// dialog's buttons, labels and columns that Qt does not translate (no
// qtbase file for the language, or a text it lacks) come from our own
// tables. Returns whether Qt's translation was loaded.
bool apply_interface_language(const QString &language);

// The layout direction of an interface language.
Qt::LayoutDirection layout_direction_for_language(const QString &language);
