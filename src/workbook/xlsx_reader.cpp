#include "workbook/xlsx_reader.h"

#include "workbook/iso_date.h"

#include "workbook/builtin_formats.h"
#include "workbook/number_text.h"
#include "workbook/sheet_storage.h"
#include "workbook/xml_parser.h"
#include "workbook/zip_archive.h"

#include "base/parallel.h"

#include <zlib.h>

#include <QHash>

#include <array>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

using namespace Qt::StringLiterals;

// ---------------------------------------------------------------- small helpers

static bool is_xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Plain loops here and below: these run for every cell, and the library's
// find_first_of calls memchr once per character.
static std::string_view trimmed(std::string_view text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && is_xml_space(text[first]))
        ++first;
    while (last > first && is_xml_space(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

// Whole numbers are the ones written without a decimal point or exponent.
static bool written_whole(std::string_view text) {
    for (const char c : text)
        if (c == '.' || c == 'e' || c == 'E')
            return false;
    return true;
}

static std::optional<qint64> parse_integer(std::string_view text) {
    text = trimmed(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    qint64 value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

static bool is_true(std::string_view text) {
    text = trimmed(text);
    return text == "1" || text == "true" || text == "on";
}

static bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

static QString from_utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

static int hex_digit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Undoes the _xHHHH_ escapes by which files store characters that XML
// cannot hold (control characters, and "_x" itself as _x005F_).
static QString decode_escapes(const QString &text) {
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] == u'_' && i + 6 < text.size() && text[i + 1] == u'x' && text[i + 6] == u'_') {
            int value = 0;
            bool ok = true;
            for (int k = 2; k < 6 && ok; ++k) {
                const int digit = hex_digit(text[i + k]);
                ok = digit >= 0;
                value = value * 16 + digit;
            }
            if (ok) {
                out += QChar(char16_t(value));
                i += 7;
                continue;
            }
        }
        out += text[i];
        ++i;
    }
    return out;
}

static bool has_escape(std::string_view utf8) {
    for (std::size_t i = 0; i + 1 < utf8.size(); ++i)
        if (utf8[i] == '_' && utf8[i + 1] == 'x')
            return true;
    return false;
}

static QString cell_text(std::string_view utf8) {
    QString text = from_utf8(utf8);
    if (has_escape(utf8))
        text = decode_escapes(text);
    return text;
}

// Turns a relationship target into a part name: absolute targets start at
// the package root, relative ones at the folder of the part that refers.
static std::string resolve_target(const std::string &source_part, std::string_view target) {
    std::string joined;
    if (!target.empty() && target.front() == '/') {
        joined = std::string(target.substr(1));
    } else {
        const auto slash = source_part.rfind('/');
        joined = (slash == std::string::npos ? std::string() : source_part.substr(0, slash + 1)) +
                 std::string(target);
    }
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= joined.size()) {
        auto slash = joined.find('/', start);
        if (slash == std::string::npos)
            slash = joined.size();
        const std::string segment = joined.substr(start, slash - start);
        if (segment == "..") {
            if (!segments.empty())
                segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = slash + 1;
    }
    std::string result;
    for (const std::string &segment : segments) {
        if (!result.empty())
            result += '/';
        result += segment;
    }
    return result;
}

static std::string rels_part_for(const std::string &part) {
    const auto slash = part.rfind('/');
    if (slash == std::string::npos)
        return "_rels/" + part + ".rels";
    return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

// ---------------------------------------------------------------- ISO dates (t="d")

struct IsoDate {
    double serial = 0;
    bool has_date = false;
    bool has_time_of_day = false; // a time other than midnight
};

// "2024-03-15", "2024-03-15T10:30:00.5", "10:30:00" (an optional zone is
// ignored: cells hold wall-clock times) as a serial in the date system.
static std::optional<IsoDate> parse_iso_date(std::string_view text, bool date1904) {
    text = trimmed(text);
    IsoDate result;
    double days = 0;
    if (text.size() >= 10 && text[4] == '-') {
        const std::optional<qint64> civil = read_calendar_date(text);
        if (!civil)
            return std::nullopt;
        const std::optional<qint64> serial = date_serial(*civil, date1904);
        if (!serial)
            return std::nullopt;
        days = double(*serial);
        result.has_date = true;
        if (!text.empty()) {
            if (text[0] != 'T' && text[0] != 't' && text[0] != ' ')
                return std::nullopt;
            text.remove_prefix(1);
        }
    }
    double seconds = 0;
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
        const std::optional<double> clock = read_clock_time(text, 24);
        if (!clock)
            return std::nullopt;
        seconds = *clock;
    } else if (!result.has_date) {
        return std::nullopt;
    }
    // A zone designator may close the text; nothing else may.
    if (!text.empty() &&
        !(text == "Z" || text == "z" || ((text[0] == '+' || text[0] == '-') && text.size() <= 6)))
        return std::nullopt;
    result.has_time_of_day = seconds != 0;
    result.serial = days + seconds / 86400.0;
    return result;
}

// ---------------------------------------------------------------- shared state of one read

// The workbook's running totals while its sheets are read on several
// threads: each thread adds what it counted every few thousand cells, so a
// hostile workbook is stopped early whichever threads read it.
struct SharedTally {
    std::atomic<qint64> cells{0};
    std::atomic<qint64> text_bytes{0};
    std::atomic<qint64> merged_ranges{0};
    std::atomic<bool> failed{false}; // a thread stopped: the others stop too
};

struct XlsxContext {
    QString path;
    ReadLimits limits;
    bool date1904 = false;
    qint64 cells = 0;
    qint64 text_bytes = 0;
    qint64 merged_ranges = 0;
    std::vector<QString> shared_strings;
    // Per shared text: its length in UTF-8, and whether a cell took it yet
    // (atomic: sheets read at once share the flags, and exactly one cell is
    // the first taker, so the text budget counts as a serial read does).
    std::vector<quint32> shared_string_bytes;
    std::unique_ptr<std::atomic<bool>[]> shared_string_used;
    // Set on a context of one of several threads that read sheets at once;
    // what the counters were at the last hand-over to it.
    SharedTally *tally = nullptr;
    // With track_taken, the shared texts whose first taker was on this
    // context, so that an abandoned read of a sheet in pieces can undo it.
    bool track_taken = false;
    std::vector<quint32> taken;
    qint64 tallied_cells = 0;
    qint64 tallied_text_bytes = 0;
    qint64 tallied_merged_ranges = 0;
    std::vector<QString> xf_formats; // number-format code per cell format index
    QStringList warnings;            // irregularities stepped over, one line each
    QString general = u"General"_s;
    QString date_format = u"yyyy-mm-dd"_s;
    QString date_time_format = u"yyyy-mm-dd hh:mm:ss"_s;
    QString time_format = u"hh:mm:ss"_s;

    // Repeated short texts (inline strings repeat a lot) share one QString.
    struct CachedText {
        std::string key;
        QString text;
    };
    std::vector<CachedText> text_cache = std::vector<CachedText>(4096);

    QString shared_text(std::string_view utf8) {
        if (utf8.size() > 48)
            return cell_text(utf8);
        const std::size_t slot = std::hash<std::string_view>()(utf8) & (text_cache.size() - 1);
        CachedText &entry = text_cache[slot];
        if (entry.key != utf8 || entry.text.isNull()) {
            entry.key.assign(utf8);
            entry.text = cell_text(utf8);
        }
        return entry.text;
    }

    // The format of the cell format index in an s attribute ("" for none).
    const QString &format_for(std::string_view style) const {
        if (style.empty())
            return xf_formats.empty() ? general : xf_formats.front();
        std::size_t index = 0;
        for (const char c : style) {
            if (c < '0' || c > '9' || index > xf_formats.size())
                return general;
            index = index * 10 + std::size_t(c - '0');
        }
        return index < xf_formats.size() ? xf_formats[index] : general;
    }

    // Hands this thread's counts to the shared totals; false when those pass
    // a limit or another thread stopped. The exact check (and the exact
    // message) comes after all threads are done.
    bool hand_over_counts() {
        if (!tally)
            return true;
        const qint64 cells_total = tally->cells += cells - tallied_cells;
        const qint64 text_total = tally->text_bytes += text_bytes - tallied_text_bytes;
        const qint64 ranges_total = tally->merged_ranges += merged_ranges - tallied_merged_ranges;
        tallied_cells = cells;
        tallied_text_bytes = text_bytes;
        tallied_merged_ranges = merged_ranges;
        return !tally->failed.load(std::memory_order_relaxed) && cells_total <= limits.max_cells &&
               text_total <= limits.max_text_bytes && ranges_total <= limits.max_merged_ranges;
    }

    QString too_much_text() const {
        return u"the workbook holds more than "_s + byte_size_text(limits.max_text_bytes) +
               u" of text."_s;
    }
};

// The reason a thread of a parallel read stops for when the workbook's
// totals pass a limit or a piece of a sheet cannot be read on its own;
// never shown: the sheets are then read again on one thread, which stops
// where and with the message a serial read has.
static constexpr char16_t READ_AGAIN[] = u"the part is read again in one go.";

class PartHandler : public XmlHandler {
public:
    QString reason; // why the handler stopped the parse
};

// ---------------------------------------------------------------- relationships

struct Relationship {
    std::string id;
    std::string type;
    std::string target; // a part name, resolved
    bool external = false;
};

class RelationshipsHandler : public PartHandler {
public:
    explicit RelationshipsHandler(std::string source_part) : m_source(std::move(source_part)) {}

    bool start_element(std::string_view name, std::span<const XmlAttribute> attributes) override {
        if (local_name(name) != "Relationship")
            return true;
        Relationship relationship;
        std::string_view target;
        for (const XmlAttribute &attribute : attributes) {
            if (attribute.name == "Id")
                relationship.id = attribute.value;
            else if (attribute.name == "Type")
                relationship.type = attribute.value;
            else if (attribute.name == "Target")
                target = attribute.value;
            else if (attribute.name == "TargetMode")
                relationship.external = attribute.value == "External";
        }
        relationship.target = resolve_target(m_source, target);
        relationships.push_back(std::move(relationship));
        return true;
    }
    bool end_element(std::string_view) override { return true; }
    bool text(std::string_view) override { return true; }

    const Relationship *of_type(std::string_view type_tail) const {
        for (const Relationship &relationship : relationships)
            if (!relationship.external && ends_with(relationship.type, type_tail))
                return &relationship;
        return nullptr;
    }

    std::vector<Relationship> relationships;

private:
    std::string m_source;
};

// ---------------------------------------------------------------- workbook.xml

class WorkbookHandler : public PartHandler {
public:
    struct Entry {
        QString name;
        std::string relationship_id;
        SheetVisibility visibility = SheetVisibility::Visible;
    };

    bool start_element(std::string_view name, std::span<const XmlAttribute> attributes) override {
        // Prefixes bound to the relationships namespace (transitional or
        // strict), so that r:id is found whatever the prefix is called.
        for (const XmlAttribute &attribute : attributes) {
            if (attribute.name.starts_with("xmlns:") &&
                ends_with(attribute.value, "/relationships"))
                m_relationship_prefixes.emplace_back(attribute.name.substr(6));
        }
        const std::string_view local = local_name(name);
        if (m_depth++ == 0)
            is_workbook = is_name(local, "workbook");
        if (is_name(local, "workbookPr")) {
            if (const XmlAttribute *attribute = find_attribute(attributes, "date1904"))
                date1904 = is_true(attribute->value);
        } else if (is_name(local, "sheets")) {
            m_in_sheets = true;
        } else if (is_name(local, "sheet") && m_in_sheets) {
            Entry entry;
            std::string_view fallback_id;
            for (const XmlAttribute &attribute : attributes) {
                if (attribute.name == "name") {
                    entry.name = from_utf8(attribute.value);
                    continue;
                }
                if (attribute.name == "state") {
                    if (attribute.value == "hidden")
                        entry.visibility = SheetVisibility::Hidden;
                    else if (attribute.value == "veryHidden")
                        entry.visibility = SheetVisibility::VeryHidden;
                    continue;
                }
                const auto colon = attribute.name.find(':');
                if (colon == std::string_view::npos || attribute.name.substr(colon + 1) != "id")
                    continue;
                const std::string_view prefix = attribute.name.substr(0, colon);
                if (std::find(m_relationship_prefixes.begin(), m_relationship_prefixes.end(),
                              prefix) != m_relationship_prefixes.end())
                    entry.relationship_id = attribute.value;
                else
                    fallback_id = attribute.value;
            }
            if (entry.relationship_id.empty())
                entry.relationship_id = fallback_id;
            sheets.push_back(std::move(entry));
        }
        return true;
    }
    bool end_element(std::string_view name) override {
        --m_depth;
        if (local_name(name) == "sheets")
            m_in_sheets = false;
        return true;
    }
    bool text(std::string_view) override { return true; }

    bool is_workbook = false; // the root element is a workbook (not a document, say)
    bool date1904 = false;
    std::vector<Entry> sheets;

private:
    std::vector<std::string> m_relationship_prefixes;
    int m_depth = 0;
    bool m_in_sheets = false;
};

// ---------------------------------------------------------------- styles.xml

// Excel keeps at most 64,000 cell formats; a file that declares far more
// (a few hundred kilobytes can declare 10^8) is refused before they cost
// gigabytes.
static constexpr qint64 MAX_CELL_FORMATS = 1'000'000;

class StylesHandler : public PartHandler {
public:
    bool start_element(std::string_view name, std::span<const XmlAttribute> attributes) override {
        const std::string_view local = local_name(name);
        if ((is_name(local, "numFmt") && m_in_formats) || (is_name(local, "xf") && m_in_cell_formats)) {
            if (++m_declared > MAX_CELL_FORMATS) {
                reason = u"the workbook declares more than "_s + grouped_number(MAX_CELL_FORMATS) +
                         u" cell formats."_s;
                return false;
            }
        }
        if (is_name(local, "numFmts")) {
            m_in_formats = true;
        } else if (is_name(local, "cellXfs")) {
            m_in_cell_formats = true;
        } else if (is_name(local, "numFmt") && m_in_formats) {
            const XmlAttribute *id = find_attribute(attributes, "numFmtId");
            const XmlAttribute *code = find_attribute(attributes, "formatCode");
            const auto number = id ? parse_integer(id->value) : std::nullopt;
            if (number && code)
                custom_codes.insert(*number, from_utf8(code->value));
        } else if (is_name(local, "xf") && m_in_cell_formats) {
            const XmlAttribute *id = find_attribute(attributes, "numFmtId");
            const auto number = id ? parse_integer(id->value) : std::nullopt;
            xf_format_ids.push_back(number.value_or(0));
        }
        return true;
    }
    bool end_element(std::string_view name) override {
        const std::string_view local = local_name(name);
        if (is_name(local, "numFmts"))
            m_in_formats = false;
        else if (is_name(local, "cellXfs"))
            m_in_cell_formats = false;
        return true;
    }
    bool text(std::string_view) override { return true; }

    QHash<qint64, QString> custom_codes;
    std::vector<qint64> xf_format_ids;

private:
    qint64 m_declared = 0;
    bool m_in_formats = false;
    bool m_in_cell_formats = false;
};

// ---------------------------------------------------------------- sharedStrings.xml

class SharedStringsHandler : public PartHandler {
public:
    explicit SharedStringsHandler(XlsxContext &context) : m_context(context) {}

    bool start_element(std::string_view name, std::span<const XmlAttribute> attributes) override {
        const std::string_view local = local_name(name);
        if (is_name(local, "si")) {
            m_in_item = true;
            m_text.clear();
        } else if (is_name(local, "t")) {
            m_capture = m_in_item && m_phonetic_depth == 0;
        } else if (is_name(local, "rPh")) {
            ++m_phonetic_depth;
        } else if (is_name(local, "sst")) {
            if (const XmlAttribute *count = find_attribute(attributes, "uniqueCount")) {
                const auto number = parse_integer(count->value);
                if (number && *number > 0)
                    m_context.shared_strings.reserve(
                        std::size_t(std::min<qint64>(*number, 1 << 20)));
            }
        }
        return true;
    }
    bool end_element(std::string_view name) override {
        const std::string_view local = local_name(name);
        if (is_name(local, "t")) {
            m_capture = false;
        } else if (is_name(local, "rPh")) {
            if (m_phonetic_depth > 0)
                --m_phonetic_depth;
        } else if (is_name(local, "si") && m_in_item) {
            m_in_item = false;
            if (qint64(m_context.shared_strings.size()) >= m_context.limits.max_cells) {
                reason = u"the workbook holds more than "_s +
                         grouped_number(m_context.limits.max_cells) + u" texts."_s;
                return false;
            }
            m_context.shared_strings.push_back(cell_text(m_text));
            m_context.shared_string_bytes.push_back(
                quint32(std::min<std::size_t>(m_text.size(), UINT32_MAX)));
        }
        return true;
    }
    bool text(std::string_view chunk) override {
        if (!m_capture)
            return true;
        m_context.text_bytes += qint64(chunk.size());
        if (m_context.text_bytes > m_context.limits.max_text_bytes) {
            reason = m_context.too_much_text();
            return false;
        }
        m_text.append(chunk);
        return true;
    }

private:
    XlsxContext &m_context;
    std::string m_text;
    int m_phonetic_depth = 0;
    bool m_in_item = false;
    bool m_capture = false;
};

// ---------------------------------------------------------------- a worksheet

// "B12" -> column 1, row 11.
static bool parse_reference(std::string_view reference, int &column, int &row) {
    std::size_t i = 0;
    qint64 letters = 0;
    while (i < reference.size() && i < 7) {
        char c = reference[i];
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
        if (c < 'A' || c > 'Z')
            break;
        letters = letters * 26 + (c - 'A' + 1);
        ++i;
    }
    if (i == 0 || i == reference.size())
        return false;
    qint64 number = 0;
    const auto [end, error] =
        std::from_chars(reference.data() + i, reference.data() + reference.size(), number);
    if (error != std::errc() || end != reference.data() + reference.size() || number < 1 ||
        number > (qint64(1) << 30) || letters > (qint64(1) << 30))
        return false;
    column = int(letters - 1);
    row = int(number - 1);
    return true;
}

class SheetHandler : public PartHandler {
public:
    qint64 missing_shared_texts = 0; // cells left empty for want of their shared text

    // `tables` holds the workbook's shared texts and formats (read only
    // here); `context` the counters of the thread that reads this sheet
    // (the same object when one thread reads all).
    SheetHandler(XlsxContext &context, const XlsxContext &tables, SheetStorage &storage,
                 const QString &sheet_name)
        : m_context(context), m_tables(tables), m_storage(storage), m_sheet_name(sheet_name) {
        m_value.reserve(64);
        m_inline.reserve(64);
    }

    // A piece of the sheet that starts at a row inside <sheetData>; which
    // row came before is not known.
    void start_in_rows() {
        m_in_data = true;
        m_row = ROW_UNKNOWN;
    }
    // Inside <sheetData> and between rows (where a piece may end).
    bool between_rows() const { return m_in_data && !m_in_cell; }

    bool start_element(std::string_view name, std::span<const XmlAttribute> attributes) override {
        const std::string_view local = local_name(name);
        if (m_in_cell) {
            if (is_name(local, "v")) {
                m_capture = Capture::Value;
                m_has_value = true;
                m_value.clear();
            } else if (is_name(local, "is")) {
                m_in_inline = true;
                m_has_inline = true;
            } else if (is_name(local, "t")) {
                if (m_in_inline && m_phonetic_depth == 0)
                    m_capture = Capture::Inline;
            } else if (is_name(local, "rPh")) {
                ++m_phonetic_depth;
            }
            return true;
        }
        if (!m_in_data) {
            if (is_name(local, "sheetData"))
                m_in_data = true;
            else if (is_name(local, "dimension"))
                reserve_for(attributes);
            else if (is_name(local, "mergeCell"))
                return add_merged(attributes);
            return true;
        }
        if (is_name(local, "c"))
            return start_cell(attributes);
        if (is_name(local, "row"))
            return start_row(attributes);
        return true;
    }

    bool end_element(std::string_view name) override {
        const std::string_view local = local_name(name);
        if (m_in_cell) {
            if (is_name(local, "c"))
                return finish_cell();
            if (is_name(local, "v") || is_name(local, "t"))
                m_capture = Capture::None;
            else if (is_name(local, "is"))
                m_in_inline = false;
            else if (is_name(local, "rPh") && m_phonetic_depth > 0)
                --m_phonetic_depth;
            return true;
        }
        if (is_name(local, "sheetData"))
            m_in_data = false;
        return true;
    }

    bool text(std::string_view chunk) override {
        if (m_capture == Capture::None)
            return true;
        std::string &target = m_capture == Capture::Value ? m_value : m_inline;
        if (qint64(target.size() + chunk.size()) > m_context.limits.max_text_bytes) {
            reason = m_context.too_much_text();
            return false;
        }
        target.append(chunk);
        return true;
    }

private:
    static constexpr int ROW_UNKNOWN = std::numeric_limits<int>::min();
    enum class Capture : quint8 { None, Value, Inline };
    enum class Kind : quint8 { Number, Shared, Formula, Inline, Boolean, Error, Date };

    bool bad_reference(std::string_view reference) {
        reason = damaged_reason(u"sheet \""_s + m_sheet_name + u"\" has a bad cell reference \""_s +
                                from_utf8(reference.substr(0, 32)) + u"\""_s);
        return false;
    }

    // <dimension ref="A1:J100001"/> says how big the sheet claims to be;
    // reserving for it saves regrowing the index. Only a hint: the cells
    // themselves decide, and the reservation is capped.
    void reserve_for(std::span<const XmlAttribute> attributes) {
        const XmlAttribute *range = find_attribute(attributes, "ref");
        if (!range)
            return;
        const std::string_view ref = range->value;
        const auto colon = ref.find(':');
        int first_column = 0, first_row = 0, last_column, last_row;
        if (colon == std::string_view::npos) {
            if (!parse_reference(ref, last_column, last_row))
                return;
        } else if (!parse_reference(ref.substr(0, colon), first_column, first_row) ||
                   !parse_reference(ref.substr(colon + 1), last_column, last_row)) {
            return;
        }
        const qint64 rows = qint64(last_row) - first_row + 1;
        const qint64 columns = qint64(last_column) - first_column + 1;
        if (rows <= 0 || columns <= 0)
            return;
        constexpr qint64 cap = qint64(1) << 24;
        m_storage.reserve(std::size_t(std::min(rows * columns, cap)),
                          std::size_t(std::min(rows, cap)));
    }

    // <mergeCell ref="A1:C2"/>, after the cells. A reference that cannot be
    // read only loses the merge, never a value, so it is stepped over.
    bool add_merged(std::span<const XmlAttribute> attributes) {
        const XmlAttribute *range = find_attribute(attributes, "ref");
        if (!range)
            return true;
        const std::string_view ref = range->value;
        const auto colon = ref.find(':');
        CellRange merged;
        if (colon == std::string_view::npos ||
            !parse_reference(ref.substr(0, colon), merged.first_column, merged.first_row) ||
            !parse_reference(ref.substr(colon + 1), merged.last_column, merged.last_row))
            return true;
        if (!add_merged_range_within_limits(m_storage, merged, m_context.limits,
                                            m_context.merged_ranges, reason))
            return false;
        if ((m_context.merged_ranges & 0xfff) == 0 && !m_context.hand_over_counts()) {
            reason = QString::fromUtf16(READ_AGAIN);
            return false;
        }
        return true;
    }

    bool start_row(std::span<const XmlAttribute> attributes) {
        const XmlAttribute *number = find_attribute(attributes, "r");
        if (number) {
            const auto value = parse_integer(number->value);
            if (!value || *value < 1 || *value > (qint64(1) << 30))
                return bad_reference(number->value);
            m_row = int(*value - 1);
        } else if (m_row == ROW_UNKNOWN) {
            // Numbered after the rows of the piece before: read in one go.
            reason = QString::fromUtf16(READ_AGAIN);
            return false;
        } else {
            ++m_row;
        }
        m_next_column = 0;
        return true;
    }

    bool start_cell(std::span<const XmlAttribute> attributes) {
        m_in_cell = true;
        m_has_value = false;
        m_has_inline = false;
        m_in_inline = false;
        m_phonetic_depth = 0;
        m_inline.clear();
        m_kind = Kind::Number;
        m_format = &m_tables.format_for({});
        m_cell_row = m_row < 0 ? 0 : m_row;
        m_cell_column = m_next_column;
        for (const XmlAttribute &attribute : attributes) {
            if (attribute.name.size() != 1)
                continue;
            switch (attribute.name[0]) {
            case 'r':
                if (!parse_reference(attribute.value, m_cell_column, m_cell_row))
                    return bad_reference(attribute.value);
                break;
            case 's':
                m_format = &m_tables.format_for(attribute.value);
                break;
            case 't': {
                const std::string_view type = attribute.value;
                if (is_name(type, "s"))
                    m_kind = Kind::Shared;
                else if (is_name(type, "str"))
                    m_kind = Kind::Formula;
                else if (is_name(type, "inlineStr"))
                    m_kind = Kind::Inline;
                else if (is_name(type, "b"))
                    m_kind = Kind::Boolean;
                else if (is_name(type, "e"))
                    m_kind = Kind::Error;
                else if (is_name(type, "d"))
                    m_kind = Kind::Date;
                break;
            }
            default:
                break;
            }
        }
        return true;
    }

    Cell *new_cell(int row, int column) {
        if ((m_context.cells & 0xfff) == 0 && !m_context.hand_over_counts()) {
            reason = QString::fromUtf16(READ_AGAIN);
            return nullptr;
        }
        return append_cell_within_limits(m_storage, row, column, m_context.limits, m_context.cells,
                                         m_sheet_name, reason);
    }

    bool add_text(int row, int column, QString text, qint64 bytes) {
        m_context.text_bytes += bytes;
        if (m_context.text_bytes > m_context.limits.max_text_bytes) {
            reason = m_context.too_much_text();
            return false;
        }
        Cell *cell = new_cell(row, column);
        if (!cell)
            return false;
        cell->type = CellType::Text;
        cell->text = std::move(text);
        cell->format_ref = m_format;
        return true;
    }

    bool add_number(int row, int column, double number, bool whole, const QString &format) {
        Cell *cell = new_cell(row, column);
        if (!cell)
            return false;
        cell->type = CellType::Number;
        cell->whole = whole;
        cell->number = number;
        cell->format_ref = &format;
        return true;
    }

    bool finish_cell() {
        m_in_cell = false;
        m_capture = Capture::None;
        const int row = m_cell_row;
        const int column = m_cell_column;
        m_next_column = column + 1;

        // Inline text without t="inlineStr" is still the cell's text.
        if (m_kind == Kind::Inline || (m_has_inline && !m_has_value)) {
            if (m_has_inline)
                return add_text(row, column, m_context.shared_text(m_inline),
                                qint64(m_inline.size()));
            if (!m_has_value)
                return true;
            return add_text(row, column, m_context.shared_text(m_value), qint64(m_value.size()));
        }
        if (!m_has_value)
            return true; // a styled blank, or a formula without a saved result
        switch (m_kind) {
        case Kind::Formula:
            return add_text(row, column, m_context.shared_text(m_value), qint64(m_value.size()));
        case Kind::Shared: {
            // An empty, unreadable or out-of-range index leaves the cell
            // empty, as other readers do; the warning counts them.
            const auto index = parse_integer(m_value);
            if (!index || *index < 0 || *index >= qint64(m_tables.shared_strings.size())) {
                ++missing_shared_texts;
                return true;
            }
            // Reading the shared texts counted each once; every further cell
            // that takes one is another copy to lay out and print, so a
            // long text taken by many cells passes the text budget too.
            const std::size_t shared = std::size_t(*index);
            std::atomic<bool> &used = m_tables.shared_string_used[shared];
            if (used.load(std::memory_order_relaxed) ||
                used.exchange(true, std::memory_order_relaxed)) {
                m_context.text_bytes += m_tables.shared_string_bytes[shared];
                if (m_context.text_bytes > m_context.limits.max_text_bytes) {
                    reason = m_context.too_much_text();
                    return false;
                }
            } else if (m_context.track_taken) {
                m_context.taken.push_back(quint32(shared));
            }
            Cell *cell = new_cell(row, column);
            if (!cell)
                return false;
            cell->type = CellType::Text;
            cell->text_ref = &m_tables.shared_strings[shared];
            cell->format_ref = m_format;
            return true;
        }
        case Kind::Boolean: {
            const std::string_view value = trimmed(m_value);
            bool truth;
            if (value == "1" || value == "true")
                truth = true;
            else if (value == "0" || value == "false" || value.empty())
                truth = false;
            else
                return add_text(row, column, cell_text(value), qint64(value.size()));
            Cell *cell = new_cell(row, column);
            if (!cell)
                return false;
            cell->type = CellType::Boolean;
            cell->number = truth ? 1.0 : 0.0;
            cell->format_ref = m_format;
            return true;
        }
        case Kind::Error: {
            const std::string_view value = trimmed(m_value);
            if (value.empty())
                return true;
            Cell *cell = new_cell(row, column);
            if (!cell)
                return false;
            cell->type = CellType::Error;
            cell->text = m_context.shared_text(value);
            cell->format_ref = m_format;
            return true;
        }
        case Kind::Date: {
            const auto date = parse_iso_date(m_value, m_tables.date1904);
            if (!date) // outside the date system, or not a date: keep what the file says
                return add_text(row, column, cell_text(trimmed(m_value)), qint64(m_value.size()));
            const QString &format = *m_format;
            const bool general = format.compare(u"General"_s, Qt::CaseInsensitive) == 0;
            const QString &shown = !general                ? format
                                   : !date->has_date       ? m_tables.time_format
                                   : date->has_time_of_day ? m_tables.date_time_format
                                                           : m_tables.date_format;
            return add_number(row, column, date->serial, date->serial == std::floor(date->serial),
                              shown);
        }
        case Kind::Number:
        default: {
            std::string_view value = trimmed(m_value);
            if (value.empty())
                return true;
            if (value.front() == '+')
                value.remove_prefix(1);
            double number = 0;
            if (!parse_number(value, number))
                return add_text(row, column, cell_text(trimmed(m_value)), qint64(m_value.size()));
            const bool whole = written_whole(value) && std::isfinite(number);
            return add_number(row, column, number, whole, *m_format);
        }
        case Kind::Inline:
            return true;
        }
    }

    XlsxContext &m_context;
    const XlsxContext &m_tables;
    SheetStorage &m_storage;
    const QString &m_sheet_name;
    std::string m_value;
    std::string m_inline;
    const QString *m_format = nullptr;
    int m_row = -1;
    int m_next_column = 0;
    int m_cell_row = 0;
    int m_cell_column = 0;
    int m_phonetic_depth = 0;
    Kind m_kind = Kind::Number;
    Capture m_capture = Capture::None;
    bool m_in_data = false;
    bool m_in_cell = false;
    bool m_in_inline = false;
    bool m_has_value = false;
    bool m_has_inline = false;
};

// ---------------------------------------------------------------- the reader

class XlsxReader {
public:
    XlsxReader(const QString &path, const ReadOptions &options) : m_options(options) {
        m_context.path = path;
        m_context.limits = options.limits;
    }
    // Reads the archive in `package` instead of the file at the path.
    void read_from(QByteArray package) { m_package = std::move(package); }

    WorkbookResult read();

private:
    struct SheetPart {
        QString name;
        std::string part;
        SheetVisibility visibility;
    };
    struct SheetRead {
        std::shared_ptr<SheetStorage> storage;
        qint64 missing_shared_texts = 0;
    };

    WorkbookResult fail(const QString &reason) const {
        return {std::nullopt, read_failure(m_context.path, reason)};
    }
    // Parses the part; on failure sets m_reason.
    bool parse_part(const std::string &part, PartHandler &handler, XmlEngine engine) {
        return parse_part_in(*m_archive, part, handler, engine, m_reason);
    }
    bool parse_part_in(ZipArchive &archive, const std::string &part, PartHandler &handler,
                       XmlEngine engine, QString &reason) const;
    // Reads one sheet's cells with `context`'s counters; on failure sets reason.
    bool read_sheet(ZipArchive &archive, XlsxContext &context, const SheetPart &sheet,
                    SheetRead &read, QString &reason) const;
    // A big sheet part is inflated on one thread and cut into pieces at row
    // starts, which other threads scan at once; the pieces' cells are put
    // together in order. False (nothing kept, nothing counted) when the
    // part is not big enough, or a piece cannot be read on its own, or
    // anything fails: the caller then reads the part in one go, which is
    // the reference for what it holds and how it fails.
    bool read_sheet_in_pieces(ZipArchive &archive, XlsxContext &context, const SheetPart &sheet,
                              SheetRead &read) const;
    // Reads the sheets on several threads at once, each with a handle of
    // its own on the archive. False (and nothing in `reads`) when it was
    // not worth it or any sheet failed: the caller then reads them one after
    // another, which stops at the first failure with its exact message.
    bool read_sheets_at_once(const std::vector<SheetPart> &sheets, std::vector<SheetRead> &reads);
    void warn(const QString &what) { m_context.warnings.append(m_context.path + u": "_s + what); }

    const ReadOptions &m_options;
    XlsxContext m_context;
    std::unique_ptr<ZipArchive> m_archive;
    std::optional<QByteArray> m_package;
    QString m_reason;
};

bool XlsxReader::parse_part_in(ZipArchive &archive, const std::string &part,
                               PartHandler &handler, XmlEngine engine, QString &reason) const {
    const auto index = archive.find(part);
    const QString part_name = QString::fromStdString(part);
    if (!index) {
        reason = damaged_reason(part_name + u" is missing"_s);
        return false;
    }
    auto stream = archive.open_entry(*index, reason);
    if (!stream)
        return false;
    if (m_options.expat_only)
        engine = XmlEngine::Expat;
    // Inflating a big part on a second processor takes it off the parse's time.
    if (m_options.read_ahead_from >= 0 && stream->claimed_size() >= m_options.read_ahead_from)
        stream->read_ahead();
    const XmlSource source = [&stream](char *buffer, qint64 capacity) {
        return stream->read(buffer, capacity);
    };
    const XmlParseResult result = parse_xml(source, handler, engine);
    switch (result.status) {
    case XmlParseResult::Ok:
        return true;
    case XmlParseResult::SourceFailed:
        reason = stream->reason();
        return false;
    case XmlParseResult::HandlerStopped:
        reason = handler.reason;
        return false;
    case XmlParseResult::Doctype:
        reason = u"the file holds a document type declaration (in "_s + part_name +
                   u"), which a workbook must not have."_s;
        return false;
    case XmlParseResult::Malformed:
        reason = damaged_reason(part_name + u" is not well-formed XML "_s + result.detail);
        return false;
    }
    return false;
}

WorkbookResult XlsxReader::read() {
    m_archive = m_package ? ZipArchive::open_buffer(std::move(*m_package),
                                                    m_context.limits.max_part_bytes,
                                                    m_context.limits.max_total_bytes, m_reason)
                          : ZipArchive::open(m_context.path, m_context.limits.max_part_bytes,
                                             m_context.limits.max_total_bytes, m_reason);
    m_package.reset();
    if (!m_archive)
        return fail(m_reason);

    // The package's own relationships name the workbook part.
    std::string workbook_part;
    if (m_archive->find("_rels/.rels")) {
        RelationshipsHandler package_relationships("");
        if (!parse_part("_rels/.rels", package_relationships, XmlEngine::Expat)) {
            if (m_reason.startsWith(u"the file holds a document type"_s))
                return fail(m_reason);
            warn(u"_rels/.rels is damaged; the workbook is read from its usual part name."_s);
        } else if (const Relationship *office =
                       package_relationships.of_type("/officeDocument")) {
            workbook_part = office->target;
        }
    }
    if (workbook_part.empty() || !m_archive->find(workbook_part)) {
        if (!m_archive->find("xl/workbook.xml"))
            return fail(u"the file is not an .xlsx or .xls workbook."_s);
        workbook_part = "xl/workbook.xml";
    }

    if (ends_with(workbook_part, ".bin"))
        return fail(u"the file is a binary workbook (.xlsb), which cannot be read; save it "
                    u"again as .xlsx."_s);
    WorkbookHandler workbook;
    if (!parse_part(workbook_part, workbook, XmlEngine::Expat))
        return fail(m_reason);
    if (!workbook.is_workbook)
        return fail(u"the file is not an .xlsx or .xls workbook."_s);
    m_context.date1904 = workbook.date1904;

    RelationshipsHandler relationships(workbook_part);
    const std::string relationships_part = rels_part_for(workbook_part);
    const QString relationships_name = QString::fromStdString(relationships_part);
    // Without the workbook's relationships, the parts are where writers
    // conventionally put them: xl/worksheets/sheet<n>.xml for the n-th sheet.
    bool conventional_names = false;
    if (!m_archive->find(relationships_part)) {
        conventional_names = true;
        warn(relationships_name + u" is missing; the sheets are read from their usual part names."_s);
    } else if (!parse_part(relationships_part, relationships, XmlEngine::Expat)) {
        if (m_reason.startsWith(u"the file holds a document type"_s))
            return fail(m_reason);
        conventional_names = true;
        warn(relationships_name + u" is damaged; the sheets are read from their usual part names."_s);
        relationships.relationships.clear();
    }

    std::vector<SheetPart> sheet_parts;
    // Each sheet's relationship by id, found once: looking each up in the
    // list made a workbook of many sheets cost the square of their number.
    std::unordered_map<std::string_view, const Relationship *> by_id;
    by_id.reserve(relationships.relationships.size());
    for (const Relationship &r : relationships.relationships)
        by_id.emplace(r.id, &r); // the first of a repeated id, as with_id finds
    for (std::size_t i = 0; i < workbook.sheets.size(); ++i) {
        const WorkbookHandler::Entry &entry = workbook.sheets[i];
        if (conventional_names) {
            const std::string part = "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml";
            if (m_archive->find(part))
                sheet_parts.push_back({entry.name, part, entry.visibility});
            else
                warn(u"sheet \""_s + entry.name + u"\" has no part in the file; it is left out."_s);
            continue;
        }
        const auto found = by_id.find(entry.relationship_id);
        const Relationship *relationship = found == by_id.end() ? nullptr : found->second;
        if (!relationship) {
            warn(u"sheet \""_s + entry.name + u"\" has no part in the file; it is left out."_s);
            continue;
        }
        // Chart, dialog and macro sheets hold no table of cells to show.
        if (ends_with(relationship->type, "/worksheet"))
            sheet_parts.push_back({entry.name, relationship->target, entry.visibility});
        else if (ends_with(relationship->type, "/chartsheet"))
            warn(not_printed_notice(entry.name, u"a chart sheet"_s));
        else if (ends_with(relationship->type, "/dialogsheet"))
            warn(not_printed_notice(entry.name, u"a dialog sheet"_s));
        else if (ends_with(relationship->type, "/xlMacrosheet") ||
                 ends_with(relationship->type, "/xlIntlMacrosheet"))
            warn(not_printed_notice(entry.name, u"a macro sheet"_s));
    }
    if (sheet_parts.empty())
        return fail(u"the workbook has no sheets."_s);

    std::string strings_part = "xl/sharedStrings.xml";
    if (const Relationship *strings = relationships.of_type("/sharedStrings"))
        strings_part = strings->target;
    if (m_archive->find(strings_part)) {
        SharedStringsHandler strings(m_context);
        if (!parse_part(strings_part, strings, XmlEngine::Fast))
            return fail(m_reason);
    }
    m_context.shared_string_used.reset(new std::atomic<bool>[m_context.shared_strings.size()]());

    std::string styles_part = "xl/styles.xml";
    if (const Relationship *styles = relationships.of_type("/styles"))
        styles_part = styles->target;
    if (m_archive->find(styles_part)) {
        StylesHandler styles;
        if (!parse_part(styles_part, styles, XmlEngine::Expat))
            return fail(m_reason);
        // One string per distinct code, shared by every cell that uses it.
        QHash<qint64, QString> codes;
        m_context.xf_formats.reserve(styles.xf_format_ids.size());
        for (const qint64 id : styles.xf_format_ids) {
            auto found = codes.find(id);
            if (found == codes.end()) {
                QString code = styles.custom_codes.value(id);
                if (code.isEmpty() && id >= 0 && id < 1000)
                    code = builtin_format_code(int(id));
                if (code.isEmpty())
                    code = m_context.general;
                found = codes.insert(id, code);
            }
            m_context.xf_formats.push_back(found.value());
        }
    }

    std::vector<SheetRead> reads;
    if (!read_sheets_at_once(sheet_parts, reads)) {
        if (m_context.limits.cancel && m_context.limits.cancel->load())
            return fail(QString::fromUtf16(CANCELLED_REASON));
        for (std::size_t i = 0; i < m_context.shared_strings.size(); ++i)
            m_context.shared_string_used[i].store(false, std::memory_order_relaxed);
        reads.reserve(sheet_parts.size());
        for (const SheetPart &sheet : sheet_parts) {
            if (!read_sheet(*m_archive, m_context, sheet, reads.emplace_back(), m_reason))
                return fail(m_reason);
        }
    }

    Workbook result;
    result.date1904 = m_context.date1904;
    for (std::size_t i = 0; i < sheet_parts.size(); ++i) {
        const SheetPart &sheet = sheet_parts[i];
        const qint64 missing = reads[i].missing_shared_texts;
        if (missing > 0) {
            warn(u"sheet \""_s + sheet.name + u"\": "_s + grouped_number(missing) +
                 (missing == 1 ? u" cell refers"_s : u" cells refer"_s) +
                 u" to a shared text that is missing; left empty."_s);
        }
        result.sheets.append(Sheet(sheet.name, std::move(reads[i].storage), sheet.visibility));
    }
    return {std::move(result), {}, m_context.warnings};
}

bool XlsxReader::read_sheet(ZipArchive &archive, XlsxContext &context, const SheetPart &sheet,
                            SheetRead &read, QString &reason) const {
    if (read_sheet_in_pieces(archive, context, sheet, read))
        return true;
    read.storage = std::make_shared<SheetStorage>();
    SheetHandler handler(context, m_context, *read.storage, sheet.name);
    if (!parse_part_in(archive, sheet.part, handler, XmlEngine::Fast, reason))
        return false;
    read.missing_shared_texts = handler.missing_shared_texts;
    read.storage->finish();
    return true;
}

bool XlsxReader::read_sheets_at_once(const std::vector<SheetPart> &sheets,
                                     std::vector<SheetRead> &reads) {
    const int wanted = m_options.threads > 0 ? m_options.threads : usable_cores();
    const int threads = int(std::min<std::size_t>(std::size_t(std::max(wanted, 1)), sheets.size()));
    if (threads < 2)
        return false;
    reads.assign(sheets.size(), {});
    SharedTally tally;
    tally.cells = m_context.cells;
    tally.text_bytes = m_context.text_bytes;
    tally.merged_ranges = m_context.merged_ranges;
    std::atomic<std::size_t> next{0};
    std::mutex totals_mutex;
    qint64 cells = m_context.cells, text_bytes = m_context.text_bytes,
           merged_ranges = m_context.merged_ranges;
    const auto work = [&](bool calling_thread) {
        try {
            // The calling thread reads with the reader's own handle.
            std::unique_ptr<ZipArchive> own;
            QString reason;
            if (!calling_thread) {
                own = m_archive->reopen(reason);
                if (!own) {
                    tally.failed = true;
                    return;
                }
            }
            ZipArchive &archive = own ? *own : *m_archive;
            XlsxContext context;
            context.path = m_context.path;
            context.limits = m_context.limits;
            context.text_bytes = context.tallied_text_bytes = m_context.text_bytes;
            context.tally = &tally;
            for (std::size_t i = next++; i < sheets.size(); i = next++) {
                if (tally.failed.load(std::memory_order_relaxed))
                    return;
                if (!read_sheet(archive, context, sheets[i], reads[i], reason)) {
                    tally.failed = true;
                    return;
                }
            }
            const std::lock_guard lock(totals_mutex);
            cells += context.cells;
            text_bytes += context.text_bytes - m_context.text_bytes;
            merged_ranges += context.merged_ranges;
        } catch (const std::bad_alloc &) {
            // Read again on one thread, which has its own answer to it.
            tally.failed = true;
        }
    };
    run_parallel(threads, work);
    // Totals within every limit: a serial read would have passed none.
    if (tally.failed || cells > m_context.limits.max_cells ||
        text_bytes > m_context.limits.max_text_bytes ||
        merged_ranges > m_context.limits.max_merged_ranges) {
        reads.clear();
        return false;
    }
    m_context.cells = cells;
    m_context.text_bytes = text_bytes;
    m_context.merged_ranges = merged_ranges;
    return true;
}

WorkbookResult read_xlsx(const QString &path, const ReadOptions &options) {
    XlsxReader reader(path, options);
    return reader.read();
}

WorkbookResult read_xlsx_package(const QString &path, QByteArray package,
                                 const ReadOptions &options) {
    XlsxReader reader(path, options);
    reader.read_from(std::move(package));
    return reader.read();
}

// ---------------------------------------------------------------- a big sheet in pieces

namespace {

// Where the next row's start tag ("<row" and a blank, ">" or "/") begins in
// [from, bytes.size()), or npos.
std::size_t find_row_start(const std::vector<char> &bytes, std::size_t from) {
    const char *data = bytes.data();
    const std::size_t size = bytes.size();
    for (std::size_t i = from; i + 4 < size; ++i) {
        const void *found = std::memchr(data + i, '<', size - i - 4);
        if (!found)
            return std::string::npos;
        i = std::size_t(static_cast<const char *>(found) - data);
        if (data[i + 1] == 'r' && data[i + 2] == 'o' && data[i + 3] == 'w') {
            const char after = data[i + 4];
            if (after == ' ' || after == '>' || after == '/' || after == '\t' || after == '\r' ||
                after == '\n')
                return i;
        }
    }
    return std::string::npos;
}

struct SheetPiece {
    std::vector<char> bytes; // the inflated XML, freed once scanned
    std::shared_ptr<SheetStorage> storage;
    std::vector<std::string> open_at_end;
    qint64 missing_shared_texts = 0;
    quint32 crc = 0; // of the bytes
    qint64 size = 0;
    bool last = false;
    bool scanned = false;
};

} // namespace

bool XlsxReader::read_sheet_in_pieces(ZipArchive &archive, XlsxContext &context,
                                      const SheetPart &sheet, SheetRead &read) const {
    if (m_options.pieces_from < 0 || m_options.expat_only)
        return false;
    const auto index = archive.find(sheet.part);
    if (!index || archive.claimed_size(*index) < m_options.pieces_from)
        return false;
    const int threads = std::min(m_options.threads > 0 ? m_options.threads : usable_cores(), 6);
    if (threads < 2)
        return false;
    QString ignored;
    // Inflating is the step all others wait for: the checksum is left to
    // the scanning threads, piece by piece, and checked once all are joined.
    std::unique_ptr<ZipArchive::Stream> stream = archive.open_entry_unchecked(*index, ignored);
    const bool check_crc = stream != nullptr;
    if (!stream)
        stream = archive.open_entry(*index, ignored);
    if (!stream)
        return false;

    const std::size_t piece_bytes = std::size_t(std::max<qint64>(m_options.piece_bytes, 64));
    // A piece without a row start within this much more is no table of
    // rows to cut (one huge cell, a file of blanks): read in one go.
    const std::size_t longest_search = std::max<std::size_t>(piece_bytes * 4, std::size_t(8) << 20);
    constexpr std::size_t READ_BYTES = std::size_t(256) << 10;

    std::vector<char> carry; // the bytes read past the last cut
    // Inflates the next piece: everything up to the first row for the
    // first, about piece_bytes from a row start up to the next one after.
    const auto produce = [&](SheetPiece &piece, bool first) {
        std::vector<char> &bytes = piece.bytes;
        bytes = std::move(carry);
        carry = {};
        bytes.reserve(piece_bytes + READ_BYTES);
        const std::size_t target = first ? 0 : piece_bytes;
        std::size_t search_from = first ? 0 : 1;
        for (;;) {
            if (bytes.size() > target) {
                const std::size_t at = find_row_start(bytes, std::max(search_from, target));
                if (at != std::string::npos) {
                    carry.assign(bytes.begin() + qsizetype(at), bytes.end());
                    bytes.resize(at);
                    return true;
                }
                search_from = bytes.size() >= 4 ? bytes.size() - 4 : 0;
                if (bytes.size() > target + longest_search)
                    return false;
            }
            const std::size_t before = bytes.size();
            bytes.resize(before + READ_BYTES);
            const qint64 count = stream->read(bytes.data() + before, qint64(READ_BYTES));
            if (count < 0)
                return false;
            bytes.resize(before + std::size_t(count));
            if (count == 0) {
                piece.last = true;
                return !first;
            }
        }
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::unique_ptr<SheetPiece>> pieces; // from piece `merged` on
    std::size_t produced = 0, scan_next = 0, merged = 0;
    bool producing = false, merging = false, all_produced = false, failed = false;
    std::vector<std::string> rows_open; // where every piece but the first starts
    const std::size_t most_in_flight = std::size_t(threads) + 1;
    SharedTally sheet_tally;
    sheet_tally.cells = context.cells;
    sheet_tally.text_bytes = context.text_bytes;
    sheet_tally.merged_ranges = context.merged_ranges;
    SharedTally *tally = context.tally ? context.tally : &sheet_tally;
    qint64 cells = 0, text_bytes = 0, merged_ranges = 0, missing = 0;
    quint32 crc = 0; // of the pieces joined so far
    std::shared_ptr<SheetStorage> storage; // the first piece's, which the others join

    const auto scan = [&](SheetPiece &piece, bool first, XlsxContext &counters) {
        piece.storage = std::make_shared<SheetStorage>();
        SheetHandler handler(counters, m_context, *piece.storage, sheet.name);
        XmlPiece where;
        where.first = first;
        where.last = piece.last;
        if (!first) {
            handler.start_in_rows();
            const std::lock_guard lock(mutex);
            where.open = rows_open;
        }
        std::size_t offset = 0;
        const XmlSource source = [&piece, &offset](char *buffer, qint64 capacity) {
            const std::size_t count = std::min(piece.bytes.size() - offset, std::size_t(capacity));
            std::memcpy(buffer, piece.bytes.data() + offset, count);
            offset += count;
            return qint64(count);
        };
        if (parse_xml_piece(source, handler, where).status != XmlParseResult::Ok)
            return false;
        if (!piece.last && !handler.between_rows())
            return false;
        piece.open_at_end = std::move(where.open);
        piece.missing_shared_texts = handler.missing_shared_texts;
        piece.size = qint64(piece.bytes.size());
        if (check_crc)
            piece.crc = quint32(crc32_z(0, reinterpret_cast<const Bytef *>(piece.bytes.data()),
                                        piece.bytes.size()));
        piece.bytes = {};
        if (!first)
            piece.storage->finish();
        return true;
    };

    // Each thread's counts, made here so that a thread allocates nothing
    // outside the steps that catch a failure.
    std::deque<XlsxContext> all_counters;
    for (int t = 0; t < threads; ++t) {
        XlsxContext &counters = all_counters.emplace_back();
        counters.path = m_context.path;
        counters.limits = m_context.limits;
        counters.tally = tally;
        counters.track_taken = true;
    }
    std::size_t counters_taken = 0;
    const auto work = [&](bool) {
        std::unique_lock lock(mutex);
        XlsxContext &counters = all_counters[counters_taken++];
        while (!failed && !(all_produced && merged == produced)) {
            bool ok = true;
            if (!producing && !all_produced && produced - merged < most_in_flight) {
                // Inflating is the slowest step: it never waits for a thread.
                producing = true;
                const bool first = produced == 0;
                lock.unlock();
                auto piece = std::make_unique<SheetPiece>();
                try {
                    ok = produce(*piece, first);
                } catch (const std::bad_alloc &) {
                    ok = false;
                }
                lock.lock();
                producing = false;
                if (ok) {
                    try {
                        pieces.push_back(std::move(piece));
                        all_produced = pieces.back()->last;
                        ++produced;
                    } catch (const std::bad_alloc &) {
                        ok = false;
                    }
                }
            } else if (!merging && merged < produced && pieces.front()->scanned) {
                merging = true;
                SheetPiece &piece = *pieces.front();
                const bool first = merged == 0;
                lock.unlock();
                try {
                    if (first)
                        storage = piece.storage;
                    else
                        ok = (piece.last || piece.open_at_end == rows_open) &&
                             storage->append_storage(*piece.storage);
                } catch (const std::bad_alloc &) {
                    ok = false;
                }
                lock.lock();
                merging = false;
                if (ok) {
                    missing += piece.missing_shared_texts;
                    crc = first ? piece.crc
                                : quint32(crc32_combine(crc, piece.crc, z_off_t(piece.size)));
                    pieces.pop_front();
                    ++merged;
                }
            } else if (scan_next < produced && (scan_next == 0 || !rows_open.empty())) {
                const bool first = scan_next == 0;
                SheetPiece &piece = *pieces[scan_next - merged];
                ++scan_next;
                lock.unlock();
                try {
                    ok = scan(piece, first, counters);
                } catch (const std::bad_alloc &) {
                    ok = false;
                }
                lock.lock();
                if (ok) {
                    piece.scanned = true;
                    if (first) {
                        rows_open = piece.open_at_end;
                        ok = !rows_open.empty();
                    }
                }
            } else {
                changed.wait(lock);
                continue;
            }
            if (!ok)
                failed = true;
            changed.notify_all();
        }
    };
    run_parallel(threads, work);
    for (XlsxContext &counters : all_counters) {
        cells += counters.cells;
        text_bytes += counters.text_bytes;
        merged_ranges += counters.merged_ranges;
    }

    if (!failed && storage) {
        const qint64 rows = qint64(storage->last_row()) + 1;
        const qint64 columns = qint64(storage->last_column()) + 1;
        // What a serial read would have stopped at, counted exactly.
        failed = (check_crc && crc != stream->expected_crc()) ||
                 context.cells + cells > m_context.limits.max_cells ||
                 context.text_bytes + text_bytes > m_context.limits.max_text_bytes ||
                 context.merged_ranges + merged_ranges > m_context.limits.max_merged_ranges ||
                 rows * columns > m_context.limits.max_sheet_area;
    }
    if (failed || !storage) {
        // The part is read again from its start: what was inflated here
        // does not count twice toward the limit on all parts together.
        stream->uncount();
        for (const XlsxContext &counters : all_counters)
            for (const quint32 shared : counters.taken)
                m_context.shared_string_used[shared].store(false, std::memory_order_relaxed);
        return false;
    }
    context.cells += cells;
    context.text_bytes += text_bytes;
    context.merged_ranges += merged_ranges;
    if (context.tally) { // the pieces have handed their counts over already
        context.tallied_cells += cells;
        context.tallied_text_bytes += text_bytes;
        context.tallied_merged_ranges += merged_ranges;
    }
    read.storage = std::move(storage);
    read.missing_shared_texts = missing;
    read.storage->finish();
    return true;
}
