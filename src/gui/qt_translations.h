#pragma once

#include <QString>

// Makes Qt's own texts (standard dialogs, buttons of message boxes) speak the
// chosen interface language: loads qtbase_<code> from Qt's translations
// folder, replacing the one loaded before, and sets the application's layout
// direction (right to left for العربية). Languages without a Qt translation
// keep Qt's English texts. Returns whether a translation was loaded.
bool apply_interface_language(const QString &language);

// The layout direction of an interface language.
Qt::LayoutDirection layout_direction_for_language(const QString &language);
