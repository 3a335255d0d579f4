#pragma once

#include "base/outcome.h"

#include "core/cell_text_mode.h"
#include "core/report_job.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The job file: the JSON form of a report setup. The command line runs it
// (`rowcraft-report --job`), the program saves and reopens it as a setup.
//
//   {"version": 1, "title": "Quarterly Report", "language": "English",
//    "orientation": "portrait",
//    "settings": {"toc": false, "start_page": 1, "start_from_page": 1,
//                 "page_numbering": true, "numbering": "decimal", "pdfa": false,
//                 "cell_text": "simple"},
//    "sections": [{"workbook": "sales.xlsx", "sheet": "Q1", "title": "Sales",
//                  (or no "sheet" for every sheet, "hidden_sheets": true for hidden ones too,
//                  "password_file": "sales.pw" for an encrypted workbook)
//                  "footer": "", "columns": ["Date", 3], "rows": [0, 1, 2]},
//                 {"pdf": "cover.pdf", "title": "", "footer": "", "numbered": true},
//                 {"toc": true}],
//    "meta": {}}
//
// Every key is optional and takes the default below when absent.

enum class JobSectionKind { Workbook, Pdf, Toc };

// One item of a section's "columns": a header text (exact match, every
// column with that header) or a 0-based column position.
struct JobColumn {
    QString header;           // used when index is absent
    std::optional<int> index; // >= 0

    static JobColumn by_header(const QString &text) { return {text, std::nullopt}; }
    static JobColumn by_index(int i) { return {QString(), i}; }
    friend bool operator==(const JobColumn &, const JobColumn &) = default;
};

struct JobSection {
    JobSectionKind kind = JobSectionKind::Workbook;
    // Workbook or PDF. read_job_file gives it absolute (resolved against the
    // job file's folder); write_job_file takes it absolute or relative to the
    // current folder and writes it relative to the job file's folder.
    QString path;
    // Workbook only: one sheet; absent means every sheet, in workbook order,
    // each with this section's title, footer, columns and rows.
    std::optional<QString> sheet;
    QString title;
    QString footer;
    // Workbook only. Absent: every column (also ones the workbook gains
    // later) / every data row. Present: the choice, applied in sheet order,
    // duplicates once; an empty list chooses nothing.
    std::optional<QList<JobColumn>> columns;
    std::optional<QList<int>> rows; // 0-based data-row indices, each >= 0
    // Workbook without "sheet" only: the sheets the workbook hides are
    // included too ("hidden_sheets": true); by default they are left out.
    bool hidden_sheets = false;
    // PDF only: "numbered": false prints no page numbers on its pages, which
    // still count in the numbering.
    bool numbered = true;
    // Workbook only: a file whose first line is the password of an encrypted
    // workbook ("password_file"); a path like `path`, empty for none. The
    // password itself is never part of a job.
    QString password_file;

    friend bool operator==(const JobSection &, const JobSection &) = default;
};

struct JobSettings {
    bool toc = false; // TOC first, unless a {"toc": true} section places it
    int start_page = 1;
    int start_from_page = 1;
    bool page_numbering = true;
    NumberingKind numbering = NumberingKind::Decimal;
    bool pdfa = false; // archival PDF/A-1b
    CellTextMode cell_text = CellTextMode::Simple; // how cell values become texts

    friend bool operator==(const JobSettings &, const JobSettings &) = default;
};

struct JobFile {
    QString title; // the report's title; empty: the first section title, else the file name
    QString language = QStringLiteral("English"); // one of PreviewState::SUPPORTED_LANGUAGES
    Orientation orientation = Orientation::Portrait;
    JobSettings settings;
    QList<JobSection> sections; // at most one of kind Toc
    QJsonObject meta;           // kept as read and written back; never interpreted

    friend bool operator==(const JobFile &, const JobFile &) = default;
};

// On failure the error names the file and the offending key.
struct JobFileResult : Outcome {
    std::optional<JobFile> job; // set on success

    JobFileResult() = default;
    JobFileResult(std::optional<JobFile> read, QString failure)
        : Outcome{std::move(failure)}, job(std::move(read)) {}
};

// Reads and checks a job file. Unknown keys, wrong types, fractions (2.0
// counts as 2), a version other than 1, a section with both "workbook" and
// "pdf" or neither, {"toc": false}, two TOC sections, negative indices and
// repeated keys are errors. Whether the named files exist is not checked here.
JobFileResult read_job_file(const QString &path);
// The same on bytes already read; relative paths resolve against `base_dir`.
// `source_name` starts each error text.
JobFileResult parse_job_file(const QByteArray &json, const QString &base_dir,
                             const QString &source_name);

// Writes the job atomically (nothing changes on failure), with every key, in
// a fixed order, paths relative to the file's folder. On failure the error
// names the file.
Outcome write_job_file(const QString &path, const JobFile &job);
// The bytes write_job_file writes, with paths made relative to `base_dir`.
QByteArray job_file_json(const JobFile &job, const QString &base_dir);

// `path` made absolute against `base_dir` unless it starts with "/". Never
// hands a bare name to QDir or QFileInfo, which take ":name" for one of the
// program's own compiled-in resources.
QString absolute_path_in(const QString &base_dir, const QString &path);

