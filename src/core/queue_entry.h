#pragma once

#include "core/observable.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Every reader decides by the kind: a worksheet named "PDF" is still a sheet.
enum class EntryKind { Sheet, UserPdf, Toc };

// One section of the report. Shared by reference between the queue (or the
// undo stack), its tile and the preview pages; operations locate an entry by
// identity, never by content. Keys that an entry may lack are optional; each
// reader applies its default (title and footer "", start and end page 1,
// toc_pages 1, rows and cols empty).
struct QueueEntry {
    EntryKind kind = EntryKind::Sheet;
    std::optional<QString> file_path;
    std::optional<QString> sheet_name; // the sheet's name; "PDF" on user PDF entries
    std::optional<QString> title;
    std::optional<QString> footer;
    bool is_toc = false;
    std::optional<int> toc_pages;
    std::optional<QList<int>> rows;  // shown data-row indices, ascending
    std::optional<QStringList> cols; // chosen column headers, in column order
    std::optional<int> start_page;
    std::optional<int> end_page;
    // Live title and footer; each write copies the text into `title` or
    // `footer`. Created once per entry (ensure_vars) and reused for the run;
    // hold the entry, not only its variables (they write into the entry).
    std::shared_ptr<ObservableText> title_var;
    std::shared_ptr<ObservableText> footer_var;

    bool is_sheet() const { return kind == EntryKind::Sheet; }
    bool is_user_pdf() const { return kind == EntryKind::UserPdf; }
    // Creates title_var and footer_var holding the current texts, if missing.
    void ensure_vars();

    static std::shared_ptr<QueueEntry> make_sheet(const QString &file_path,
                                                  const QString &sheet_name);
    static std::shared_ptr<QueueEntry> make_user_pdf(const QString &file_path);
    static std::shared_ptr<QueueEntry> make_toc();
};

using QueueEntryPtr = std::shared_ptr<QueueEntry>;
