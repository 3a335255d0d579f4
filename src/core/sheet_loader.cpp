#include "core/sheet_loader.h"

#include "core/cell_format.h"
#include "core/parallel.h"
#include "core/shown_format.h"
#include "workbook/read_options.h"
#include "workbook/workbook.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Rows per block of work: small enough to share a sheet among the cores and
// to answer Cancel quickly, big enough that handing out blocks costs nothing.
constexpr int BLOCK_BITS = 11;
constexpr int BLOCK_ROWS = 1 << BLOCK_BITS;

// The parsed formats of one worker: a sheet has few distinct codes, and the
// reader hands cells of one style the same shared string, so a per-column
// memo of the last code's characters finds nearly every cell's format
// without comparing text.
template <typename Format> class FormatCache {
public:
    const Format &get(int column, const QString &code) {
        if (size_t(column) >= m_memo.size())
            m_memo.resize(size_t(column) + 1);
        Memo &memo = m_memo[size_t(column)];
        if (memo.chars == code.constData() && memo.size == code.size() && memo.index >= 0)
            return m_formats[size_t(memo.index)];
        auto found = m_index.constFind(code);
        int index;
        if (found != m_index.constEnd()) {
            index = found.value();
        } else {
            index = int(m_formats.size());
            m_formats.emplace_back(code);
            m_index.insert(code, index);
        }
        memo = {code.constData(), code.size(), index};
        return m_formats[size_t(index)];
    }

private:
    struct Memo {
        const QChar *chars = nullptr;
        qsizetype size = -1;
        int index = -1;
    };
    std::vector<Memo> m_memo;
    std::vector<Format> m_formats; // deque-like use: only grows, references stay valid
    QHash<QString, int> m_index;
};

struct Block {
    int first_row = 0; // sheet row
    int end_row = 0;
    SheetTextsBuilder texts{QString(), QStringList()};
    qsizetype chars = 0;
};

// Appends the texts of rows [first_row, end_row) to `out`; gives the number
// of characters added.
// Both modes' parsed formats; a worker fills only the one its mode uses.
struct Formats {
    CellTextMode mode = CellTextMode::Simple;
    FormatCache<CellFormat> simple;
    FormatCache<ShownFormat> shown;
};

// The as-shown texts of rows [first_row, end_row); see fill_rows.
qsizetype fill_rows_shown(const Sheet &sheet, bool date1904, FormatCache<ShownFormat> &formats,
                          QString &scratch, int first_row, int end_row, SheetTextsBuilder &out) {
    const int columns = sheet.column_count();
    qsizetype chars = 0;
    for (int row = first_row; row < end_row; ++row) {
        for (int column = 0; column < columns; ++column) {
            const std::optional<CellView> cell = sheet.cell(row, column);
            if (!cell || cell->type == CellType::Absent) {
                out.add({});
                continue;
            }
            scratch.resize(0);
            append_shown_cell(scratch, *cell, formats.get(column, cell->format), date1904);
            out.add(scratch);
            chars += scratch.size();
        }
    }
    return chars;
}

qsizetype fill_rows(const Sheet &sheet, bool date1904, Formats &all, QString &scratch,
                    int first_row, int end_row, SheetTextsBuilder &out) {
    if (all.mode == CellTextMode::AsShown)
        return fill_rows_shown(sheet, date1904, all.shown, scratch, first_row, end_row, out);
    FormatCache<CellFormat> &formats = all.simple;
    const int columns = sheet.column_count();
    qsizetype chars = 0;
    for (int row = first_row; row < end_row; ++row) {
        for (int column = 0; column < columns; ++column) {
            const std::optional<CellView> cell = sheet.cell(row, column);
            if (!cell) {
                out.add({});
                continue;
            }
            switch (cell->type) {
            case CellType::Absent:
                out.add({});
                break;
            case CellType::Text:
            case CellType::Error:
                out.add(cell->text); // no format changes a text
                chars += cell->text.size();
                break;
            case CellType::Number:
            case CellType::Boolean: {
                const CellFormat &format = formats.get(column, cell->format);
                scratch.resize(0);
                append_excel_cell(scratch, cell_value(*cell, date1904, format.date()), format);
                out.add(scratch);
                chars += scratch.size();
                break;
            }
            }
        }
    }
    return chars;
}

} // namespace

QString header_text(const CellValue &value) {
    using K = CellValue::Kind;
    switch (value.kind) {
    case K::Absent:
        return {};
    case K::Whole:
    case K::Float:
    case K::Boolean:
        if (value.number == 0.0 || std::isnan(value.number))
            return {};
        break;
    case K::Text:
    case K::Error:
        return value.text;
    default:
        break;
    }
    return plain_text(value);
}

