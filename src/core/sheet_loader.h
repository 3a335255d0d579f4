#pragma once

#include "base/outcome.h"

#include "core/cell_text_mode.h"
#include "core/cell_value.h"
#include "core/sheet_texts.h"

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class Sheet;

// On failure or cancel (*cancel was set) sheets is empty.
struct SheetLoadResult : Outcome {
    QList<std::shared_ptr<const SheetTexts>> sheets; // one per sheet, in workbook order
    QStringList warnings; // what the reader stepped over, one line each (names the file)
    // On failure: the workbook is encrypted and the password given (none:
    // the built-in default one) does not open it; asking for one and
    // loading again may.
    bool needs_password = false;
};

// Reads a workbook and makes every sheet's texts: the headers by the header
// rule (header_text of each row-1 cell, up to the sheet's last column) and
// the data rows (every row after the first), each cell as its display text
// (format_excel_cell, or under CellTextMode::AsShown the cell as the
// spreadsheet shows it; an absent cell gives ""). A sheet without cells has no
// columns and no rows. Big sheets are formatted on all the cores this process
// may use; the result is the same as made on one.
// Meant for a worker thread: `cancel` is polled between blocks of rows, and
// `progress` (rows done, rows in the workbook) is called on the calling
// thread. `password` opens an encrypted workbook (one saved with the
// default password opens without it); it is never logged or kept. Never
// throws.
SheetLoadResult load_sheet_pages(const QString &path, const std::atomic<bool> *cancel = nullptr,
                                 std::function<void(int done, int total)> progress = {},
                                 CellTextMode mode = CellTextMode::Simple,
                                 const QString &password = QString());

// The texts of one sheet already read; `threads` 0 means as many as the
// process may use. Null when cancelled (or, on no real sheet, when the texts
// pass the 4 G characters of SheetTexts). Also reports progress as above,
// adding `done_before` to the rows done.
std::shared_ptr<const SheetTexts>
make_sheet_texts(const Sheet &sheet, bool date1904, int threads = 0,
                 const std::atomic<bool> *cancel = nullptr,
                 const std::function<void(int done, int total)> &progress = {}, int done_before = 0,
                 int total = 0, CellTextMode mode = CellTextMode::Simple);

// A column header: the plain text of the row-1 value, or "" when it is
// absent, zero, false, empty text or not a number. Date kinds and errors show
// their plain text (a date-time header 2024-03-15 00:00:00).
QString header_text(const CellValue &value);
