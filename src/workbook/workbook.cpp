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

const Cell *Sheet::cell(int row, int column) const {
    return m_storage ? m_storage->cell(row, column) : nullptr;
}

WorkbookResult read_workbook(const QString &path) {
    return read_workbook(path, ReadOptions{});
}
