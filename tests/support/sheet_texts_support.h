#pragma once

// Sheet texts made by hand, for tests of core and the layers above it.

#include "core/sheet_texts.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// `rows` data rows under `headers`, the cell at (r, c) reading "r<r>c<c>".
inline std::shared_ptr<const SheetTexts> make_texts(const QString &name, const QStringList &headers,
                                                    int rows) {
    SheetTextsBuilder b(name, headers);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < headers.size(); ++c)
            b.add(QStringLiteral("r%1c%2").arg(r).arg(c));
    return std::make_shared<const SheetTexts>(b.finish());
}

// A sheet named "Sheet" holding exactly `rows` under `headers`; a short row
// leaves its last cells empty.
inline std::shared_ptr<const SheetTexts> make_texts(const QStringList &headers,
                                                    const QList<QStringList> &rows) {
    SheetTextsBuilder b(QStringLiteral("Sheet"), headers);
    for (const QStringList &row : rows)
        for (int c = 0; c < headers.size(); ++c)
            b.add(c < row.size() ? QStringView(row[c]) : QStringView());
    return std::make_shared<const SheetTexts>(b.finish());
}

// Headers "A", "B", ... "Z", then "A1", "B1", ...
inline QStringList letters(int n) {
    QStringList out;
    for (int i = 0; i < n; ++i)
        out.append(QString(QChar(u'A' + i % 26)) + (i >= 26 ? QString::number(i / 26) : QString()));
    return out;
}
