#include "workbook/sheet_storage.h"

#include <algorithm>
#include <new>
#include <numeric>

#include <sys/mman.h>

static constexpr std::size_t BLOCK_BYTES = CellBlocks::BLOCK_SIZE * sizeof(Cell);
CellBlocks::~CellBlocks() {
    release();
}

CellBlocks::CellBlocks(CellBlocks &&other) noexcept
    : m_blocks(std::move(other.m_blocks)), m_size(other.m_size) {
    other.m_blocks.clear();
    other.m_size = 0;
}

CellBlocks &CellBlocks::operator=(CellBlocks &&other) noexcept {
    if (this != &other) {
        release();
        m_blocks = std::move(other.m_blocks);
        m_size = other.m_size;
        other.m_blocks.clear();
        other.m_size = 0;
    }
    return *this;
}

void CellBlocks::release() {
    std::size_t remaining = m_size;
    for (const Block &block : m_blocks) {
        const std::size_t count = std::min(remaining, BLOCK_SIZE);
        std::destroy_n(block.cells, count);
        remaining -= count;
        if (block.mapped)
            munmap(block.cells, BLOCK_BYTES);
        else
            ::operator delete(block.cells);
    }
    m_blocks.clear();
    m_size = 0;
}

Cell &CellBlocks::emplace_back() {
    if ((m_size & (BLOCK_SIZE - 1)) == 0) {
        // Raw memory, constructed cell by cell.
        Cell *cells = nullptr;
        if (!m_blocks.empty()) {
            void *mapped = mmap(nullptr, BLOCK_BYTES, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
            if (mapped != MAP_FAILED)
                cells = static_cast<Cell *>(mapped);
        }
        const bool mapped = cells != nullptr;
        if (!cells)
            cells = static_cast<Cell *>(::operator new(BLOCK_BYTES));
        m_blocks.push_back({cells, mapped});
    }
    Cell *cell = new (&m_blocks.back().cells[m_size & (BLOCK_SIZE - 1)]) Cell;
    ++m_size;
    return *cell;
}

SheetStorage::SheetStorage() = default;
SheetStorage::~SheetStorage() = default;

Cell &SheetStorage::append(int row, int column) {
    const std::size_t index = m_columns.size();
    if (m_in_order) {
        if (row > m_fill_row) {
            m_rows.push_back({row, quint32(index)});
        } else if (row < m_fill_row || column <= m_fill_column) {
            // Out of order (or a repeated place): sorted out in finish().
            m_in_order = false;
            m_cell_rows.reserve(m_columns.capacity());
            for (std::size_t r = 0; r < m_rows.size(); ++r) {
                const std::size_t end = r + 1 < m_rows.size() ? m_rows[r + 1].first : index;
                m_cell_rows.insert(m_cell_rows.end(), end - m_rows[r].first, m_rows[r].row);
            }
        }
    }
    if (!m_in_order)
        m_cell_rows.push_back(row);
    m_columns.push_back(column);
    m_fill_row = row;
    m_fill_column = column;
    m_last_row = std::max(m_last_row, row);
    m_last_column = std::max(m_last_column, column);
    return m_cells.emplace_back();
}

void SheetStorage::reserve(std::size_t cells, std::size_t rows) {
    m_columns.reserve(cells);
    m_rows.reserve(rows);
}

void SheetStorage::finish() {
    if (!m_in_order)
        sort_cells();
    m_columns.shrink_to_fit();
    m_rows.shrink_to_fit();
}

void SheetStorage::sort_cells() {
    const std::size_t count = m_columns.size();
    std::vector<quint32> order(count);
    std::iota(order.begin(), order.end(), 0);
    // Stable, so of two cells at one place the later one comes last and wins.
    std::stable_sort(order.begin(), order.end(), [this](quint32 a, quint32 b) {
        if (m_cell_rows[a] != m_cell_rows[b])
            return m_cell_rows[a] < m_cell_rows[b];
        return m_columns[a] < m_columns[b];
    });

    CellBlocks cells;
    std::vector<int> columns;
    columns.reserve(count);
    m_rows.clear();
    int previous_row = -1;
    for (std::size_t i = 0; i < count; ++i) {
        const quint32 from = order[i];
        if (i + 1 < count && m_cell_rows[order[i + 1]] == m_cell_rows[from] &&
            m_columns[order[i + 1]] == m_columns[from])
            continue; // replaced by the later cell at the same place
        const std::size_t index = columns.size();
        cells.emplace_back() = std::move(m_cells[from]);
        if (m_cell_rows[from] != previous_row) {
            previous_row = m_cell_rows[from];
            m_rows.push_back({previous_row, quint32(index)});
        }
        columns.push_back(m_columns[from]);
    }
    m_cells = std::move(cells);
    m_columns = std::move(columns);
    m_cell_rows = {};
    m_in_order = true;
}

const Cell *SheetStorage::cell(int row, int column) const {
    if (row < 0 || column < 0 || row > m_last_row || column > m_last_column)
        return nullptr;
    // Dense sheets: the row's entry sits at its own index.
    std::size_t entry = std::size_t(row);
    if (entry >= m_rows.size() || m_rows[entry].row != row) {
        const auto found =
            std::lower_bound(m_rows.begin(), m_rows.end(), row,
                             [](const RowStart &start, int wanted) { return start.row < wanted; });
        if (found == m_rows.end() || found->row != row)
            return nullptr;
        entry = std::size_t(found - m_rows.begin());
    }
    const std::size_t first = m_rows[entry].first;
    const std::size_t end =
        entry + 1 < m_rows.size() ? std::size_t(m_rows[entry + 1].first) : m_columns.size();
    const std::size_t direct = first + std::size_t(column);
    if (direct < end && m_columns[direct] == column)
        return &m_cells[direct];
    const auto begin_it = m_columns.begin() + std::ptrdiff_t(first);
    const auto end_it = m_columns.begin() + std::ptrdiff_t(end);
    const auto found = std::lower_bound(begin_it, end_it, column);
    if (found == end_it || *found != column)
        return nullptr;
    return &m_cells[std::size_t(found - m_columns.begin())];
}
