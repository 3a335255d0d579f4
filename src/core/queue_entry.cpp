#include "core/queue_entry.h"

using namespace Qt::StringLiterals;

void QueueEntry::ensure_vars() {
    if (!title_var) {
        title_var = std::make_shared<ObservableText>(title.value_or(QString()));
        QObject::connect(title_var.get(), &ObservableText::changed, title_var.get(),
                         [this](const QString &text) { title = text; });
    }
    if (!footer_var) {
        footer_var = std::make_shared<ObservableText>(footer.value_or(QString()));
        QObject::connect(footer_var.get(), &ObservableText::changed, footer_var.get(),
                         [this](const QString &text) { footer = text; });
    }
}

std::shared_ptr<QueueEntry> QueueEntry::make_sheet(const QString &file_path,
                                                   const QString &sheet_name) {
    auto e = std::make_shared<QueueEntry>();
    e->kind = EntryKind::Sheet;
    e->file_path = file_path;
    e->sheet_name = sheet_name;
    e->title = QString();
    e->footer = QString();
    return e;
}

std::shared_ptr<QueueEntry> QueueEntry::make_user_pdf(const QString &file_path) {
    auto e = std::make_shared<QueueEntry>();
    e->kind = EntryKind::UserPdf;
    e->file_path = file_path;
    e->sheet_name = u"PDF"_s;
    e->rows = QList<int>();
    e->cols = QStringList();
    e->title = QString();
    e->footer = QString();
    return e;
}

std::shared_ptr<QueueEntry> QueueEntry::make_toc() {
    auto e = std::make_shared<QueueEntry>();
    e->kind = EntryKind::Toc;
    e->is_toc = true;
    e->toc_pages = 1;
    return e;
}
