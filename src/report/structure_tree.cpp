#include "report/structure_tree.h"

#include "report/pdf_update.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace {
// PDF/A-1 keeps arrays to 8191 entries: a Table holds its rows in TBody
// groups of one page each, or of several pages in a section of more pages.
constexpr int MAX_TABLE_BODIES = 8000;
// Parent tree leaves of this many keys, under one root of Kids.
constexpr size_t PARENT_TREE_LEAF = 1024;

void append_int(std::string &out, long long v) {
    char buf[24];
    out.append(buf, size_t(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

void append_refs(std::string &out, const std::vector<int> &numbers) {
    out += '[';
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (i)
            out += ' ';
        append_reference(out, numbers[i]);
    }
    out += ']';
}

bool has_marked_content(const RenderedPage &page) {
    return std::any_of(page.tags.begin(), page.tags.end(),
                       [](const PageTag &t) { return t.mcid >= 0; });
}

// An element whose children are the page's marked content (and at most one
// annotation), written when its last piece is known.
struct Leaf {
    int number = -1;
    const char *role = nullptr;
    int parent = 0;
    int span = 1;
    bool header = false;
    std::vector<int> mcids;
    int annotation = 0; // OBJR target
};

class TreeWriter {
public:
    TreeWriter(PdfUpdate &update, const StructurePlan &plan, const std::vector<TaggedPage> &pages,
               const std::function<int(QPDFObjectHandle)> &number_of)
        : m_update(update), m_plan(plan), m_pages(pages), m_number_of(number_of),
          m_parent_tree(size_t(plan.next_key), 0) {}

    void run();

private:
    void put(int number) {
        m_update.put(number, m_body);
        m_body.clear();
    }
    void flush_leaf();
    void close_row();
    void close_body();
    void close_section();
    void write_parent_tree(int &tree);

    PdfUpdate &m_update;
    const StructurePlan &m_plan;
    const std::vector<TaggedPage> &m_pages;
    const std::function<int(QPDFObjectHandle)> &m_number_of;
    std::vector<int> m_parent_tree; // by key: the object number of its value
    std::string m_body;

    int m_document = 0;
    std::vector<int> m_document_kids;
    // The section being walked.
    int m_table = -1, m_body_element = -1, m_row = -1, m_toc = -1;
    int m_pages_per_body = 1, m_body_pages = 0;
    std::vector<int> m_table_kids, m_body_kids, m_row_kids, m_toc_kids;
    // The page being walked.
    int m_page = 0;
    std::vector<int> m_owners; // by MCID: the element it belongs to
    Leaf m_leaf;
};

void TreeWriter::flush_leaf() {
    if (m_leaf.number < 0)
        return;
    m_body += "<</S/";
    m_body += m_leaf.role;
    m_body += "/P ";
    append_reference(m_body, m_leaf.parent);
    if (m_leaf.header || m_leaf.span > 1) {
        m_body += "/A<</O/Table";
        if (m_leaf.header)
            m_body += "/Scope/Column";
        if (m_leaf.span > 1) {
            m_body += "/ColSpan ";
            append_int(m_body, m_leaf.span);
        }
        m_body += ">>";
    }
    if (!m_leaf.mcids.empty() || m_leaf.annotation > 0) {
        m_body += "/Pg ";
        append_reference(m_body, m_page);
        m_body += "/K ";
        const bool one = m_leaf.mcids.size() == 1 && m_leaf.annotation == 0;
        if (!one)
            m_body += '[';
        for (size_t i = 0; i < m_leaf.mcids.size(); ++i) {
            if (i)
                m_body += ' ';
            append_int(m_body, m_leaf.mcids[i]);
        }
        if (m_leaf.annotation > 0) {
            m_body += " <</Type /OBJR /Obj ";
            append_reference(m_body, m_leaf.annotation);
            m_body += "/Pg ";
            append_reference(m_body, m_page);
            m_body += ">>";
        }
        if (!one)
            m_body += ']';
    }
    m_body += ">>";
    put(m_leaf.number);
    // A leaf per table cell: its list keeps its room for the next one.
    std::vector<int> mcids = std::move(m_leaf.mcids);
    mcids.clear();
    m_leaf = Leaf();
    m_leaf.mcids = std::move(mcids);
}

void TreeWriter::close_row() {
    flush_leaf();
    if (m_row < 0)
        return;
    m_body += "<</S/TR/P ";
    append_reference(m_body, m_body_element);
    m_body += "/K ";
    append_refs(m_body, m_row_kids);
    m_body += ">>";
    put(m_row);
    m_row = -1;
    m_row_kids.clear();
}

void TreeWriter::close_body() {
    close_row();
    if (m_body_element < 0)
        return;
    m_body += "<</S/TBody/P ";
    append_reference(m_body, m_table);
    m_body += "/K ";
    append_refs(m_body, m_body_kids);
    m_body += ">>";
    put(m_body_element);
    m_body_element = -1;
    m_body_kids.clear();
    m_body_pages = 0;
}

void TreeWriter::close_section() {
    close_body();
    auto group = [this](int &element, std::vector<int> &kids, const char *role) {
        if (element < 0)
            return;
        m_body += "<</S/";
        m_body += role;
        m_body += "/P ";
        append_reference(m_body, m_document);
        m_body += "/K ";
        append_refs(m_body, kids);
        m_body += ">>";
        put(element);
        element = -1;
        kids.clear();
    };
    group(m_table, m_table_kids, "Table");
    group(m_toc, m_toc_kids, "TOC");
}

void TreeWriter::run() {
    // An element per tag, a parent tree array and a body per page, and an
    // object stream per few thousand.
    size_t expected = 16;
    for (const TaggedPage &p : m_pages)
        if (p.rendered) {
            expected += p.rendered->tags.size() + 2;
            for (const PageTag &t : p.rendered->tags)
                expected += t.kind == PageTag::TocEntry ? 1 : t.kind == PageTag::Content ? -1 : 0;
        }
    m_update.expect(expected + expected / 1000);
    m_document = m_update.reserve();
    int section = -1;
    for (size_t i = 0; i < m_pages.size(); ++i) {
        const TaggedPage &tp = m_pages[i];
        const RenderedPage *rp = tp.rendered;
        if (!rp) {
            close_section();
            section = -1;
            continue;
        }
        if (rp->section_index != section) {
            close_section();
            section = rp->section_index;
            int pages = 0;
            for (size_t j = i; j < m_pages.size() && m_pages[j].rendered &&
                               m_pages[j].rendered->section_index == section;
                 ++j)
                ++pages;
            m_pages_per_body = (pages + MAX_TABLE_BODIES - 1) / MAX_TABLE_BODIES;
        }
        m_page = m_number_of(tp.object);
        m_owners.clear();
        size_t link = 0;
        for (const PageTag &tag : rp->tags) {
            if (tag.kind != PageTag::Content)
                flush_leaf();
            switch (tag.kind) {
            case PageTag::Heading:
                m_leaf.number = m_update.reserve();
                m_leaf.role = "H1";
                m_leaf.parent = m_document;
                m_document_kids.push_back(m_leaf.number);
                break;
            case PageTag::Row:
                close_row();
                if (m_table < 0) {
                    m_table = m_update.reserve();
                    m_document_kids.push_back(m_table);
                }
                if (m_body_element < 0) {
                    m_body_element = m_update.reserve();
                    m_table_kids.push_back(m_body_element);
                }
                m_row = m_update.reserve();
                m_body_kids.push_back(m_row);
                break;
            case PageTag::HeaderCell:
            case PageTag::Cell:
                if (m_row < 0) // a cell outside a row: never made so
                    continue;
                m_leaf.number = m_update.reserve();
                m_leaf.header = tag.kind == PageTag::HeaderCell;
                m_leaf.role = m_leaf.header ? "TH" : "TD";
                m_leaf.parent = m_row;
                m_leaf.span = tag.span;
                m_row_kids.push_back(m_leaf.number);
                break;
            case PageTag::TocEntry: {
                if (m_toc < 0) {
                    m_toc = m_update.reserve();
                    m_document_kids.push_back(m_toc);
                }
                const int item = m_update.reserve();
                m_toc_kids.push_back(item);
                m_leaf.number = m_update.reserve();
                m_leaf.role = "Link";
                m_leaf.parent = item;
                if (link < tp.links.size() && !QPDFObjectHandle(tp.links[link]).isNull()) {
                    m_leaf.annotation = m_number_of(tp.links[link]);
                    const int key = m_plan.link_keys[i][link];
                    if (key >= 0)
                        m_parent_tree[size_t(key)] = m_leaf.number;
                }
                ++link;
                m_body += "<</S/TOCI/P ";
                append_reference(m_body, m_toc);
                m_body += "/K ";
                append_reference(m_body, m_leaf.number);
                m_body += ">>";
                put(item);
                break;
            }
            case PageTag::Content:
                break;
            }
            if (tag.mcid >= 0 && m_leaf.number >= 0) {
                m_leaf.mcids.push_back(tag.mcid);
                if (m_owners.size() <= size_t(tag.mcid))
                    m_owners.resize(size_t(tag.mcid) + 1, 0);
                m_owners[size_t(tag.mcid)] = m_leaf.number;
            }
        }
        flush_leaf();
        close_row();
        if (m_body_element >= 0 && ++m_body_pages >= m_pages_per_body)
            close_body();
        const int key = m_plan.page_keys[i];
        if (key >= 0) {
            // The parent tree's entry of the page: by MCID, its element.
            const int array = m_update.reserve();
            m_body += '[';
            for (size_t k = 0; k < m_owners.size(); ++k) {
                if (k)
                    m_body += ' ';
                if (m_owners[k] > 0)
                    append_reference(m_body, m_owners[k]);
                else
                    m_body += "null";
            }
            m_body += ']';
            put(array);
            m_parent_tree[size_t(key)] = array;
        }
    }
    close_section();
    m_body += "<</S/Document/P ";
    append_reference(m_body, m_number_of(m_plan.root));
    m_body += "/K ";
    append_refs(m_body, m_document_kids);
    m_body += ">>";
    put(m_document);

    int tree = 0;
    write_parent_tree(tree);
    m_body += "<</Type /StructTreeRoot /K ";
    append_reference(m_body, m_document);
    m_body += " /ParentTree ";
    append_reference(m_body, tree);
    m_body += " /ParentTreeNextKey ";
    append_int(m_body, m_plan.next_key);
    m_body += ">>";
    put(m_number_of(m_plan.root));
}

void TreeWriter::write_parent_tree(int &tree) {
    std::vector<std::pair<int, int>> entries; // key, value
    for (size_t k = 0; k < m_parent_tree.size(); ++k)
        if (m_parent_tree[k] > 0)
            entries.emplace_back(int(k), m_parent_tree[k]);
    auto nums = [this, &entries](size_t from, size_t to) {
        m_body += "/Nums [";
        for (size_t e = from; e < to; ++e) {
            if (e > from)
                m_body += ' ';
            append_int(m_body, entries[e].first);
            m_body += ' ';
            append_reference(m_body, entries[e].second);
        }
        m_body += ']';
    };
    tree = m_update.reserve();
    if (entries.size() <= PARENT_TREE_LEAF) {
        m_body += "<<";
        nums(0, entries.size());
        m_body += ">>";
        put(tree);
        return;
    }
    std::vector<int> leaves;
    for (size_t from = 0; from < entries.size(); from += PARENT_TREE_LEAF) {
        const size_t to = std::min(entries.size(), from + PARENT_TREE_LEAF);
        const int leaf = m_update.reserve();
        m_body += "<</Limits [";
        append_int(m_body, entries[from].first);
        m_body += ' ';
        append_int(m_body, entries[to - 1].first);
        m_body += "] ";
        nums(from, to);
        m_body += ">>";
        put(leaf);
        leaves.push_back(leaf);
    }
    m_body += "<</Kids ";
    append_refs(m_body, leaves);
    m_body += ">>";
    put(tree);
}
} // namespace

StructurePlan prepare_structure(QPDF &pdf, const std::vector<TaggedPage> &pages) {
    StructurePlan plan;
    plan.page_keys.assign(pages.size(), -1);
    plan.link_keys.resize(pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        const TaggedPage &p = pages[i];
        QPDFObjectHandle page = p.object;
        if (!p.rendered) {
            // The file's own tree is not copied: keys into it would dangle.
            page.removeKey("/StructParents");
            QPDFObjectHandle annots = page.getKey("/Annots");
            if (annots.isArray())
                for (QPDFObjectHandle annot : annots.aitems())
                    if (annot.isDictionary())
                        annot.removeKey("/StructParent");
            continue;
        }
        if (has_marked_content(*p.rendered)) {
            plan.page_keys[i] = plan.next_key++;
            page.replaceKey("/StructParents", QPDFObjectHandle::newInteger(plan.page_keys[i]));
        }
    }
    for (size_t i = 0; i < pages.size(); ++i) {
        plan.link_keys[i].assign(pages[i].links.size(), -1);
        for (size_t j = 0; j < pages[i].links.size(); ++j) {
            QPDFObjectHandle annot = pages[i].links[j];
            if (annot.isNull())
                continue;
            plan.link_keys[i][j] = plan.next_key++;
            annot.replaceKey("/StructParent", QPDFObjectHandle::newInteger(plan.link_keys[i][j]));
        }
    }
    QPDFObjectHandle root = pdf.getRoot();
    QPDFObjectHandle mark = QPDFObjectHandle::newDictionary();
    mark.replaceKey("/Marked", QPDFObjectHandle::newBool(true));
    root.replaceKey("/MarkInfo", mark);
    QPDFObjectHandle tree = QPDFObjectHandle::newDictionary();
    tree.replaceKey("/Type", QPDFObjectHandle::newName("/StructTreeRoot"));
    plan.root = pdf.makeIndirectObject(tree);
    root.replaceKey("/StructTreeRoot", plan.root);
    return plan;
}

void write_structure(PdfUpdate &update, const StructurePlan &plan,
                     const std::vector<TaggedPage> &pages,
                     const std::function<int(QPDFObjectHandle)> &number_of) {
    TreeWriter(update, plan, pages, number_of).run();
}
