#pragma once

#include "base/outcome.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// What the rendering of sheet and contents pages hands to the assembly.
// Coordinates are PDF points (1/72 inch) from the page's bottom-left corner.

enum class PageKind { Sheet, Toc };

// A clickable area of a page. The assembly turns it into a /Link annotation
// whose destination is the first page of section `target_section` (an index
// into ReportJob::sections), once it knows where that page landed.
struct PageLink {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0; // the rectangle, lower-left and upper-right
    int target_section = -1;
    QString description; // what the link says (the contents row's title)
};

// One step of a page's share of the structure tree, in the page's reading
// order. `mcid` is the marked-content id of the step's text on the page, -1
// for none (an empty cell). The assembly turns the steps into elements:
// Heading an H1; Row starts a TR, whose cells follow (HeaderCell a TH of
// scope Column, Cell a TD, over `span` columns); TocEntry the page's next
// link (RenderedPage::links in order) as a TOCI holding a Link, and Content
// adds a further piece of text to the element opened last.
struct PageTag {
    enum Kind : quint8 { Heading, Row, HeaderCell, Cell, TocEntry, Content };
    Kind kind = Heading;
    quint16 span = 1;
    qint32 mcid = -1;
};

// One finished page. Self-contained apart from its fonts: `content` is the
// page's whole content stream, already compressed (zlib format, to be stored
// with /Filter /FlateDecode), drawing with font resources named /F<id> for
// every id in `font_ids`. Those ids are FontFace::id() values, fixed for the
// run, so a page can be written before the report's fonts are finished; the
// FontSet that the page was rendered with supplies the font objects.
struct RenderedPage {
    PageKind kind = PageKind::Sheet;
    double width = 0;          // pt
    double height = 0;         // pt
    QByteArray content;        // deflated content stream
    std::vector<int> font_ids; // ascending, no duplicates
    int section_index = -1;    // the section of ReportJob::sections it belongs to
    int page_in_section = 0;   // 0-based
    int global_number = 0;     // the number the queue gave this page (start_page + index)
    std::vector<PageLink> links;
    std::vector<PageTag> tags; // its structure; the rest of the page is artifacts
    int missing_chars = 0; // characters drawn as replacement boxes
};

// The outcome of rendering one section (or the contents pages).
// `trace` holds the progress lines in the order the program prints them.
// On failure `error` holds the failure's own text and `pages` is empty;
// `cancelled` is set when the cancel flag stopped the work (pages empty too).
struct RenderResult : Outcome {
    std::vector<RenderedPage> pages;
    QStringList trace;
    int shortened_cells = 0; // texts the page plan had to cut with "…"
};
