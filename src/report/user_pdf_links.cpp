/*
 * Carries a user PDF's internal links, named destinations and bookmarks over to the copies of its
 * pages. UserPdfDestinations first indexes the source pages by object id and collects the names;
 * its resolve() then turns a destination into a source page index and a view. carry_links uses
 * that index directly on the copies, while names and bookmarks are shifted by first_page to count
 * in the whole report. The names gathered this way are written by write_named_destinations, which
 * needs the page list those shifted indexes refer to.
 */
#include "report/user_pdf_links.h"

#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFOutlineObjectHelper.hh>

#include <exception>

// Hostile files may nest bookmarks or chain names without end.
static constexpr int MAX_DEPTH = 32;

UserPdfDestinations::UserPdfDestinations(const UserPdf &pdf) {
    m_page_count = int(pdf.pages.size());
    for (size_t i = 0; i < pdf.pages.size(); ++i)
        m_page_index.emplace(pdf.pages[i].getObjGen(), int(i));
    // Without an open document there are no names to read; the page index alone is kept.
    if (!pdf.pdf)
        return;
    QPDFObjectHandle root = pdf.pdf->getRoot();
    // Damaged name trees or dictionaries only lose their names, never the report.
    try {
        QPDFObjectHandle tree = root.getKey("/Names").getKey("/Dests");
        if (tree.isDictionary()) {
            QPDFNameTreeObjectHelper helper(tree, *pdf.pdf);
            for (const auto &[name, dest] : helper.getAsMap())
                m_names.emplace(name, dest);
        }
    } catch (const std::exception &) {
    }
    try {
        // The catalog's own /Dests dictionary has name objects as keys. The leading slash is cut,
        // so /intro is stored as intro, the form resolve() looks up. A name already found in the
        // name tree keeps its first value, as emplace does not overwrite.
        QPDFObjectHandle dests = root.getKey("/Dests");
        if (dests.isDictionary())
            for (const std::string &key : dests.getKeys())
                m_names.emplace(key.substr(1), dests.getKey(key));
    } catch (const std::exception &) {
    }
    // Waits until both sources are read, because a name may lead to another name from either one.
    // Depth starts at 1, since the name itself is already one step; names that reach no page are
    // left out.
    for (const auto &[name, dest] : m_names)
        if (const auto place = resolve(dest, 1))
            m_resolved_names.emplace(name, *place);
}

std::optional<PageDestination> UserPdfDestinations::resolve(QPDFObjectHandle dest) const {
    return resolve(dest, 0);
}

std::optional<PageDestination> UserPdfDestinations::resolve(QPDFObjectHandle dest,
                                                            int depth) const {
    // Names that lead to each other, A to B and back to A, end here with no destination instead of
    // recursing forever.
    if (depth > MAX_DEPTH)
        return std::nullopt;
    // A destination may be wrapped in a dictionary that holds it under /D. One wrapper is opened
    // per call.
    if (dest.isDictionary())
        dest = dest.getKey("/D");
    if (dest.isName() || dest.isString()) {
        const std::string name = dest.isName() ? dest.getName().substr(1) : dest.getStringValue();
        const auto it = m_names.find(name);
        if (it == m_names.end())
            return std::nullopt;
        return resolve(it->second, depth + 1);
    }
    if (!dest.isArray() || dest.getArrayNItems() < 1)
        return std::nullopt;
    PageDestination place;
    QPDFObjectHandle page = dest.getArrayItem(0);
    if (page.isIndirect()) {
        const auto it = m_page_index.find(page.getObjGen());
        if (it == m_page_index.end())
            return std::nullopt;
        place.page_index = it->second;
    } else if (page.isInteger()) {
        // Some writers give the page by its position, as remote links do.
        const long long n = page.getIntValue();
        // Positions count from 0, so the last valid one is m_page_count - 1. The test is made on
        // the wide integer, before the cast to int could cut a huge value down to a valid one.
        if (n < 0 || n >= m_page_count)
            return std::nullopt;
        place.page_index = int(n);
    } else {
        return std::nullopt;
    }
    // The view: only plain values are carried; anything else shows the page whole.
    for (int i = 1; i < dest.getArrayNItems(); ++i) {
        QPDFObjectHandle item = dest.getArrayItem(i);
        // The view is kept as text for use in another document, where a reference such as 12 0 R
        // would name a different object.
        if (item.isIndirect() ||
            !(item.isName() || item.isNumber() || item.isNull() || item.isBool())) {
            place.view.clear();
            break;
        }
        place.view.push_back(item.unparse());
    }
    if (!place.view.empty() && place.view.front().compare(0, 1, "/") != 0)
        place.view.clear(); // the view must begin with its kind (/XYZ, /FitH ...)
    return place;
}

// The destination that a link annotation opens, and whether it has one at
// all inside the document (a web or file link has none and stays as it is).
static bool is_internal_link(QPDFObjectHandle annot, QPDFObjectHandle *dest) {
    // /Dest is looked at before /A. A /GoTo action without /D still counts as internal: its null
    // destination does not resolve, so the link is dropped.
    if (annot.hasKey("/Dest")) {
        *dest = annot.getKey("/Dest");
        return true;
    }
    QPDFObjectHandle action = annot.getKey("/A");
    if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo")) {
        *dest = action.getKey("/D");
        return true;
    }
    return false;
}

