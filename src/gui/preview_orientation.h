#pragma once

class ObservableOrientation;
class PreviewState;

// Takes the orientation held by `orientation_var` into state.orientation and
// refills every sheet's pages at the new page size and split. The column and
// row choices stay as they are.
void set_orientation(PreviewState &state, const ObservableOrientation &orientation_var);
