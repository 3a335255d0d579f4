#include "workbook/xls_reader.h"

#include "workbook/builtin_formats.h"
#include "workbook/sheet_storage.h"

#include <QFile>
#include <QHash>

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-utils.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

// Record types of the BIFF8 stream that the reader looks at.
enum BiffRecordType : quint16 {
    BIFF_FORMULA = 0x0006,
    BIFF_EOF = 0x000A,
    BIFF_DATEMODE = 0x0022,
    BIFF_FILEPASS = 0x002F,
    BIFF_CONTINUE = 0x003C,
    BIFF_BOUNDSHEET = 0x0085,
    BIFF_MULRK = 0x00BD,
    BIFF_RSTRING = 0x00D6,
    BIFF_XF = 0x00E0,
    BIFF_SST = 0x00FC,
    BIFF_LABELSST = 0x00FD,
    BIFF_NUMBER = 0x0203,
    BIFF_LABEL = 0x0204,
    BIFF_BOOLERR = 0x0205,
    BIFF_STRING = 0x0207,
    BIFF_ARRAY = 0x0221,
    BIFF_RK = 0x027E,
    BIFF_FORMAT = 0x041E,
    BIFF4_FORMULA = 0x0406, // some writers use it in later streams too
    BIFF_SHRFMLA = 0x04BC,
    BIFF_BOF = 0x0809,
};

static quint16 u16_at(const quint8 *p) {
    return quint16(p[0] | (p[1] << 8));
}

