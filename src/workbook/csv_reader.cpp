/*
 * Reads a delimited text file into a workbook of one sheet. The file passes in chunks through a
 * decoder, which yields UTF-16, and then through a character-by-character state machine, which
 * appends cells to the sheet's storage; both keep their state between chunks, so a character, a
 * line end or a quoted field may straddle a boundary. The delimiter is guessed from the first
 * chunk and must be set before any text is parsed. Text without a byte order mark is tried as
 * UTF-8 first, and on the first bad byte the whole read starts over with the code page of the
 * user's language.
 */
#include "workbook/csv_reader.h"

#include "workbook/number_text.h"
#include "workbook/sheet_storage.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <iconv.h>

using namespace Qt::StringLiterals;

namespace {

// The grid of an .xlsx sheet; a file that goes past it fails instead of being cut.
constexpr int MAX_ROWS = 1'048'576;
constexpr int MAX_COLUMNS = 16'384;
// Past these a "line" is no table any more (a binary file, a missing
// closing quote): better an error naming the line than a sheet of garbage.
constexpr qint64 MAX_FIELD_CHARS = qint64(1) << 20;
constexpr qint64 MAX_RECORD_CHARS = qint64(16) << 20;
constexpr qint64 CHUNK_BYTES = qint64(1) << 20;

enum class Encoding { Utf8, Utf16LE, Utf16BE, CodePage };

// The 8-bit code page that text files of the user's language use.
const char *locale_code_page() {
    // A default-constructed QLocale is the application's default locale, so the same file can
    // decode differently for two users.
    const QLocale locale;
    switch (locale.language()) {
    case QLocale::Russian:
    case QLocale::Ukrainian:
    case QLocale::Bulgarian:
    case QLocale::Belarusian:
    case QLocale::Serbian:
    case QLocale::Macedonian:
        return "CP1251";
    case QLocale::Polish:
    case QLocale::Czech:
    case QLocale::Slovak:
    case QLocale::Hungarian:
    case QLocale::Romanian:
    case QLocale::Croatian:
    case QLocale::Slovenian:
    case QLocale::Albanian:
    case QLocale::Bosnian:
        return "CP1250";
    case QLocale::Greek:
        return "CP1253";
    case QLocale::Turkish:
    case QLocale::Azerbaijani:
        return "CP1254";
    case QLocale::Hebrew:
        return "CP1255";
    case QLocale::Arabic:
    case QLocale::Persian:
    case QLocale::Urdu:
        return "CP1256";
    case QLocale::Estonian:
    case QLocale::Latvian:
    case QLocale::Lithuanian:
        return "CP1257";
    case QLocale::Vietnamese:
        return "CP1258";
    case QLocale::Thai:
        return "CP874";
    case QLocale::Japanese:
        return "CP932";
    case QLocale::Korean:
        return "CP949";
    case QLocale::Chinese:
        // Chinese has two code pages in use, and the script tells them apart: traditional gives
        // BIG5, anything else GBK.
        return locale.script() == QLocale::TraditionalChineseScript ? "BIG5" : "GBK";
    default:
        return "CP1252";
    }
}

// Bytes to UTF-16, chunk by chunk; a character cut by a chunk's end is
// completed by the next chunk.
class Decoder {
public:
    // Sets up just one of the two converters. For a code page `m_qt` stays without an encoding, so
    // decode() must branch on the encoding before it touches either.
    explicit Decoder(Encoding encoding) : m_encoding(encoding) {
        switch (encoding) {
        case Encoding::Utf8:
            m_qt = QStringDecoder(QStringDecoder::Utf8);
            break;
        case Encoding::Utf16LE:
            m_qt = QStringDecoder(QStringDecoder::Utf16LE);
            break;
        case Encoding::Utf16BE:
            m_qt = QStringDecoder(QStringDecoder::Utf16BE);
            break;
        case Encoding::CodePage:
            m_iconv = iconv_open("UTF-16LE", locale_code_page());
            // iconv reports an unknown name with the handle value -1, not null. If the fallback
            // fails as well, the handle keeps that value and decode() reads the bytes as Latin-1.
            if (m_iconv == iconv_t(-1))
                m_iconv = iconv_open("UTF-16LE", "CP1252");
            break;
        }
    }
    ~Decoder() {
        if (m_iconv != iconv_t(-1))
            iconv_close(m_iconv);
    }
    // A copy would hold the same iconv handle, and the two destructors would close it twice.
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    // Appends the text of `bytes` to out; false when UTF-8 input is not UTF-8.
    bool decode(QByteArrayView bytes, QString &out) {
        if (m_encoding != Encoding::CodePage) {
            out.append(m_qt.decode(bytes));
            // Checked after the append, because the lazy result of decode() does its conversion
            // there. Bad UTF-16 is not reported: it came with a byte order mark, so there is no
            // other encoding to try.
            return m_encoding != Encoding::Utf8 || !m_qt.hasError();
        }
        // Bytes left over from the last chunk stand in front, so a two-byte character that was
        // split becomes whole again here.
        m_pending.append(bytes.data(), bytes.size());
        if (m_iconv == iconv_t(-1)) { // no converter at all: Latin-1
            out.append(QString::fromLatin1(m_pending));
            m_pending.clear();
            return true;
        }
        const qsizetype base = out.size();
        // Room for one UTF-16 unit per byte and one spare, cut back to the real length at the end.
        // `out` must not be resized in between, since `target` points into its buffer.
        out.resize(base + m_pending.size() + 1);
        char *in = m_pending.data();
        std::size_t in_left = std::size_t(m_pending.size());
        char *target = reinterpret_cast<char *>(out.data() + base);
        std::size_t out_left = std::size_t(m_pending.size() + 1) * 2;
        while (in_left > 0) {
            if (iconv(m_iconv, &in, &in_left, &target, &out_left) != std::size_t(-1))
                break;
            if (errno == EINVAL)
                break; // cut short: the rest comes with the next chunk
            if (errno == E2BIG)
                break; // cannot happen: one byte gives at most one UTF-16 unit here
            // A byte the code page lacks.
            ++in;
            // Skips one byte and writes one replacement character for it, then goes on with the
            // next byte, so a stray byte costs no more than itself.
            --in_left;
            if (out_left >= 2) {
                const char16_t replacement = 0xFFFD;
                std::memcpy(target, &replacement, 2);
                target += 2;
                out_left -= 2;
            }
            // Puts the converter back into its initial state, so that nothing of the failed
            // sequence affects the next character.
            iconv(m_iconv, nullptr, nullptr, nullptr, nullptr);
        }
        // `target` has moved past the bytes written, and two bytes make one QChar.
        out.resize(base + (target - reinterpret_cast<char *>(out.data() + base)) / 2);
        // Keeps just the bytes iconv did not consume, usually none or the first half of a
        // character.
        m_pending.remove(0, qsizetype(in - m_pending.data()));
        return true;
    }

private:
    Encoding m_encoding;
    QStringDecoder m_qt;
    iconv_t m_iconv = iconv_t(-1);
    QByteArray m_pending;
};

// The delimiter whose count per line is the most regular over the first
// lines, in the order , ; tab | on a tie; a comma when none occurs.
QChar sniff_delimiter(QStringView text, bool tab_first) {
    // The order settles ties, since a later candidate must be strictly better to win. That is why
    // a .tsv file puts the tab first.
    std::array<QChar, 4> candidates = {u',', u';', u'\t', u'|'};
    if (tab_first)
        candidates = {u'\t', u',', u';', u'|'};
    std::array<std::vector<int>, 4> counts;
    std::array<int, 4> line_counts{};
    bool quoted = false;
    int lines = 0;
    qsizetype i = 0;
    for (; i < text.size() && lines < 100; ++i) {
        const QChar c = text[i];
        if (c == u'"') {
            // A doubled quote inside a field flips this twice and so changes nothing. Delimiters
            // and line ends between quotes are not counted.
            quoted = !quoted;
        } else if (!quoted && (c == u'\n' || c == u'\r')) {
            for (std::size_t k = 0; k < 4; ++k) {
                counts[k].push_back(line_counts[k]);
                line_counts[k] = 0;
            }
            ++lines;
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
        } else if (!quoted) {
            for (std::size_t k = 0; k < 4; ++k)
                if (c == candidates[k])
                    ++line_counts[k];
        }
    }
    // If the loop stopped at 100 lines instead, the counts were just reset and there is nothing to
    // add.
    if (i == text.size() && !quoted) // a last line without a line end
        for (std::size_t k = 0; k < 4; ++k)
            if (line_counts[k] > 0)
                counts[k].push_back(line_counts[k]);
    QChar best = u',';
    int best_regular = 0, best_mode = 0;
    // For the lines "1,5;2;3", "4;5;6" and "7,1;8,2;9" the comma counts are 1, 0 and 2, so no
    // count occurs on more than one line. The semicolon counts are 2, 2 and 2, regular on three
    // lines, and the semicolon wins.
    for (std::size_t k = 0; k < 4; ++k) {
        // The most frequent count above zero, and how many lines have it.
        int mode = 0, regular = 0;
        for (const int count : counts[k]) {
            if (count == 0)
                continue;
            const int same = int(std::count(counts[k].begin(), counts[k].end(), count));
            if (same > regular || (same == regular && count > mode)) {
                regular = same;
                mode = count;
            }
        }
        if (regular > best_regular || (regular == best_regular && mode > best_mode)) {
            best = candidates[k];
            best_regular = regular;
            best_mode = mode;
        }
    }
    return best;
}

// A field that is a plain decimal number ("42", "-3.25", "1e3", "0.5", and
// "3,25" where the comma cannot be the delimiter): not "007" (a code whose
// zeros matter), not more than 15 digits (which a number would round), not
// "+1", "1,234.5", "inf" or "nan".
bool csv_number(QStringView text, bool decimal_comma, double &number, bool &whole) {
    // The spaces are dropped for this test alone; a field that turns out to be text keeps them in
    // its cell.
    while (!text.isEmpty() && text.front() == u' ')
        text = text.mid(1);
    while (!text.isEmpty() && text.back() == u' ')
        text.chop(1);
    if (text.isEmpty() || text.size() > 40)
        return false;
    std::string ascii;
    ascii.reserve(std::size_t(text.size()));
    qsizetype i = 0;
    if (text[0] == u'-') {
        ascii.push_back('-');
        ++i;
    }
    const qsizetype integer_start = i;
    int digits = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
        ascii.push_back(char(text[i].unicode()));
        ++i;
        ++digits;
    }
    const qsizetype integer_digits = i - integer_start;
    // "0" and "0.5" pass, having a single digit before the point; "007" and "-01" do not.
    if (integer_digits > 1 && text[integer_start] == u'0')
        return false;
    whole = true;
    if (i < text.size() && (text[i] == u'.' || (decimal_comma && text[i] == u','))) {
        // The point is written whichever sign was read, so "3,25" goes to parse_number as "3.25".
        ascii.push_back('.');
        ++i;
        whole = false;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
            ascii.push_back(char(text[i].unicode()));
            ++i;
            ++digits;
        }
    }
    // Counts digits on both sides of the point but not the exponent: a 16-digit card number stays
    // text, and so does a lone "-".
    if (digits == 0 || digits > 15)
        return false;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        ascii.push_back('e');
        ++i;
        whole = false;
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
            ascii.push_back(char(text[i].unicode()));
            ++i;
        }
        const qsizetype exponent_start = i;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
            ascii.push_back(char(text[i].unicode()));
            ++i;
        }
        // An "e" without digits, as in "12e", makes the field text.
        if (i == exponent_start)
            return false;
    }
    // Anything left over means text: "12 kg" stops at the space, and "1,234.5" at the comma, or at
    // the point when the comma is the decimal sign.
    if (i != text.size())
        return false;
    // `number` and `whole` mean something to the caller just when this returns true; `whole` may
    // have been set on the way to a false.
    return parse_number(ascii, number) && std::isfinite(number);
}

