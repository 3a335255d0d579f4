#include "queue_operations.h"

#include "preview_state.h"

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
    if (i < 0 || state.pdf_queue[i]->is_toc)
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

void follow_previewed_sheets(PreviewState &state) {
    auto previewed = [&state](const QueueEntryPtr &e) {
        return !e->is_sheet() || state.find_sheet({e->file_path.value_or(QString()),
                                                   e->sheet_name.value_or(QString())});
    };
    state.pdf_queue.removeIf([&](const QueueEntryPtr &e) { return !previewed(e); });
    if (state.removed_stack)
        state.removed_stack->removeIf([&](const QueueEntryPtr &e) { return !previewed(e); });

    auto has_entry = [&state](const SheetKey &key) {
        auto matches = [&key](const QueueEntryPtr &e) {
            return e->is_sheet() && e->file_path == key.file_path &&
                   e->sheet_name == key.sheet_name;
        };
        if (std::any_of(state.pdf_queue.begin(), state.pdf_queue.end(), matches))
            return true;
        return state.removed_stack &&
               std::any_of(state.removed_stack->begin(), state.removed_stack->end(), matches);
    };
    for (const auto &sheet : state.sheets)
        if (!has_entry(sheet->key()))
            state.pdf_queue.append(
                QueueEntry::make_sheet(sheet->key().file_path, sheet->key().sheet_name));
}