static quint32 u32_at(const quint8 *p) {
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

static double f64_at(const quint8 *p) {
    quint64 bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | p[i];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A number the file stores as a double counts as whole when it is integral
// and exactly representable.
static bool integral_double(double value) {
    return std::isfinite(value) && value == std::floor(value) &&
           std::fabs(value) < 9007199254740992.0;
}

static double rk_number(quint32 rk, bool &whole) {
    double value;
    bool integer = false;
    if (rk & 2) {
        value = double(qint32(rk) >> 2);
        integer = true;
    } else {
        const quint64 bits = quint64(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    if (rk & 1) {
        value /= 100;
        integer = false;
    }
    whole = integer || integral_double(value);
    return value;
}

static QString error_code_text(quint8 code) {
    switch (code) {
    case 0x00:
        return u"#NULL!"_s;
    case 0x07:
        return u"#DIV/0!"_s;
    case 0x0F:
        return u"#VALUE!"_s;
    case 0x17:
        return u"#REF!"_s;
    case 0x1D:
        return u"#NAME?"_s;
    case 0x24:
        return u"#NUM!"_s;
    case 0x2A:
        return u"#N/A"_s;
    case 0x2B:
        return u"#GETTING_DATA"_s;
    default:
        return u"#N/A"_s;
    }
}

struct BiffRecord {
    quint16 type = 0;
    std::span<const quint8> data;
};

// Walks the records of the stream from a position.
class BiffCursor {
public:
    explicit BiffCursor(std::span<const quint8> stream, std::size_t position = 0)
        : m_stream(stream), m_position(position) {}

    // False at the end of the stream; sets truncated when a record runs past it.
    bool next(BiffRecord &record) {
        if (m_position + 4 > m_stream.size()) {
            m_truncated = m_position != m_stream.size() && !only_padding();
            return false;
        }
        const quint8 *header = m_stream.data() + m_position;
        const std::size_t length = u16_at(header + 2);
        if (m_position + 4 + length > m_stream.size()) {
            m_truncated = true;
            return false;
        }
        record.type = u16_at(header);
        record.data = m_stream.subspan(m_position + 4, length);
        m_position += 4 + length;
        return true;
    }
    // The CONTINUE records right after the current one, without consuming others.
    bool next_continue(std::span<const quint8> &data) {
        if (m_position + 4 > m_stream.size() ||
            u16_at(m_stream.data() + m_position) != BIFF_CONTINUE)
            return false;
        BiffRecord record;
        if (!next(record))
            return false;
        data = record.data;
        return true;
    }
    bool truncated() const { return m_truncated; }

private:
    bool only_padding() const {
        for (std::size_t i = m_position; i < m_stream.size(); ++i)
            if (m_stream[i] != 0)
                return false;
        return true;
    }

    std::span<const quint8> m_stream;
    std::size_t m_position;
    bool m_truncated = false;
};

// Reads across a record and its CONTINUE records. Numbers and skipped bytes
// run straight over the joins; character data that is split gets a fresh
// option byte at the start of the next record (it may switch between 8-bit
// and 16-bit characters there).
class SegmentReader {
public:
    void add(std::span<const quint8> segment) { m_segments.push_back(segment); }

    bool byte(quint8 &value) {
        while (m_segment < m_segments.size() && m_offset >= m_segments[m_segment].size()) {
            ++m_segment;
            m_offset = 0;
        }
        if (m_segment >= m_segments.size())
            return false;
        value = m_segments[m_segment][m_offset++];
        return true;
    }
    bool u16(quint16 &value) {
        quint8 low, high;
        if (!byte(low) || !byte(high))
            return false;
        value = quint16(low | (high << 8));
        return true;
    }
    bool u32(quint32 &value) {
        quint16 low, high;
        if (!u16(low) || !u16(high))
            return false;
        value = quint32(low) | (quint32(high) << 16);
        return true;
    }
    bool skip(quint64 count) {
        while (count > 0) {
            if (m_segment >= m_segments.size())
                return false;
            const std::size_t available = m_segments[m_segment].size() - m_offset;
            const std::size_t step = std::size_t(std::min<quint64>(count, available));
            m_offset += step;
            count -= step;
            if (m_offset >= m_segments[m_segment].size() && count > 0) {
                ++m_segment;
                m_offset = 0;
            }
        }
        return true;
    }
    bool at_end() {
        while (m_segment < m_segments.size() && m_offset >= m_segments[m_segment].size()) {
            ++m_segment;
            m_offset = 0;
        }
        return m_segment >= m_segments.size();
    }

    // A BIFF8 string: character count (8 or 16 bits), option byte, optional
    // run count and extension size, the characters, then runs and extension
    // (skipped: only the plain text is kept).
    bool string(QString &out, bool long_count) {
        quint16 count = 0;
        quint8 options = 0;
        if (long_count) {
            if (!u16(count))
                return false;
        } else {
            quint8 short_count;
            if (!byte(short_count))
                return false;
            count = short_count;
        }
        if (!byte(options))
            return false;
        quint16 runs = 0;
        quint32 extension = 0;
        if ((options & 0x08) && !u16(runs))
            return false;
        if ((options & 0x04) && !u32(extension))
            return false;
        bool wide = options & 0x01;
        out.clear();
        out.reserve(count);
        std::size_t remaining = count;
        while (remaining > 0) {
            if (m_segment < m_segments.size() && m_offset >= m_segments[m_segment].size()) {
                // Split character data: the next record starts with an option byte.
                ++m_segment;
                m_offset = 0;
                if (m_segment >= m_segments.size() || m_segments[m_segment].empty())
                    return false;
                wide = m_segments[m_segment][m_offset++] & 0x01;
                continue;
            }
            if (m_segment >= m_segments.size())
                return false;
            const std::span<const quint8> segment = m_segments[m_segment];
            const std::size_t available = (segment.size() - m_offset) / (wide ? 2 : 1);
            if (available == 0)
                return false; // half a 16-bit character
            const std::size_t take = std::min(remaining, available);
            const quint8 *p = segment.data() + m_offset;
            if (wide) {
                for (std::size_t i = 0; i < take; ++i)
                    out += QChar(char16_t(u16_at(p + 2 * i)));
            } else {
                out += QLatin1StringView(reinterpret_cast<const char *>(p), qsizetype(take));
            }
            m_offset += take * (wide ? 2 : 1);
            remaining -= take;
        }
        return skip(quint64(runs) * 4) && skip(extension);
    }

private:
    std::vector<std::span<const quint8>> m_segments;
    std::size_t m_segment = 0;
    std::size_t m_offset = 0;
};

struct BoundSheet {
    quint32 position;
    quint8 kind; // 0 worksheet, 1 macro sheet, 2 chart, 6 module
    QString name;
};

class XlsReader {
public:
    XlsReader(const QString &path, const ReadOptions &options, std::vector<quint8> stream)
        : m_path(path), m_limits(options.limits), m_stream(std::move(stream)) {}

    WorkbookResult read();

private:
    WorkbookResult fail(const QString &reason) const {
        return {std::nullopt, read_failure(m_path, reason)};
    }
    QString damaged(const QString &detail) const { return damaged_reason(detail); }
    bool read_globals();
    bool read_sheet(const BoundSheet &sheet, SheetStorage &storage);

    struct SheetContext;
    using RecordHandler = bool (XlsReader::*)(SheetContext &, const BiffRecord &);
    static RecordHandler handler_for(quint16 type);
    // Adds the cell at (row, column) with the number format of its XF;
    // nullptr (and m_reason) when a limit stops it.
    Cell *put(SheetContext &sheet, quint16 row, quint16 column, quint16 xf);
    bool put_number(SheetContext &sheet, quint16 row, quint16 column, quint16 xf, double number,
                    bool whole);
    bool put_text(SheetContext &sheet, quint16 row, quint16 column, quint16 xf, QString text);
    bool put_flag(SheetContext &sheet, quint16 row, quint16 column, quint16 xf, quint8 value,
                  bool error);
    bool cut_short(const SheetContext &sheet);
    bool record_text(SheetContext &sheet, const BiffRecord &record, std::size_t offset,
                     QString &text);
    bool on_number(SheetContext &sheet, const BiffRecord &record);
    bool on_rk(SheetContext &sheet, const BiffRecord &record);
    bool on_mulrk(SheetContext &sheet, const BiffRecord &record);
    bool on_labelsst(SheetContext &sheet, const BiffRecord &record);
    bool on_label(SheetContext &sheet, const BiffRecord &record);
    bool on_boolerr(SheetContext &sheet, const BiffRecord &record);
    bool on_formula(SheetContext &sheet, const BiffRecord &record);
    bool on_string(SheetContext &sheet, const BiffRecord &record);
    bool read_shared_strings(BiffCursor &cursor, std::span<const quint8> first);
    const QString &format_of(quint16 xf) const {
        return xf < m_xf_codes.size() ? m_xf_codes[xf] : m_general;
    }
    bool count_text(qsizetype characters) {
        m_text_bytes += characters;
        if (m_text_bytes > m_limits.max_text_bytes) {
            m_reason = u"the workbook holds more than "_s +
                       byte_size_text(m_limits.max_text_bytes) + u" of text."_s;
            return false;
        }
        return true;
    }

    QString m_path;
    ReadLimits m_limits;
    std::vector<quint8> m_stream;
    QString m_reason;
    QString m_general = u"General"_s;
    bool m_date1904 = false;
    std::vector<BoundSheet> m_sheets;
    std::vector<QString> m_shared_strings;
    QHash<int, QString> m_format_codes;
    std::vector<quint16> m_xf_format_ids;
    std::vector<QString> m_xf_codes;
    qint64 m_cells = 0;
    qint64 m_text_bytes = 0;
};

bool XlsReader::read_shared_strings(BiffCursor &cursor, std::span<const quint8> first) {
    SegmentReader reader;
    reader.add(first);
    std::span<const quint8> more;
    while (cursor.next_continue(more))
        reader.add(more);
    quint32 total = 0, unique = 0;
    if (!reader.u32(total) || !reader.u32(unique)) {
        m_reason = damaged(u"the shared text table is cut short"_s);
        return false;
    }
    m_shared_strings.reserve(std::min<quint32>(unique, 1u << 20));
    // The stated count can be wrong; the data decides where the table ends.
    QString text;
    for (quint32 i = 0; i < unique && !reader.at_end(); ++i) {
        if (!reader.string(text, true)) {
            m_reason = damaged(u"the shared text table is cut short"_s);
            return false;
        }
        if (!count_text(text.size()))
            return false;
        m_shared_strings.push_back(text);
    }
    return true;
}

bool XlsReader::read_globals() {
    BiffCursor cursor(m_stream);
    BiffRecord record;
    if (!cursor.next(record) || (record.type & 0xFF) != 0x09 || record.data.size() < 4) {
        m_reason = u"the file is not an .xlsx or .xls workbook."_s;
        return false;
    }
    if (record.type != BIFF_BOF || u16_at(record.data.data()) < 0x0600) {
        m_reason = u"the file is in an old .xls format (BIFF5 or older) that cannot be read; "
                   u"save it again as .xlsx or as a current .xls file."_s;
        return false;
    }
    bool ended = false;
    while (!ended && cursor.next(record)) {
        const quint8 *p = record.data.data();
        const std::size_t size = record.data.size();
        switch (record.type) {
        case BIFF_EOF:
            ended = true;
            break;
        case BIFF_FILEPASS:
            m_reason = u"the workbook is password-protected."_s;
            return false;
        case BIFF_DATEMODE:
            if (size >= 2)
                m_date1904 = u16_at(p) == 1;
            break;
        case BIFF_BOUNDSHEET: {
            if (size < 8) {
                m_reason = damaged(u"a sheet entry is cut short"_s);
                return false;
            }
            SegmentReader reader;
            reader.add(record.data.subspan(6));
            BoundSheet sheet{u32_at(p), p[5], {}};
            if (!reader.string(sheet.name, false)) {
                m_reason = damaged(u"a sheet name is cut short"_s);
                return false;
            }
            m_sheets.push_back(std::move(sheet));
            break;
        }
        case BIFF_SST:
            if (!read_shared_strings(cursor, record.data))
                return false;
            break;
        case BIFF_FORMAT: {
            if (size < 5)
                break;
            SegmentReader reader;
            reader.add(record.data.subspan(2));
            std::span<const quint8> more;
            while (cursor.next_continue(more))
                reader.add(more);
            QString code;
            if (reader.string(code, true))
                m_format_codes.insert(u16_at(p), code);
            break;
        }
        case BIFF_XF:
            m_xf_format_ids.push_back(size >= 4 ? u16_at(p + 2) : 0);
            break;
        default:
            break;
        }
    }
    if (!ended) {
        m_reason = damaged(u"the workbook stream is cut short"_s);
        return false;
    }
    // One string per distinct code, shared by every cell that uses it.
    QHash<int, QString> codes;
    for (const quint16 id : m_xf_format_ids) {
        auto found = codes.find(id);
        if (found == codes.end()) {
            QString code = m_format_codes.value(id);
            if (code.isEmpty())
                code = builtin_format_code(id);
            if (code.isEmpty())
                code = m_general;
            found = codes.insert(id, code);
        }
        m_xf_codes.push_back(found.value());
    }
    return true;
}

// Each cell record type has one handler; the table below says which.
struct XlsReader::SheetContext {
    const BoundSheet &sheet;
    SheetStorage &storage;
    BiffCursor &cursor;
    // A formula whose text result follows in a STRING record.
    bool pending_string = false;
    quint16 pending_row = 0, pending_column = 0, pending_xf = 0;
};

Cell *XlsReader::put(SheetContext &sheet, quint16 row, quint16 column, quint16 xf) {
    Cell *cell = append_cell_within_limits(sheet.storage, row, column, m_limits, m_cells,
                                           sheet.sheet.name, m_reason);
    if (cell)
        cell->format = format_of(xf);
    return cell;
}

bool XlsReader::cut_short(const SheetContext &sheet) {
    m_reason = damaged(u"a cell of sheet \""_s + sheet.sheet.name + u"\" is cut short"_s);
    return false;
}

// The text of a record and the CONTINUE records after it, from `offset` on.
bool XlsReader::record_text(SheetContext &sheet, const BiffRecord &record, std::size_t offset,
                            QString &text) {
    SegmentReader reader;
    reader.add(record.data.subspan(offset));
    std::span<const quint8> more;
    while (sheet.cursor.next_continue(more))
        reader.add(more);
    if (!reader.string(text, true))
        return cut_short(sheet);
    return count_text(text.size());
}

bool XlsReader::put_number(SheetContext &sheet, quint16 row, quint16 column, quint16 xf,
                           double number, bool whole) {
    Cell *cell = put(sheet, row, column, xf);
    if (!cell)
        return false;
    cell->type = CellType::Number;
    cell->number = number;
    cell->whole = whole;
    return true;
}

bool XlsReader::put_text(SheetContext &sheet, quint16 row, quint16 column, quint16 xf,
                         QString text) {
    Cell *cell = put(sheet, row, column, xf);
    if (!cell)
        return false;
    cell->type = CellType::Text;
    cell->text = std::move(text);
    return true;
}

// A boolean (`error` false) or an error code.
bool XlsReader::put_flag(SheetContext &sheet, quint16 row, quint16 column, quint16 xf,
                         quint8 value, bool error) {
    Cell *cell = put(sheet, row, column, xf);
    if (!cell)
        return false;
    if (error) {
        cell->type = CellType::Error;
        cell->text = error_code_text(value);
    } else {
        cell->type = CellType::Boolean;
        cell->number = value ? 1.0 : 0.0;
    }
    return true;
}

bool XlsReader::on_number(SheetContext &sheet, const BiffRecord &record) {
    const quint8 *p = record.data.data();
    if (record.data.size() < 14)
        return cut_short(sheet);
    const double number = f64_at(p + 6);
    return put_number(sheet, u16_at(p), u16_at(p + 2), u16_at(p + 4), number,
                      integral_double(number));
}

bool XlsReader::on_rk(SheetContext &sheet, const BiffRecord &record) {
    const quint8 *p = record.data.data();
    if (record.data.size() < 10)
        return cut_short(sheet);
    bool whole = false;
    const double number = rk_number(u32_at(p + 6), whole);
    return put_number(sheet, u16_at(p), u16_at(p + 2), u16_at(p + 4), number, whole);
}

bool XlsReader::on_mulrk(SheetContext &sheet, const BiffRecord &record) {
    const quint8 *p = record.data.data();
    const std::size_t size = record.data.size();
    if (size < 6)
        return cut_short(sheet);
    const quint16 row = u16_at(p);
    const quint16 first = u16_at(p + 2);
    const std::size_t count = (size - 6) / 6;
    for (std::size_t i = 0; i < count; ++i) {
        const quint8 *entry = p + 4 + 6 * i;
        bool whole = false;
        const double number = rk_number(u32_at(entry + 2), whole);
        if (!put_number(sheet, row, quint16(first + i), u16_at(entry), number, whole))
            return false;
    }
    return true;
}

bool XlsReader::on_labelsst(SheetContext &sheet, const BiffRecord &record) {
    const quint8 *p = record.data.data();
    if (record.data.size() < 10)
        return cut_short(sheet);
    const quint32 index = u32_at(p + 6);
    if (index >= m_shared_strings.size()) {
        m_reason = damaged(u"sheet \""_s + sheet.sheet.name +
                           u"\" refers to a shared text that is missing"_s);
        return false;
    }
    return put_text(sheet, u16_at(p), u16_at(p + 2), u16_at(p + 4), m_shared_strings[index]);
}

bool XlsReader::on_label(SheetContext &sheet, const BiffRecord &record) {
    const quint8 *p = record.data.data();
    if (record.data.size() < 8)
        return cut_short(sheet);
    QString text;
    if (!record_text(sheet, record, 6, text))
        return false;
    return put_text(sheet, u16_at(p), u16_at(p + 2), u16_at(p + 4), std::move(text));
}

bool XlsReader::on_boolerr(SheetContext &sheet, const BiffRecord &record) {
    const quint8 *p = record.data.data();
    if (record.data.size() < 8)
        return cut_short(sheet);
    return put_flag(sheet, u16_at(p), u16_at(p + 2), u16_at(p + 4), p[6], p[7] != 0);
}

bool XlsReader::on_formula(SheetContext &sheet, const BiffRecord &record) {
    const quint8 *p = record.data.data();
    if (record.data.size() < 20)
        return cut_short(sheet);
    const quint16 row = u16_at(p), column = u16_at(p + 2), xf = u16_at(p + 4);
    const quint8 *result = p + 6;
    if (result[6] != 0xFF || result[7] != 0xFF) {
        const double number = f64_at(result);
        return put_number(sheet, row, column, xf, number, integral_double(number));
    }
    switch (result[0]) {
    case 0: // text: the STRING record follows
        sheet.pending_string = true;
        sheet.pending_row = row;
        sheet.pending_column = column;
        sheet.pending_xf = xf;
        return true;
    case 1:
    case 2:
        return put_flag(sheet, row, column, xf, result[2], result[0] == 2);
    case 3:
        return put_text(sheet, row, column, xf, QString(u""_s));
    default:
        return true;
    }
}

// Only called right after a formula with a text result.
bool XlsReader::on_string(SheetContext &sheet, const BiffRecord &record) {
    QString text;
    if (!record_text(sheet, record, 0, text))
        return false;
    return put_text(sheet, sheet.pending_row, sheet.pending_column, sheet.pending_xf,
                    std::move(text));
}

XlsReader::RecordHandler XlsReader::handler_for(quint16 type) {
    struct Entry {
        quint16 type;
        RecordHandler handler;
    };
    static constexpr Entry table[] = {
        {BIFF_NUMBER, &XlsReader::on_number},   {BIFF_RK, &XlsReader::on_rk},
        {BIFF_MULRK, &XlsReader::on_mulrk},     {BIFF_LABELSST, &XlsReader::on_labelsst},
        {BIFF_LABEL, &XlsReader::on_label},     {BIFF_RSTRING, &XlsReader::on_label},
        {BIFF_BOOLERR, &XlsReader::on_boolerr}, {BIFF_FORMULA, &XlsReader::on_formula},
        {BIFF4_FORMULA, &XlsReader::on_formula}, {BIFF_STRING, &XlsReader::on_string},
    };
    for (const Entry &entry : table)
        if (entry.type == type)
            return entry.handler;
    return nullptr;
}

bool XlsReader::read_sheet(const BoundSheet &sheet, SheetStorage &storage) {
    BiffCursor cursor(m_stream, sheet.position);
    BiffRecord record;
    if (!cursor.next(record) || record.type != BIFF_BOF) {
        m_reason = damaged(u"sheet \""_s + sheet.name + u"\" cannot be found in the file"_s);
        return false;
    }
    SheetContext context{sheet, storage, cursor};
    int depth = 1; // embedded charts bring their own BOF ... EOF
    while (cursor.next(record)) {
        if (record.type == BIFF_BOF) {
            ++depth;
            continue;
        }
        if (record.type == BIFF_EOF) {
            if (--depth == 0)
                return true;
            continue;
        }
        if (depth > 1)
            continue;
        // Records without a handler (SHRFMLA, ARRAY, CONTINUE, ...) may stand
        // between a formula and its STRING record; any cell record ends the wait.
        const RecordHandler handler = handler_for(record.type);
        if (!handler)
            continue;
        const bool string_awaited = std::exchange(context.pending_string, false);
        if (record.type == BIFF_STRING && !string_awaited)
            continue;
        if (!(this->*handler)(context, record))
            return false;
    }
    m_reason = damaged(u"sheet \""_s + sheet.name + u"\" is cut short"_s);
    return false;
}

WorkbookResult XlsReader::read() {
    if (!read_globals())
        return fail(m_reason);
    Workbook workbook;
    workbook.date1904 = m_date1904;
    for (const BoundSheet &sheet : m_sheets) {
        if (sheet.kind != 0)
            continue; // charts, macro sheets and modules hold no table of cells
        auto storage = std::make_shared<SheetStorage>();
        if (!read_sheet(sheet, *storage))
            return fail(m_reason);
        storage->finish();
        workbook.sheets.append(Sheet(sheet.name, std::move(storage)));
    }
    if (workbook.sheets.isEmpty())
        return fail(u"the workbook has no sheets."_s);
    return {std::move(workbook), {}};
}

// ---------------------------------------------------------------- the compound file

struct GObjectDeleter {
    void operator()(void *object) const {
        if (object)
            g_object_unref(object);
    }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

static QString take_error(GError *&error) {
    QString text = error ? QString::fromUtf8(error->message) : QString();
    if (error)
        g_error_free(error);
    error = nullptr;
    return text;
}

WorkbookResult read_compound_file(const QString &path, const ReadOptions &options) {
    static std::once_flag initialised;
    std::call_once(initialised, [] {
        gsf_init();
        // A damaged file makes libgsf log assertion failures on the way to
        // its error; the error is what the user sees, the log is noise.
        for (const char *domain : {"libgsf", "libgsf:msole"})
            g_log_set_handler(
                domain,
                GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                               G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                [](const gchar *, GLogLevelFlags, const gchar *, gpointer) {}, nullptr);
    });

    GError *error = nullptr;
    GObjectPtr<GsfInput> input(gsf_input_stdio_new(QFile::encodeName(path).constData(), &error));
    if (!input) {
        return {std::nullopt,
                read_failure(path, u"the file cannot be opened ("_s + take_error(error) + u")."_s)};
    }
    GObjectPtr<GsfInfile> container(gsf_infile_msole_new(input.get(), &error));
    if (!container) {
        return {std::nullopt,
                read_failure(path, damaged_reason(u"the compound document cannot be opened: "_s +
                                                  take_error(error)))};
    }

    int workbook_index = -1;
    bool old_book = false;
    bool encrypted = false;
    const int children = gsf_infile_num_children(container.get());
    for (int i = 0; i < children; ++i) {
        const char *raw_name = gsf_infile_name_by_index(container.get(), i);
        const QString name = raw_name ? QString::fromUtf8(raw_name) : QString();
        if (name.compare(u"Workbook"_s, Qt::CaseInsensitive) == 0)
            workbook_index = i;
        else if (name.compare(u"Book"_s, Qt::CaseInsensitive) == 0)
            old_book = true;
        else if (name.compare(u"EncryptionInfo"_s, Qt::CaseInsensitive) == 0 ||
                 name.compare(u"EncryptedPackage"_s, Qt::CaseInsensitive) == 0)
            encrypted = true;
    }
    // A password-protected .xlsx is a compound file around the encrypted package.
    if (encrypted)
        return {std::nullopt, read_failure(path, u"the workbook is password-protected."_s)};
    if (workbook_index < 0 && old_book) {
        return {std::nullopt,
                read_failure(path, u"the file is in an old .xls format (BIFF5 or older) that "
                                   u"cannot be read; save it again as .xlsx or as a current .xls "
                                   u"file."_s)};
    }
    if (workbook_index < 0)
        return {std::nullopt, read_failure(path, u"the file is not an .xlsx or .xls workbook."_s)};

    GObjectPtr<GsfInput> stream(gsf_infile_child_by_index(container.get(), workbook_index));
    if (!stream) {
        return {std::nullopt,
                read_failure(path, damaged_reason(u"the workbook stream cannot be opened"_s))};
    }
    const gsf_off_t size = gsf_input_size(stream.get());
    if (size > options.limits.max_part_bytes) {
        return {std::nullopt,
                read_failure(path, u"the file is too large (its workbook stream "
                                   u"holds more than "_s +
                                       byte_size_text(options.limits.max_part_bytes) + u")."_s)};
    }
    std::vector<quint8> data(std::size_t(std::max<gsf_off_t>(size, 0)));
    std::size_t done = 0;
    while (done < data.size()) {
        const std::size_t step = std::min<std::size_t>(data.size() - done, 1 << 20);
        if (!gsf_input_read(stream.get(), step, data.data() + done)) {
            return {std::nullopt,
                    read_failure(path, damaged_reason(u"the workbook stream cannot be read"_s))};
        }
        done += step;
    }
    XlsReader reader(path, options, std::move(data));
    return reader.read();
}
