#pragma once

#include "workbook/read_options.h"

#include <QByteArray>

// Reads a compound-document file: an .xls workbook (BIFF8, or BIFF5/BIFF7
// from Excel 5.0 and 95), or recognises an encrypted .xlsx and other
// documents and says so.
WorkbookResult read_compound_file(const QString &path, const ReadOptions &options);

// True when a file's first bytes are the start of a bare BIFF2, BIFF3 or
// BIFF4 stream: the single-sheet files of the first spreadsheet versions.
bool is_single_sheet_biff(const QByteArray &head);
// Reads such a file as a workbook of one sheet named after the file.
WorkbookResult read_single_sheet_biff(const QString &path, const ReadOptions &options);
