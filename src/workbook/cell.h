#pragma once

#include <QString>

// What one stored cell holds, as the file says it: formula cells carry the
// result cached in the file. Dates are numbers here; the core turns a number
// under a date or time format into a date value with the workbook's date system.
enum class CellType : quint8 { Absent, Number, Boolean, Text, Error };

struct Cell {
    CellType type = CellType::Absent;
    // Number only: the value was stored as a whole number (no ".", "e" or "E"
    // in .xlsx; an RK integer, or an integral value below 2^53 in .xls).
    bool whole = false;
    double number = 0.0; // Number; Boolean as 0 or 1
    QString text;        // Text; Error: its code, e.g. "#DIV/0!"
    QString format;      // number-format code; "General" when the cell has none
};
