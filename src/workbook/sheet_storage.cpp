/*
 * Packs the cells of one sheet into 16-byte records in large blocks, with texts and format codes
 * kept apart and referred to by number. append() hands out one reused pending Cell, and
 * take_pending() packs what the caller wrote there into its slot at the next append(),
 * append_storage() or finish(). Cells that come out of order are noted with their rows until
 * finish() sorts them and rebuilds the row table, so lookups belong after finish().
 * append_storage() puts a finished piece behind the present cells and translates its text and
 * format numbers.
 */
#include "workbook/sheet_storage.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <numeric>

#include <sys/mman.h>

// 2^17 cells of 16 bytes make 2 MiB. Allocation and munmap() use this one size, so a block is
// unmapped whole.
static constexpr std::size_t BLOCK_BYTES = CellBlocks::BLOCK_SIZE * sizeof(StoredCell);

CellBlocks::~CellBlocks() {
    release();
}

// The size has to be reset by hand: with a stale size and no blocks, the next emplace_back() on
// the source would write through a block that is not there.
CellBlocks::CellBlocks(CellBlocks &&other) noexcept
    : m_blocks(std::move(other.m_blocks)), m_size(other.m_size) {
    other.m_blocks.clear();
    other.m_size = 0;
}

CellBlocks &CellBlocks::operator=(CellBlocks &&other) noexcept {
    if (this != &other) {
        // A Block holds a bare pointer, so assigning over the vector would lose the memory of the
        // present blocks unless they are freed first.
        release();
        m_blocks = std::move(other.m_blocks);
        m_size = other.m_size;
        other.m_blocks.clear();
        other.m_size = 0;
    }
    return *this;
}

void CellBlocks::release() {
    for (const Block &block : m_blocks) {
        // release_before() leaves null entries behind, which have nothing left to free.
        if (!block.cells)
            continue;
        if (block.mapped)
            munmap(block.cells, BLOCK_BYTES);
        else
            ::operator delete(block.cells);
    }
    m_blocks.clear();
    m_size = 0;
}

void CellBlocks::release_before(std::size_t end) {
    // The shift rounds down, so the block that holds cell `end` stays. With end = 300000 it gives
    // 2: cells 0 to 262143 go, and block 2 is kept although its first cells are no longer wanted.
    const std::size_t blocks = std::min(end >> BLOCK_BITS, m_blocks.size());
    for (std::size_t b = 0; b < blocks; ++b) {
        Block &block = m_blocks[b];
        if (!block.cells)
            continue;
        if (block.mapped)
            munmap(block.cells, BLOCK_BYTES);
        else
            ::operator delete(block.cells);
        // The entry itself stays in the vector, because later cells find their block by its
        // position. Null also makes a second call skip it.
        block.cells = nullptr;
    }
}

