#pragma once

#include "report/rendered_page.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <functional>
#include <vector>

class PdfUpdate;

// The report's structure tree (tagged PDF): Document, then in page order
// per titled sheet section an H1 and per sheet section a Table (one TBody
// per page: its row of TH, scope Column, then its rows of TD), and for the
// contents its headings (H1) and a TOC of TOCI, each holding a Link with
// the row's texts and its link annotation (OBJR). Everything else on our
// pages is marked as artifact. User PDF pages bring no structure: their
// own references into a tree that is not copied are removed.

// One page of the report as the document holds it.
struct TaggedPage {
    const RenderedPage *rendered = nullptr; // null: a user PDF page
    QPDFObjectHandle object;
    // The link annotations made for rendered->links, one per entry (null
    // where none was made).
    std::vector<QPDFObjectHandle> links;
    // What the page's /Contents refers to in the document qpdf writes: the
    // rendered content stream replaces it in the update (see
    // make_page_object).
    QPDFObjectHandle contents;
};

// What the structure needs once the document is written.
struct StructurePlan {
    QPDFObjectHandle root;                   // the placeholder /StructTreeRoot
    std::vector<int> page_keys;              // per page: its /StructParents, -1 for none
    std::vector<std::vector<int>> link_keys; // per page, per link: its /StructParent, -1 none
    int next_key = 0;
};

// Before the document is written: gives the pages and link annotations
// their parent tree keys, removes user PDF pages' own structure keys, and
// adds /MarkInfo and a placeholder /StructTreeRoot to the catalog.
StructurePlan prepare_structure(QPDF &pdf, const std::vector<TaggedPage> &pages);

// Once it is written: the tree itself, the parent tree, and the
// StructTreeRoot in place of the placeholder, put into `update`.
// `number_of` gives the written object numbers. The elements of the pages
// are serialised and compressed on up to `threads` threads (0: as many as
// there are cores); the bytes are the same for any number.
void write_structure(PdfUpdate &update, const StructurePlan &plan,
                     const std::vector<TaggedPage> &pages,
                     const std::function<int(QPDFObjectHandle)> &number_of, int threads);
