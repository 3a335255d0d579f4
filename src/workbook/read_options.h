#pragma once

#include "workbook/workbook.h"

#include <QString>

#include <atomic>
#include <QtGlobal>

// Bounds that keep hostile or broken files from exhausting memory or time.
// The defaults are what read_workbook(path) uses; tests lower them to show
// each refusal on small files.
struct ReadLimits {
    qint64 max_part_bytes = qint64(1) << 30;   // one unpacked archive part or .xls stream
    qint64 max_total_bytes = qint64(2) << 30;  // all unpacked parts of one workbook together
    qint64 max_cells = 20'000'000;             // stored cells in the whole workbook
    qint64 max_sheet_area = 20'000'000;        // rows x columns of one sheet's used range
    qint64 max_text_bytes = qint64(512) << 20; // all cell texts together, in UTF-8
    qint64 max_merged_ranges = 1'000'000;      // merged ranges in the whole workbook
    // Set by the user's stop (Cancel, a signal): reading ends within a few
    // thousand cells, failing with CANCELLED_REASON.
    const std::atomic<bool> *cancel = nullptr;
};

// The failure reason of a read stopped through ReadLimits::cancel.
inline constexpr char16_t CANCELLED_REASON[] = u"reading was cancelled.";

// The grid of a sheet: no cell lies beyond it.
inline constexpr int SHEET_GRID_ROWS = 1048576;
inline constexpr int SHEET_GRID_COLUMNS = 16384;

struct ReadOptions {
    ReadLimits limits;
    // Parse every XML part with expat, also the big ones that normally go
    // through the faster scanner; tests compare both paths.
    bool expat_only = false;
    // Parts claimed to unpack to at least this many bytes are inflated on a
    // second thread while the first parses (when a second processor is
    // there); a negative value never does.
    qint64 read_ahead_from = qint64(4) << 20;
    // Sheet parts claimed to unpack to at least this many bytes are cut
    // into pieces of about piece_bytes at row starts and scanned on several
    // threads while one inflates (when more than one processor is there); a
    // negative value never does. Tests make both small.
    qint64 pieces_from = qint64(8) << 20;
    qint64 piece_bytes = qint64(1) << 20;
    // Threads that may read the sheets of one workbook at once: 0 for as
    // many as there are processors, 1 for one after another. The result is
    // the same either way.
    int threads = 0;
    // The password for an encrypted workbook. Empty: only the built-in
    // default password is tried, which opens files saved "protected" without
    // one. Never logged, traced or saved.
    QString password;
};

WorkbookResult read_workbook(const QString &path, const ReadOptions &options);

// "Cannot read <path>: <reason>" - every failure text of the readers.
QString read_failure(const QString &path, const QString &reason);
// "the file is damaged (<detail>)."
QString damaged_reason(const QString &detail);
// The warning for a sheet that holds no table of cells: `what` is "a chart
// sheet", "a macro sheet" or "a dialog sheet".
QString not_printed_notice(const QString &sheet_name, const QString &what);
// 20000000 -> "20,000,000"
QString grouped_number(qint64 value);
// 1073741824 -> "1 GiB", 1048576 -> "1 MiB", else "<n> bytes"
QString byte_size_text(qint64 bytes);

class SheetStorage;
struct Cell;

// Adds a cell at (row, column) to a sheet under the cell-count and
// used-range limits; workbook_cells counts the cells of all sheets so far.
// Returns nullptr and sets reason when a limit would be passed.
Cell *append_cell_within_limits(SheetStorage &storage, int row, int column,
                                const ReadLimits &limits, qint64 &workbook_cells,
                                const QString &sheet_name, QString &reason);

// Adds a merged range to a sheet under the merged-range limit;
// workbook_ranges counts the ranges of all sheets so far. A range of one
// cell or a reversed one is left out; one reaching past the grid is cut at
// it. Overlaps are kept as the file lists them (users of the ranges let the
// first listed win).
// Returns false and sets reason when the limit would be passed.
bool add_merged_range_within_limits(SheetStorage &storage, CellRange range,
                                    const ReadLimits &limits, qint64 &workbook_ranges,
                                    QString &reason);