// Expects copies[i] to be the copy of pdf.pages[i]. Changes the copies in place; the source pages
// are only read.
static void carry_links(const UserPdfDestinations &dests, const UserPdf &pdf,
                        const std::vector<QPDFObjectHandle> &copies) {
    for (size_t i = 0; i < copies.size() && i < pdf.pages.size(); ++i) {
        QPDFObjectHandle copy = copies[i];
        // This number is a key into the source file's structure tree and has no meaning in another
        // document; the same goes for /StructParent below.
        copy.removeKey("/StructParents");
        QPDFObjectHandle source_page = pdf.pages[i];
        QPDFObjectHandle source_annots = source_page.getKey("/Annots");
        QPDFObjectHandle copied_annots = copy.getKey("/Annots");
        if (!copied_annots.isArray())
            continue;
        // Destinations are read from the source annotation, because the page index knows the
        // object ids of the source pages, not those of the copies. Equal counts let the two arrays
        // be paired by position; otherwise the copied annotation itself is asked.
        const bool parallel = source_annots.isArray() &&
                              source_annots.getArrayNItems() == copied_annots.getArrayNItems();
        // Kept annotations go into a new array, so dropping one does not shift the positions that
        // j still has to visit in both lists.
        QPDFObjectHandle kept = QPDFObjectHandle::newArray();
        for (int j = 0; j < copied_annots.getArrayNItems(); ++j) {
            QPDFObjectHandle annot = copied_annots.getArrayItem(j);
            if (!annot.isDictionary())
                continue; // an annotation the file lacks
            annot.removeKey("/StructParent");
            if (annot.hasKey("/P"))
                annot.replaceKey("/P", copy);
            if (annot.getKey("/Subtype").isNameAndEquals("/Link")) {
                QPDFObjectHandle source = parallel ? source_annots.getArrayItem(j) : annot;
                QPDFObjectHandle dest;
                if (is_internal_link(source, &dest)) {
                    const auto place = dests.resolve(dest);
                    if (!place || size_t(place->page_index) >= copies.size())
                        continue; // would open nothing: drop it
                    // PDF allows /Dest on a link only when it has no /A, so the action has to go.
                    annot.removeKey("/A");
                    annot.replaceKey("/Dest", destination_array(copies[size_t(place->page_index)],
                                                                place->view));
                }
            }
            kept.appendItem(annot);
        }
        copy.replaceKey("/Annots", kept);
    }
}

static std::vector<OutlineEntry> carry_outline(std::vector<QPDFOutlineObjectHelper> items,
                                               const UserPdfDestinations &dests, int first_page,
                                               int depth) {
    std::vector<OutlineEntry> out;
    // Bookmarks nested deeper than the limit are left out; their ancestors stay if they have a
    // target or another kept child.
    if (depth > MAX_DEPTH)
        return out;
    for (QPDFOutlineObjectHelper &item : items) {
        OutlineEntry e;
        e.title = QString::fromStdString(item.getTitle());
        if (const auto place = dests.resolve(item.getDest())) {
            // With first_page 10, a bookmark to source page index 2 gets index 12.
            e.page_index = first_page + place->page_index;
            e.view = place->view;
        } else {
            QPDFObjectHandle action = item.getObjectHandle().getKey("/A");
            if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/URI") &&
                action.getKey("/URI").isString())
                e.uri = QString::fromStdString(action.getKey("/URI").getUTF8Value());
        }
        // In an outline, a positive count marks an item shown open; a negative one marks it
        // closed.
        e.open = item.getCount() > 0;
        e.children = carry_outline(item.getKids(), dests, first_page, depth + 1);
        // Tested after the children are built: a bookmark without a target stays as a parent when
        // some child was kept, and goes when none was.
        if (e.page_index >= 0 || !e.uri.isEmpty() || !e.children.empty())
            out.push_back(std::move(e));
    }
    return out;
}

std::vector<OutlineEntry> carry_user_pdf_navigation(QPDF &, const UserPdf &pdf,
                                                    const std::vector<QPDFObjectHandle> &copies,
                                                    int first_page, const std::string &name_prefix,
                                                    std::map<std::string, PageDestination> &names) {
    const UserPdfDestinations dests(pdf);
    carry_links(dests, pdf, copies);
    for (const auto &[name, place] : dests.named()) {
        PageDestination moved = place;
        moved.page_index += first_page;
        // The prefix keeps equal names from different files apart, provided the caller gives each
        // file its own. An entry already under the full name is overwritten.
        names[name_prefix + name] = std::move(moved);
    }
    if (!pdf.pdf)
        return {};
    // Links and names are already carried at this point, so a failure here costs only the
    // bookmarks.
    try {
        QPDFOutlineDocumentHelper outlines(*pdf.pdf);
        return carry_outline(outlines.getTopLevelOutlines(), dests, first_page, 0);
    } catch (const std::exception &) {
        return {}; // a broken outline is left behind, the pages are not
    }
}

void write_named_destinations(QPDF &out, const std::vector<QPDFObjectHandle> &pages,
                              const std::map<std::string, PageDestination> &names) {
    if (names.empty())
        return;
    QPDFNameTreeObjectHelper tree = QPDFNameTreeObjectHelper::newEmpty(out);
    // A name whose page is not in the list is skipped, as it would have nothing to open.
    for (const auto &[name, place] : names)
        if (place.page_index >= 0 && size_t(place.page_index) < pages.size())
            tree.insert(name, destination_array(pages[size_t(place.page_index)], place.view));
    QPDFObjectHandle root = out.getRoot();
    // An existing /Names dictionary is reused so that its other trees survive. Its /Dests is
    // replaced whole, so names must hold the destinations of all files in a single call.
    QPDFObjectHandle name_dict = root.getKey("/Names");
    if (!name_dict.isDictionary()) {
        name_dict = QPDFObjectHandle::newDictionary();
        root.replaceKey("/Names", name_dict);
    }
    name_dict.replaceKey("/Dests", tree.getObjectHandle());
}