// A state machine that builds one sheet: set_delimiter(), then feed() for each piece of text, then
// finish() once, as it gives the storage away. When feed() or finish() returns false, `reason`
// tells why and the parser is not to be used further. The sheet name and limits are held by
// reference and must outlive it.
class CsvParser {
public:
    CsvParser(const QString &sheet_name, const ReadLimits &limits)
        : m_sheet_name(sheet_name), m_limits(limits),
          m_storage(std::make_shared<SheetStorage>()) {}

    QString reason;

    void set_delimiter(QChar delimiter) {
        m_delimiter = delimiter;
        // With a comma as delimiter "3,25" is two fields; with any other it can be one number.
        m_decimal_comma = delimiter != u',';
    }

    // Takes `a,"b""c"` and a "\r\n" like this: the comma ends field 0, the quote opens field 1,
    // the doubled quote adds one quote character, the last quote is taken as closing once "\r"
    // follows, "\r" ends field and record, and "\n" is skipped. The cells are a and b"c.
    bool feed(QStringView text) {
        const QChar delimiter = m_delimiter;
        for (const QChar c : text) {
            // Makes "\r\n" one line end. As a member the flag also works when "\r" was the last
            // character of the previous chunk.
            if (m_skip_lf) {
                m_skip_lf = false;
                if (c == u'\n')
                    continue;
            }
            switch (m_state) {
            case State::FieldStart:
                if (c == u'"') {
                    m_state = State::Quoted;
                    continue;
                }
                // Falls through so that a delimiter or line end right here closes an empty field.
                // From now on a quote is an ordinary character, as in 5" pipe.
                m_state = State::Plain;
                [[fallthrough]];
            case State::Plain:
                if (c == delimiter) {
                    if (!end_field())
                        return false;
                    m_state = State::FieldStart;
                } else if (c == u'\n' || c == u'\r') {
                    if (!end_field() || !end_record(c))
                        return false;
                } else if (!add(c)) {
                    return false;
                }
                break;
            case State::Quoted:
                if (c == u'"') {
                    // Whether this quote closes the field or is the first of a doubled pair
                    // depends on the next character, which may come with the next feed().
                    m_state = State::QuoteInQuoted;
                } else if (c == u'\r') {
                    // Line ends inside a field become one "\n".
                    m_skip_lf = true;
                    ++m_line;
                    if (!add(u'\n'))
                        return false;
                } else {
                    if (c == u'\n')
                        ++m_line;
                    if (!add(c))
                        return false;
                }
                break;
            case State::QuoteInQuoted:
                if (c == u'"') {
                    m_state = State::Quoted;
                    if (!add(c))
                        return false;
                } else if (c == delimiter) {
                    if (!end_field())
                        return false;
                    m_state = State::FieldStart;
                } else if (c == u'\n' || c == u'\r') {
                    if (!end_field() || !end_record(c))
                        return false;
                } else {
                    // Text after a closing quote: kept, as a spreadsheet does.
                    m_state = State::Plain;
                    if (!add(c))
                        return false;
                }
                break;
            }
        }
        return true;
    }

