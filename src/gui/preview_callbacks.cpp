#include "gui/preview_callbacks.h"

#include "core/preview_state.h"

void toggle_all_cols(PreviewState &state, const QString &file_path, const QString &sheet,
                     bool value) {
    // The pages and the check buttons listen to the model, so one batched
    // change refills every page once.
    if (SheetPages *pages = state.find_sheet({file_path, sheet}))
        pages->set_all_columns(value);
}
