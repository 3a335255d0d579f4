/*
 * Looks a sheet up in the screen's state and has its page views refill themselves.
 */
#include "gui/preview_tree.h"

#include "core/preview_state.h"
#include "gui/preview_screen.h"
#include "gui/sheet_page_view.h"

void update_tree(PreviewScreen &screen, const QString &file_path, const QString &sheet,
                 Orientation orientation) {
    const SheetPages *pages = screen.state().find_sheet({file_path, sheet});
    if (!pages)
        return;
    // An empty list, when no view shows the sheet, changes nothing.
    for (SheetPageView *view : screen.views_of(pages))
        view->refill(orientation);
}
