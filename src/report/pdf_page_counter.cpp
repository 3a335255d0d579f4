#include "report/pdf_page_counter.h"

#include "report/user_pdf.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <qpdf/QPDF.hh>

#include <exception>

int count_pdf_pages(const QString &path) {
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return 1; // a pipe or a device is never read: it could block or never end
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(QFile::encodeName(path).constData(), "");
        // One that is too big to add is not walked (opening it says why).
        if (!user_pdf_size_problem(pdf).empty())
            return 1;
        return int(pdf.getAllPages().size());
    } catch (const std::exception &) {
        return 1;
    }
}

int PdfPageCountCache::count(const QString &path) {
    const QFileInfo info(path);
    if (!info.isFile())
        return 1;
    const QString key = info.absoluteFilePath();
    const qint64 size = info.size();
    const QDateTime modified = info.lastModified();
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_entries.constFind(key);
        if (it != m_entries.constEnd() && it->size == size && it->modified == modified)
            return it->pages;
    }
    // Counted outside the lock so that one slow file does not hold up others.
    const int pages = count_pdf_pages(path);
    const QFileInfo after(path);
    QMutexLocker lock(&m_mutex);
    ++m_opened;
    // A file rewritten while it was read is counted again next time.
    if (after.size() == size && after.lastModified() == modified)
        m_entries.insert(key, Entry{size, modified, pages});
    return pages;
}

void PdfPageCountCache::clear() {
    QMutexLocker lock(&m_mutex);
    m_entries.clear();
}

int PdfPageCountCache::files_opened() const {
    QMutexLocker lock(&m_mutex);
    return m_opened;
}

PdfPageCountCache &shared_pdf_page_count_cache() {
    static PdfPageCountCache cache;
    return cache;
}

PdfPageCounter pdf_page_counter() {
    return [](const QString &path) { return shared_pdf_page_count_cache().count(path); };
}
