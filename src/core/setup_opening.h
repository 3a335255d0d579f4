#pragma once

#include "core/job_file.h"
#include "core/queue_entry.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class PreviewState;

// Something an opened setup names that could not be brought back.
struct SetupProblem {
    enum class Kind {
        WorkbookMissing, // `file` is not there; its sections are left out
        PdfMissing,      // the same for a user PDF
        SheetMissing,    // the workbook `file` has no sheet `sheet`
        ColumnMissing,   // `sheet` of `file` has no column `column`; left out of the choice
        DuplicateSheet,  // `sheet` of `file` stands twice with different choices; the first wins
    };
    Kind kind = Kind::WorkbookMissing;
    QString file;   // absolute path
    QString sheet;  // SheetMissing, ColumnMissing, DuplicateSheet
    QString column; // ColumnMissing: the header text, or the 0-based index as written

    friend bool operator==(const SetupProblem &, const SetupProblem &) = default;
};

// Opens a setup (a job file) into the program's state in two steps around
// the preview's build of the setup's workbooks, which reads them on a worker
// thread: prepare before the build, finish once the sheets are read. The
// interface language never changes.
class SetupOpening {
public:
    // `exists` tells whether a file is there (a regular file, when empty).
    explicit SetupOpening(JobFile job, const std::function<bool(const QString &)> &exists = {});

    const JobFile &job() const { return m_job; }
    // The workbooks to preview: the setup's that exist, in order of first use.
    const QStringList &file_list() const { return m_file_list; }

    // Before the build: the setup's orientation and cell text mode, an empty undo stack, the
    // first tabs, and a queue of the sections that can be made before the
    // workbooks are read, so that the preview binds its pages to these
    // entries and shows their titles and footers.
    void prepare(PreviewState &state) const;

    // After the build, with state.sheets read from file_list(): the queue
    // becomes exactly the setup's sections in order (sections without a
    // sheet name stand for every sheet of their workbook), whatever the
    // preview appended for other sheets is dropped; each sheet gets the
    // column and row choice of the first section naming it; the settings
    // become the setup's (the format text in the state's language). The TOC
    // sync and the renumbering are the queue screen's. Returns what could
    // not be opened, in section order, each thing once. Sections of a
    // workbook that exists but gave no sheets (a read error, which the
    // preview reports itself) are left out without a problem of their own.
    QList<SetupProblem> finish(PreviewState &state) const;

private:
    bool is_present(const QString &path) const { return !m_missing.contains(path); }

    JobFile m_job;
    QStringList m_file_list;
    QStringList m_missing;          // files of the setup that are not there
    QList<QueueEntryPtr> m_entries; // one per section; null where made only after reading
};
