/*
 * Turns cells, merged ranges and whole workbooks into plain text, so that tests can compare them
 * as strings and a mismatch is readable. describe() renders one cell, and describe_workbook()
 * builds on it and on describe_merged() to list a full read line by line. describe_sheets() gives
 * just names and sizes. The functions only read what they are given and share no state.
 */
#pragma once

#include "test_data.h"
#include "workbook/read_options.h"
#include "workbook/workbook.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <cmath>

// Helpers shared by the reader tests: fixtures by name, and cells as one
// comparable line of text.

// "number 42 whole | General", "text \"a\" | @", "boolean true | General",
// "error #N/A | General", "absent"
inline QString describe(const std::optional<CellView> &cell) {
    // An empty optional has no format to show, so it returns early. A cell that exists with type
    // Absent reads "empty cell" and still carries its format.
    if (!cell)
        return QStringLiteral("absent");
    QString value;
    switch (cell->type) {
    case CellType::Absent:
        value = QStringLiteral("empty cell");
        break;
    case CellType::Number:
        value = QStringLiteral("number ") +
                (cell->number == 0 && std::signbit(cell->number)
                     ? QStringLiteral("-0")
                     : QString::number(cell->number, 'g', QLocale::FloatingPointShortest)) +
                (cell->whole ? QStringLiteral(" whole") : QString());
        break;
    case CellType::Boolean:
        value =
            cell->number != 0 ? QStringLiteral("boolean true") : QStringLiteral("boolean false");
        break;
    case CellType::Text:
        // The quotes make leading and trailing spaces visible and keep the text "42" distinct from
        // the number 42.
        value = QStringLiteral("text \"") + cell->text.toString() + u'"';
        break;
    case CellType::Error:
        value = QStringLiteral("error ") + cell->text.toString();
        break;
    }
    return value + QStringLiteral(" | ") + cell->format;
}

// "0,1:0,2 2,1:2,3" - the sheet's merged ranges (first row,column:last).
inline QString describe_merged(const Sheet &sheet) {
    // Ranges keep the order in which the sheet returns them, so the same ranges in another order
    // give a different string.
    QStringList ranges;
    for (const CellRange &r : sheet.merged_ranges())
        ranges << QStringLiteral("%1,%2:%3,%4")
                      .arg(r.first_row)
                      .arg(r.first_column)
                      .arg(r.last_row)
                      .arg(r.last_column);
    return QStringLiteral("merged ") + ranges.join(u' ');
}

// Every cell of every sheet and its merged ranges, for comparing two reads
// of one file.
inline QStringList describe_workbook(const Workbook &workbook) {
    QStringList lines;
    // The flag gets its own line because two reads could agree on every cell and still differ in
    // it.
    lines << QStringLiteral("date1904 %1").arg(workbook.date1904);
    for (const Sheet &sheet : workbook.sheets) {
        lines << QStringLiteral("sheet %1 %2x%3")
                     .arg(sheet.name())
                     .arg(sheet.row_count())
                     .arg(sheet.column_count());
        // Cells are visited row by row, and positions without a cell are skipped. Each line starts
        // with its position, as in "0,1 number 42 whole | General", so a shifted cell shows up as
        // a difference.
        for (int row = 0; row < sheet.row_count(); ++row)
            for (int column = 0; column < sheet.column_count(); ++column)
                if (const auto cell = sheet.cell(row, column))
                    lines << QStringLiteral("%1,%2 ").arg(row).arg(column) + describe(cell);
        if (!sheet.merged_ranges().empty())
            lines << describe_merged(sheet);
    }
    return lines;
}

// "First 3x1|Hidden 1x1"
inline QString describe_sheets(const Workbook &workbook) {
    // Sheets appear in workbook order, and a workbook without sheets gives an empty string.
    QStringList sheets;
    for (const Sheet &sheet : workbook.sheets)
        sheets << QStringLiteral("%1 %2x%3")
                      .arg(sheet.name())
                      .arg(sheet.row_count())
                      .arg(sheet.column_count());
    return sheets.join(u'|');
}