namespace {

// make_sheet_texts; with `forget_cells` the cells of each run of rows whose
// texts are made are freed at once, so a big sheet's cells and its texts are
// never both wholly in memory (the sheet is of no use afterwards).
std::shared_ptr<const SheetTexts>
build_sheet_texts(const Sheet &sheet, bool date1904, CellTextMode mode, int threads,
                  const std::atomic<bool> *cancel,
                  const std::function<void(int done, int total)> &progress, int done_before,
                  int total, bool forget_cells) {
    const int columns = sheet.column_count();
    const int rows = sheet.row_count();
    QStringList headers;
    headers.reserve(columns);
    for (int column = 0; column < columns; ++column) {
        const std::optional<CellView> cell = sheet.cell(0, column);
        headers.append(cell ? header_text(cell_value(*cell, date1904)) : QString());
    }
    SheetTextsBuilder builder(sheet.name(), headers);
    // Read now: `cells_done` may free the sheet before the texts are finished.
    const bool hidden = sheet.hidden();
    std::vector<MergedRange> merged;
    for (const CellRange &r : sheet.merged_ranges()) {
        // Cut to the texts: the header row and the data rows, the used columns.
        const MergedRange m{r.first_row - 1, r.first_column, std::min(r.last_row, rows - 1) - 1,
                            std::min(r.last_column, columns - 1)};
        if (m.first_row >= rows - 1 || m.first_column >= columns ||
            (m.first_row == m.last_row && m.first_column == m.last_column))
            continue;
        merged.push_back(m);
    }
    const auto finished = [&builder, hidden, &merged] {
        SheetTexts texts = builder.finish();
        texts.set_hidden(hidden);
        // Only ranges with a text to spread over their cells matter.
        std::erase_if(merged, [&texts](const MergedRange &m) {
            return m.first_row < 0 ? texts.headers()[m.first_column].isEmpty()
                                   : texts.text(m.first_row, m.first_column).isEmpty();
        });
        texts.set_merged(std::move(merged));
        return std::make_shared<const SheetTexts>(std::move(texts));
    };
    if (columns == 0 || rows <= 1)
        return finished();

    std::vector<Block> blocks;
    for (int first = 1; first < rows; first += BLOCK_ROWS) {
        Block &b = blocks.emplace_back();
        b.first_row = first;
        b.end_row = qMin(rows, first + BLOCK_ROWS);
    }
    std::atomic<size_t> next{0};
    std::atomic<int> rows_done{0};
    auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
    const size_t cells = size_t(rows - 1) * size_t(columns);
    if (threads <= 0)
        threads = usable_cores();

    if (threads == 1 || blocks.size() == 1) {
        // One thread: straight into the sheet's own buffer, no merge.
        builder.reserve(0, cells);
        Formats formats{mode, {}, {}};
        QString scratch;
        qsizetype chars = 0;
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (cancelled())
                return nullptr;
            chars += fill_rows(sheet, date1904, formats, scratch, blocks[i].first_row,
                               blocks[i].end_row, builder);
            if (forget_cells)
                sheet.forget_rows_before(blocks[i].end_row);
            if (i == 0 && blocks.size() > 1) // from the first block's size, room for the rest
                builder.reserve(chars * qsizetype(blocks.size()) * 11 / 10, cells);
            const int done = rows_done += blocks[i].end_row - blocks[i].first_row;
            if (progress)
                progress(done_before + done, total);
        }
    } else {
        // Workers take the next block until none is left; the calling thread
        // works too and is the one that reports progress.
        // Blocks finish out of order: the cells go once every block before
        // them is done.
        std::mutex forget_mutex;
        std::vector<char> finished(blocks.size());
        size_t finished_prefix = 0;
        auto block_done = [&](size_t i) {
            if (!forget_cells)
                return;
            const std::lock_guard lock(forget_mutex);
            finished[i] = 1;
            const size_t before = finished_prefix;
            while (finished_prefix < blocks.size() && finished[finished_prefix])
                ++finished_prefix;
            if (finished_prefix != before)
                sheet.forget_rows_before(blocks[finished_prefix - 1].end_row);
        };
        auto work = [&](bool reporting) {
            Formats formats{mode, {}, {}};
            QString scratch;
            qsizetype last_chars = 0;
            for (size_t i = next++; i < blocks.size(); i = next++) {
                if (cancelled())
                    return;
                Block &b = blocks[i];
                b.texts.reserve(last_chars * 11 / 10,
                                size_t(b.end_row - b.first_row) * size_t(columns));
                b.chars =
                    fill_rows(sheet, date1904, formats, scratch, b.first_row, b.end_row, b.texts);
                last_chars = b.chars;
                block_done(i);
                const int done = rows_done += b.end_row - b.first_row;
                if (reporting && progress)
                    progress(done_before + done, total);
            }
        };
        run_parallel(int(qMin(size_t(threads), blocks.size())), work);
        if (cancelled())
            return nullptr;
        // Each block's texts become one run of the sheet's texts as they are.
        for (Block &b : blocks)
            builder.take_run(std::move(b.texts), BLOCK_BITS);
    }
    if (!builder.ok())
        return nullptr;
    return finished();
}

} // namespace

