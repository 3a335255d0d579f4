#pragma once

#include "core/job_file.h"

#include <optional>

class PreviewState;

// Answers "has the report setup changed since it was last saved or opened?"
// by comparing what saving would write now with what the last save or open
// left, so every kind of change counts (a typed title or footer, a moved,
// removed, restored or added section, the chosen columns, saved settings,
// the orientation) and a change that was undone does not. Before any save
// or open the reference is the queue the program seeds for the previewed
// sheets, so a seeded queue that nobody touched has no changes.
class SetupTracker {
public:
    // Takes the state as it stands as the saved or opened setup.
    void mark_unchanged(const PreviewState &state);
    // Forgets the last save or open: the seeded queue is the reference again.
    void forget();
    bool has_changes(const PreviewState &state) const;

private:
    std::optional<JobFile> m_reference;
};

// The setup the program makes by itself for the previewed sheets: one
// section per sheet in preview order, no titles or footers, every column and
// row, the default settings and portrait pages.
JobFile seeded_setup(const PreviewState &state);
