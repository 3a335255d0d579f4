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

// The texts of make_texts(name, headers, rows) kept in runs of 2^run_bits
// rows, as a big sheet's texts are when made on several threads.
inline std::shared_ptr<const SheetTexts> make_texts_in_runs(const QString &name,
                                                            const QStringList &headers, int rows,
                                                            int run_bits) {
    SheetTextsBuilder out(name, headers);
    for (int first = 0; first < rows; first += 1 << run_bits) {
        SheetTextsBuilder run(name, headers);
        for (int r = first; r < rows && r < first + (1 << run_bits); ++r)
            for (int c = 0; c < headers.size(); ++c)
                run.add(QStringLiteral("r%1c%2").arg(r).arg(c));
        out.take_run(std::move(run), run_bits);
    }
    return std::make_shared<const SheetTexts>(out.finish());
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
