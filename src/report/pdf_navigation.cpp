/*
 * Writes the bookmarks, page labels and links of a finished PDF into its catalog and pages. The
 * outline and the links share one builder for destinations. Bookmarks are written recursively,
 * children before the rest of their parent, because the parent's fate and its count depend on what
 * was kept below it. Labels are stored as ranges of consecutive numbers instead of one entry per
 * page. Outline and labels replace what the document had, while links are added to a page's
 * existing annotations.
 */
#include "report/pdf_navigation.h"

#include "report/page_numbers.h"

#include <algorithm>
#include <string>

using namespace Qt::StringLiterals;

QPDFObjectHandle destination_array(QPDFObjectHandle page, const std::vector<std::string> &view) {
    QPDFObjectHandle dest = QPDFObjectHandle::newArray();
    dest.appendItem(page);
    if (view.empty())
        dest.appendItem(QPDFObjectHandle::newName("/Fit"));
    // Each item is parsed as PDF syntax, so "/XYZ", "0", "792", "null" become a name, two integers
    // and a null after the page.
    for (const std::string &item : view)
        dest.appendItem(QPDFObjectHandle::parse(item));
    return dest;
}

static QPDFObjectHandle fit_destination(QPDFObjectHandle page) {
    return destination_array(page, {});
}

static bool opens_something(const OutlineEntry &e, size_t page_count) {
    return (e.page_index >= 0 && size_t(e.page_index) < page_count) || !e.uri.isEmpty();
}

// Writes the items of `entries` under `parent`; returns the number of items
// a viewer shows below `parent` when it is open.
static int write_outline_items(QPDF &pdf, const std::vector<QPDFObjectHandle> &pages,
                               QPDFObjectHandle parent, const std::vector<OutlineEntry> &entries,
                               int depth) {
    std::vector<QPDFObjectHandle> items;
    // Counts each kept item plus, for an open one, what shows below it: an open entry with three
    // childless children adds 4, a closed one adds 1.
    int visible = 0;
    for (const OutlineEntry &e : entries) {
        const bool opens = opens_something(e, pages.size());
        // Depth 33 is the last level written. Entries there lose their children, so one that opens
        // nothing itself is dropped even if it has some.
        if (!opens && (e.children.empty() || depth > 32))
            continue;
        // Made indirect before the recursion, since the children refer back to it as their
        // /Parent.
        QPDFObjectHandle item = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        int below = 0;
        if (depth <= 32)
            below = write_outline_items(pdf, pages, item, e.children, depth + 1);
        if (!opens && !item.hasKey("/First")) // every child was skipped
            continue;
        item.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(e.title.toStdString()));
        item.replaceKey("/Parent", parent);
        // A valid page wins over an address when an entry has both; an index out of range falls
        // through to the address.
        if (e.page_index >= 0 && size_t(e.page_index) < pages.size()) {
            item.replaceKey("/Dest", destination_array(pages[size_t(e.page_index)], e.view));
        } else if (!e.uri.isEmpty()) {
            QPDFObjectHandle action = QPDFObjectHandle::newDictionary();
            action.replaceKey("/S", QPDFObjectHandle::newName("/URI"));
            action.replaceKey("/URI", QPDFObjectHandle::newString(e.uri.toStdString()));
            item.replaceKey("/A", action);
        }
        // A negative /Count marks a closed item, its size telling how many items opening it would
        // show: three below give 3 or -3.
        if (below > 0)
            item.replaceKey("/Count", QPDFObjectHandle::newInteger(e.open ? below : -below));
        // Siblings form a doubly linked list. Only kept items enter it, so a skipped entry leaves
        // no gap.
        if (!items.empty()) {
            item.replaceKey("/Prev", items.back());
            items.back().replaceKey("/Next", item);
        }
        items.push_back(item);
        visible += 1 + (e.open ? below : 0);
    }
    if (!items.empty()) {
        parent.replaceKey("/First", items.front());
        parent.replaceKey("/Last", items.back());
    }
    return visible;
}

