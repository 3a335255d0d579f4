#pragma once

#include "core/report_values.h"

#include <QString>

class PreviewScreen;

// Refills every page of the sheet (`file_path`, `sheet`) that `screen`
// shows: the columns whose flags are set, in column order, and the shown
// rows split rows_per_page(orientation) a page, with the page frames of that
// orientation. The texts come from memory; the workbook is not read again.
// A sheet the preview does not hold is left alone.
void update_tree(PreviewScreen &screen, const QString &file_path, const QString &sheet,
                 Orientation orientation = Orientation::Portrait);
