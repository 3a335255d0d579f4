#pragma once

#include "sheet_texts_support.h"
#include <functional>

#include "report/font_set.h"
#include "report/rendered_page.h"
#include "core/report_job.h"
#include "core/sheet_texts.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// Helpers shared by the report tests: a minimal PDF from rendered pages,
// and readers for what poppler and the content streams say about it.

// Points the font registry at the build tree's resource folder and loads it.
void register_test_fonts();

// Writes `pages` with the fonts of `fonts` into a PDF (fixed ID, so runs
// compare byte for byte). Empty on success, else the error text.
QString write_test_pdf(const std::vector<RenderedPage> &pages, const FontSet &fonts,
                       const QString &path);

// Runs a program and returns its standard output; `ok` tells whether it
// ran and exited with 0.
QByteArray run_program(const QString &program, const QStringList &args, bool *ok = nullptr);

// One word as pdftotext -bbox reports it, in PDF coordinates (points from
// the page's bottom-left corner).
struct PdfWord {
    int page = 0; // 0-based
    QString text;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double centre_x() const { return (x0 + x1) / 2; }
};
QList<PdfWord> pdf_words(const QString &path);
// The words of pdftotext -bbox output; `height_of` gives each page's height
// for turning its top-down coordinates around (a negative height skips the
// page's words).
QList<PdfWord> bbox_words(const QString &html,
                          const std::function<double(int page, double stated_height)> &height_of);
// The words of one page that stand on the line whose box spans y (PDF
// coordinates), left to right.
QList<PdfWord> words_at(const QList<PdfWord> &words, int page, double y);
// Joins the words of a line with single spaces.
QString line_text(const QList<PdfWord> &words);

// The uncompressed content stream of a rendered page.
QByteArray page_stream(const RenderedPage &page);

// A sheet section over made-up texts: `rows` data rows of `headers.size()`
// columns, cell (r, c) reading "r<r>c<c>" unless `cell` is given.
ReportSection make_section(const QStringList &headers, const QList<QStringList> &rows,
                           const QString &title = QString(), const QString &footer = QString(),
                           int start_page = 1);
QList<QStringList> numbered_rows(int count, int columns);
