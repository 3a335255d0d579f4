#include "report/structure_tree.h"

#include "report/pdf_update.h"

#include "core/parallel.h"

#include <QThread>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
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

// Objects per object stream: some hundred kilobytes, which compress well
// and keep what is in flight small.
constexpr int PACK_OBJECTS = 4000;
// Object streams being made or waiting to be written, per thread.
constexpr size_t PACKS_PER_THREAD = 3;

// The elements that gather those of many pages: the Document, and per
// section its Table (of TBody groups) and TOC.
struct Group {
    const char *role = nullptr;
    int parent = -1;        // a group's index
    std::vector<int> kids;  // object numbers; -1 - index for a group
    int number = 0;
};

// What one page adds to the tree: its elements (H1, TR and their cells,
// TOCI and their Link) and its parent tree array, numbered `first` on in
// reading order. The numbers are fixed before any page is written, so that
// pages are written on many threads at once into object streams of their
// own, and the bytes never depend on the number of threads.
struct PageShare {
    size_t page = 0; // index into the pages
    int first = 0, count = 0;
    int page_number = 0;   // the page object's
    int body = -1, toc = -1; // the groups its rows and contents items join
    size_t links_at = 0;   // its link annotations' numbers in TreeWriter::m_link_numbers
};

class TreeWriter {
public:
    TreeWriter(PdfUpdate &update, const StructurePlan &plan, const std::vector<TaggedPage> &pages,
               const std::function<int(QPDFObjectHandle)> &number_of, int threads)
        : m_update(update), m_plan(plan), m_pages(pages), m_number_of(number_of),
          m_threads(threads), m_parent_tree(size_t(plan.next_key), 0) {}

    void run();

private:
    void number_pages();
    void write_pages();
    PackedObjects pack(size_t from, size_t to) const;
    void write_groups();
    int group_number(int kid) const { return kid >= 0 ? kid : m_groups[size_t(-1 - kid)].number; }
    int new_group(const char *role, int parent) {
        m_groups.push_back(Group{role, parent, {}, 0});
        return int(m_groups.size()) - 1;
    }
    void write_parent_tree(int &tree);
    void put(int number) {
        m_update.put(number, m_body);
        m_body.clear();
    }

    PdfUpdate &m_update;
    const StructurePlan &m_plan;
    const std::vector<TaggedPage> &m_pages;
    const std::function<int(QPDFObjectHandle)> &m_number_of;
    const int m_threads;
    std::vector<int> m_parent_tree; // by key: the object number of its value
    std::string m_body;

    std::vector<Group> m_groups; // [0] the Document
    std::vector<PageShare> m_shares;
    std::vector<int> m_link_numbers; // per page's link: its annotation's number, 0 none
    // Object streams: the shares [m_packs[i], m_packs[i + 1]).
    std::vector<size_t> m_packs;
};

// The numbers of the objects a page makes, in the order it makes them: an
// H1 per heading, a TR per row and an element per cell in one, a TOCI and
// its Link per contents entry, then the parent tree array.
void TreeWriter::number_pages() {
    m_groups.push_back(Group{"Document", -1, {}, 0});
    int next = m_update.next_number();
    int section = -1, table = -1, body = -1, toc = -1;
    int pages_per_body = 1, body_pages = 0;
    auto close_section = [&] {
        table = body = toc = -1;
        body_pages = 0;
    };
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
            pages_per_body = (pages + MAX_TABLE_BODIES - 1) / MAX_TABLE_BODIES;
        }
        PageShare share;
        share.page = i;
        share.first = next;
        share.page_number = m_number_of(tp.object);
        share.links_at = m_link_numbers.size();
        for (const QPDFObjectHandle &link : tp.links)
            m_link_numbers.push_back(QPDFObjectHandle(link).isNull() ? 0 : m_number_of(link));
        bool in_row = false;
        size_t link = 0;
        for (const PageTag &tag : rp->tags) {
            switch (tag.kind) {
            case PageTag::Heading:
                m_groups[0].kids.push_back(next++);
                break;
            case PageTag::Row:
                if (table < 0) {
                    table = new_group("Table", 0);
                    m_groups[0].kids.push_back(-1 - table);
                }
                if (body < 0) {
                    body = new_group("TBody", table);
                    m_groups[size_t(table)].kids.push_back(-1 - body);
                }
                share.body = body;
                m_groups[size_t(body)].kids.push_back(next++);
                in_row = true;
                break;
            case PageTag::HeaderCell:
            case PageTag::Cell:
                if (in_row) // a cell outside a row: never made so
                    ++next;
                break;
            case PageTag::TocEntry:
                if (toc < 0) {
                    toc = new_group("TOC", 0);
                    m_groups[0].kids.push_back(-1 - toc);
                }
                share.toc = toc;
                m_groups[size_t(toc)].kids.push_back(next);
                if (link < tp.links.size() && m_link_numbers[share.links_at + link] > 0) {
                    const int key = m_plan.link_keys[i][link];
                    if (key >= 0)
                        m_parent_tree[size_t(key)] = next + 1;
                }
                ++link;
                next += 2;
                break;
            case PageTag::Content:
                break;
            }
        }
        const int key = m_plan.page_keys[i];
        if (key >= 0)
            m_parent_tree[size_t(key)] = next++;
        share.count = next - share.first;
        if (body >= 0 && ++body_pages >= pages_per_body) {
            body = -1;
            body_pages = 0;
        }
        if (share.count > 0)
            m_shares.push_back(share);
    }

    // Whole pages to an object stream, a few thousand objects each.
    int in_pack = 0;
    for (size_t s = 0; s < m_shares.size(); ++s) {
        if (s == 0 || in_pack + m_shares[s].count > PACK_OBJECTS) {
            m_packs.push_back(s);
            in_pack = 0;
        }
        in_pack += m_shares[s].count;
    }
    m_packs.push_back(m_shares.size());
    for (size_t p = 0; p + 1 < m_packs.size(); ++p) {
        const PageShare &from = m_shares[m_packs[p]];
        const PageShare &last = m_shares[m_packs[p + 1] - 1];
        const int count = last.first + last.count - from.first;
        if (m_update.reserve_packed(count) != from.first)
            throw std::logic_error("the structure's numbers went astray");
    }
    for (Group &g : m_groups)
        g.number = m_update.reserve();
}

