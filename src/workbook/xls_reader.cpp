/*
 * Turns the bytes of an .xls workbook, or of a bare BIFF2-4 sheet file, into a Workbook of typed
 * cells. Two entry points load the stream, from a compound file or straight from disk, and pass it
 * to read_stream, which decrypts it where needed and gives it to an XlsReader. The reader first
 * walks the globals for sheets, shared texts, code page, date system and formats, then walks each
 * worksheet and sends its records to handlers chosen by version. Globals must come first, since
 * cells refer to texts and formats by index. Inside the reader, failure is false plus a text in
 * m_reason.
 */
#include "workbook/xls_reader.h"

#include "workbook/builtin_formats.h"
#include "workbook/compound_repair.h"
#include "workbook/office_crypto.h"
#include "workbook/sheet_storage.h"
#include "workbook/xls_decrypt.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-utils.h>

#include <iconv.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

// Record types of the BIFF8 stream that the reader looks at; BIFF5 and
// BIFF7 (Excel 5.0 and 95) use the same ids.
enum BiffRecordType : quint16 {
    BIFF_FORMULA = 0x0006,
    BIFF_EOF = 0x000A,
    BIFF_DATEMODE = 0x0022,
    BIFF_FILEPASS = 0x002F,
    // Has no case or handler of its own: next_continue gathers these records behind the one whose
    // data they extend, and the record loops pass over stray ones.
    BIFF_CONTINUE = 0x003C,
    BIFF_BOUNDSHEET = 0x0085,
    BIFF_MULRK = 0x00BD,
    BIFF_RSTRING = 0x00D6,
    BIFF_XF = 0x00E0,
    BIFF_MERGEDCELLS = 0x00E5,
    BIFF_SST = 0x00FC,
    BIFF_LABELSST = 0x00FD,
    BIFF_NUMBER = 0x0203,
    BIFF_LABEL = 0x0204,
    BIFF_BOOLERR = 0x0205,
    BIFF_STRING = 0x0207,
    BIFF_ARRAY = 0x0221,
    BIFF_RK = 0x027E,
    // BIFF4 uses this id too, but with another layout: read_globals takes the first two bytes as
    // the format id, while read_old_globals skips them and numbers the formats by their position.
    BIFF_FORMAT = 0x041E,
    BIFF4_FORMULA = 0x0406, // some writers use it in later streams too
    BIFF_SHRFMLA = 0x04BC,
    BIFF_BOF = 0x0809,
    BIFF_CODEPAGE = 0x0042,
};

// The single-sheet files before BIFF5: BIFF2 cells carry three attribute
// bytes, BIFF3 and BIFF4 an XF index like the later ones.
enum OldBiffRecordType : quint16 {
    BIFF2_INTEGER = 0x0002,
    BIFF2_NUMBER = 0x0003,
    BIFF2_LABEL = 0x0004,
    BIFF2_BOOLERR = 0x0005,
    // The same id as BIFF_FORMULA, although the value starts at byte 7 here and at byte 6 there.
    // An id therefore means nothing without the version, which is why handler_for keeps one table
    // per layout.
    BIFF2_FORMULA = 0x0006,
    BIFF2_STRING = 0x0007,
    BIFF2_BOF = 0x0009,
    BIFF23_FORMAT = 0x001E,
    BIFF3_FORMULA = 0x0206,
    BIFF3_BOF = 0x0209,
    BIFF3_XF = 0x0243,
    BIFF4_BOF = 0x0409,
    BIFF4_XF = 0x0443,
};

// The low byte is 0x09 in all four ids. BIFF5 and BIFF8 share 0x0809, so this test cannot tell
// them apart; read_globals does that with the version word in the record's data.
static bool is_bof(quint16 type) {
    return type == BIFF_BOF || type == BIFF2_BOF || type == BIFF3_BOF || type == BIFF4_BOF;
}

// Builds the value from single bytes, so neither the alignment of `p` nor the byte order of the
// machine matters. The caller must have made sure that two bytes are there. The bytes 34 12 give
// 0x1234.
static quint16 u16_at(const quint8 *p) {
    return quint16(p[0] | (p[1] << 8));
}

// Each byte is widened to quint32 before its shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
static quint32 u32_at(const quint8 *p) {
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

// Gathers eight little-endian bytes from the last to the first, so that byte 7, with the sign,
// ends up on top. Six zero bytes followed by F0 3F give the bits 0x3FF0000000000000, which is 1.0.
// The memcpy reads those bits as a double without breaking the aliasing rules.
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
    // The bound is 2 to the power of 53; beyond it a double can no longer tell every whole number
    // from its neighbour. So 3.0 passes, while 3.5, the bound itself, infinities and NaN do not.
    return std::isfinite(value) && value == std::floor(value) &&
           std::fabs(value) < 9007199254740992.0;
}

