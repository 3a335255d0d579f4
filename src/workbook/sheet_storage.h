#pragma once

#include "workbook/cell.h"

#include <QHash>
#include <QtGlobal>

#include <memory>
#include <optional>
#include <vector>

// One stored cell: 16 bytes whatever it holds. A number keeps its bits, a
// text a place in the sheet's text pool; the format is an index into the
// sheet's table of distinct format codes.
struct StoredCell {
    quint64 payload; // double bits (Number, Boolean), else a TextPool reference
    qint32 column;
    quint32 meta; // format index << 8 | whole << 3 | type
};
static_assert(sizeof(StoredCell) == 16);

// Stored cells in fixed-size blocks that never move once written (a growing
// vector would need twice the memory while it moves). The first block comes
// from the heap and only the pages it fills are touched; later blocks (2 MiB,
// only a big sheet gets there) are mapped with their pages populated at once,
// which costs far less than faulting them in one by one.
class CellBlocks {
public:
    static constexpr int BLOCK_BITS = 17;
    static constexpr std::size_t BLOCK_SIZE = std::size_t(1) << BLOCK_BITS;

    CellBlocks() = default;
    ~CellBlocks();
    CellBlocks(const CellBlocks &) = delete;
    CellBlocks &operator=(const CellBlocks &) = delete;
    CellBlocks(CellBlocks &&other) noexcept;
    CellBlocks &operator=(CellBlocks &&other) noexcept;

    StoredCell &emplace_back();
    StoredCell &operator[](std::size_t index) const {
        return m_blocks[index >> BLOCK_BITS].cells[index & (BLOCK_SIZE - 1)];
    }
    std::size_t size() const { return m_size; }
    // Frees the blocks that lie wholly before cell `end`; those cells must
    // not be looked at again.
    void release_before(std::size_t end);

private:
    struct Block {
        StoredCell *cells;
        bool mapped; // from mmap, else from operator new
    };
    void release();

    std::vector<Block> m_blocks;
    std::size_t m_size = 0;
};

// The characters of a sheet's texts, each text once where the reader hands
// the same QString again (shared strings, repeated inline texts). Texts sit
// in chunks that never move; a reference packs chunk, offset and length
// into 64 bits, and the rare text longer than a chunk is kept on its own.
class TextPool {
public:
    quint64 add(const QString &text);
    // The same for a string that stays as it is until finish(): it is not
    // held (no reference counting).
    quint64 add_unheld(const QString &text);
    // A copy of the characters, without looking for the same text before.
    quint64 add_copy(QStringView text);
    QStringView text(quint64 reference) const;
    // Drops what only filling needs.
    void finish();

private:
    static constexpr int OFFSET_BITS = 20;
    static constexpr qsizetype CHUNK_CHARS = qsizetype(1) << OFFSET_BITS;
    static constexpr quint64 LONG_TEXT = (quint64(1) << 24) - 1; // length field of a long text

    struct Recent {
        const QChar *chars = nullptr;
        qsizetype size = 0;
        quint64 reference = 0;
        QString held; // so that the characters cannot be freed and reused meanwhile
    };
    quint64 add(const QString &text, bool hold);

    std::vector<std::unique_ptr<char16_t[]>> m_chunks;
    qsizetype m_chunk_capacity = 0;
    qsizetype m_chunk_used = 0;
    std::vector<QString> m_long;
    std::vector<Recent> m_recent;
};

// The cells of one sheet in a compact, read-only form. Only cells that hold
// a value are stored, row after row, each row's cells by column; a lookup is
// a direct index for dense rows and columns and a binary search otherwise.
// The texts that cell() hands out stay valid as long as the storage lives.
class SheetStorage {
public:
    SheetStorage();
    ~SheetStorage();
    SheetStorage(const SheetStorage &) = delete;
    SheetStorage &operator=(const SheetStorage &) = delete;

    // Filling (the reader only). The returned cell is filled in by the
    // caller and taken over at the next append() or at finish(). Cells may
    // come in any order; a later cell at the same place replaces an earlier
    // one. Call finish() once at the end.
    Cell &append(int row, int column);
    void finish();
    // Appends the cells of a finished storage filled with the sheet's next
    // cells (a piece of the sheet read on another thread), as if each had
    // been appended here. Only when they all come after the cells here:
    // otherwise returns false and changes nothing.
    bool append_storage(const SheetStorage &next);
    // A hint from the file about the sheet's size; costs address space only.
    void reserve(std::size_t cells, std::size_t rows);
    // A merged range, as the file lists it (see add_merged_range_within_limits).
    void add_merged_range(const CellRange &range) { m_merged.push_back(range); }

    qint64 stored_cells() const { return qint64(m_cells.size()); }
    // 0-based indexes of the last row and column holding a value, -1 when empty.
    int last_row() const { return m_last_row; }
    int last_column() const { return m_last_column; }

    int row_count() const { return m_last_row + 1; }
    int column_count() const { return m_last_column + 1; }
    std::optional<CellView> cell(int row, int column) const;
    // The distinct format codes, by CellView::format_index.
    const std::vector<QString> &formats() const { return m_formats; }
    // The merged ranges in file order, none a single cell; a damaged file's
    // ranges may overlap.
    const std::vector<CellRange> &merged_ranges() const { return m_merged; }
    // For a single pass over a big sheet: frees the memory of the cells in
    // rows before `row` as far as it comes in whole blocks. The caller
    // promises that no one (through any copy of the sheet) looks at those
    // rows again; rows from `row` on may be looked at meanwhile on other
    // threads.
    void forget_rows_before(int row) const;

private:
    struct RowStart {
        int row;
        quint32 first; // index of the row's first cell
    };

    void take_pending();
    quint32 format_index(const QString &code);
    void sort_cells();

    mutable CellBlocks m_cells; // mutable only for forget_rows_before()
    TextPool m_texts;
    std::vector<QString> m_formats{QString()};
    QHash<QString, quint32> m_format_index;
    struct RecentFormat {
        QString code;
        quint32 index = 0;
    };
    std::vector<RecentFormat> m_recent_formats;
    Cell m_pending;
    StoredCell *m_pending_slot = nullptr;
    std::vector<int> m_cell_rows; // row of each stored cell; only kept while out of order
    std::vector<RowStart> m_rows; // one entry per row that holds cells, ascending
    std::vector<CellRange> m_merged;
    int m_last_row = -1;
    int m_last_column = -1;
    int m_fill_row = -1;
    int m_fill_column = -1;
    bool m_in_order = true;
};
