#pragma once

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>

#include <sys/stat.h>

// Every file under a folder (hidden ones too) with its size, its bytes'
// hash, its inode and its modification time, sorted: a file rewritten with
// the same bytes, or replaced by a rename, shows as changed.
inline QStringList folder_state(const QString &root) {
    using namespace Qt::StringLiterals;
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        QString line =
            QDir(root).relativeFilePath(path) + u" inode "_s + QString::number(st.st_ino) +
            u" mtime "_s +
            QString::number(qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
        if (S_ISREG(st.st_mode)) {
            QFile f(path);
            QCryptographicHash hash(QCryptographicHash::Sha256);
            if (f.open(QIODevice::ReadOnly))
                hash.addData(&f);
            line += u" size "_s + QString::number(st.st_size) + u" sha256 "_s +
                    QString::fromLatin1(hash.result().toHex());
        }
        out.append(line);
    }
    out.sort();
    return out;
}