StoredCell &CellBlocks::emplace_back() {
    // A multiple of the block size means that there is no block yet or that the last one is full.
    if ((m_size & (BLOCK_SIZE - 1)) == 0) {
        StoredCell *cells = nullptr;
        if (!m_blocks.empty()) {
            void *mapped = mmap(nullptr, BLOCK_BYTES, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
            if (mapped != MAP_FAILED)
                cells = static_cast<StoredCell *>(mapped);
        }
        const bool mapped = cells != nullptr;
        // Reached for the first block and for a later one whose mapping failed. The flag set above
        // tells release() which way to give the memory back.
        if (!cells)
            cells = static_cast<StoredCell *>(::operator new(BLOCK_BYTES));
        m_blocks.push_back({cells, mapped});
    }
    // Memory from operator new is not zeroed, so the slot gets defined contents here, before the
    // caller writes to it.
    StoredCell *cell = &m_blocks.back().cells[m_size & (BLOCK_SIZE - 1)];
    *cell = StoredCell{0, 0, 0};
    ++m_size;
    return *cell;
}

// ---------------------------------------------------------------- texts

quint64 TextPool::add(const QString &text) {
    return add(text, true);
}

quint64 TextPool::add_unheld(const QString &text) {
    return add(text, false);
}

// Recognises a repeated text by the address and size of its characters, without reading them, so
// equal texts in two buffers are stored twice. Each place in the table holds one text and a
// newcomer overwrites it, which costs at most another copy later.
quint64 TextPool::add(const QString &text, bool hold) {
    const qsizetype size = text.size();
    // Reference 0 means the empty text. No other text gets it, since the length field of a stored
    // text is at least 1.
    if (size == 0)
        return 0;
    if (m_recent.empty())
        m_recent.resize(1024);
    // The mask replaces a division because the table has 1024 entries, a power of two. An unused
    // entry has size 0 and so cannot match a text that gets this far.
    Recent &recent =
        m_recent[(quintptr(text.constData()) >> 4 ^ quintptr(size)) & (m_recent.size() - 1)];
    if (recent.chars == text.constData() && recent.size == size)
        return recent.reference;
    quint64 reference;
    if (size >= CHUNK_CHARS) { // kept as it is, shared with the reader
        // The low 40 bits are the index into m_long. The marker in the length field cannot be
        // mistaken for a real length, as texts in chunks stay below 2^20 characters.
        reference = quint64(m_long.size()) | LONG_TEXT << 40;
        m_long.push_back(text);
    } else {
        reference = add_copy(QStringView(text));
    }
    recent.chars = text.constData();
    recent.size = size;
    recent.reference = reference;
    // An entry taken over by an unheld text lets go of the string held for its predecessor, which
    // would otherwise stay in memory for nothing.
    if (hold)
        recent.held = text;
    else if (!recent.held.isNull())
        recent.held = QString();
    return reference;
}

quint64 TextPool::add_copy(QStringView text) {
    const qsizetype size = text.size();
    if (size == 0)
        return 0;
    quint64 reference;
    if (size >= CHUNK_CHARS) {
        reference = quint64(m_long.size()) | LONG_TEXT << 40;
        m_long.push_back(text.toString());
    } else {
        // A text is never split, so what is left of a chunk that is too short for it stays unused.
        // A first text of 5000 characters gets a chunk of 8192, and the next chunk has 16384,
        // doubling up to 2^20. As size is below 2^20 here, that limit never makes a chunk too
        // small for its text.
        if (m_chunks.empty() || m_chunk_used + size > m_chunk_capacity) {
            // Chunks grow from 4 K characters, so a small sheet stays small.
            m_chunk_capacity = m_chunks.empty()
                                   ? std::max<qsizetype>(4096, std::bit_ceil(quint64(size)))
                                   : std::min(CHUNK_CHARS, std::max(m_chunk_capacity * 2,
                                                                    qsizetype(std::bit_ceil(
                                                                        quint64(size)))));
            m_chunks.emplace_back(new char16_t[std::size_t(m_chunk_capacity)]);
            m_chunk_used = 0;
        }
        std::memcpy(m_chunks.back().get() + m_chunk_used, text.constData(),
                    std::size_t(size) * sizeof(char16_t));
        // Offset in bits 0 to 19, chunk in bits 20 to 39, length from bit 40. Three characters at
        // offset 5 of chunk 2 give 3 << 40 | 2 << 20 | 5, which text() takes apart again.
        reference = quint64(m_chunk_used) | quint64(m_chunks.size() - 1) << OFFSET_BITS |
                    quint64(size) << 40;
        m_chunk_used += size;
    }
    return reference;
}

QStringView TextPool::text(quint64 reference) const {
    const quint64 length = reference >> 40;
    // The view is empty but not null, unlike the default view that cell() passes for cells without
    // text.
    if (length == 0)
        return QStringView(u"", 0);
    if (length == LONG_TEXT)
        return m_long[std::size_t(reference & ((quint64(1) << 40) - 1))];
    const std::size_t chunk = std::size_t(reference >> OFFSET_BITS) & ((1u << 20) - 1);
    const std::size_t offset = std::size_t(reference) & (std::size_t(CHUNK_CHARS) - 1);
    return QStringView(m_chunks[chunk].get() + offset, qsizetype(length));
}

void TextPool::finish() {
    // Also lets go of the strings held by the entries. The chunks and long texts stay, since
    // references point into them.
    m_recent = {};
}

// ---------------------------------------------------------------- cells

namespace {

constexpr quint32 WHOLE_BIT = 1u << 3;
constexpr quint32 TYPE_MASK = 7u;
// Format indexes above this share the first (empty) code: no real sheet has
// sixteen million distinct number formats.
constexpr quint32 MAX_FORMAT_INDEX = (1u << 24) - 1;

} // namespace

SheetStorage::SheetStorage() = default;
SheetStorage::~SheetStorage() = default;

// Looks for the code by address first, then by its characters in the hash, and adds it to the
// table last. Index 0 is the empty code, which m_formats holds from the start.
quint32 SheetStorage::format_index(const QString &code) {
    if (code.isEmpty())
        return 0;
    // Readers hand all cells of one style the same QString, so its address
    // finds the index without looking at the characters.
    if (m_recent_formats.empty())
        m_recent_formats.resize(64);
    RecentFormat &recent = m_recent_formats[(quintptr(code.constData()) >> 4) & 63];
    // The entry keeps a share of the QString, so its characters cannot be freed and their address
    // reused for another code.
    if (recent.code.constData() == code.constData() && recent.code.size() == code.size())
        return recent.index;
    quint32 index;
    const auto found = m_format_index.constFind(code);
    if (found != m_format_index.constEnd()) {
        index = found.value();
    } else if (m_formats.size() > MAX_FORMAT_INDEX) {
        index = 0;
    } else {
        // The highest index given out is 2^24 - 1, which just fits the 24 bits above bit 8 of
        // StoredCell::meta.
        index = quint32(m_formats.size());
        m_formats.push_back(code);
        m_format_index.insert(code, index);
    }
    recent.code = code;
    recent.index = index;
    return index;
}

// Needs a pending slot. The slot pointer has stayed good since append() because blocks do not
// move. Afterwards m_pending is blank again for the next cell.
void SheetStorage::take_pending() {
    StoredCell &slot = *m_pending_slot;
    m_pending_slot = nullptr;
    Cell &cell = m_pending;
    quint32 meta = quint32(cell.type) & TYPE_MASK;
    switch (cell.type) {
    case CellType::Number:
    case CellType::Boolean:
        // Booleans are kept as the bits of a double too, so cell() reads both types in the same
        // way.
        slot.payload = std::bit_cast<quint64>(cell.number);
        if (cell.whole)
            meta |= WHOLE_BIT;
        break;
    case CellType::Text:
    case CellType::Error:
        // A text given by pointer belongs to the reader and stays put until finish(), so the pool
        // need not hold it. A text given by value is cleared below, so the pool must.
        slot.payload = cell.text_ref ? m_texts.add_unheld(*cell.text_ref) : m_texts.add(cell.text);
        cell.text = QString();
        break;
    case CellType::Absent:
        slot.payload = 0;
        break;
    }
    meta |= format_index(cell.format_ref ? *cell.format_ref : cell.format) << 8;
    slot.meta = meta;
    // The same Cell is handed out again, and whatever were left in it would show up in the next
    // cell if its caller did not set that field.
    cell.text_ref = nullptr;
    cell.format_ref = nullptr;
    cell.type = CellType::Absent;
    cell.whole = false;
    cell.number = 0.0;
    if (!cell.text.isNull())
        cell.text = QString();
    cell.format = QString();
}

// Returns a reference to the same m_pending each time, so a cell must be complete before the next
// one is asked for.
Cell &SheetStorage::append(int row, int column) {
    if (m_pending_slot)
        take_pending();
    const std::size_t index = m_cells.size();
    if (m_in_order) {
        if (row > m_fill_row) {
            m_rows.push_back({row, quint32(index)});
        } else if (row < m_fill_row || column <= m_fill_column) {
            // Out of order (or a repeated place): sorted out in finish().
            m_in_order = false;
            m_cell_rows.reserve(index + 1);
            // From here on each cell needs its own row, so the rows so far are spelled out. Rows 2
            // and 5 starting at cells 0 and 3, with 4 cells stored, give 2, 2, 2, 5; the new
            // cell's row follows below.
            for (std::size_t r = 0; r < m_rows.size(); ++r) {
                const std::size_t end = r + 1 < m_rows.size() ? m_rows[r + 1].first : index;
                m_cell_rows.insert(m_cell_rows.end(), end - m_rows[r].first, m_rows[r].row);
            }
        }
    }
    if (!m_in_order)
        m_cell_rows.push_back(row);
    m_fill_row = row;
    m_fill_column = column;
    m_last_row = std::max(m_last_row, row);
    m_last_column = std::max(m_last_column, column);
    StoredCell &slot = m_cells.emplace_back();
    // The column is written at once, while payload and meta wait for take_pending().
    slot.column = column;
    m_pending_slot = &slot;
    return m_pending;
}

void SheetStorage::reserve(std::size_t /*cells*/, std::size_t rows) {
    m_rows.reserve(rows);
}

void SheetStorage::finish() {
    // Must come before sorting, which moves the cells to new blocks and frees the one the slot
    // points into.
    if (m_pending_slot)
        take_pending();
    m_pending = Cell();
    if (!m_in_order)
        sort_cells();
    m_rows.shrink_to_fit();
    m_texts.finish();
    m_recent_formats = {};
    m_format_index = {};
}

bool SheetStorage::append_storage(const SheetStorage &next) {
    if (m_pending_slot)
        take_pending();
    // An empty piece has no first row to compare, so it is dealt with before front() is called. It
    // may still bring merged ranges.
    if (next.m_cells.size() == 0) {
        m_merged.insert(m_merged.end(), next.m_merged.begin(), next.m_merged.end());
        return true;
    }
    const int first_row = next.m_rows.front().row;
    const int first_column = next.m_cells[0].column;
    // The piece may go on in the row where this storage stopped, provided that its first column
    // lies further right.
    if (!m_in_order || first_row < m_fill_row ||
        (first_row == m_fill_row && first_column <= m_fill_column))
        return false;
    // Translates format numbers: entry i is the number here of the piece's format i.
    std::vector<quint32> formats(next.m_formats.size());
    for (std::size_t i = 0; i < formats.size(); ++i)
        formats[i] = format_index(next.m_formats[i]);
    // Cells of the piece that shared one text share its copy here too.
    struct Copied {
        quint64 from = 0;
        quint64 to = 0;
    };
    std::vector<Copied> copied(256);
    const std::size_t count = next.m_cells.size();
    for (std::size_t r = 0; r < next.m_rows.size(); ++r) {
        const RowStart &row = next.m_rows[r];
        // A row cut in two by the pieces keeps its one entry in the row table, and the new cells
        // simply lengthen it.
        if (row.row != m_fill_row)
            m_rows.push_back({row.row, quint32(m_cells.size())});
        const std::size_t end = r + 1 < next.m_rows.size() ? next.m_rows[r + 1].first : count;
        for (std::size_t i = row.first; i < end; ++i) {
            StoredCell cell = next.m_cells[i];
            const CellType type = CellType(cell.meta & TYPE_MASK);
            if ((type == CellType::Text || type == CellType::Error) && cell.payload != 0) {
                // A small table with one text per place; a clash only means that a text is copied
                // again. Zero marks an unused entry, and payloads of zero do not come here.
                Copied &seen = copied[(cell.payload ^ cell.payload >> 20) & 255];
                if (seen.from != cell.payload) {
                    seen.from = cell.payload;
                    seen.to = m_texts.add_copy(next.m_texts.text(cell.payload));
                }
                cell.payload = seen.to;
            }
            // Keeps type and whole flag and swaps the format: if the piece's format 2 is 5 here,
            // 0x20b becomes 0x50b.
            cell.meta = (cell.meta & 0xff) | formats[cell.meta >> 8] << 8;
            m_cells.emplace_back() = cell;
        }
        m_fill_row = row.row;
    }
    m_fill_column = next.m_cells[count - 1].column;
    m_last_row = std::max(m_last_row, next.m_last_row);
    m_last_column = std::max(m_last_column, next.m_last_column);
    m_merged.insert(m_merged.end(), next.m_merged.begin(), next.m_merged.end());
    return true;
}

// Sorts indexes rather than cells, then copies the surviving cells in that order into new blocks
// and builds the row table anew.
void SheetStorage::sort_cells() {
    const std::size_t count = m_cells.size();
    std::vector<quint32> order(count);
    std::iota(order.begin(), order.end(), 0);
    // Stable, so of two cells at one place the later one comes last and wins.
    std::stable_sort(order.begin(), order.end(), [this](quint32 a, quint32 b) {
        if (m_cell_rows[a] != m_cell_rows[b])
            return m_cell_rows[a] < m_cell_rows[b];
        return m_cells[a].column < m_cells[b].column;
    });

    CellBlocks cells;
    m_rows.clear();
    int previous_row = -1;
    for (std::size_t i = 0; i < count; ++i) {
        const quint32 from = order[i];
        // Cells at one place are neighbours after the sort, so looking one ahead is enough to drop
        // all but the last of them.
        if (i + 1 < count && m_cell_rows[order[i + 1]] == m_cell_rows[from] &&
            m_cells[order[i + 1]].column == m_cells[from].column)
            continue; // replaced by the later cell at the same place
        const std::size_t index = cells.size();
        cells.emplace_back() = m_cells[from];
        if (m_cell_rows[from] != previous_row) {
            previous_row = m_cell_rows[from];
            m_rows.push_back({previous_row, quint32(index)});
        }
    }
    // The move frees the old blocks. With the order restored, the separate row of each cell is no
    // longer needed.
    m_cells = std::move(cells);
    m_cell_rows = {};
    m_in_order = true;
}

void SheetStorage::forget_rows_before(int row) const {
    const auto found =
        std::lower_bound(m_rows.begin(), m_rows.end(), row,
                         [](const RowStart &start, int wanted) { return start.row < wanted; });
    // The bound is the first cell of the first stored row at or after `row`, or the end when there
    // is none.
    m_cells.release_before(found == m_rows.end() ? m_cells.size() : std::size_t(found->first));
}

std::optional<CellView> SheetStorage::cell(int row, int column) const {
    if (row < 0 || column < 0 || row > m_last_row || column > m_last_column)
        return std::nullopt;
    // Dense sheets: the row's entry sits at its own index.
    std::size_t entry = std::size_t(row);
    // If every row up to this one holds cells, its entry is at that very index. A gap before it
    // moves the entry forward, and then the binary search finds it.
    if (entry >= m_rows.size() || m_rows[entry].row != row) {
        const auto found =
            std::lower_bound(m_rows.begin(), m_rows.end(), row,
                             [](const RowStart &start, int wanted) { return start.row < wanted; });
        if (found == m_rows.end() || found->row != row)
            return std::nullopt;
        entry = std::size_t(found - m_rows.begin());
    }
    const std::size_t first = m_rows[entry].first;
    const std::size_t end =
        entry + 1 < m_rows.size() ? std::size_t(m_rows[entry + 1].first) : m_cells.size();
    // The same guess for columns. In a row with columns 0, 1 and 4, column 1 is found at once;
    // column 4 points past the row's end, and the search finds it at the third cell.
    std::size_t at = first + std::size_t(column);
    if (at >= end || m_cells[at].column != column) {
        std::size_t low = first, high = end;
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (m_cells[middle].column < column)
                low = middle + 1;
            else
                high = middle;
        }
        // The search stops at the first cell whose column is not smaller, which may be the row's
        // end or a cell further right.
        if (low == end || m_cells[low].column != column)
            return std::nullopt;
        at = low;
    }
    const StoredCell &stored = m_cells[at];
    const CellType type = CellType(stored.meta & TYPE_MASK);
    const quint32 format = stored.meta >> 8;
    const bool has_text = type == CellType::Text || type == CellType::Error;
    // The payload is read as a double or as a text reference by type, never as both, since the
    // bits of one mean nothing as the other.
    return CellView(type, (stored.meta & WHOLE_BIT) != 0, format,
                    has_text ? 0.0 : std::bit_cast<double>(stored.payload),
                    has_text ? m_texts.text(stored.payload) : QStringView(),
                    m_formats[format]);
}
