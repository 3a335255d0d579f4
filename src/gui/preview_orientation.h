#pragma once

class ObservableOrientation;
class PreviewScreen;

// Takes the orientation held by `orientation_var` into the state of `screen`
// and refills every sheet's pages on it at the new page size and split. The
// column and row choices stay as they are.
void set_orientation(PreviewScreen &screen, const ObservableOrientation &orientation_var);
