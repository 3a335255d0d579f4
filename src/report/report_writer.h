#pragma once

#include "base/outcome.h"

#include <QString>
#include <QStringList>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <atomic>
#include <functional>

class PdfUpdate;

struct PdfWriteOptions {
    // A fixed /ID, so that equal documents give equal bytes (tests).
    bool deterministic = false;
    // Test seam: when >= 0, writing fails as a full disk does once this many
    // bytes have been written.
    qint64 fail_after_bytes = -1;
    // Checked at every block written; a set flag stops the write.
    const std::atomic<bool> *cancel = nullptr;
    // Percent written, 0..100, from the writing thread.
    std::function<void(int percent)> progress;
    // Called when every byte is written, before the file takes its place; a
    // non-empty text fails the write with that text as the whole message.
    std::function<QString()> before_commit;
    // Archival (PDF/A-1) file syntax: PDF 1.4, a classic cross-reference
    // table and no object streams, an end of line before every endstream.
    bool pdfa = false;
    // When set, called once qpdf has written the document: what it puts
    // into the update is appended as an incremental update (see
    // pdf_update.h). `number_of` gives the number an object of the
    // document was written under.
    std::function<void(PdfUpdate &update,
                       const std::function<int(QPDFObjectHandle)> &number_of)>
        update;
};

// The error is English and names the file.
using PdfWriteResult = Outcome;

// The temporary files a report is written to before it takes its place:
// ".NAME.XXXXXX.part" beside NAME in the target folder (XXXXXX unique to each
// write, so two reports written to one path at once never share a file), so
// that a user who sees one recognises it. Lists those left in the folder of
// `output_path` (normally none: only a killed process leaves one).
QStringList leftover_partial_files(const QString &output_path);

// Writes `pdf` (object streams, compressed) to `output_path` atomically: the
// bytes go to a new file of their own, created exclusively in the same
// folder (".NAME.XXXXXX.part", or ".rowcraft-XXXXXX.part" when that name
// would be too long), are flushed to disk,
// and the file is renamed over the target only when complete. On any
// failure or cancel the partial file is removed, so no new file appears and
// an existing file at the path stays as it was. A replaced file's
// permissions carry over; when the path is a symbolic link, the file it
// points to is replaced and the link stays. A path naming something other
// than a regular file (a device, a pipe) is refused, never replaced. qpdf's
// exceptions are caught.
PdfWriteResult write_pdf_atomically(QPDF &pdf, const QString &output_path,
                                    const PdfWriteOptions &options);

// Removes the partial files of the writes under way. Async-signal-safe: for
// a signal handler that ends the process at once.
void remove_partial_files_now();
