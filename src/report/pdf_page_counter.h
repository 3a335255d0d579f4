#pragma once

#include "core/pagination.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QString>

// The page count of a PDF file as qpdf reads it; 1 when the file is missing,
// is not a PDF, is damaged beyond recovery or needs a password (the queue
// then shows one page, and generating the report reports the reason). An
// encrypted file whose user password is empty is counted. Never throws and
// never prints qpdf's warnings.
int count_pdf_pages(const QString &path);

// Remembers page counts by file, so that the queue can renumber on every edit
// without reopening each PDF. An entry is reused only while the file keeps its
// size and modification time. Safe to call from several threads.
class PdfPageCountCache {
public:
    int count(const QString &path);
    void clear();
    // How often count() had to open a file (for tests).
    int files_opened() const;

private:
    struct Entry {
        qint64 size = -1;
        QDateTime modified;
        int pages = 1;
    };
    mutable QMutex m_mutex;
    QHash<QString, Entry> m_entries;
    int m_opened = 0;
};

// A counter over one cache shared by the whole process: pass it to the core's
// pagination from the queue and the command line.
PdfPageCounter pdf_page_counter();
// The process-wide cache behind pdf_page_counter().
PdfPageCountCache &shared_pdf_page_count_cache();
