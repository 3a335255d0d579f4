/*
 * Picks the reader for a workbook file from its first bytes, and holds the limit checks and
 * message texts that readers share. A path goes through the file checks in read_workbook, then to
 * one reader, which opens the file again by itself. Cells and merged ranges enter a SheetStorage
 * through the two append helpers, whose counters belong to the caller and must run on across all
 * sheets of one workbook. A refused cell or range leaves its counter and the storage unchanged and
 * explains itself in `reason`.
 */
#include "workbook/read_options.h"

#include "workbook/csv_reader.h"
#include "workbook/ods_reader.h"
#include "workbook/sheet_storage.h"
#include "workbook/xls_reader.h"
#include "workbook/xlsx_reader.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <new>

using namespace Qt::StringLiterals;

// The reason brings its own full stop, as damaged_reason does, because none is added here.
QString read_failure(const QString &path, const QString &reason) {
    return u"Cannot read "_s + path + u": "_s + reason;
}

QString damaged_reason(const QString &detail) {
    return u"the file is damaged ("_s + detail + u")."_s;
}

// Commas go in from the right, so the positions still to come on the left stay valid: 1234567
// becomes 1234,567 and then 1,234,567. The sign is added last, or -123 would count as four
// characters and come out as -,123.
QString grouped_number(qint64 value) {
    QString digits = QString::number(value < 0 ? -value : value);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, u',');
    return value < 0 ? u"-"_s + digits : digits;
}

// A unit is used only when it divides the size exactly, largest first: 1,610,612,736 gives "1536
// MiB" and 1536 gives "1,536 bytes". The lower bounds keep 0, which every unit divides, at "0
// bytes".
QString byte_size_text(qint64 bytes) {
    constexpr qint64 kib = 1024;
    if (bytes >= kib * kib * kib && bytes % (kib * kib * kib) == 0)
        return QString::number(bytes / (kib * kib * kib)) + u" GiB"_s;
    if (bytes >= kib * kib && bytes % (kib * kib) == 0)
        return QString::number(bytes / (kib * kib)) + u" MiB"_s;
    if (bytes >= kib && bytes % kib == 0)
        return QString::number(bytes / kib) + u" KiB"_s;
    return grouped_number(bytes) + u" bytes"_s;
}

// The stop flag is looked at when the count is a multiple of 4096, starting with the first cell at
// count 0, which keeps the atomic load out of most calls. Relaxed order is enough, as no other
// data is handed over through the flag.
Cell *append_cell_within_limits(SheetStorage &storage, int row, int column,
                                const ReadLimits &limits, qint64 &workbook_cells,
                                const QString &sheet_name, QString &reason) {
    // Every reader adds its cells here, so this is where a stop is seen.
    if ((workbook_cells & 0xfff) == 0 && limits.cancel &&
        limits.cancel->load(std::memory_order_relaxed)) {
        reason = QString::fromUtf16(CANCELLED_REASON);
        return nullptr;
    }
    // Tested before the cell is added, so exactly max_cells cells fit.
    if (workbook_cells >= limits.max_cells) {
        reason =
            u"the workbook holds more than "_s + grouped_number(limits.max_cells) + u" cells."_s;
        return nullptr;
    }
    // A workbook's grid ends at 1,048,576 rows by 16,384 columns; a cell
    // past it (one far cell made every empty row above it a printed row, tens
    // of gigabytes and hundreds of thousands of pages) is damage.
    if (row >= SHEET_GRID_ROWS || column >= SHEET_GRID_COLUMNS) {
        reason = u"sheet \""_s + sheet_name + u"\" has a cell outside the sheet grid (row "_s +
                 grouped_number(qint64(row) + 1) + u", column "_s +
                 grouped_number(qint64(column) + 1) + u"; a sheet has at most "_s +
                 grouped_number(SHEET_GRID_ROWS) + u" rows and "_s +
                 grouped_number(SHEET_GRID_COLUMNS) + u" columns)."_s;
        return nullptr;
    }
    // The preview and the report walk the whole used range, so its area
    // counts, not the number of stored cells.
    const qint64 rows = std::max(storage.last_row(), row) + qint64(1);
    // The sum is 64-bit because a full grid has 2^34 cells, more than an int holds. With the
    // default limit, a sheet with cells only at row 0, column 0 and row 999,999, column 20 is
    // refused: 1,000,000 by 21 is 21,000,000.
    const qint64 columns = std::max(storage.last_column(), column) + qint64(1);
    if (rows * columns > limits.max_sheet_area) {
        reason = u"sheet \""_s + sheet_name + u"\" is too large: its used range of "_s +
                 grouped_number(rows) + u" rows by "_s + grouped_number(columns) +
                 u" columns passes "_s + grouped_number(limits.max_sheet_area) + u" cells."_s;
        return nullptr;
    }
    ++workbook_cells;
    return &storage.append(row, column);
}

