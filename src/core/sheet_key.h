#pragma once

#include <QHash>
#include <QString>

// Names one worksheet of one chosen workbook: the path exactly as the file
// dialog gave it, and the sheet's name.
struct SheetKey {
    QString file_path;
    QString sheet_name;

    friend bool operator==(const SheetKey &, const SheetKey &) = default;
    friend bool operator<(const SheetKey &a, const SheetKey &b) {
        return a.file_path != b.file_path ? a.file_path < b.file_path : a.sheet_name < b.sheet_name;
    }
};

inline size_t qHash(const SheetKey &key, size_t seed = 0) {
    return qHashMulti(seed, key.file_path, key.sheet_name);
}
