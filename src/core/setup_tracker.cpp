/*
 * Detects changes by comparing two JobFile snapshots made by the same conversion: the present
 * state against the stored reference, or against a freshly seeded state when none is stored.
 */
#include "core/setup_tracker.h"

#include "core/job_state.h"
#include "core/preview_state.h"

void SetupTracker::mark_unchanged(const PreviewState &state) {
    m_reference = job_from_preview_state(state);
}

void SetupTracker::forget() {
    m_reference.reset();
}

bool SetupTracker::has_changes(const PreviewState &state) const {
    const JobFile now = job_from_preview_state(state);
    // The seeded setup is rebuilt on each call, so it follows the sheets previewed now.
    return m_reference ? !(now == *m_reference) : !(now == seeded_setup(state));
}

JobFile seeded_setup(const PreviewState &state) {
    // Built as a seeded state would give it, so both sides of the comparison
    // come from job_from_preview_state's rules.
    PreviewState seeded;
    seeded.language = state.language;
    for (const auto &sheet : state.sheets) {
        auto fresh = std::make_shared<SheetPages>(sheet->key(), sheet->texts());
        seeded.sheets.append(fresh);
        // A hidden sheet is previewed but gets no queue entry.
        if (!sheet->texts()->hidden())
            seeded.pdf_queue.append(
                QueueEntry::make_sheet(sheet->key().file_path, sheet->key().sheet_name));
    }
    return job_from_preview_state(seeded);
}