    bool finish(Sheet &sheet) {
        // The last line may lack its line end; a quote left open ends here.
        if (m_state != State::FieldStart || m_column > 0) {
            if (!end_field())
                return false;
        }
        m_storage->finish();
        sheet = Sheet(m_sheet_name, std::move(m_storage));
        return true;
    }

private:
    enum class State { FieldStart, Plain, Quoted, QuoteInQuoted };

    // Appends one character to the field and checks both limits at once, so an unclosed quote
    // stops the read early instead of collecting the rest of the file. Delimiters and enclosing
    // quotes do not count towards the record.
    bool add(QChar c) {
        m_field.append(c);
        if (m_field.size() > MAX_FIELD_CHARS)
            return fail(u"a field on line %1 is longer than %2 characters."_s.arg(
                grouped_number(m_record_line), grouped_number(MAX_FIELD_CHARS)));
        if (++m_record_chars > MAX_RECORD_CHARS)
            return fail(u"line %1 is longer than %2 characters."_s.arg(
                grouped_number(m_record_line), grouped_number(MAX_RECORD_CHARS)));
        return true;
    }

    bool fail(const QString &text) {
        reason = text;
        return false;
    }

    // Turns the collected field into a cell. An empty field uses up its column but stores nothing,
    // so ",,x" makes one cell, in column 2. Quotes have no say in the type: a quoted "42" becomes
    // a number too.
    bool end_field() {
        const int column = m_column++;
        if (column >= MAX_COLUMNS)
            return fail(u"line %1 has more than %2 fields."_s.arg(grouped_number(m_record_line),
                                                                   grouped_number(MAX_COLUMNS)));
        if (m_field.isEmpty())
            return true;
        // Checked after the test for an empty field, so blank lines past the last row do no harm.
        if (m_row >= MAX_ROWS)
            return fail(u"the file has more than %1 lines."_s.arg(grouped_number(MAX_ROWS)));
        Cell *cell = append_cell_within_limits(*m_storage, m_row, column, m_limits, m_cells,
                                               m_sheet_name, reason);
        if (!cell)
            return false;
        double number;
        bool whole;
        if (csv_number(m_field, m_decimal_comma, number, whole)) {
            cell->type = CellType::Number;
            cell->number = number;
            cell->whole = whole;
        } else {
            m_text_bytes += m_field.size();
            if (m_text_bytes > m_limits.max_text_bytes)
                return fail(u"the workbook holds more than "_s +
                            byte_size_text(m_limits.max_text_bytes) + u" of text."_s);
            cell->type = CellType::Text;
            cell->text = shared_text();
        }
        cell->format = m_general;
        // Unlike clear(), this keeps the buffer for the next field.
        m_field.resize(0);
        return true;
    }

