#pragma once

#include <QString>

// The resource base folder: its src/ holds the window icon and the links to
// the report fonts. An installed program finds it at <prefix>/share/rowcraft
// beside its own bin/ folder; a program run from the build tree uses the
// build tree's share/rowcraft. Needs a QCoreApplication for the first case.
QString resource_base_dir();
// Tests and tools may point the program at another folder.
void set_resource_base_dir(const QString &dir);
// resource_base_dir() joined with a relative name such as "src/icon.ico".
QString get_src_path(const QString &relative_name);
