/*
 * Reads a list of workbooks one by one on a worker thread and gathers a result for each, keeping
 * failures as data beside the sheets. start() creates the thread, run() works there, and
 * finished() goes out from the reader's own thread once the worker has ended, so m_results needs
 * no lock. The atomic cancel flag carries a stop request to the worker. Passwords go in before
 * start(), because run() looks them up without a lock.
 */
#include "gui/preview_reader.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSet>
#include <QThread>

#include <new>

using namespace Qt::StringLiterals;

namespace {

QMutex loader_mutex;

SheetLoader &loader_slot() {
    static SheetLoader loader;
    return loader;
}

// Returns a copy, so the worker calls it without holding the mutex and a later set_sheet_loader()
// does not affect a run under way.
SheetLoader current_loader(CellTextMode mode) {
    QMutexLocker lock(&loader_mutex);
    if (loader_slot())
        return loader_slot();
    return [mode](const QString &path, const std::atomic<bool> *cancel,
                  std::function<void(int, int)> progress, const QString &password) {
        return load_sheet_pages(path, cancel, std::move(progress), mode, password);
    };
}

// Distinct characters past ASCII, in the order met; a few thousand at most,
// since each one costs the font lookup a little.
QString rare_characters(const QList<std::shared_ptr<const SheetTexts>> &sheets,
                        const std::atomic<bool> &cancel) {
    // Counted in UTF-16 units and tested once per row, so a row begun below the limit may carry
    // the text past it.
    constexpr qsizetype LIMIT = 4000;
    QSet<char32_t> seen;
    QString out;
    for (const auto &sheet : sheets) {
        for (int r = 0; r < sheet->row_count() && out.size() < LIMIT; ++r) {
            if (r % 4096 == 0 && cancel.load())
                return out;
            for (int c = 0; c < sheet->column_count(); ++c) {
                const QStringView text = sheet->text(r, c);
                for (qsizetype i = 0; i < text.size(); ++i) {
                    if (text[i].unicode() < 0x80)
                        continue;
                    char32_t code = text[i].unicode();
                    qsizetype length = 1;
                    // A surrogate pair is one character: U+1F600 is D83D DE00, so both units are
                    // appended and the index skips the second. A lone surrogate passes as a single
                    // unit.
                    if (text[i].isHighSurrogate() && i + 1 < text.size() &&
                        text[i + 1].isLowSurrogate()) {
                        code = QChar::surrogateToUcs4(text[i], text[i + 1]);
                        length = 2;
                    }
                    if (!seen.contains(code)) {
                        seen.insert(code);
                        out.append(text.mid(i, length));
                    }
                    i += length - 1;
                }
            }
        }
    }
    return out;
}

} // namespace

void set_sheet_loader(SheetLoader loader) {
    QMutexLocker lock(&loader_mutex);
    loader_slot() = std::move(loader);
}

PreviewReader::PreviewReader(QStringList paths, QObject *parent, CellTextMode mode)
    : QObject(parent), m_paths(std::move(paths)), m_mode(mode) {
    // The program must not end with a reader still touching its files.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
        cancel();
        wait();
    });
}

PreviewReader::~PreviewReader() {
    // The worker uses members of this object, so it must have ended before they go.
    cancel();
    wait();
    delete m_thread;
}

void PreviewReader::set_password(const QString &path, const QString &password) {
    m_passwords.insert(path, password);
}

void PreviewReader::start() {
    if (m_thread)
        return;
    m_thread = QThread::create([this] { run(); });
    connect(m_thread, &QThread::finished, this, [this] {
        if (!m_cancel.load())
            Q_EMIT finished(m_results);
    });
    m_thread->start();
}

void PreviewReader::cancel() {
    m_cancel.store(true);
}

bool PreviewReader::is_running() const {
    return m_thread && m_thread->isRunning();
}

void PreviewReader::wait() {
    if (m_thread)
        m_thread->wait();
}

void PreviewReader::run() {
    const SheetLoader load = current_loader(m_mode);
    const int count = int(m_paths.size());
    int last_permille = -1;
    for (int i = 0; i < count && !m_cancel.load(); ++i) {
        const QString &path = m_paths[i];
        Q_EMIT file_started(i, path);
        auto report = [&, i](int done, int total) {
            const double part = total > 0 ? double(done) / total : 0.0;
            // With 4 files, halfway through the second (i = 1, part = 0.5), this gives 1.5 * 1000
            // / 4 = 375. Repeated values are dropped to spare the event queue.
            const int permille = int((i + part) * 1000 / count);
            if (permille != last_permille) {
                last_permille = permille;
                Q_EMIT progress(permille);
            }
        };
        // Running out of memory fails this workbook, never the program: the
        // screen says so in the user's language.
        try {
            SheetLoadResult result = load(path, &m_cancel, report, m_passwords.value(path));
            // Ends the whole run, not just this file, and keeps nothing of the interrupted
            // workbook.
            if (result.cancelled || m_cancel.load())
                return;
            WorkbookRead read{path, result.error, result.warnings, result.sheets,
                              rare_characters(result.sheets, m_cancel)};
            read.out_of_memory = result.out_of_memory;
            read.needs_password = result.needs_password;
            m_results.append(std::move(read));
        } catch (const std::bad_alloc &) {
            // An entry without sheets keeps the results in step with the file list.
            WorkbookRead read;
            read.path = path;
            read.error = u"not enough memory"_s;
            read.out_of_memory = true;
            m_results.append(std::move(read));
        }
    }
}
