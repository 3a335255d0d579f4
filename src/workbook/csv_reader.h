#pragma once

#include "workbook/read_options.h"

#include <QString>

// Comma- (or semicolon-, tab-, bar-) separated text as one sheet named after
// the file: UTF-8 with or without a byte order mark, UTF-16 with one, else
// the 8-bit code page of the user's locale.
WorkbookResult read_csv(const QString &path, const ReadOptions &options);

// True for the names read as CSV: .csv and .tsv, in any case.
bool has_csv_name(const QString &path);
