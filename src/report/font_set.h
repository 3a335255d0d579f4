#pragma once

#include "base/outcome.h"

#include "report/rendered_page.h"

#include <QHash>
#include <QString>
#include <QStringView>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

class FontFace;

// The codes one worker drew, per face (see FontFace for the kinds of code),
// and for glyphs that read as no character of their own (faces without
// alias codes) the text they stand for, for the ToUnicode map. Not
// thread-safe: one per worker, merged into the report's FontSet when the
// work is done.
class GlyphUsage {
public:
    // Marks `code` of `face` drawn; `text` is what a glyph code outside the
    // face's character map reads as (ignored for every other code, whose
    // reading follows from the face).
    void add(const std::shared_ptr<const FontFace> &face, unsigned code, QStringView text = {});
    // add(face, code) for each of `codes`.
    void add_codes(const std::shared_ptr<const FontFace> &face, const uint32_t *codes, size_t n);
    // Adds everything `other` recorded.
    void merge(const GlyphUsage &other);
    bool empty() const { return m_faces.empty(); }

    struct Face {
        std::shared_ptr<const FontFace> face;
        std::vector<bool> used;         // by code
        QHash<unsigned, QString> texts; // glyph code -> characters, for glyphs outside the map
    };
    const std::map<int, Face> &faces() const { return m_faces; }

private:
    Face &face_entry(const std::shared_ptr<const FontFace> &face);
    std::map<int, Face> m_faces; // by FontFace::id()
    Face *m_last = nullptr;
    int m_last_id = -1;
};

// The font objects of one report, as the assembly writes them.
struct FontResources : Outcome {
    std::map<int, QPDFObjectHandle> fonts; // FontFace::id() -> indirect Type0 font
    // One indirect resource dictionary per set of fonts, shared by the pages
    // that use that set (make_page_object fills it; not thread-safe).
    mutable std::map<std::vector<int>, QPDFObjectHandle> resources;
};

// Collects the glyphs that every page of one report uses, so that each face
// is embedded once as a subset shared by all pages. Thread-safe: workers
// merge their GlyphUsage as they finish. Which text a glyph maps to is
// chosen independently of merge order (non-empty first, then shortest, then
// smallest), so parallel and serial runs give identical files.
class FontSet {
public:
    void merge(const GlyphUsage &usage);
    // The glyphs of pages rendered with another set.
    void merge(const FontSet &other);

    // Subsets each used face (HarfBuzz), and adds to `pdf` one Type0 font
    // (Identity-H) per face, with its CIDFont, descriptor, embedded subset,
    // /W array and ToUnicode map. Content streams keep the faces' original
    // glyph ids: CIDFontType2 faces get a /CIDToGIDMap from original to new
    // ids; the CFF faces of the CJK collection keep the original ids as CIDs.
    // Call once, after the last page was rendered. qpdf exceptions are caught
    // and returned as the error text. Streams are stored flate-compressed;
    // QPDFWriter's defaults keep them as they are (no recompression).
    FontResources write(QPDF &pdf) const;

private:
    mutable std::mutex m_mutex;
    GlyphUsage m_usage;
};

// Makes an indirect page dictionary for `page` in `pdf` (media box, the
// compressed content stream, /Font resources for the page's font ids from
// `fonts`). The page is not added to the page tree and its links are not
// made: the assembly does both. Throws qpdf's exceptions.
// With `contents`, the page's /Contents is an indirect empty array returned
// there, for the caller to replace with the page's stream after qpdf has
// written the document (pdf_update.h): qpdf then never handles the page's
// bytes, which costs it more than everything else about the page.
QPDFObjectHandle make_page_object(QPDF &pdf, const RenderedPage &page, const FontResources &fonts,
                                  QPDFObjectHandle *contents = nullptr);
