#pragma once

#include <QString>
#include <QStringView>

// What one stored cell holds, as the file says it: formula cells carry the
// result cached in the file. Dates are numbers here; the core turns a number
// under a date or time format into a date value with the workbook's date system.
enum class CellType : quint8 { Absent, Number, Boolean, Text, Error };

// A cell as a reader fills it in. The storage keeps it in a compact form
// (see SheetStorage), so a reader may reuse the same QStrings for many cells.
struct Cell {
    CellType type = CellType::Absent;
    // Number only: the value was stored as a whole number (no ".", "e" or "E"
    // in .xlsx; an RK integer, or an integral value below 2^53 in .xls).
    bool whole = false;
    double number = 0.0; // Number; Boolean as 0 or 1
    QString text;        // Text; Error: its code, e.g. "#DIV/0!"
    QString format;      // number-format code; "General" when the cell has none
    // Instead of text or format: a string of the reader's own tables that
    // stays as it is until the storage is finished, taken without copying
    // the QString (a copy per cell costs two atomic counts, and threads that
    // fill sheets at once would fight over them).
    const QString *text_ref = nullptr;
    const QString *format_ref = nullptr;
};

// A stored cell as read back: the same fields as Cell, the texts pointing
// into the sheet's storage, so they stay valid as long as the sheet's
// storage lives. `format_index` numbers the distinct format codes of one
// sheet from 0 (equal codes, equal index), for callers that keep something
// per format.
struct CellView {
    CellType type = CellType::Absent;
    bool whole = false;
    quint32 format_index = 0;
    double number = 0.0;
    QStringView text;
    const QString &format;

    CellView(CellType type, bool whole, quint32 format_index, double number, QStringView text,
             const QString &format)
        : type(type), whole(whole), format_index(format_index), number(number), text(text),
          format(format) {}
    // A view of a cell not in any storage (tests, single values).
    CellView(const Cell &cell) // NOLINT(google-explicit-constructor): a view of it
        : type(cell.type), whole(cell.whole), number(cell.number), text(cell.text),
          format(cell.format) {}
};

// A rectangle of cells, 0-based and inclusive. A merged range shows the
// value of its first (top-left) cell across all of its cells.
struct CellRange {
    int first_row = 0;
    int first_column = 0;
    int last_row = 0;
    int last_column = 0;
    friend bool operator==(const CellRange &, const CellRange &) = default;
};