    bool end_record(QChar line_end) {
        m_skip_lf = line_end == u'\r';
        ++m_line;
        ++m_row;
        m_column = 0;
        m_record_chars = 0;
        m_record_line = m_line;
        m_state = State::FieldStart;
        return true;
    }

    // Repeated short fields share one QString, so the sheet keeps them once.
    QString shared_text() {
        // Long texts seldom repeat and would only push short ones out of the cache.
        if (m_field.size() > 48) {
            QString text = m_field;
            return text;
        }
        // The mask picks a slot only because the cache size, 4096, is a power of two. Two texts
        // with the same slot replace each other, which costs sharing but not correctness, as the
        // comparison below checks the whole text.
        const std::size_t slot = qHash(QStringView(m_field)) & (m_cache.size() - 1);
        QString &entry = m_cache[slot];
        if (entry != m_field)
            entry = QString(m_field.constData(), m_field.size());
        return entry;
    }

    const QString &m_sheet_name;
    const ReadLimits &m_limits;
    std::shared_ptr<SheetStorage> m_storage;
    QChar m_delimiter = u',';
    bool m_decimal_comma = false;
    State m_state = State::FieldStart;
    bool m_skip_lf = false;
    QString m_field;
    qint64 m_record_chars = 0;
    qint64 m_line = 1;        // physical line of the text being read
    qint64 m_record_line = 1; // where the current record starts
    int m_row = 0;
    int m_column = 0;
    qint64 m_cells = 0;
    qint64 m_text_bytes = 0;
    QString m_general = u"General"_s;
    std::vector<QString> m_cache = std::vector<QString>(4096);
};

