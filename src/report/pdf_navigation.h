#pragma once

#include "core/report_job.h"

#include <QString>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <string>
#include <vector>

// The parts of a report that help a reader find their way in a viewer:
// bookmarks, links, the page numbers a viewer shows.

// A place on a page, as a destination gives it: the page and the view after
// it ("/XYZ 0 792 null"); an empty view shows the whole page (/Fit).
struct PageDestination {
    int page_index = -1; // 0-based page of the document
    std::vector<std::string> view; // unparsed scalars: names, numbers, null
};

struct OutlineEntry {
    QString title;
    int page_index = -1; // 0-based page of the document; -1 opens no page
    std::vector<std::string> view; // as PageDestination::view
    QString uri;                   // a web address instead of a page
    bool open = false;             // children shown at first
    std::vector<OutlineEntry> children;
};

// Replaces the document outline with the entries, in the given order and
// nesting, each opening its page (whole page in view unless it has a view)
// or its web address. An entry that opens nothing and has no children is
// skipped. `pages` are the document's pages in order.
void write_outline(QPDF &pdf, const std::vector<QPDFObjectHandle> &pages,
                   const std::vector<OutlineEntry> &entries);

// Gives every page the label a viewer shows in place of its position: the
// number the page prints, in lower-case Roman numerals for the Roman kind
// (up to ROMAN_NUMERAL_LIMIT, decimal digits past it, as printed) and in
// decimal digits otherwise. `numbers` has one entry per page, in page
// order: the printed number, or 0 or less for a page that prints none,
// which gets an empty label. When no page prints a number no labels are
// written at all: a viewer then counts the pages itself.
void write_page_labels(QPDF &pdf, const std::vector<int> &numbers, NumberingKind kind);

// Adds a link over `rect` (x0, y0, x1, y1 in the page's points) on `page`
// that opens `target` (whole page in view) and returns it. Invisible: no
// border. `description` is what assistive software says of it (/Contents).
QPDFObjectHandle add_page_link(QPDF &pdf, QPDFObjectHandle page, double x0, double y0, double x1,
                               double y1, QPDFObjectHandle target,
                               const QString &description = QString());

// The destination array [page view...] for `page`: /Fit without a view.
QPDFObjectHandle destination_array(QPDFObjectHandle page, const std::vector<std::string> &view);
