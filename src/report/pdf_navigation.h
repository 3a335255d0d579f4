#pragma once

#include "core/report_job.h"

#include <QString>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <vector>

// The parts of a report that help a reader find their way in a viewer:
// bookmarks, links, the page numbers a viewer shows, the document title.

struct OutlineEntry {
    QString title;
    int page_index = 0; // 0-based page of the document
};

// Replaces the document outline with one flat bookmark per entry, in the
// given order, each opening its page (whole page in view). Entries whose
// page does not exist are skipped. `pages` are the document's pages in order.
void write_outline(QPDF &pdf, const std::vector<QPDFObjectHandle> &pages,
                   const std::vector<OutlineEntry> &entries);

// Gives every page the label a viewer shows in place of its position: the
// page's global number, in lower-case Roman numerals for the Roman kind and
// in decimal digits otherwise; pages numbered below 1 get an empty label.
// `numbers` has one global number per page, in page order.
void write_page_labels(QPDF &pdf, const std::vector<int> &numbers, NumberingKind kind);

// Adds a link over `rect` (x0, y0, x1, y1 in the page's points) on `page`
// that opens `target` (whole page in view). Invisible: no border.
void add_page_link(QPDF &pdf, QPDFObjectHandle page, double x0, double y0, double x1, double y1,
                   QPDFObjectHandle target);

// Sets the document information: /Title, /Producer "Rowcraft 1.0.0" and,
// unless `deterministic`, the creation date.
void write_document_info(QPDF &pdf, const QString &title, bool deterministic);
