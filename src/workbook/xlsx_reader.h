#pragma once

#include "workbook/read_options.h"

// Reads an .xlsx archive (transitional or strict). The caller has seen the
// zip signature; every failure comes back as the result's error.
WorkbookResult read_xlsx(const QString &path, const ReadOptions &options);

// The same for an archive in memory (a decrypted package); `path` names the
// file in messages.
WorkbookResult read_xlsx_package(const QString &path, QByteArray package,
                                 const ReadOptions &options);
