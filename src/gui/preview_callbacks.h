#pragma once

#include <QString>

class PreviewState;

// Sets (`value` true) or clears every column flag of the sheet (`file_path`,
// `sheet`); its check buttons show the new states and its pages refill once.
// A sheet the preview does not hold is left alone.
void toggle_all_cols(PreviewState &state, const QString &file_path, const QString &sheet,
                     bool value);