void write_outline(QPDF &pdf, const std::vector<QPDFObjectHandle> &pages,
                   const std::vector<OutlineEntry> &entries) {
    QPDFObjectHandle root = pdf.getRoot();
    // Removed first, so that a call that keeps no entry leaves the document without an outline
    // instead of with the old one.
    root.removeKey("/Outlines");
    QPDFObjectHandle outlines = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    outlines.replaceKey("/Type", QPDFObjectHandle::newName("/Outlines"));
    const int visible = write_outline_items(pdf, pages, outlines, entries, 0);
    if (!outlines.hasKey("/First"))
        return;
    outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(visible));
    root.replaceKey("/Outlines", outlines);
}

void write_page_labels(QPDF &pdf, const std::vector<int> &numbers, NumberingKind kind) {
    pdf.getRoot().removeKey("/PageLabels");
    if (std::none_of(numbers.begin(), numbers.end(), [](int g) { return g >= 1; }))
        return;
    // An empty style stands for a page that prints no number. Past the Roman limit the style
    // changes to decimal, which by itself starts a new range.
    auto style_of = [kind](int g) {
        if (g < 1)
            return "";
        return kind == NumberingKind::Roman && g <= ROMAN_NUMERAL_LIMIT ? "/r" : "/D";
    };
    QPDFObjectHandle nums = QPDFObjectHandle::newArray();
    // The first page always opens a range, as a label tree must begin at index 0. Decimal numbers
    // 0, 0, 1, 2, 5 give ranges at index 0 (empty label), 2 (from 1) and 4 (from 5).
    for (size_t i = 0; i < numbers.size(); ++i) {
        const int g = numbers[i];
        const std::string style = style_of(g);
        // A new range starts where the numbers stop counting on by one in
        // one style.
        if (i > 0) {
            const int prev = numbers[i - 1];
            if (style == style_of(prev) && (style.empty() || g == prev + 1))
                continue;
        }
        QPDFObjectHandle label = QPDFObjectHandle::newDictionary();
        if (!style.empty()) {
            label.replaceKey("/S", QPDFObjectHandle::newName(style));
            // Without /St a viewer would count each range from 1.
            label.replaceKey("/St", QPDFObjectHandle::newInteger(g));
        }
        nums.appendItem(QPDFObjectHandle::newInteger(qint64(i)));
        nums.appendItem(label);
    }
    QPDFObjectHandle tree = QPDFObjectHandle::newDictionary();
    tree.replaceKey("/Nums", nums);
    pdf.getRoot().replaceKey("/PageLabels", tree);
}

QPDFObjectHandle add_page_link(QPDF &pdf, QPDFObjectHandle page, double x0, double y0, double x1,
                               double y1, QPDFObjectHandle target, const QString &description) {
    QPDFObjectHandle link = QPDFObjectHandle::newDictionary();
    link.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
    link.replaceKey("/Subtype", QPDFObjectHandle::newName("/Link"));
    link.replaceKey(
        "/Rect", QPDFObjectHandle::newFromRectangle(QPDFObjectHandle::Rectangle(x0, y0, x1, y1)));
    QPDFObjectHandle border = QPDFObjectHandle::newArray();
    // The third zero is the border width, which makes the link invisible.
    for (int i = 0; i < 3; ++i)
        border.appendItem(QPDFObjectHandle::newInteger(0));
    link.replaceKey("/Border", border);
    link.replaceKey("/F", QPDFObjectHandle::newInteger(4)); // printable, as archives require
    link.replaceKey("/Dest", fit_destination(target));
    if (!description.isEmpty())
        link.replaceKey("/Contents", QPDFObjectHandle::newUnicodeString(description.toStdString()));
    // Annotations already on the page are kept; a new array is made only where there is none.
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (!annots.isArray()) {
        annots = QPDFObjectHandle::newArray();
        page.replaceKey("/Annots", annots);
    }
    // Indirect, so the returned handle and the entry in /Annots are the same object and later
    // changes through the handle reach the page.
    QPDFObjectHandle made = pdf.makeIndirectObject(link);
    annots.appendItem(made);
    return made;
}
