/*
 * Finds the resource folder anew on each call, trying the override, then the installed share
 * folder, then the build's own, and resolves names against it.
 */
#include "core/resource_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {
QString &override_dir() {
    static QString dir;
    return dir;
}
} // namespace

QString resource_base_dir() {
    if (!override_dir().isEmpty())
        return override_dir();
    // applicationDirPath needs a live application object.
    if (QCoreApplication::instance()) {
        const QString installed =
            QDir::cleanPath(QCoreApplication::applicationDirPath() + u"/../share/rowcraft"_s);
        if (QFileInfo(installed + u"/src"_s).isDir())
            return installed;
    }
    return QStringLiteral(ROWCRAFT_BUILD_RESOURCE_DIR);
}

// An empty dir drops the override.
void set_resource_base_dir(const QString &dir) {
    override_dir() = dir;
}

// An absolute name comes back unchanged, and nothing checks that the file exists.
QString get_src_path(const QString &relative_name) {
    return QDir(resource_base_dir()).filePath(relative_name);
}