// Unpacks a 32-bit RK value: bit 1 says that the upper 30 bits are an integer rather than the top
// of a double, and bit 0 says that the result is to be divided by 100. For example 0x1EE is the
// integer 123, and 0x1EF is the same with bit 0 set, so 1.23.
static double rk_number(quint32 rk, bool &whole) {
    double value;
    bool integer = false;
    if (rk & 2) {
        // The cast to a signed type before the shift keeps negative numbers negative: 0xFFFFFFFE
        // becomes -2, and shifted by two places -1.
        value = double(qint32(rk) >> 2);
        integer = true;
    } else {
        // The two flag bits are cleared and the rest becomes the upper half of a double whose
        // lower half is zero: 0x3FF00000 gives 1.0, and 0x3FF00001 gives 1.0 / 100 = 0.01.
        const quint64 bits = quint64(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    if (rk & 1) {
        value /= 100;
        // After the division the stored integer no longer proves a whole result, so the quotient
        // itself is tested below: 0xC033 holds 12300 and gives 123, which is whole, while 0x1EF
        // gives 1.23, which is not.
        integer = false;
    }
    whole = integer || integral_double(value);
    return value;
}

// A code outside the list also reads as #N/A, so a cell with an unknown code still shows up as an
// error and does not stop the read.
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

// Byte strings of the files before BIFF8, in the workbook's code page
// (Windows code pages, the Mac's and the East Asian double-byte ones).
class CodePage {
public:
    explicit CodePage(quint16 id) {
        QByteArray name;
        switch (id) {
        case 367:   // US-ASCII: its writers put the Windows set in the upper half
        case 1200:  // UTF-16 is for BIFF8 only; a BIFF5 file that says so is wrong
        case 32769: // Windows 1252 under its old id
            name = "CP1252";
            break;
        case 10000:
        case 32768:
            name = "MACINTOSH";
            break;
        case 1361:
            name = "JOHAB";
            break;
        default:
            // The id goes into the converter's name as it stands, so 1251 asks for CP1251. No
            // check is made here; an id that iconv does not know is caught by the test after the
            // switch.
            name = "CP" + QByteArray::number(id);
            break;
        }
        m_converter = iconv_open("UTF-16LE", name.constData());
        // If this fallback fails as well, m_converter stays at -1 and decode reads the bytes as
        // Latin-1, so a missing converter never stops a read.
        if (m_converter == iconv_t(-1))
            m_converter = iconv_open("UTF-16LE", "CP1252");
    }
    ~CodePage() {
        if (m_converter != iconv_t(-1))
            iconv_close(m_converter);
    }
    // The object owns its iconv handle, and a copy would close the same handle a second time.
    CodePage(const CodePage &) = delete;
    CodePage &operator=(const CodePage &) = delete;

    // Bytes the code page has no character for become U+FFFD.
    QString decode(std::span<const quint8> bytes) const {
        // Pure ASCII text skips the converter altogether, which also makes it independent of the
        // code page the file names.
        bool ascii = true;
        for (const quint8 byte : bytes)
            ascii = ascii && byte < 0x80;
        if (ascii || m_converter == iconv_t(-1))
            return QString::fromLatin1(reinterpret_cast<const char *>(bytes.data()),
                                       qsizetype(bytes.size()));
        QString out(qsizetype(bytes.size()), Qt::Uninitialized);
        // Puts the converter back into its initial state, since it can carry state over from the
        // string before. Because that state is shared, decode must not run on one CodePage from
        // two threads at once, although it is const.
        iconv(m_converter, nullptr, nullptr, nullptr, nullptr);
        char *in = const_cast<char *>(reinterpret_cast<const char *>(bytes.data()));
        std::size_t in_left = bytes.size();
        char *target = reinterpret_cast<char *>(out.data());
        std::size_t out_left = bytes.size() * 2; // never more characters than bytes
        // One call converts as far as it can and moves all four positions along. When it stops at
        // a bad sequence, the loop puts in a replacement, steps over one input byte and lets the
        // converter go on from there, so one bad byte does not cost the rest of the string.
        while (in_left > 0) {
            if (iconv(m_converter, &in, &in_left, &target, &out_left) != std::size_t(-1))
                break;
            if (out_left < 2)
                break;
            // An invalid or cut sequence: one replacement for its first byte.
            const char16_t replacement = 0xFFFD;
            std::memcpy(target, &replacement, 2);
            target += 2;
            out_left -= 2;
            ++in;
            --in_left;
            iconv(m_converter, nullptr, nullptr, nullptr, nullptr);
        }
        // The buffer was sized for one character per byte. Double-byte text needs less: four bytes
        // that form two characters leave a string of length 2, and without the cut the tail would
        // be uninitialised.
        out.truncate(qsizetype((target - reinterpret_cast<char *>(out.data())) / 2));
        return out;
    }

private:
    iconv_t m_converter = iconv_t(-1);
};

// `data` is a view into the stream and owns nothing, so a record is valid only while the stream's
// vector stays alive and is not resized. XlsReader keeps that vector in m_stream and leaves it
// alone while reading.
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
        // A header takes four bytes, two for the type and two for the length. Zero bytes up to the
        // end of the stream count as padding, not as a cut record. A start position beyond the
        // end, which a sheet entry can state, also ends here.
        if (m_position + 4 > m_stream.size()) {
            m_truncated = m_position != m_stream.size() && !only_padding();
            return false;
        }
        const quint8 *header = m_stream.data() + m_position;
        // The length leaves out the header itself: 03 02 0E 00 is a record of type 0x0203 with 14
        // bytes of data, and the next header stands 18 bytes further on.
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
        // The type is looked at before anything is consumed, so a record of another type stays in
        // place for the caller's next call of next().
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
    // Only the view is kept, so the bytes must outlive the reader. All segments have to be added,
    // in stream order, before reading starts; otherwise a value that runs over a join would look
    // cut short.
    void add(std::span<const quint8> segment) { m_segments.push_back(segment); }

    bool byte(quint8 &value) {
        // A loop and not a single step, because a CONTINUE record may be empty and several of them
        // may follow each other.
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
    // Moves on by whole segments, so even a count of several gigabytes from a damaged file costs
    // no more steps than there are segments, and then returns false. A count of 0 succeeds even at
    // the end of the data.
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
    // Steps over used-up and empty segments before it answers, so trailing empty CONTINUE records
    // do not look like further data.
    bool at_end() {
        while (m_segment < m_segments.size() && m_offset >= m_segments[m_segment].size()) {
            ++m_segment;
            m_offset = 0;
        }
        return m_segment >= m_segments.size();
    }

    // A string before BIFF8: byte count (8 or 16 bits), then the bytes.
    bool byte_string(std::vector<quint8> &out, bool long_count) {
        quint16 count = 0;
        if (long_count) {
            if (!u16(count))
                return false;
        } else {
            quint8 short_count;
            if (!byte(short_count))
                return false;
            count = short_count;
        }
        // The count has at most 16 bits, so a wrong one can make this buffer no larger than 65535
        // bytes before the reads below fail.
        out.resize(count);
        for (quint8 &value : out)
            if (!byte(value))
                return false;
        return true;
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
        // Both counts stand ahead of the characters, but what they describe comes after them, so
        // they are kept until the text has been read.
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
            // Suppose 10 wide characters are due and 8 bytes are left: four characters are taken,
            // the next record's first byte then gives the width, and the other six are read with
            // that width. Reading these characters through byte() would take the option byte for
            // text.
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
            // Counts whole characters only: 7 bytes left hold three wide characters, and the odd
            // byte then makes the next round fail, as a character cannot be split over a join.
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
        // Each formatting run takes four bytes. They must be passed over even though nothing is
        // kept of them, because in the shared text table the next string begins right behind them;
        // three runs and an extension of 20 bytes move the reader on by 32.
        return skip(quint64(runs) * 4) && skip(extension);
    }

private:
    std::vector<std::span<const quint8>> m_segments;
    std::size_t m_segment = 0;
    std::size_t m_offset = 0;
};

struct BoundSheet {
    // Offset of the sheet's BOF record from the start of the stream, where read_sheet sets its
    // cursor.
    quint32 position;
    quint8 kind; // 0 worksheet, 1 macro sheet, 2 chart, 6 module
    QString name;
    quint8 visibility = 0; // 0 visible, 1 hidden, 2 very hidden
};

// BIFF2, 3 and 4 are the single-sheet files; 5 stands for BIFF5 and BIFF7,
// which share their layouts.
enum class BiffVersion : quint8 { Biff2 = 2, Biff3 = 3, Biff4 = 4, Biff5 = 5, Biff8 = 8 };

// Reads one file and is then used up: sheets, formats and totals pile up in the members, so read()
// or read_single_sheet() may be called only once. For a decrypted stream set_decrypted must come
// first, or the FILEPASS record that is still there ends the read.
class XlsReader {
public:
    XlsReader(const QString &path, const ReadOptions &options, std::vector<quint8> stream)
        : m_path(path), m_limits(options.limits), m_stream(std::move(stream)) {}

    WorkbookResult read();
    // A bare BIFF2-4 file: one worksheet, named after the file.
    WorkbookResult read_single_sheet();
    // The stream was decrypted: its FILEPASS record is no refusal.
    void set_decrypted() { m_decrypted = true; }

private:
    // Wraps a reason in the failure text for this file. Methods that return bool leave that reason
    // in m_reason, and their callers pass it on from there.
    WorkbookResult fail(const QString &reason) const {
        return {std::nullopt, read_failure(m_path, reason)};
    }
    QString damaged(const QString &detail) const { return damaged_reason(detail); }
    bool read_globals();
    bool read_old_globals();
    void resolve_formats(bool builtin);
    // A string of the stream's version: Unicode in BIFF8, code-page bytes before.
    bool read_string(SegmentReader &reader, QString &out, bool long_count);
    bool old() const { return m_version < BiffVersion::Biff8; }
    bool read_sheet(const BoundSheet &sheet, SheetStorage &storage);

    struct SheetContext;
    using RecordHandler = bool (XlsReader::*)(SheetContext &, const BiffRecord &);
    RecordHandler handler_for(quint16 type) const;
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
    // Row, column and XF (BIFF2: the format index) of a cell record; returns
    // where the value starts.
    std::size_t cell_head(const quint8 *p, quint16 &row, quint16 &column, quint16 &xf) const;
    bool on_number(SheetContext &sheet, const BiffRecord &record);
    bool on_integer(SheetContext &sheet, const BiffRecord &record);
    bool on_rk(SheetContext &sheet, const BiffRecord &record);
    bool on_mulrk(SheetContext &sheet, const BiffRecord &record);
    bool on_labelsst(SheetContext &sheet, const BiffRecord &record);
    bool on_label(SheetContext &sheet, const BiffRecord &record);
    bool on_boolerr(SheetContext &sheet, const BiffRecord &record);
    bool on_formula(SheetContext &sheet, const BiffRecord &record);
    bool on_string(SheetContext &sheet, const BiffRecord &record);
    bool on_merged_cells(SheetContext &sheet, const BiffRecord &record);
    bool read_shared_strings(BiffCursor &cursor, std::span<const quint8> first);
    // An XF index beyond the list gives the General format and not an error, so a damaged index
    // costs a cell its number format but not its value.
    const QString &format_of(quint16 xf) const {
        return xf < m_xf_codes.size() ? m_xf_codes[xf] : m_general;
    }
    // Adds to one total for the whole workbook and fails once it passes the limit. A shared text
    // counts once, when its table is read, and not again for each cell that refers to it.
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
    // Set before a method returns false and read by the caller through fail(); it has no meaning
    // after a success.
    QString m_reason;
    QString m_general = u"General"_s;
    BiffVersion m_version = BiffVersion::Biff8;
    // Stays null for BIFF8, whose strings are Unicode. For the older versions the globals create
    // it before the first string is read, and read_string relies on that.
    std::unique_ptr<CodePage> m_code_page;
    bool m_date1904 = false;
    std::vector<BoundSheet> m_sheets;
    std::vector<QString> m_shared_strings;
    // Keyed by the format id that the record states in BIFF5 and later, and by the position in the
    // file's own list before that.
    QHash<int, QString> m_format_codes;
    // One entry per XF record in file order, so a cell's XF number is the index here.
    // resolve_formats appends the matching codes to m_xf_codes in the same order, and the two
    // lists must stay in step.
    std::vector<quint16> m_xf_format_ids;
    std::vector<QString> m_xf_codes;
    // Shared by all sheets and not reset between them, like the two totals that follow, so the
    // limits cover the workbook and not each sheet.
    qint64 m_cells = 0;
    qint64 m_merged_ranges = 0;
    qint64 m_text_bytes = 0;
    bool m_decrypted = false;
};

// Collects the table's record together with every CONTINUE record behind it and reads it as one
// run of data. The cursor is left on the first record after the table.
bool XlsReader::read_shared_strings(BiffCursor &cursor, std::span<const quint8> first) {
    SegmentReader reader;
    reader.add(first);
    std::span<const quint8> more;
    while (cursor.next_continue(more))
        reader.add(more);
    // The first number is read only to get past it; the loop below is bounded by the second one,
    // the count of distinct texts.
    quint32 total = 0, unique = 0;
    if (!reader.u32(total) || !reader.u32(unique)) {
        m_reason = damaged(u"the shared text table is cut short"_s);
        return false;
    }
    // The count comes from the file, so the reservation stops at 1048576 entries; a larger table
    // still fits, as the vector grows while texts are added.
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

// Reads the records from the first BOF to the first EOF of the stream. Cells are not touched here;
// the sheets are only listed with their positions, and read() visits them later.
bool XlsReader::read_globals() {
    BiffCursor cursor(m_stream);
    BiffRecord record;
    // The low byte 0x09 is common to the BOF records of all versions. Anything else is no workbook
    // at all, while the next test gives an older BOF such as 0x0209 a message of its own. The size
    // test covers the version word read below.
    if (!cursor.next(record) || (record.type & 0xFF) != 0x09 || record.data.size() < 4) {
        m_reason = u"the file is not an .xlsx or .xls workbook."_s;
        return false;
    }
    if (record.type != BIFF_BOF) {
        m_reason = u"the file is in an old .xls format (BIFF5 or older) that cannot be read; "
                   u"save it again as .xlsx or as a current .xls file."_s;
        return false;
    }
    if (u16_at(record.data.data()) < 0x0600) {
        // Excel 5.0 and 95 write 0x0500; their text is in the code page below.
        m_version = BiffVersion::Biff5;
        // Stands in until a CODEPAGE record names another one, so that strings can be decoded even
        // if the file has no such record.
        m_code_page = std::make_unique<CodePage>(1252);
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
            // Leaves only the switch: the record is still there after decryption, and the loop
            // goes on with the plain records behind it.
            if (m_decrypted)
                break;
            m_reason = u"the workbook is password-protected."_s;
            return false;
        case BIFF_DATEMODE:
            if (size >= 2)
                m_date1904 = u16_at(p) == 1;
            break;
        case BIFF_CODEPAGE:
            if (old() && size >= 2)
                m_code_page = std::make_unique<CodePage>(u16_at(p));
            break;
        case BIFF_BOUNDSHEET: {
            // Four bytes of position, one of visibility, one of kind and one of name length make
            // 7; a BIFF8 name adds its option byte, which makes 8. Unlike a short format record, a
            // short sheet entry ends the read, because a sheet would be lost.
            if (size < (old() ? 7u : 8u)) {
                m_reason = damaged(u"a sheet entry is cut short"_s);
                return false;
            }
            SegmentReader reader;
            reader.add(record.data.subspan(6));
            // Only the two lowest bits of byte 4 say how visible the sheet is, so the value lies
            // between 0 and 3.
            BoundSheet sheet{u32_at(p), p[5], {}, quint8(p[4] & 0x03)};
            if (!read_string(reader, sheet.name, false)) {
                m_reason = damaged(u"a sheet name is cut short"_s);
                return false;
            }
            m_sheets.push_back(std::move(sheet));
            break;
        }
        case BIFF_SST:
            if (!old() && !read_shared_strings(cursor, record.data))
                return false;
            break;
        case BIFF_FORMAT: {
            // The format id takes two bytes. The length that follows takes one byte before BIFF8;
            // in BIFF8 it takes two, and the option byte makes 5. A shorter record is passed over,
            // and its id then falls back to a built-in or the General code.
            if (size < (old() ? 3u : 5u))
                break;
            SegmentReader reader;
            reader.add(record.data.subspan(2));
            std::span<const quint8> more;
            while (cursor.next_continue(more))
                reader.add(more);
            QString code;
            if (read_string(reader, code, !old()))
                m_format_codes.insert(u16_at(p), code);
            break;
        }
        case BIFF_XF:
            // A record that is too short still gets an entry, with format 0, because leaving it
            // out would shift the formats of all later XFs by one.
            m_xf_format_ids.push_back(size >= 4 ? u16_at(p + 2) : 0);
            break;
        default:
            break;
        }
    }
    // The stream ran out before the EOF record, so the lists may be incomplete and no sheet is
    // read from them.
    if (!ended) {
        m_reason = damaged(u"the workbook stream is cut short"_s);
        return false;
    }
    // Has to wait for the end of the globals: an XF holds only a format id, and its code can be
    // looked up safely only when all format records have been collected.
    resolve_formats(true);
    return true;
}

// One string per distinct code, shared by every cell that uses it. Only
// BIFF5 and later leave the built-in codes out of the file; before, format
// ids are positions in the file's own list.
void XlsReader::resolve_formats(bool builtin) {
    // Maps each format id to its final code, so XFs with the same id share one string. The file's
    // own code wins, then the built-in one if `builtin` is set, then General; an empty code in the
    // file counts as none.
    QHash<int, QString> codes;
    for (const quint16 id : m_xf_format_ids) {
        auto found = codes.find(id);
        if (found == codes.end()) {
            QString code = m_format_codes.value(id);
            if (code.isEmpty() && builtin)
                code = builtin_format_code(id);
            if (code.isEmpty())
                code = m_general;
            found = codes.insert(id, code);
        }
        m_xf_codes.push_back(found.value());
    }
}

bool XlsReader::read_string(SegmentReader &reader, QString &out, bool long_count) {
    if (!old())
        return reader.string(out, long_count);
    std::vector<quint8> bytes;
    if (!reader.byte_string(bytes, long_count))
        return false;
    // m_code_page must be set at this point. For old versions both readers of the globals create
    // one before they enter their loops.
    out = m_code_page->decode(bytes);
    return true;
}

// The settings at the head of a BIFF2-4 sheet, before its cells: code
// page, date system, the format list and the XFs that point into it.
bool XlsReader::read_old_globals() {
    // Goes over the whole sheet once, up to its first EOF, and lets cell records pass; read_sheet
    // then starts again at the beginning. By that time the formats are complete, wherever in the
    // sheet they stand.
    BiffCursor cursor(m_stream);
    BiffRecord record;
    cursor.next(record); // the BOF, checked by the caller
    m_code_page = std::make_unique<CodePage>(1252);
    // Number of the next format. Files of these versions write no usable id with a format, so its
    // place in the list is what XFs and BIFF2 cells refer to.
    int format_position = 0;
    while (cursor.next(record)) {
        const quint8 *p = record.data.data();
        const std::size_t size = record.data.size();
        switch (record.type) {
        case BIFF_EOF:
            // BIFF2 cells name their format directly: the XF list is the format list.
            if (m_version == BiffVersion::Biff2)
                for (int id = 0; id < format_position; ++id)
                    m_xf_format_ids.push_back(quint16(id));
            // With false, an index without a code becomes General. A built-in code would be wrong
            // here, since these indexes count the file's own list.
            resolve_formats(false);
            return true;
        case BIFF_FILEPASS:
            if (m_decrypted)
                break;
            m_reason = u"the workbook is password-protected."_s;
            return false;
        case BIFF_DATEMODE:
            if (size >= 2)
                m_date1904 = u16_at(p) == 1;
            break;
        case BIFF_CODEPAGE:
            if (size >= 2)
                m_code_page = std::make_unique<CodePage>(u16_at(p));
            break;
        case BIFF23_FORMAT:
        case BIFF_FORMAT: {
            // BIFF4 puts two unused bytes before the code.
            const std::size_t skip = record.type == BIFF_FORMAT ? 2 : 0;
            if (size < skip + 1 || format_position >= 0xFFFF)
                break;
            SegmentReader reader;
            reader.add(record.data.subspan(skip));
            QString code;
            if (read_string(reader, code, false))
                m_format_codes.insert(format_position, code);
            // Moves on even if the code could not be decoded, so the formats after it keep their
            // positions.
            ++format_position;
            break;
        }
        case BIFF3_XF:
        case BIFF4_XF:
            // In these XF records the format index is the single byte at offset 1, not the 16-bit
            // value at offset 2 that read_globals takes. A short record still gets an entry, so
            // the later XF numbers stay right.
            m_xf_format_ids.push_back(size >= 2 ? p[1] : 0);
            break;
        default:
            break;
        }
    }
    m_reason = damaged(u"the workbook stream is cut short"_s);
    return false;
}

// Each cell record type has one handler; the table below says which.
struct XlsReader::SheetContext {
    const BoundSheet &sheet;
    SheetStorage &storage;
    BiffCursor &cursor;
    // A formula whose text result follows in a STRING record.
    bool pending_string = false;
    // Where the text belongs. A STRING record holds no row, column or XF of its own, so on_formula
    // leaves them here for on_string. They mean something only after pending_string has been set.
    quint16 pending_row = 0, pending_column = 0, pending_xf = 0;
};

// The single place where cells are added, so the cell limits and the format lookup hold for every
// record type. The put_ methods below fill in type and value at once through the returned pointer.
Cell *XlsReader::put(SheetContext &sheet, quint16 row, quint16 column, quint16 xf) {
    Cell *cell = append_cell_within_limits(sheet.storage, row, column, m_limits, m_cells,
                                           sheet.sheet.name, m_reason);
    if (cell)
        cell->format = format_of(xf);
    return cell;
}

// Returns false in each case, so that a handler can set the reason and leave in one statement.
bool XlsReader::cut_short(const SheetContext &sheet) {
    m_reason = damaged(u"a cell of sheet \""_s + sheet.sheet.name + u"\" is cut short"_s);
    return false;
}

// The text of a record and the CONTINUE records after it, from `offset` on.
bool XlsReader::record_text(SheetContext &sheet, const BiffRecord &record, std::size_t offset,
                            QString &text) {
    // Takes the CONTINUE records from the sheet's own cursor, so read_sheet does not meet them
    // again. The length of the text has 8 bits in BIFF2 and 16 bits in the later versions.
    SegmentReader reader;
    reader.add(record.data.subspan(offset));
    std::span<const quint8> more;
    while (sheet.cursor.next_continue(more))
        reader.add(more);
    if (!read_string(reader, text, m_version != BiffVersion::Biff2))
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

// Row and column take two bytes each in every version. BIFF2 follows them with three attribute
// bytes, the second of which holds the format index in its lower six bits, so the value starts at
// 4 + 3 = 7; later versions have a 16-bit XF there and start at 4 + 2 = 6. The caller checks the
// record's size first.
std::size_t XlsReader::cell_head(const quint8 *p, quint16 &row, quint16 &column,
                                 quint16 &xf) const {
    row = u16_at(p);
    column = u16_at(p + 2);
    if (m_version == BiffVersion::Biff2) {
        xf = p[5] & 0x3F;
        return 7;
    }
    xf = u16_at(p + 4);
    return 6;
}

bool XlsReader::on_number(SheetContext &sheet, const BiffRecord &record) {
    const quint8 *p = record.data.data();
    // The head of 7 or 6 bytes plus the 8 bytes of the double.
    if (record.data.size() < (m_version == BiffVersion::Biff2 ? 15u : 14u))
        return cut_short(sheet);
    quint16 row, column, xf;
    const double number = f64_at(p + cell_head(p, row, column, xf));
    return put_number(sheet, row, column, xf, number, integral_double(number));
}

// BIFF2's 16-bit whole numbers.
bool XlsReader::on_integer(SheetContext &sheet, const BiffRecord &record) {
    const quint8 *p = record.data.data();
    if (record.data.size() < 9)
        return cut_short(sheet);
    quint16 row, column, xf;
    // The two bytes are read without a sign, so the value runs from 0 to 65535.
    const double number = u16_at(p + cell_head(p, row, column, xf));
    return put_number(sheet, row, column, xf, number, true);
}

bool XlsReader::on_rk(SheetContext &sheet, const BiffRecord &record) {
    const quint8 *p = record.data.data();
    if (record.data.size() < 10)
        return cut_short(sheet);
    bool whole = false;
    const double number = rk_number(u32_at(p + 6), whole);
    return put_number(sheet, u16_at(p), u16_at(p + 2), u16_at(p + 4), number, whole);
}

// One record for a run of neighbouring cells in a row: row and first column, then six bytes for
// each cell with its XF and RK value, then the last column. That last column is not used; the
// record's size decides how many cells there are.
bool XlsReader::on_mulrk(SheetContext &sheet, const BiffRecord &record) {
    const quint8 *p = record.data.data();
    const std::size_t size = record.data.size();
    if (size < 6)
        return cut_short(sheet);
    const quint16 row = u16_at(p);
    const quint16 first = u16_at(p + 2);
    // The 6 bytes taken off are row, first column and last column. A record of 24 bytes gives (24
    // - 6) / 6 = 3 cells, at offsets 4, 10 and 16, and one of 6 bytes gives none. Bytes that do
    // not fill a whole entry are dropped.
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
    // The index comes from the file and must be checked before use. The table may be shorter than
    // its stated count, because read_shared_strings stops where its data ends.
    if (index >= m_shared_strings.size()) {
        m_reason = damaged(u"sheet \""_s + sheet.sheet.name +
                           u"\" refers to a shared text that is missing"_s);
        return false;
    }
    return put_text(sheet, u16_at(p), u16_at(p + 2), u16_at(p + 4), m_shared_strings[index]);
}

bool XlsReader::on_label(SheetContext &sheet, const BiffRecord &record) {
    const quint8 *p = record.data.data();
    // Holds for all versions: 7 bytes of head and an 8-bit length in BIFF2, or 6 bytes and a
    // 16-bit length later. It also keeps the offset passed to record_text inside the record.
    if (record.data.size() < 8)
        return cut_short(sheet);
    quint16 row, column, xf;
    const std::size_t at = cell_head(p, row, column, xf);
    QString text;
    if (!record_text(sheet, record, at, text))
        return false;
    return put_text(sheet, row, column, xf, std::move(text));
}

bool XlsReader::on_boolerr(SheetContext &sheet, const BiffRecord &record) {
    const quint8 *p = record.data.data();
    if (record.data.size() < (m_version == BiffVersion::Biff2 ? 9u : 8u))
        return cut_short(sheet);
    quint16 row, column, xf;
    const std::size_t at = cell_head(p, row, column, xf);
    // Two bytes follow the head: the value, then a mark that tells whether the value is an error
    // code or a boolean.
    return put_flag(sheet, row, column, xf, p[at], p[at + 1] != 0);
}

// Only the result stored with the formula is used; the expression is not evaluated. The result
// fills eight bytes and is either a double or, if its last two bytes are 0xFF, a mark whose first
// byte gives the kind.
bool XlsReader::on_formula(SheetContext &sheet, const BiffRecord &record) {
    const quint8 *p = record.data.data();
    // The shortest formula record with an empty expression, by version.
    std::size_t shortest = 20;
    if (m_version == BiffVersion::Biff2)
        shortest = 17;
    else if (old() && m_version != BiffVersion::Biff5)
        shortest = 18;
    // Every one of these sizes takes in the eight result bytes, which end at 7 + 8 = 15 in BIFF2
    // and at 6 + 8 = 14 in the others, so the reads below stay inside the record.
    if (record.data.size() < shortest)
        return cut_short(sheet);
    quint16 row, column, xf;
    const quint8 *result = p + cell_head(p, row, column, xf);
    // As a double, a value with 0xFFFF on top would be a NaN, so the mark cannot be confused with
    // an ordinary number.
    if (result[6] != 0xFF || result[7] != 0xFF) {
        const double number = f64_at(result);
        return put_number(sheet, row, column, xf, number, integral_double(number));
    }
    switch (result[0]) {
    case 0: // text: the STRING record follows
        // No cell is added yet. If no STRING record turns up before the next record that has a
        // handler, this formula leaves no cell behind.
        sheet.pending_string = true;
        sheet.pending_row = row;
        sheet.pending_column = column;
        sheet.pending_xf = xf;
        return true;
    case 1:
    case 2:
        return put_flag(sheet, row, column, xf, result[2], result[0] == 2);
    case 3:
        // Kind 3 is an empty text, for which no STRING record is awaited, so the cell is added at
        // once.
        return put_text(sheet, row, column, xf, QString(u""_s));
    default:
        // An unknown kind of result adds no cell and does not stop the sheet.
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

// MERGEDCELLS: a count, then that many ranges of first row, last row, first
// column, last column. A record cut short keeps the ranges it holds whole.
bool XlsReader::on_merged_cells(SheetContext &sheet, const BiffRecord &record) {
    const std::span<const quint8> data = record.data;
    if (data.size() < 2)
        return true;
    // The smaller of the stated count and what the data can hold: a count of 5 in a record of 18
    // bytes gives (18 - 2) / 8 = 2 ranges.
    const std::size_t count = std::min<std::size_t>(u16_at(data.data()), (data.size() - 2) / 8);
    for (std::size_t i = 0; i < count; ++i) {
        const quint8 *p = data.data() + 2 + 8 * i;
        // The file pairs the two rows and then the two columns, while the range is built from
        // first row, first column, last row and last column; hence the offsets 0, 4, 2 and 6.
        const CellRange range{u16_at(p), u16_at(p + 4), u16_at(p + 2), u16_at(p + 6)};
        if (!add_merged_range_within_limits(sheet.storage, range, m_limits, m_merged_ranges,
                                            m_reason))
            return false;
    }
    return true;
}

// Returns nullptr for a record that this version does not turn into cells or ranges, and
// read_sheet passes over it. A new record type needs an entry in the table of each version that
// uses it.
XlsReader::RecordHandler XlsReader::handler_for(quint16 type) const {
    struct Entry {
        quint16 type;
        RecordHandler handler;
    };
    static constexpr Entry biff8[] = {
        {BIFF_NUMBER, &XlsReader::on_number},   {BIFF_RK, &XlsReader::on_rk},
        {BIFF_MULRK, &XlsReader::on_mulrk},     {BIFF_LABELSST, &XlsReader::on_labelsst},
        {BIFF_LABEL, &XlsReader::on_label},     {BIFF_RSTRING, &XlsReader::on_label},
        {BIFF_BOOLERR, &XlsReader::on_boolerr}, {BIFF_FORMULA, &XlsReader::on_formula},
        {BIFF4_FORMULA, &XlsReader::on_formula}, {BIFF_STRING, &XlsReader::on_string},
        {BIFF_MERGEDCELLS, &XlsReader::on_merged_cells},
    };
    // BIFF5 has no shared texts yet.
    static constexpr Entry biff5[] = {
        {BIFF_NUMBER, &XlsReader::on_number},   {BIFF_RK, &XlsReader::on_rk},
        {BIFF_MULRK, &XlsReader::on_mulrk},     {BIFF_LABEL, &XlsReader::on_label},
        {BIFF_RSTRING, &XlsReader::on_label},   {BIFF_BOOLERR, &XlsReader::on_boolerr},
        {BIFF_FORMULA, &XlsReader::on_formula}, {BIFF4_FORMULA, &XlsReader::on_formula},
        {BIFF_STRING, &XlsReader::on_string},
    };
    // BIFF3 and BIFF4 cells are laid out alike, so one table serves both. Each formula id is
    // listed, and on_formula tells the layouts apart by the version, not by the id.
    static constexpr Entry biff34[] = {
        {BIFF_NUMBER, &XlsReader::on_number},    {BIFF_RK, &XlsReader::on_rk},
        {BIFF_LABEL, &XlsReader::on_label},      {BIFF_BOOLERR, &XlsReader::on_boolerr},
        {BIFF3_FORMULA, &XlsReader::on_formula}, {BIFF4_FORMULA, &XlsReader::on_formula},
        {BIFF_STRING, &XlsReader::on_string},
    };
    static constexpr Entry biff2[] = {
        {BIFF2_INTEGER, &XlsReader::on_integer}, {BIFF2_NUMBER, &XlsReader::on_number},
        {BIFF2_LABEL, &XlsReader::on_label},     {BIFF2_BOOLERR, &XlsReader::on_boolerr},
        {BIFF2_FORMULA, &XlsReader::on_formula}, {BIFF2_STRING, &XlsReader::on_string},
    };
    std::span<const Entry> table;
    switch (m_version) {
    case BiffVersion::Biff2:
        table = biff2;
        break;
    case BiffVersion::Biff3:
    case BiffVersion::Biff4:
        table = biff34;
        break;
    case BiffVersion::Biff5:
        table = biff5;
        break;
    case BiffVersion::Biff8:
        table = biff8;
        break;
    }
    for (const Entry &entry : table)
        if (entry.type == type)
            return entry.handler;
    return nullptr;
}

bool XlsReader::read_sheet(const BoundSheet &sheet, SheetStorage &storage) {
    // Positions are offsets into the whole stream, so the sheets can be read in any order and need
    // not follow the globals directly.
    BiffCursor cursor(m_stream, sheet.position);
    BiffRecord record;
    // The position comes from the file. Asking for a BOF there stops a wrong one from having its
    // bytes read as cells. BIFF8 accepts only its own BOF; the older versions accept any of the
    // four.
    if (!cursor.next(record) || !(record.type == BIFF_BOF || (old() && is_bof(record.type)))) {
        m_reason = damaged(u"sheet \""_s + sheet.name + u"\" cannot be found in the file"_s);
        return false;
    }
    SheetContext context{sheet, storage, cursor};
    int depth = 1; // embedded charts bring their own BOF ... EOF
    while (cursor.next(record)) {
        if (record.type == BIFF_BOF || (old() && is_bof(record.type))) {
            ++depth;
            continue;
        }
        if (record.type == BIFF_EOF) {
            if (--depth == 0)
                return true;
            continue;
        }
        // Records of an embedded chart can have the ids of cell records, but they do not belong to
        // this sheet's table.
        if (depth > 1)
            continue;
        // Records without a handler (SHRFMLA, ARRAY, CONTINUE, ...) may stand
        // between a formula and its STRING record; any cell record ends the wait.
        const RecordHandler handler = handler_for(record.type);
        if (!handler)
            continue;
        // The flag is cleared before the handler runs, so that a formula can set it again for the
        // record after it. A STRING record that no formula waits for is dropped, as it would
        // otherwise overwrite or repeat the cell remembered last.
        const bool string_awaited = std::exchange(context.pending_string, false);
        if ((record.type == BIFF_STRING || record.type == BIFF2_STRING) && !string_awaited)
            continue;
        if (!(this->*handler)(context, record))
            return false;
    }
    // Reached only if the records run out before the sheet's own EOF. The sheet is then refused,
    // and with it the workbook, so a partly read table is never passed off as complete.
    m_reason = damaged(u"sheet \""_s + sheet.name + u"\" is cut short"_s);
    return false;
}

// Reads the worksheets in the order of their entries in the globals. One damaged worksheet fails
// the whole read, whereas sheets of other kinds are left out, with or without a notice. Hidden
// worksheets are read too and carry their visibility along.
WorkbookResult XlsReader::read() {
    if (!read_globals())
        return fail(m_reason);
    Workbook workbook;
    workbook.date1904 = m_date1904;
    QStringList notices;
    for (const BoundSheet &sheet : m_sheets) {
        // Charts, macro sheets and modules hold no table of cells; the user
        // hears of the first two, modules are program code.
        if (sheet.kind == 1 || sheet.kind == 2) {
            notices << m_path + u": "_s +
                           not_printed_notice(sheet.name, sheet.kind == 2 ? u"a chart sheet"_s
                                                                          : u"a macro sheet"_s);
        }
        if (sheet.kind != 0)
            continue;
        auto storage = std::make_shared<SheetStorage>();
        if (!read_sheet(sheet, *storage))
            return fail(m_reason);
        storage->finish();
        // The field can also hold 3, which counts as very hidden like 2.
        const SheetVisibility visibility = sheet.visibility == 0   ? SheetVisibility::Visible
                                           : sheet.visibility == 1 ? SheetVisibility::Hidden
                                                                   : SheetVisibility::VeryHidden;
        workbook.sheets.append(Sheet(sheet.name, std::move(storage), visibility));
    }
    // Also the result for a workbook that has only charts, macro sheets or modules; the notices
    // gathered above are not returned in that case.
    if (workbook.sheets.isEmpty())
        return fail(u"the workbook has no sheets."_s);
    return {std::move(workbook), {}, notices};
}

WorkbookResult XlsReader::read_single_sheet() {
    // Takes the version from the BOF id, which only BIFF2-4 make possible; 0x0809 is refused here,
    // as that stream has globals and belongs to read(). The four bytes asked for are the version
    // word and the kind of sheet, which is tested below.
    BiffCursor cursor(m_stream);
    BiffRecord record;
    if (!cursor.next(record) || !is_bof(record.type) || record.type == BIFF_BOF ||
        record.data.size() < 4)
        return fail(u"the file is not an .xlsx or .xls workbook."_s);
    // Must be set before read_old_globals and read_sheet: string lengths, the start of the value
    // in a cell and the table of handlers all depend on it.
    m_version = record.type == BIFF2_BOF   ? BiffVersion::Biff2
                : record.type == BIFF3_BOF ? BiffVersion::Biff3
                                           : BiffVersion::Biff4;
    // Only worksheets: an Excel 4.0 workbook (0x0100), charts and macro
    // sheets hold no table of cells this reader knows.
    if (u16_at(record.data.data() + 2) != 0x0010) {
        return fail(u"the file is in an old .xls format (BIFF5 or older) that cannot be read; "
                    u"save it again as .xlsx or as a current .xls file."_s);
    }
    if (!read_old_globals())
        return fail(m_reason);
    // These files have no sheet entry, so one is made up: position 0, where the file's only BOF
    // stands, and kind 0 for a worksheet.
    const BoundSheet sheet{0, 0, QFileInfo(m_path).completeBaseName()};
    auto storage = std::make_shared<SheetStorage>();
    if (!read_sheet(sheet, *storage))
        return fail(m_reason);
    storage->finish();
    Workbook workbook;
    workbook.date1904 = m_date1904;
    workbook.sheets.append(Sheet(sheet.name, std::move(storage)));
    return {std::move(workbook), {}};
}

// Decrypts a password-protected stream first; a password that does not
// open it ends the read with needs_password set.
static WorkbookResult read_stream(const QString &path, const ReadOptions &options,
                                  std::vector<quint8> stream, bool single_sheet) {
    // Works on the stream in place, so it has to run before the stream is moved into the reader.
    const XlsDecryption decryption = decrypt_xls_stream(stream, passwords_to_try(options));
    if (decryption.needs_password)
        return password_refusal(path, options);
    if (!decryption.failure.isEmpty())
        return {std::nullopt, read_failure(path, decryption.failure)};
    XlsReader reader(path, options, std::move(stream));
    // An opened stream still holds its FILEPASS record, and the reader would take that for a
    // refusal without this call.
    if (decryption.protection != XlsProtection::None)
        reader.set_decrypted();
    return single_sheet ? reader.read_single_sheet() : reader.read();
}

// Looks at the first four bytes only, the header of a BOF record: the bytes 09 04 06 00 are type
// 0x0409 with a length of 6 and pass. A second byte of 0x08, the BOF of BIFF5 and BIFF8, does not.
// The length test keeps out most other files that happen to begin with 0x09.
bool is_single_sheet_biff(const QByteArray &head) {
    if (head.size() < 4 || head[0] != 0x09 || (head[1] != 0x00 && head[1] != 0x02 && head[1] != 0x04))
        return false;
    const int length = quint8(head[2]) | (quint8(head[3]) << 8);
    return length >= 4 && length <= 16;
}

WorkbookResult read_single_sheet_biff(const QString &path, const ReadOptions &options) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {std::nullopt, read_failure(path, u"the file cannot be opened ("_s +
                                                     file.errorString() + u")."_s)};
    }
    // Tested before readAll, so an oversized file is never loaded into memory.
    if (file.size() > options.limits.max_part_bytes) {
        return {std::nullopt, read_failure(path, u"the file is too large (it holds more than "_s +
                                                     byte_size_text(options.limits.max_part_bytes) +
                                                     u")."_s)};
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return {std::nullopt, read_failure(path, u"the file cannot be read ("_s +
                                                     file.errorString() + u")."_s)};
    }
    return read_stream(path, options, std::vector<quint8>(bytes.begin(), bytes.end()), true);
}

// ---------------------------------------------------------------- the compound file

struct GObjectDeleter {
    // Gives up this holder's reference and no more; the object lives on if someone else, such as a
    // container reading from its input, holds another.
    void operator()(void *object) const {
        if (object)
            g_object_unref(object);
    }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

// Leaves `error` at nullptr, which GLib asks for before the same variable is passed to another
// call. Without an error it returns an empty text, so it can also be called just to clean up.
static QString take_error(GError *&error) {
    QString text = error ? QString::fromUtf8(error->message) : QString();
    if (error)
        g_error_free(error);
    error = nullptr;
    return text;
}

// The file, mended (see mend_compound_allocation), when it is no larger
// than one stream may be.
static std::optional<QByteArray> mended_compound_file(const QString &path,
                                                      const ReadLimits &limits) {
    QFile file(path);
    // The whole file is held in memory for mending, so the limit for a single part applies to it
    // here.
    if (!file.open(QIODevice::ReadOnly) || file.size() > limits.max_part_bytes)
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return mend_compound_allocation(bytes);
}

WorkbookResult read_compound_file(const QString &path, const ReadOptions &options) {
    static std::once_flag initialised;
    // Initialising libgsf and setting the log handlers concern the whole process; call_once keeps
    // that to one time even if several threads read files at once.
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
    // Kept for as long as the container reads from it.
    QByteArray mended_file;
    // The memory input is created without ownership of the bytes and points into mended_file.
    // Locals are destroyed in reverse order, so the container goes first, then this input, then
    // the bytes; the order of the declarations must stay.
    GObjectPtr<GsfInput> mended_input;
    GObjectPtr<GsfInfile> container(gsf_infile_msole_new(input.get(), &error));
    QStringList mend_warnings;
    if (!container) {
        // Kept from the first attempt, so that a failure after mending still reports what is wrong
        // with the file itself.
        const QString detail = take_error(error);
        // A sector table with entries that point nowhere stops libgsf, though
        // the streams the workbook needs may be whole: read a mended copy.
        if (std::optional<QByteArray> mended = mended_compound_file(path, options.limits)) {
            mended_file = std::move(*mended);
            mended_input.reset(gsf_input_memory_new(
                reinterpret_cast<const guint8 *>(mended_file.constData()), mended_file.size(),
                FALSE));
            if (mended_input)
                container.reset(gsf_infile_msole_new(mended_input.get(), &error));
            // Frees the error of the second attempt, whose text is not needed, and does nothing if
            // that attempt worked.
            take_error(error);
        }
        if (!container) {
            return {std::nullopt,
                    read_failure(path, damaged_reason(u"the compound document cannot be opened: "_s +
                                                      detail))};
        }
        mend_warnings << path + u": the compound document's sector table is damaged; it was read "
                                u"without the entries that point nowhere."_s;
    }

    int workbook_index = -1;
    int book_index = -1;
    bool encrypted = false;
    // All entries are looked at before a choice is made, because the names may come in any order:
    // an encrypted package wins over a workbook stream, and "Workbook" over "Book".
    const int children = gsf_infile_num_children(container.get());
    for (int i = 0; i < children; ++i) {
        const char *raw_name = gsf_infile_name_by_index(container.get(), i);
        const QString name = raw_name ? QString::fromUtf8(raw_name) : QString();
        if (name.compare(u"Workbook"_s, Qt::CaseInsensitive) == 0)
            workbook_index = i;
        else if (name.compare(u"Book"_s, Qt::CaseInsensitive) == 0)
            book_index = i; // Excel 5.0 and 95
        else if (name.compare(u"EncryptionInfo"_s, Qt::CaseInsensitive) == 0 ||
                 name.compare(u"EncryptedPackage"_s, Qt::CaseInsensitive) == 0)
            encrypted = true;
    }
    // A password-protected .xlsx is a compound file around the encrypted package.
    if (encrypted)
        return read_encrypted_package(path, container.get(), options);
    if (workbook_index < 0)
        workbook_index = book_index;
    if (workbook_index < 0)
        return {std::nullopt, read_failure(path, u"the file is not an .xlsx or .xls workbook."_s)};

    GObjectPtr<GsfInput> stream(gsf_infile_child_by_index(container.get(), workbook_index));
    if (!stream) {
        return {std::nullopt,
                read_failure(path, damaged_reason(u"the workbook stream cannot be opened"_s))};
    }
    const gsf_off_t size = gsf_input_size(stream.get());
    // The size comes from the file's own directory, so it is held against the limit before a
    // buffer of that size is allocated.
    if (size > options.limits.max_part_bytes) {
        return {std::nullopt,
                read_failure(path, u"the file is too large (its workbook stream "
                                   u"holds more than "_s +
                                       byte_size_text(options.limits.max_part_bytes) + u")."_s)};
    }
    // A negative size would turn into a huge number when cast to std::size_t, so it is raised to 0
    // first. The empty stream that results is refused later, as it has no BOF record.
    std::vector<quint8> data(std::size_t(std::max<gsf_off_t>(size, 0)));
    std::size_t done = 0;
    while (done < data.size()) {
        // Reads at most 1 MiB at a time: a stream of 2.5 MiB takes three steps, the last of them
        // half a MiB. A failed step ends the read, so no zero-filled remainder is ever parsed.
        const std::size_t step = std::min<std::size_t>(data.size() - done, 1 << 20);
        if (!gsf_input_read(stream.get(), step, data.data() + done)) {
            return {std::nullopt,
                    read_failure(path, damaged_reason(u"the workbook stream cannot be read"_s))};
        }
        done += step;
    }
    WorkbookResult result = read_stream(path, options, std::move(data), false);
    // The note about the mended table is added only to a workbook that could be read, ahead of the
    // reader's own notices; a failure already carries its own reason.
    if (result.workbook)
        result.warnings = mend_warnings + result.warnings;
    return result;
}