// The objects of the shares [from, to), numbered as number_pages() did;
// runs on any thread.
PackedObjects TreeWriter::pack(size_t from, size_t to) const {
    ObjectPacker packer(m_shares[from].first, m_update.classic());
    std::string bodies; // the page's objects, in the order they are done
    std::vector<std::pair<quint32, quint32>> placed; // by number - first: [begin, end) in bodies
    std::string row_kids;
    Leaf leaf;
    std::vector<int> owners; // by MCID: the element it belongs to
    for (size_t s = from; s < to; ++s) {
        const PageShare &share = m_shares[s];
        const TaggedPage &tp = m_pages[share.page];
        const int page = share.page_number;
        int next = share.first;
        bodies.clear();
        placed.assign(size_t(share.count), {0, 0});
        owners.clear();
        auto done = [&](int number, size_t begin) {
            const size_t at = size_t(number - share.first);
            if (at >= placed.size())
                throw std::logic_error("the structure's numbers went astray");
            placed[at] = {quint32(begin), quint32(bodies.size())};
        };
        auto flush_leaf = [&] {
            if (leaf.number < 0)
                return;
            const size_t begin = bodies.size();
            bodies += "<</S/";
            bodies += leaf.role;
            bodies += "/P ";
            append_reference(bodies, leaf.parent);
            if (leaf.header || leaf.span > 1) {
                bodies += "/A<</O/Table";
                if (leaf.header)
                    bodies += "/Scope/Column";
                if (leaf.span > 1) {
                    bodies += "/ColSpan ";
                    append_int(bodies, leaf.span);
                }
                bodies += ">>";
            }
            if (!leaf.mcids.empty() || leaf.annotation > 0) {
                bodies += "/Pg ";
                append_reference(bodies, page);
                bodies += "/K ";
                const bool one = leaf.mcids.size() == 1 && leaf.annotation == 0;
                if (!one)
                    bodies += '[';
                for (size_t i = 0; i < leaf.mcids.size(); ++i) {
                    if (i)
                        bodies += ' ';
                    append_int(bodies, leaf.mcids[i]);
                }
                if (leaf.annotation > 0) {
                    bodies += " <</Type /OBJR /Obj ";
                    append_reference(bodies, leaf.annotation);
                    bodies += "/Pg ";
                    append_reference(bodies, page);
                    bodies += ">>";
                }
                if (!one)
                    bodies += ']';
            }
            bodies += ">>";
            done(leaf.number, begin);
            // A leaf per table cell: its list keeps its room for the next one.
            std::vector<int> mcids = std::move(leaf.mcids);
            mcids.clear();
            leaf = Leaf();
            leaf.mcids = std::move(mcids);
        };
        int row = -1;
        auto close_row = [&] {
            flush_leaf();
            if (row < 0)
                return;
            const size_t begin = bodies.size();
            bodies += "<</S/TR/P ";
            append_reference(bodies, m_groups[size_t(share.body)].number);
            bodies += "/K [";
            bodies += row_kids;
            bodies += "]>>";
            done(row, begin);
            row = -1;
            row_kids.clear();
        };
        size_t link = 0;
        for (const PageTag &tag : tp.rendered->tags) {
            if (tag.kind != PageTag::Content)
                flush_leaf();
            switch (tag.kind) {
            case PageTag::Heading:
                leaf.number = next++;
                leaf.role = "H1";
                leaf.parent = m_groups[0].number;
                break;
            case PageTag::Row:
                close_row();
                row = next++;
                break;
            case PageTag::HeaderCell:
            case PageTag::Cell:
                if (row < 0) // a cell outside a row: never made so
                    continue;
                leaf.number = next++;
                leaf.header = tag.kind == PageTag::HeaderCell;
                leaf.role = leaf.header ? "TH" : "TD";
                leaf.parent = row;
                leaf.span = tag.span;
                if (!row_kids.empty())
                    row_kids += ' ';
                append_reference(row_kids, leaf.number);
                break;
            case PageTag::TocEntry: {
                const int item = next++;
                leaf.number = next++;
                leaf.role = "Link";
                leaf.parent = item;
                if (link < tp.links.size())
                    leaf.annotation = m_link_numbers[share.links_at + link];
                ++link;
                const size_t begin = bodies.size();
                bodies += "<</S/TOCI/P ";
                append_reference(bodies, m_groups[size_t(share.toc)].number);
                bodies += "/K ";
                append_reference(bodies, leaf.number);
                bodies += ">>";
                done(item, begin);
                break;
            }
            case PageTag::Content:
                break;
            }
            if (tag.mcid >= 0 && leaf.number >= 0) {
                leaf.mcids.push_back(tag.mcid);
                if (owners.size() <= size_t(tag.mcid))
                    owners.resize(size_t(tag.mcid) + 1, 0);
                owners[size_t(tag.mcid)] = leaf.number;
            }
        }
        flush_leaf();
        close_row();
        if (m_plan.page_keys[share.page] >= 0) {
            // The parent tree's entry of the page: by MCID, its element.
            const int array = next++;
            const size_t begin = bodies.size();
            bodies += '[';
            for (size_t k = 0; k < owners.size(); ++k) {
                if (k)
                    bodies += ' ';
                if (owners[k] > 0)
                    append_reference(bodies, owners[k]);
                else
                    bodies += "null";
            }
            bodies += ']';
            done(array, begin);
        }
        if (next != share.first + share.count)
            throw std::logic_error("the structure's numbers went astray");
        for (const auto &[begin, end] : placed)
            packer.add(std::string_view(bodies).substr(begin, end - begin));
    }
    return packer.finish();
}

