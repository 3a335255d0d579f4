/*
 * Copies the chosen orientation into the shared preview state first, then passes that state's
 * value to update_tree() for each sheet it holds.
 */
#include "gui/preview_orientation.h"

#include "core/observable.h"
#include "core/preview_state.h"
#include "gui/preview_screen.h"
#include "gui/preview_tree.h"

void set_orientation(PreviewScreen &screen, const ObservableOrientation &orientation_var) {
    PreviewState &state = screen.state();
    state.set_orientation(orientation_var.get());
    for (const auto &sheet : state.sheets)
        update_tree(screen, sheet->key().file_path, sheet->key().sheet_name, state.orientation);
}