std::shared_ptr<const SheetTexts>
make_sheet_texts(const Sheet &sheet, bool date1904, int threads, const std::atomic<bool> *cancel,
                 const std::function<void(int done, int total)> &progress, int done_before,
                 int total, CellTextMode mode) {
    return build_sheet_texts(sheet, date1904, mode, threads, cancel, progress, done_before, total,
                             false);
}

static SheetLoadResult load_sheet_pages_or_throw(const QString &path,
                                                const std::atomic<bool> *cancel,
                                                std::function<void(int done, int total)> progress,
                                                CellTextMode mode, const QString &password) {
    SheetLoadResult result;
    ReadOptions options;
    options.limits.cancel = cancel;
    options.password = password;
    WorkbookResult read = read_workbook(path, options);
    if (!read.workbook) {
        if (cancel && cancel->load()) {
            result.cancelled = true;
        } else {
            result.error = read.error;
            result.needs_password = read.needs_password;
        }
        return result;
    }
    result.warnings = read.warnings;
    Workbook &workbook = *read.workbook;
    // A sheet is known by its name, so two sheets of one name (damaged or
    // generated files have them) would print the first twice: the later one
    // gets a suffix that no sheet has.
    QSet<QString> names, seen;
    for (const Sheet &sheet : workbook.sheets)
        names.insert(sheet.name());
    for (Sheet &sheet : workbook.sheets) {
        if (!seen.contains(sheet.name())) {
            seen.insert(sheet.name());
            continue;
        }
        QString unique;
        for (int n = 2;; ++n) {
            unique = sheet.name() + u" ("_s + QString::number(n) + u')';
            if (!names.contains(unique) && !seen.contains(unique))
                break;
        }
        result.warnings.append(path + u": two sheets are named \""_s + sheet.name() +
                               u"\"; the later one is listed as \""_s + unique + u"\"."_s);
        sheet.rename(unique);
        seen.insert(unique);
    }
    qint64 total = 0;
    for (const Sheet &sheet : workbook.sheets)
        total += qMax(sheet.row_count() - 1, 0);
    const int total_rows = int(qMin<qint64>(total, std::numeric_limits<int>::max()));
    if (progress)
        progress(0, total_rows);
    // Small sheets (a block or two of rows, which one thread makes as fast
    // as many) are made several at once, a thread each; the others one
    // after another, each on all cores. Either way the texts go in sheet
    // order, and a failure is the first failing sheet's.
    const size_t count = size_t(workbook.sheets.size());
    Sheet *sheets = workbook.sheets.data();
    QStringList sheet_names;
    std::vector<size_t> small;
    std::vector<char> at_once(count);
    for (size_t i = 0; i < count; ++i) {
        sheet_names.append(sheets[i].name());
        if (sheets[i].row_count() <= 2 * BLOCK_ROWS)
            small.push_back(i);
    }
    std::vector<std::shared_ptr<const SheetTexts>> built(count);
    std::atomic<int> done{0};
    const auto cancelled = [cancel] { return cancel && cancel->load(); };
    const auto build = [&](size_t i, int threads, bool reporting) {
        built[i] = build_sheet_texts(sheets[i], workbook.date1904, mode, threads, cancel,
                                     reporting ? progress : nullptr, done.load(), total_rows,
                                     true);
        sheets[i] = Sheet(); // the cells are no longer needed
        const int now = done += built[i] ? built[i]->row_count() : 0;
        if (reporting && progress)
            progress(now, total_rows);
    };
    if (small.size() > 1) {
        for (const size_t i : small)
            at_once[i] = 1;
        std::atomic<size_t> next{0};
        run_parallel(int(qMin(size_t(usable_cores()), small.size())), [&](bool calling_thread) {
            for (size_t k = next++; k < small.size() && !cancelled(); k = next++)
                build(small[k], 1, calling_thread);
        });
        if (progress)
            progress(done.load(), total_rows);
    }
    for (size_t i = 0; i < count; ++i) {
        if (cancelled()) {
            result.cancelled = true;
            break;
        }
        if (!at_once[i])
            build(i, 0, true);
        if (!built[i]) {
            if (cancelled())
                result.cancelled = true;
            else
                result.error = read_failure(
                    path, u"the sheet \u201C%1\u201D holds more text than can be shown."_s.arg(
                              sheet_names[qsizetype(i)]));
            break;
        }
        result.sheets.append(std::move(built[i]));
    }
    if (result.cancelled || !result.error.isEmpty())
        result.sheets.clear();
    return result;
}

SheetLoadResult load_sheet_pages(const QString &path, const std::atomic<bool> *cancel,
                                 std::function<void(int done, int total)> progress,
                                 CellTextMode mode, const QString &password) {
    try {
        return load_sheet_pages_or_throw(path, cancel, std::move(progress), mode, password);
    } catch (const std::bad_alloc &) {
        // The cells read so far are freed on the way out, so the message can be made.
        SheetLoadResult result;
        result.error = read_failure(path, u"there is not enough memory to read it."_s);
        result.out_of_memory = true;
        return result;
    }
}
