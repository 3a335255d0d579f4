#pragma once

#include "report/pdf_navigation.h"
#include "report/user_pdf.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <optional>
#include <string>
#include <vector>

// What makes a user PDF easy to find one's way in: the links between its
// own pages, its named destinations and its bookmarks. They point at the
// file's page objects, which the report replaces by copies; this turns them
// into the same places among the copies.

// The destinations of one opened user PDF, resolved against its own pages.
class UserPdfDestinations {
public:
    explicit UserPdfDestinations(const UserPdf &pdf);

    // The file page (0-based) and view that `dest` opens: an explicit
    // destination array, a dictionary with /D, or a name (a name object is
    // looked up in the catalog's /Dests, a string in the /Names tree, either
    // falling back to the other). nullopt when it opens no page of the file.
    std::optional<PageDestination> resolve(QPDFObjectHandle dest) const;

    // Every named destination that opens a page of the file, by name.
    const std::map<std::string, PageDestination> &named() const { return m_resolved_names; }

private:
    std::optional<PageDestination> resolve(QPDFObjectHandle dest, int depth) const;

    std::map<QPDFObjGen, int> m_page_index;
    std::map<std::string, QPDFObjectHandle> m_names;
    std::map<std::string, PageDestination> m_resolved_names;
    int m_page_count = 0;
};

// After the pages of `pdf` were copied into `out` (`copies[i]` is the copy of
// `pdf.pages[i]`, standing at document page `first_page + i`):
// - every link annotation that opens a page of the file opens that page's
//   copy (an explicit destination); one that opens no page of the file is
//   removed, so no link is left pointing nowhere; other annotations stay;
// - the pages' and annotations' references into the file's structure tree
//   (/StructParents, /StructParent), which the report does not carry, are
//   removed, so nothing refers to a tree that is not there;
// - the file's named destinations go into `names` as `name_prefix` + name;
// - the file's bookmarks are returned, with their nesting, opening the copies.
std::vector<OutlineEntry> carry_user_pdf_navigation(QPDF &out, const UserPdf &pdf,
                                                    const std::vector<QPDFObjectHandle> &copies,
                                                    int first_page, const std::string &name_prefix,
                                                    std::map<std::string, PageDestination> &names);

// Writes `names` (destinations by document page) as the document's /Dests
// name tree; nothing when empty.
void write_named_destinations(QPDF &out, const std::vector<QPDFObjectHandle> &pages,
                              const std::map<std::string, PageDestination> &names);
