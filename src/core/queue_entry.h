#pragma once

#include "core/observable.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <variant>

// Every reader decides by the kind: a worksheet named "PDF" is still a sheet.
// The order matches the alternatives of QueueEntry::part.
enum class EntryKind { Sheet, UserPdf, Toc };

// What only a sheet entry has. rows and cols are the preview's choice as the
// last renumbering took it; empty until then.
struct SheetPart {
    QString file_path;
    QString sheet_name;
    QList<int> rows;  // shown data-row indices, ascending
    QStringList cols; // chosen column headers, in column order
};

struct UserPdfPart {
    QString file_path;
    // Whether the report stamps its pages' numbers; unnumbered pages still
    // take their places in the numbering (a PDF that prints its own).
    bool numbered = true;
};

struct TocPart {
    int pages = 1; // set by every TOC sync
};

// One section of the report. Shared by reference between the queue (or the
// undo stack), its tile and the preview pages; operations locate an entry by
// identity, never by content. The range stays unset until the queue numbers
// the entry; each reader applies its default.
struct QueueEntry {
    std::variant<SheetPart, UserPdfPart, TocPart> part;
    QString title; // contents entries have neither title nor footer
    QString footer;
    std::optional<int> start_page;
    std::optional<int> end_page;
    // Live title and footer; each write copies the text into `title` or
    // `footer`. Created once per entry (ensure_vars) and reused for the run;
    // hold the entry, not only its variables (they write into the entry).
    std::shared_ptr<ObservableText> title_var;
    std::shared_ptr<ObservableText> footer_var;

    EntryKind kind() const { return EntryKind(part.index()); }
    bool is_sheet() const { return kind() == EntryKind::Sheet; }
    bool is_user_pdf() const { return kind() == EntryKind::UserPdf; }
    bool is_toc() const { return kind() == EntryKind::Toc; }
    SheetPart *sheet() { return std::get_if<SheetPart>(&part); }
    const SheetPart *sheet() const { return std::get_if<SheetPart>(&part); }
    UserPdfPart *user_pdf() { return std::get_if<UserPdfPart>(&part); }
    const UserPdfPart *user_pdf() const { return std::get_if<UserPdfPart>(&part); }
    TocPart *toc() { return std::get_if<TocPart>(&part); }
    const TocPart *toc() const { return std::get_if<TocPart>(&part); }
    // The workbook or PDF file; empty for the contents.
    QString file_path() const;
    // The sheet's name; "PDF" for a user PDF, empty for the contents.
    QString sheet_name() const;
    // Creates title_var and footer_var holding the current texts, if missing.
    void ensure_vars();

    static std::shared_ptr<QueueEntry> make_sheet(const QString &file_path,
                                                  const QString &sheet_name);
    static std::shared_ptr<QueueEntry> make_user_pdf(const QString &file_path);
    static std::shared_ptr<QueueEntry> make_toc();
};

using QueueEntryPtr = std::shared_ptr<QueueEntry>;
