#pragma once

#include "core/queue_entry.h"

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

// Makes the queue follow the file list at each preview build: entries of
// files no longer in the list leave the queue and the undo stack; the sheets
// of files that were not in the previous build's list get entries appended,
// in sheet order, unless an entry names them already. Titles, footers and the
// order of the other entries stay; the first build seeds the queue this way.
// Remembers `file_list` as the previewed files.
void follow_file_list(PreviewState &state, const QStringList &file_list);