// NotUtf8 asks for another attempt with a different encoding and sets no reason; Failed is final
// and comes with one.
enum class ReadStep { Ok, NotUtf8, Failed };

// Makes one complete attempt with one encoding. Decoder and parser are local and `sheet` is
// assigned at the very end, so an attempt given up halfway leaves nothing behind for the next.
ReadStep read_as(QFile &file, Encoding encoding, qint64 skip, const QString &sheet_name,
                bool tab_first, const ReadLimits &limits, Sheet &sheet, QString &reason) {
    // Steps over the byte order mark, and on a second attempt goes back to the start of the file.
    if (!file.seek(skip)) {
        reason = u"the file cannot be read ("_s + file.errorString() + u")."_s;
        return ReadStep::Failed;
    }
    Decoder decoder(encoding);
    CsvParser parser(sheet_name, limits);
    QByteArray bytes(CHUNK_BYTES, Qt::Uninitialized);
    QString text;
    bool first = true;
    for (;;) {
        const qint64 got = file.read(bytes.data(), CHUNK_BYTES);
        if (got < 0) {
            reason = u"the file cannot be read ("_s + file.errorString() + u")."_s;
            return ReadStep::Failed;
        }
        if (got == 0)
            break;
        text.resize(0);
        if (!decoder.decode(QByteArrayView(bytes.constData(), got), text) && skip == 0)
            return ReadStep::NotUtf8;
        if (first) {
            // Has to come before the first feed(). An empty file never gets here and ends as a
            // sheet without cells.
            parser.set_delimiter(sniff_delimiter(text, tab_first));
            first = false;
        }
        if (!parser.feed(text)) {
            reason = parser.reason;
            return ReadStep::Failed;
        }
    }
    if (!parser.finish(sheet)) {
        reason = parser.reason;
        return ReadStep::Failed;
    }
    return ReadStep::Ok;
}

} // namespace

