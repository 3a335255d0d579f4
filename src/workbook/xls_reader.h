#pragma once

#include "workbook/read_options.h"

// Reads a compound-document file: an .xls workbook (BIFF8), or recognises
// an encrypted .xlsx, an old BIFF5 workbook and other documents and says so.
WorkbookResult read_compound_file(const QString &path, const ReadOptions &options);
