#pragma once

#include "workbook/cell.h"

#include <QtGlobal>

#include <vector>

// Cells in fixed-size blocks that never move once written, so pointers to
// them stay valid while more are added (a growing vector would also need
// twice the memory while it moves). The first block comes from the heap and
// only the pages it fills are touched; later blocks (2 MiB, only a big sheet
// gets there) are mapped with their pages populated at once, which costs far
// less than faulting them in one by one.
class CellBlocks {
public:
    static constexpr int BLOCK_BITS = 15;
    static constexpr std::size_t BLOCK_SIZE = std::size_t(1) << BLOCK_BITS;

    CellBlocks() = default;
    ~CellBlocks();
    CellBlocks(const CellBlocks &) = delete;
    CellBlocks &operator=(const CellBlocks &) = delete;
    CellBlocks(CellBlocks &&other) noexcept;
    CellBlocks &operator=(CellBlocks &&other) noexcept;

    Cell &emplace_back();
    Cell &operator[](std::size_t index) const {
        return m_blocks[index >> BLOCK_BITS].cells[index & (BLOCK_SIZE - 1)];
    }
    std::size_t size() const { return m_size; }

private:
    struct Block {
        Cell *cells;
        bool mapped; // from mmap, else from operator new
    };
    void release();

    std::vector<Block> m_blocks;
    std::size_t m_size = 0;
};

// The cells of one sheet in a compact, read-only form. Only cells that hold
// a value are stored, row after row, each row's cells by column; a lookup is
// a direct index for dense rows and columns and a binary search otherwise.
// The pointers that cell() hands out stay valid as long as the storage lives.
class SheetStorage {
public:
    SheetStorage();
    ~SheetStorage();
    SheetStorage(const SheetStorage &) = delete;
    SheetStorage &operator=(const SheetStorage &) = delete;

    // Filling (the reader only). Cells may come in any order; a later cell
    // at the same place replaces an earlier one. Call finish() once at the end.
    Cell &append(int row, int column);
    void finish();
    // A hint from the file about the sheet's size; costs address space only.
    void reserve(std::size_t cells, std::size_t rows);

    qint64 stored_cells() const { return qint64(m_columns.size()); }
    // 0-based indexes of the last row and column holding a value, -1 when empty.
    int last_row() const { return m_last_row; }
    int last_column() const { return m_last_column; }

    int row_count() const { return m_last_row + 1; }
    int column_count() const { return m_last_column + 1; }
    const Cell *cell(int row, int column) const;

private:
    struct RowStart {
        int row;
        quint32 first; // index of the row's first cell
    };

    void sort_cells();

    CellBlocks m_cells;
    std::vector<int> m_columns;   // column of each stored cell
    std::vector<int> m_cell_rows; // row of each stored cell; only kept while out of order
    std::vector<RowStart> m_rows; // one entry per row that holds cells, ascending
    int m_last_row = -1;
    int m_last_column = -1;
    int m_fill_row = -1;
    int m_fill_column = -1;
    bool m_in_order = true;
};
