#pragma once

#include "base/outcome.h"

#include "workbook/cell.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class SheetStorage;

// One worksheet, read once into memory. Rows and columns are 0-based here;
// the used rectangle runs from the first row and column to the last row and
// the last column that hold a value (a styled blank is not a value).
class Sheet {
public:
    Sheet();
    Sheet(QString name, std::shared_ptr<const SheetStorage> storage);

    const QString &name() const { return m_name; }
    void rename(QString name) { m_name = std::move(name); }
    int row_count() const;
    int column_count() const;
    // The cell at (row, column), or nullptr when it holds nothing.
    const Cell *cell(int row, int column) const;

private:
    QString m_name;
    std::shared_ptr<const SheetStorage> m_storage;
};

struct Workbook {
    QList<Sheet> sheets;   // worksheets in workbook order (chart sheets are not listed)
    bool date1904 = false; // the 1904 date system
};

struct WorkbookResult : Outcome {
    std::optional<Workbook> workbook; // set on success
    // On success: each irregularity the reader stepped over (a cell or a
    // sheet it could not place), one line each, naming the file.
    QStringList warnings;

    WorkbookResult() = default;
    // The readers return {workbook, {}, warnings} or {std::nullopt, text}.
    WorkbookResult(std::optional<Workbook> read, QString failure, QStringList stepped_over = {})
        : Outcome{std::move(failure)}, workbook(std::move(read)),
          warnings(std::move(stepped_over)) {}
};

// Reads an .xlsx or .xls workbook (chosen by the file's content, not its
// name). Never throws; damaged, encrypted or oversized input gives an error.
WorkbookResult read_workbook(const QString &path);
