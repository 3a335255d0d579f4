#pragma once

#include "workbook/read_options.h"

#include <QString>

// OpenDocument spreadsheets: the zipped .ods (and its templates) and the
// flat single-file XML form.
WorkbookResult read_ods(const QString &path, const ReadOptions &options);
WorkbookResult read_flat_ods(const QString &path, const ReadOptions &options);

// True when the zip archive at path is an OpenDocument spreadsheet (by its
// mimetype entry, or a content.xml without the parts of an .xlsx).
bool is_ods_archive(const QString &path);
// True when the first bytes of a file look like a flat OpenDocument file.
bool looks_like_flat_ods(const QByteArray &head);
