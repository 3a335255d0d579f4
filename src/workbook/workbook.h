#pragma once

#include "base/outcome.h"

#include "workbook/cell.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class SheetStorage;

// One worksheet, read once into memory. Rows and columns are 0-based here;
// the used rectangle runs from the first row and column to the last row and
// the last column that hold a value (a styled blank is not a value).
// Hidden sheets are read like the others; whether they are printed is the
// caller's choice. Very hidden ones can only be shown again by a macro.
enum class SheetVisibility : quint8 { Visible, Hidden, VeryHidden };

class Sheet {
public:
    Sheet();
    Sheet(QString name, std::shared_ptr<const SheetStorage> storage,
          SheetVisibility visibility = SheetVisibility::Visible);

    const QString &name() const { return m_name; }
    void rename(QString name) { m_name = std::move(name); }
    SheetVisibility visibility() const { return m_visibility; }
    bool hidden() const { return m_visibility != SheetVisibility::Visible; }
    int row_count() const;
    int column_count() const;
    // The cell at (row, column), or nothing when it holds nothing. Its texts
    // point into the sheet's storage, which every copy of the sheet shares.
    std::optional<CellView> cell(int row, int column) const;
    // For one pass over a big sheet: frees the cells of rows before `row`
    // where they fill whole blocks of memory. Those rows must never be looked
    // at again, through this or any copy of the sheet; later rows may be read
    // meanwhile on other threads.
    void forget_rows_before(int row) const;
    // The merged ranges in file order, none a single cell; they lie on the
    // sheet grid but may reach past the used rectangle, and a damaged file's
    // ranges may overlap (the first listed wins).
    const std::vector<CellRange> &merged_ranges() const;

private:
    QString m_name;
    std::shared_ptr<const SheetStorage> m_storage;
    SheetVisibility m_visibility = SheetVisibility::Visible;
};

struct Workbook {
    // Worksheets in workbook order, hidden ones too. Chart, macro and dialog
    // sheets are not listed; the result's warnings name them.
    QList<Sheet> sheets;
    bool date1904 = false; // the 1904 date system
};

struct WorkbookResult : Outcome {
    std::optional<Workbook> workbook; // set on success
    // On success: each irregularity the reader stepped over (a cell or a
    // sheet it could not place), one line each, naming the file.
    QStringList warnings;
    // On failure: the workbook is encrypted and the password given (or the
    // default one, when none was given) does not open it. The caller may
    // ask for a password and read again.
    bool needs_password = false;

    WorkbookResult() = default;
    // The readers return {workbook, {}, warnings} or {std::nullopt, text}.
    WorkbookResult(std::optional<Workbook> read, QString failure, QStringList stepped_over = {})
        : Outcome{std::move(failure)}, workbook(std::move(read)),
          warnings(std::move(stepped_over)) {}
};

// Reads an .xlsx, .xls or OpenDocument workbook (chosen by the file's
// content, not its name), or a .csv or .tsv file (by its name, when the
// content is none of the others). Never throws; damaged, encrypted or
// oversized input gives an error.
WorkbookResult read_workbook(const QString &path);
