#pragma once

class ObservableText;
class PreviewState;

// Takes the orientation held by `orientation_var` ("portrait" or
// "landscape"; any other text changes nothing) into state.orientation and
// refills every sheet's pages at the new page size and split. The column and
// row choices stay as they are.
void set_orientation(PreviewState &state, const ObservableText &orientation_var);
