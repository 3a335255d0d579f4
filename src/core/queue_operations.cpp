/*
 * Reorders, removes, restores and adds report queue entries, and fits the queue to a new file
 * list. The moves and remove_entry find their entry by pointer through index_of, so two entries
 * for the same file stay distinct. A removed entry goes from pdf_queue to removed_stack and back
 * as the same object, keeping its title and footer. Nothing here renumbers pages, so entries keep
 * their old ranges until the queue is numbered again.
 */
#include "core/queue_operations.h"

#include "core/preview_state.h"

#include <QSet>

namespace {

qsizetype index_of(const PreviewState &state, const QueueEntry *entry) {
    for (qsizetype i = 0; i < state.pdf_queue.size(); ++i)
        if (state.pdf_queue[i].get() == entry)
            return i;
    return -1;
}

} // namespace

bool move_up(PreviewState &state, const QueueEntry *entry) {
    const qsizetype i = index_of(state, entry);
    // Covers both -1, not in the queue, and 0, already first.
    if (i <= 0)
        return false;
    state.pdf_queue.swapItemsAt(i, i - 1);
    return true;
}

bool move_down(PreviewState &state, const QueueEntry *entry) {
    const qsizetype i = index_of(state, entry);
    if (i < 0 || i + 1 >= state.pdf_queue.size())
        return false;
    state.pdf_queue.swapItemsAt(i, i + 1);
    return true;
}

bool move_top(PreviewState &state, const QueueEntry *entry) {
    const qsizetype i = index_of(state, entry);
    if (i < 0)
        return false;
    state.pdf_queue.move(i, 0);
    return i != 0;
}

bool move_bottom(PreviewState &state, const QueueEntry *entry) {
    const qsizetype i = index_of(state, entry);
    if (i < 0)
        return false;
    state.pdf_queue.move(i, state.pdf_queue.size() - 1);
    return i != state.pdf_queue.size() - 1;
}

bool remove_entry(PreviewState &state, const QueueEntry *entry) {
    const qsizetype i = index_of(state, entry);
    // The position is tested first, as -1 must not index the queue.
    if (i < 0 || state.pdf_queue[i]->is_toc())
        return false;
    if (!state.removed_stack)
        state.removed_stack.emplace();
    state.removed_stack->append(state.pdf_queue.takeAt(i));
    return true;
}

bool undo_remove(PreviewState &state) {
    if (!state.removed_stack || state.removed_stack->isEmpty())
        return false;
    state.pdf_queue.append(state.removed_stack->takeLast());
    return true;
}

void add_pdf_entries(PreviewState &state, const QStringList &paths) {
    for (const QString &path : paths)
        state.pdf_queue.append(QueueEntry::make_user_pdf(path));
}

// state.sheets must already hold the new build's sheets, since the new entries are made from it.
void follow_file_list(PreviewState &state, const QStringList &file_list) {
    const QSet<QString> listed(file_list.begin(), file_list.end());
    auto gone = [&listed](const QueueEntryPtr &e) {
        return e->is_sheet() && !listed.contains(e->file_path());
    };
    state.pdf_queue.removeIf(gone);
    if (state.removed_stack)
        state.removed_stack->removeIf(gone);

    // Entries on the undo stack count as named too, so a sheet waiting there gets no second entry
    // that an undo would duplicate.
    QSet<SheetKey> named;
    auto collect = [&named](const QList<QueueEntryPtr> &entries) {
        for (const QueueEntryPtr &e : entries)
            if (e->is_sheet())
                named.insert({e->file_path(), e->sheet_name()});
    };
    collect(state.pdf_queue);
    if (state.removed_stack)
        collect(*state.removed_stack);
    // With a.xlsx before and a.xlsx, b.xlsx now, only sheets of b.xlsx can be added. On the first
    // build this list is empty, so every file counts as new.
    const QStringList before = state.previewed_files.value_or(QStringList());
    // Sheets the workbook hides are previewed but start outside the queue.
    for (const auto &sheet : state.sheets)
        if (!before.contains(sheet->key().file_path) && !named.contains(sheet->key()) &&
            !sheet->texts()->hidden())
            state.pdf_queue.append(
                QueueEntry::make_sheet(sheet->key().file_path, sheet->key().sheet_name));
    state.previewed_files = file_list;
}
