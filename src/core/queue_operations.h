#pragma once

#include "queue_entry.h"

#include <QStringList>

class PreviewState;

// Changes of the report queue, each locating its entry by identity at the
// moment of the call. They return whether the queue changed; the queue
// screen rebuilds its tiles afterwards either way where it always did.

// Swaps the entry with the one before / after it; nothing at the ends.
bool move_up(PreviewState &state, const QueueEntry *entry);
bool move_down(PreviewState &state, const QueueEntry *entry);
// Takes the entry out and puts it at the front / the end.
bool move_top(PreviewState &state, const QueueEntry *entry);
bool move_bottom(PreviewState &state, const QueueEntry *entry);
// Takes the entry out and pushes it on the undo stack (never the TOC entry).
bool remove_entry(PreviewState &state, const QueueEntry *entry);
// Brings the most recently removed entry back at the end of the queue.
bool undo_remove(PreviewState &state);
// Appends one user PDF entry per path, in order; the same file may come twice.
void add_pdf_entries(PreviewState &state, const QStringList &paths);

// Makes the queue follow the preview's sheets after the file list changed:
// sheets that have no entry get one, appended in sheet order; entries of
// sheets no longer previewed leave the queue and the undo stack. Titles,
// footers and order of the others stay. Seeds an empty queue the same way.
void follow_previewed_sheets(PreviewState &state);
