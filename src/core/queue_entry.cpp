/*
 * Gives a queue entry its file, sheet name and live texts, and builds the three kinds of entry;
 * the kind follows from the alternative held in part.
 */
#include "core/queue_entry.h"

using namespace Qt::StringLiterals;

QString QueueEntry::file_path() const {
    if (const SheetPart *s = sheet())
        return s->file_path;
    if (const auto *pdf = std::get_if<UserPdfPart>(&part))
        return pdf->file_path;
    return QString();
}

QString QueueEntry::sheet_name() const {
    if (const SheetPart *s = sheet())
        return s->sheet_name;
    return is_user_pdf() ? u"PDF"_s : QString();
}

// The current text goes in before the connection is made, so creating a variable writes nothing
// back. The handlers hold a bare pointer to this entry: a copied entry would share the variables,
// which go on writing into the original.
void QueueEntry::ensure_vars() {
    if (!title_var) {
        title_var = std::make_shared<ObservableText>(title);
        QObject::connect(title_var.get(), &ObservableText::changed, title_var.get(),
                         [this](const QString &text) { title = text; });
    }
    if (!footer_var) {
        footer_var = std::make_shared<ObservableText>(footer);
        QObject::connect(footer_var.get(), &ObservableText::changed, footer_var.get(),
                         [this](const QString &text) { footer = text; });
    }
}

std::shared_ptr<QueueEntry> QueueEntry::make_sheet(const QString &file_path,
                                                   const QString &sheet_name) {
    auto e = std::make_shared<QueueEntry>();
    e->part = SheetPart{file_path, sheet_name, {}, {}};
    return e;
}

std::shared_ptr<QueueEntry> QueueEntry::make_user_pdf(const QString &file_path) {
    auto e = std::make_shared<QueueEntry>();
    // numbered keeps its default of true.
    e->part = UserPdfPart{file_path};
    return e;
}

std::shared_ptr<QueueEntry> QueueEntry::make_toc() {
    auto e = std::make_shared<QueueEntry>();
    e->part = TocPart{};
    return e;
}