// True means that reading may go on, also when the range was left out; a range left out does not
// count towards the limit.
bool add_merged_range_within_limits(SheetStorage &storage, CellRange range,
                                    const ReadLimits &limits, qint64 &workbook_ranges,
                                    QString &reason) {
    if (range.first_row < 0 || range.first_column < 0 || range.last_row < range.first_row ||
        range.last_column < range.first_column || range.first_row >= SHEET_GRID_ROWS ||
        range.first_column >= SHEET_GRID_COLUMNS)
        return true;
    // The first corner is known to be inside the grid, so the cut cannot reverse the range. It
    // comes before the one-cell test because it can leave a single cell: columns 16383 to 16390 of
    // one row shrink to column 16383 alone.
    range.last_row = std::min(range.last_row, SHEET_GRID_ROWS - 1);
    range.last_column = std::min(range.last_column, SHEET_GRID_COLUMNS - 1);
    if (range.first_row == range.last_row && range.first_column == range.last_column)
        return true;
    if (workbook_ranges >= limits.max_merged_ranges) {
        reason = u"the workbook holds more than "_s + grouped_number(limits.max_merged_ranges) +
                 u" merged ranges."_s;
        return false;
    }
    ++workbook_ranges;
    storage.add_merged_range(range);
    return true;
}

QString not_printed_notice(const QString &sheet_name, const QString &what) {
    return u"sheet \""_s + sheet_name + u"\" is "_s + what +
           u", which holds no table of cells; it is not printed."_s;
}

// The tests run from the surest to the weakest: signatures, then a look into the content, then the
// name. A zip archive named .csv therefore still goes to a workbook reader.
WorkbookResult read_workbook(const QString &path, const ReadOptions &options) {
    const QFileInfo info(path);
    if (!info.exists())
        return {std::nullopt, read_failure(path, u"the file does not exist."_s)};
    if (info.isDir())
        return {std::nullopt, read_failure(path, u"it is a folder, not a file."_s)};
    // A pipe or a device could block the read or never end.
    if (!info.isFile())
        return {std::nullopt, read_failure(path, u"it is not a regular file."_s)};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, read_failure(path, u"the file cannot be opened ("_s +
                                                     file.errorString() + u")."_s)};
    const QByteArray head = file.read(4096);
    file.close();
    if (head.isEmpty())
        return {std::nullopt, read_failure(path, u"the file is empty."_s)};

    // The content decides, not the name: files are often misnamed.
    static const QByteArray zip_signature("PK\x03\x04", 4);
    // A zip archive without entries starts with its end record, not with a file header.
    static const QByteArray empty_zip_signature("PK\x05\x06", 4);
    // Old .xls files and encrypted .xlsx files are both compound files, so telling them apart is
    // left to read_compound_file.
    static const QByteArray compound_signature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    // Running out of memory inside a reader becomes an ordinary failure result here; other
    // exceptions pass on to the caller.
    try {
        if (head.startsWith(zip_signature) || head.startsWith(empty_zip_signature))
            return is_ods_archive(path) ? read_ods(path, options) : read_xlsx(path, options);
        if (head.startsWith(compound_signature))
            return read_compound_file(path, options);
        if (looks_like_flat_ods(head))
            return read_flat_ods(path, options);
        if (is_single_sheet_biff(head))
            return read_single_sheet_biff(path, options);
        // Plain text has no signature: the name says it is a table.
        if (has_csv_name(path))
            return read_csv(path, options);
    } catch (const std::bad_alloc &) {
        return {std::nullopt,
                read_failure(path, u"there is not enough memory to read the workbook."_s)};
    }
    return {std::nullopt, read_failure(path, u"the file is not an .xlsx or .xls workbook."_s)};
}
