#pragma once

#include "test_data.h"
#include "report/report_assembly.h"
#include "core/report_job.h"
#include "report_test_support.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

// Helpers of the report assembly tests: jobs made of small sections, a run
// that records what the report says, and readers for the finished PDF.


// Sections as the queue makes them; numbers come from number_sections().
ReportSection sheet_section(int rows, const QString &title = QString(), int columns = 2);
ReportSection no_column_section(const QString &title);
ReportSection pdf_section(const QString &path, const QString &title = QString());
ReportSection toc_section();
ReportJob make_job(const QList<ReportSection> &sections,
                   const QString &language = QStringLiteral("English"));

// Gives the sections consecutive ranges from job.start_page on, counting
// pages as the queue does (sheets by the shared split, user PDFs with the
// page counter, the contents by its titled sections that print pages).
void number_sections(ReportJob &job);

struct RunOutput {
    ReportResult result;
    QStringList trace;
    QList<std::pair<int, int>> progress; // (done, total) in call order
};
ReportOptions deterministic_options();
// Runs the report (deterministic output unless told otherwise), recording
// the trace and the progress calls.
RunOutput run_job(const ReportJob &job, const QString &output_path,
                  const ReportOptions &options = deterministic_options());

// A word as pdftotext -bbox places it, in the page's shown coordinates
// (origin at the shown bottom-left corner, y up), for rotated pages too.
QList<PdfWord> shown_words(const QString &path);
// The text in the bottom-right number area of `page` (words right of the
// page's middle on the line through y = 22), words joined by spaces.
QString bottom_right_text(const QList<PdfWord> &words, int page, double shown_width);
// The shown size of each page.
QList<std::pair<double, double>> shown_sizes(const QString &path);

struct OutlineItem {
    QString title;
    int page = -1;
    bool operator==(const OutlineItem &o) const { return title == o.title && page == o.page; }
};

// What qpdf --json says of a file: the page labels as a viewer shows them,
// and the outline.
struct PdfStructure {
    int pages = 0;
    QStringList labels;
    QList<OutlineItem> outline;
};
PdfStructure pdf_structure(const QString &path);
// Per page: the pages the page's link annotations open (0-based).
QList<QList<int>> link_targets(const QString &path);
// The document information entry `key` ("/Title", "/Producer").
QString info_entry(const QString &path, const char *key);
// The fonts pdffonts lists (names without subset prefix).
QStringList font_names(const QString &path);

QByteArray read_all(const QString &path);
void write_all(const QString &path, const QByteArray &data);
// Files in a folder (hidden ones too).
QStringList folder_entries(const QString &folder);
