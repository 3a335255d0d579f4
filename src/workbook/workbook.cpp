/*
 * Passes a sheet's queries on to the storage it shares with its copies. Without a storage, a Sheet
 * answers as an empty one: no rows, columns, cells or merged ranges.
 */
#include "workbook/workbook.h"

#include "workbook/read_options.h"
#include "workbook/sheet_storage.h"

Sheet::Sheet() = default;

Sheet::Sheet(QString name, std::shared_ptr<const SheetStorage> storage,
             SheetVisibility visibility)
    : m_name(std::move(name)), m_storage(std::move(storage)), m_visibility(visibility) {}

int Sheet::row_count() const {
    return m_storage ? m_storage->row_count() : 0;
}

int Sheet::column_count() const {
    return m_storage ? m_storage->column_count() : 0;
}

std::optional<CellView> Sheet::cell(int row, int column) const {
    if (!m_storage)
        return std::nullopt;
    return m_storage->cell(row, column);
}

void Sheet::forget_rows_before(int row) const {
    if (m_storage)
        m_storage->forget_rows_before(row);
}

const std::vector<CellRange> &Sheet::merged_ranges() const {
    // Static, because the method returns a reference that must outlive the call.
    static const std::vector<CellRange> none;
    return m_storage ? m_storage->merged_ranges() : none;
}

WorkbookResult read_workbook(const QString &path) {
    return read_workbook(path, ReadOptions{});
}