bool has_csv_name(const QString &path) {
    return path.endsWith(u".csv"_s, Qt::CaseInsensitive) ||
           path.endsWith(u".tsv"_s, Qt::CaseInsensitive);
}

// Picks the encoding from the byte order mark, reads the sheet, and returns either a workbook of
// that one sheet or a failure text for the path.
WorkbookResult read_csv(const QString &path, const ReadOptions &options) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, read_failure(path, u"the file cannot be opened ("_s +
                                                     file.errorString() + u")."_s)};
    if (file.size() > options.limits.max_part_bytes)
        return {std::nullopt, read_failure(path, u"the file is too large (it holds more than "_s +
                                                     byte_size_text(options.limits.max_part_bytes) +
                                                     u")."_s)};
    // peek() leaves the read position alone; four bytes are enough for the marks tested, the
    // longest having three.
    const QByteArray head = file.peek(4);
    Encoding encoding = Encoding::Utf8;
    qint64 skip = 0;
    if (head.startsWith("\xEF\xBB\xBF")) {
        skip = 3;
    } else if (head.startsWith("\xFF\xFE")) {
        encoding = Encoding::Utf16LE;
        skip = 2;
    } else if (head.startsWith("\xFE\xFF")) {
        encoding = Encoding::Utf16BE;
        skip = 2;
    }
    // Drops just the last suffix: "sales.north.csv" gives "sales.north". The parser refers to this
    // string, so it has to live until the reads are done.
    const QString sheet_name = QFileInfo(path).completeBaseName();
    const bool tab_first = path.endsWith(u".tsv"_s, Qt::CaseInsensitive);
    Sheet sheet;
    QString reason;
    ReadStep outcome =
        read_as(file, encoding, skip, sheet_name, tab_first, options.limits, sheet, reason);
    // Not UTF-8 after all: the text of the user's own code page. (A file
    // that starts with a UTF-8 byte order mark keeps its replaced bytes.)
    if (outcome == ReadStep::NotUtf8 && skip == 0)
        outcome = read_as(file, Encoding::CodePage, 0, sheet_name, tab_first, options.limits,
                          sheet, reason);
    if (outcome != ReadStep::Ok)
        return {std::nullopt, read_failure(path, reason)};
    Workbook workbook;
    workbook.sheets.append(std::move(sheet));
    return {std::move(workbook), {}};
}
