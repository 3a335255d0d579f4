#pragma once

#include "core/sheet_loader.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class QThread;

// One workbook of the file list as the preview read it.
struct WorkbookRead {
    QString path;
    QString error; // the reader's message; empty when the workbook was read
    QStringList warnings; // what the reader stepped over, one line each
    QList<std::shared_ptr<const SheetTexts>> sheets; // in workbook order
    // Every distinct character of the cell texts outside ASCII, so that the
    // screen can load the fonts they need before the user scrolls to them.
    QString rare_characters;
    // Reading failed for want of memory (error is then the English detail).
    bool out_of_memory = false;
    // The read failed because the workbook is encrypted and the password
    // (none: the default one) does not open it.
    bool needs_password = false;
};

// How the preview reads one workbook: load_sheet_pages, unless a test has
// put a stand-in in its place. Called on the reader's worker thread;
// `password` is empty unless the user gave one for the path.
using SheetLoader = std::function<SheetLoadResult(const QString &path,
                                                  const std::atomic<bool> *cancel,
                                                  std::function<void(int, int)> progress,
                                                  const QString &password)>;
void set_sheet_loader(SheetLoader loader); // an empty function restores load_sheet_pages

// Reads the workbooks of a file list one after another on a worker thread,
// so the window stays responsive. Lives on the GUI thread; its signals
// arrive there. Destroying it (or the application quitting) cancels the
// read and waits for the worker to stop.
class PreviewReader : public QObject {
    Q_OBJECT
public:
    // `mode`: how cell values become texts (the stand-in loader of a test ignores it).
    explicit PreviewReader(QStringList paths, QObject *parent = nullptr,
                           CellTextMode mode = CellTextMode::Simple);
    ~PreviewReader() override;

    // The password to open `path` with; set before start(). Kept only in
    // memory, for this read.
    void set_password(const QString &path, const QString &password);
    void start();
    // Asks the worker to stop; finished() is then never emitted.
    void cancel();
    bool is_cancelled() const { return m_cancel.load(); }
    bool is_running() const;
    void wait(); // blocks until the worker has stopped

Q_SIGNALS:
    void file_started(int index, const QString &path);
    void progress(int permille); // of the whole file list
    // Every workbook in file-list order, unless the read was cancelled.
    void finished(const QList<WorkbookRead> &results);

private:
    void run(); // on the worker thread

    QStringList m_paths;
    CellTextMode m_mode;
    std::atomic<bool> m_cancel{false};
    QThread *m_thread = nullptr;
    QList<WorkbookRead> m_results; // written by the worker, read once it has ended
    QHash<QString, QString> m_passwords;
};
