#pragma once

#include "workbook/read_options.h"

// Reads an .xlsx archive (transitional or strict). The caller has seen the
// zip signature; every failure comes back as the result's error.
WorkbookResult read_xlsx(const QString &path, const ReadOptions &options);