// The object streams are made on up to m_threads threads, a few at a time
// per thread, and written in order by the calling thread.
void TreeWriter::write_pages() {
    const size_t packs = m_packs.size() - 1;
    if (packs == 0)
        return;
    const int threads =
        std::max(1, std::min(m_threads > 0 ? m_threads : QThread::idealThreadCount(), int(packs)));
    const size_t window = PACKS_PER_THREAD * size_t(threads);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<PackedObjects>> made(packs);
    size_t next_to_make = 0, next_to_write = 0;
    bool failed = false;
    auto fail = [&] {
        const std::lock_guard lock(mutex);
        failed = true;
        changed.notify_all();
    };
    run_parallel(threads, [&](bool calling_thread) {
        try {
            std::unique_lock lock(mutex);
            for (;;) {
                if (failed)
                    return;
                if (calling_thread && next_to_write < packs && made[next_to_write]) {
                    // Written without the lock: the others go on making.
                    PackedObjects ready = std::move(*made[next_to_write]);
                    made[next_to_write].reset();
                    ++next_to_write;
                    changed.notify_all();
                    lock.unlock();
                    m_update.put_packed(ready);
                    lock.lock();
                    continue;
                }
                if (next_to_write >= packs)
                    return;
                if (next_to_make < packs && next_to_make < next_to_write + window) {
                    const size_t p = next_to_make++;
                    lock.unlock();
                    PackedObjects objects = pack(m_packs[p], m_packs[p + 1]);
                    lock.lock();
                    made[p] = std::move(objects);
                    changed.notify_all();
                    continue;
                }
                if (!calling_thread && next_to_make >= packs)
                    return;
                changed.wait(lock);
            }
        } catch (...) {
            fail();
            throw;
        }
    });
}

void TreeWriter::write_groups() {
    for (const Group &g : m_groups) {
        m_body += "<</S/";
        m_body += g.role;
        m_body += "/P ";
        append_reference(m_body, g.parent < 0 ? m_number_of(m_plan.root)
                                               : m_groups[size_t(g.parent)].number);
        m_body += "/K [";
        for (size_t i = 0; i < g.kids.size(); ++i) {
            if (i)
                m_body += ' ';
            append_reference(m_body, group_number(g.kids[i]));
        }
        m_body += "]>>";
        put(g.number);
    }
}

void TreeWriter::run() {
    number_pages();
    write_pages();
    write_groups();

    int tree = 0;
    write_parent_tree(tree);
    m_body += "<</Type /StructTreeRoot /K ";
    append_reference(m_body, m_groups[0].number);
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
                     const std::function<int(QPDFObjectHandle)> &number_of, int threads) {
    TreeWriter(update, plan, pages, number_of, threads).run();
}
