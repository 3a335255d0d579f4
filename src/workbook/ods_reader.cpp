/*
 * Turns an OpenDocument spreadsheet, zipped or flat, into a Workbook by feeding its XML to one
 * streaming handler. The handler collects styles, then builds tables row by row: a cell's start
 * tag stores its attributes, the content adds the shown text, the end tag makes the value, and the
 * row's end tag places the cells. Repeats are clipped to the sheet bounds. Styles must be parsed
 * before the cells that use them, so styles.xml goes through the same handler ahead of
 * content.xml. A callback that returns false stops the parse.
 */
#include "workbook/ods_reader.h"

#include "workbook/iso_date.h"

#include "workbook/number_text.h"
#include "workbook/sheet_storage.h"
#include "workbook/xml_parser.h"
#include "workbook/zip_archive.h"

#include <QFile>
#include <QHash>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The program's own bounds of a sheet: a file may repeat an empty row or
// column up to the format's limits, and anything past these holds nothing
// a report could show.
constexpr int MAX_ROWS = 1'048'576;
constexpr int MAX_COLUMNS = 16'384;
// A text:s element may ask for any number of spaces.
constexpr qint64 MAX_SPACES = 1000;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Missing or non-numeric text, a minus sign included, gives the fallback. A written 0 is returned
// as 0, so callers have to cope with a repeat of nothing.
qint64 parse_count(std::string_view text, qint64 fallback, qint64 cap) {
    text = trimmed(text);
    if (text.empty())
        return fallback;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return fallback;
        value = value * 10 + (c - '0');
        // Tested after every digit, so a number of any length stops at the cap before it could
        // overflow.
        if (value > cap)
            return cap;
    }
    return value;
}

// Looks at the spelling, not the value: "42" is whole, while "42.0" and "4E1" are not.
bool written_whole(std::string_view text) {
    for (const char c : text)
        if (c == '.' || c == 'e' || c == 'E')
            return false;
    return true;
}

QString from_utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// A missing attribute and an empty one both give an empty view; has_attribute tells them apart.
// The view points into the parser's attribute, so whatever must outlast the callback is copied
// into a string.
std::string_view attribute(std::span<const XmlAttribute> attributes, std::string_view name) {
    for (const XmlAttribute &a : attributes)
        if (a.name == name)
            return a.value;
    return {};
}

bool has_attribute(std::span<const XmlAttribute> attributes, std::string_view name) {
    for (const XmlAttribute &a : attributes)
        if (a.name == name)
            return true;
    return false;
}

// Digits and an optional fraction ("12", "3.25"); false when none.
bool read_decimal(std::string_view &text, double &value) {
    std::size_t length = 0;
    while (length < text.size() &&
           ((text[length] >= '0' && text[length] <= '9') || text[length] == '.'))
        ++length;
    // The loop above also takes runs such as "1.2.3"; parse_number turns them down because the
    // whole run must be one number.
    if (length == 0 || !parse_number(text.substr(0, length), value))
        return false;
    text.remove_prefix(length);
    return true;
}

struct DateValue {
    double serial = 0;
    bool has_time = false;
};

// office:date-value ("2024-03-15", "2024-03-15T10:30:00.25") as a serial of
// the 1900 date system; nothing for dates before 1900 or malformed text.
std::optional<DateValue> parse_date_value(std::string_view text) {
    text = trimmed(text);
    // Consumes the ten characters of the date, so that text then starts at the T or at a zone
    // suffix.
    const std::optional<qint64> civil = read_calendar_date(text);
    if (!civil)
        return std::nullopt;
    const std::optional<qint64> serial = date_serial(*civil, false);
    if (!serial)
        return std::nullopt;
    DateValue result;
    double seconds = 0;
    if (!text.empty() && (text[0] == 'T' || text[0] == 't')) {
        text.remove_prefix(1);
        const std::optional<double> clock = read_clock_time(text, 23);
        if (!clock)
            return std::nullopt;
        seconds = *clock;
    }
    // A zone is accepted but does not shift the serial: the clock time counts as written. The
    // longest suffix let through is six characters, as in "+02:00".
    if (!text.empty() &&
        !(text == "Z" || text == "z" || ((text[0] == '+' || text[0] == '-') && text.size() <= 6)))
        return std::nullopt;
    // A time of exactly midnight counts as no time, so the cell gets the plain date format when
    // its style gives none.
    result.has_time = seconds != 0;
    // The day is the integer part and the time its fraction: 2024-03-15 at 12:00 is 45366 + 43200
    // / 86400 = 45366.5.
    result.serial = double(*serial) + seconds / 86400.0;
    return result;
}

// office:time-value, an ISO 8601 duration ("PT10H30M00S", "-PT1H",
// "P1DT2H"), in days.
std::optional<double> parse_time_value(std::string_view text) {
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && text[0] == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.empty() || (text[0] != 'P' && text[0] != 'p'))
        return std::nullopt;
    text.remove_prefix(1);
    double seconds = 0;
    bool in_time = false;
    bool any = false;
    while (!text.empty()) {
        // T only switches to the time part and needs no number before it.
        if (text[0] == 'T' || text[0] == 't') {
            in_time = true;
            text.remove_prefix(1);
            continue;
        }
        double value;
        if (!read_decimal(text, value) || text.empty())
            return std::nullopt;
        // Setting this bit lowers an ASCII letter, so "pt1h" reads like "PT1H".
        const char unit = char(text[0] | 0x20);
        text.remove_prefix(1);
        // Years, months and weeks are refused: an m before the T would be a month, which has no
        // fixed length in days. "P1DT2H" gives 86400 + 7200 = 93600 seconds, or about 1.083 days.
        if (unit == 'd' && !in_time)
            seconds += value * 86400.0;
        else if (unit == 'h' && in_time)
            seconds += value * 3600.0;
        else if (unit == 'm' && in_time)
            seconds += value * 60.0;
        else if (unit == 's' && in_time)
            seconds += value;
        else
            return std::nullopt;
        any = true;
    }
    // Refuses a bare "P" or "PT", which names no amount at all.
    if (!any || !std::isfinite(seconds))
        return std::nullopt;
    return (negative ? -seconds : seconds) / 86400.0;
}

// Stands in when a currency cell has no style of its own. Known codes put their symbol in front,
// "USD" giving "$"#,##0.00 with the symbol quoted; others follow the number as text, as in
// #,##0.00 "CHF".
QString currency_code_format(std::string_view currency) {
    static const std::array<std::pair<std::string_view, const char16_t *>, 10> symbols = {{
        {"USD", u"$"},
        {"EUR", u"€"},
        {"GBP", u"£"},
        {"JPY", u"¥"},
        {"CNY", u"¥"},
        {"RUB", u"₽"},
        {"TRY", u"₺"},
        {"THB", u"฿"},
        {"INR", u"₹"},
        {"KRW", u"₩"},
    }};
    for (const auto &[code, symbol] : symbols)
        if (currency == code)
            return u"\""_s + QString::fromUtf16(symbol) + u"\"#,##0.00"_s;
    if (currency == "ILS")
        return u"\"₪\"#,##0.00"_s;
    return u"#,##0.00 \""_s + from_utf8(currency) + u"\""_s;
}

// One number style (number:number-style and its kin) as a format code of
// the display rules.
struct NumberStyle {
    QString code;
    // format_of_style uses the named style in place of this one. The style that holds the map is
    // then the form for the remaining values, often with a literal minus sign or a colour.
    std::string positive; // the style a style:map applies to values >= 0
};

// One cell style: its data style and the style it inherits from.
struct CellStyle {
    std::string data_style;
    std::string parent;
};

// None covers a missing type as well as an unknown one; finish_cell then falls back on the text of
// the cell.
enum class ValueType { None, Float, Percentage, Currency, Date, Time, Boolean, String };

ValueType value_type(std::string_view text) {
    if (text == "float")
        return ValueType::Float;
    if (text == "percentage")
        return ValueType::Percentage;
    if (text == "currency")
        return ValueType::Currency;
    if (text == "date")
        return ValueType::Date;
    if (text == "time")
        return ValueType::Time;
    if (text == "boolean")
        return ValueType::Boolean;
    if (text == "string")
        return ValueType::String;
    return ValueType::None;
}

// A cell waiting for the end of its row. The row number is left out because a repeated row places
// the same cells several times.
struct RowCell {
    int column;
    Cell cell;
    int columns_spanned = 1; // a merged range starting here, when either is above 1
    int rows_spanned = 1;
};

// Reads styles and tables of one document (styles.xml then content.xml, or
// the one document of a flat file) into sheets.
class OdsHandler : public XmlHandler {
public:
    explicit OdsHandler(const ReadLimits &limits) : m_limits(limits) {}

    QString reason;
    QList<Sheet> sheets; // hidden ones too, marked

    // The order of the tests matters: a skipped subtree hides everything, then an open number
    // style or cell takes all elements inside it, and only then do tables and styles get their
    // turn.
    bool start_element(std::string_view name, std::span<const XmlAttribute> attributes) override {
        // Counted before any return, also while skipping, so that end_element sees the same depth
        // for the matching tag.
        ++m_depth;
        if (m_skip_depth)
            return true;
        if (m_in_number_style)
            return number_style_part(name, attributes);
        if (m_in_cell)
            return cell_part(name, attributes);
        if (name == "table:table-cell" || name == "table:covered-table-cell")
            return start_cell(name == "table:covered-table-cell", attributes);
        if (name == "table:table-row")
            return start_row(attributes);
        if (name == "table:table-column") {
            add_columns(attributes);
            return true;
        }
        if (name == "table:table")
            return start_table(attributes);
        if (name == "style:style") {
            const std::string style_name(attribute(attributes, "style:name"));
            const std::string_view family = attribute(attributes, "style:family");
            if (family == "table-cell") {
                // A later style of the same name replaces the earlier one, so content.xml wins
                // over styles.xml.
                m_cell_styles[style_name] = {std::string(attribute(attributes,
                                                                   "style:data-style-name")),
                                             std::string(attribute(attributes,
                                                                   "style:parent-style-name"))};
            } else if (family == "table") {
                // Kept until the style:style ends, because the visibility stands in a child
                // element, style:table-properties, that does not repeat the name.
                m_table_style = style_name;
            }
            return true;
        }
        if (name == "style:table-properties") {
            if (!m_table_style.empty() && attribute(attributes, "table:display") == "false")
                m_hidden_table_styles.insert(m_table_style);
            return true;
        }
        if (name.starts_with("number:") && name.ends_with("-style")) {
            m_in_number_style = true;
            m_style_depth = m_depth;
            m_style_name = std::string(attribute(attributes, "style:name"));
            // Drops the seven characters of "number:", leaving for example "percentage-style",
            // which add_style_literal and end_element compare with.
            m_style_kind = std::string(name.substr(7));
            m_style = NumberStyle{};
            // Hours that are not cut off at a day run on past 24, which a format code writes as
            // [h].
            m_hours_elapsed = attribute(attributes, "number:truncate-on-overflow") == "false";
            return true;
        }
        // Notes and drawings hold paragraphs, and shapes may hold tables, that are not cell
        // content.
        if (name == "office:annotation" || name == "table:shapes")
            m_skip_depth = m_depth;
        return true;
    }

    bool end_element(std::string_view name) override {
        // The depth of the closing element, equal to m_depth right after its start tag was
        // counted.
        const int depth = m_depth--;
        if (m_skip_depth) {
            if (depth == m_skip_depth)
                m_skip_depth = 0;
            return true;
        }
        if (m_in_number_style) {
            // Comparing depths rather than names finds the end of the style itself; what ends
            // deeper down is one of its parts.
            if (depth == m_style_depth) {
                m_in_number_style = false;
                if (m_style_kind == "boolean-style")
                    m_style.code = u"General"_s;
                m_number_styles[m_style_name] = std::move(m_style);
            } else if (name == "number:text" || name == "number:currency-symbol") {
                m_in_style_text = false;
                add_style_literal();
            }
            return true;
        }
        if (m_in_cell) {
            // Only the cell's own end tag completes it. The end of a paragraph merely closes text
            // collection, so white space between paragraphs is dropped.
            if (depth == m_cell_depth)
                return finish_cell();
            if (depth == m_paragraph_depth)
                m_paragraph_depth = 0;
            return true;
        }
        if (name == "table:table-row")
            return finish_row();
        if (name == "table:table")
            return finish_table();
        if (name == "style:style")
            m_table_style.clear();
        return true;
    }

    bool text(std::string_view chunk) override {
        if (m_skip_depth)
            return true;
        // Chunks are appended, so a literal or paragraph that arrives in several pieces still adds
        // up to one text.
        if (m_in_style_text) {
            m_style_text.append(chunk);
            return true;
        }
        if (m_in_cell && m_paragraph_depth && !m_covered)
            return append_text(chunk);
        return true;
    }

private:
    // ------------------------------------------------------------ number styles

    bool number_style_part(std::string_view name, std::span<const XmlAttribute> attributes) {
        // Each child element appends its piece, so the code keeps document order: a year, the text
        // "-" and a long month give yyyy"-"mm.
        QString &code = m_style.code;
        const bool long_form = attribute(attributes, "number:style") == "long";
        if (name == "number:number") {
            const qint64 decimals = parse_count(attribute(attributes, "number:decimal-places"), 0, 30);
            const qint64 integers =
                parse_count(attribute(attributes, "number:min-integer-digits"), 1, 30);
            const bool grouping = attribute(attributes, "number:grouping") == "true";
            // No required digit is written as #, so that a value below 1 shows no leading zero.
            QString digits = integers == 0 ? u"#"_s : QString(integers, u'0');
            // Pads to one full group after the separator: "0" becomes "#,##0" and "00" becomes
            // "#,#00". Two decimals then make "#,##0.00".
            if (grouping)
                digits = (digits.size() >= 4 ? QString() : u"#,"_s + QString(3 - digits.size(), u'#')) +
                         digits;
            code += digits;
            if (decimals > 0)
                code += u'.' + QString(decimals, u'0');
        } else if (name == "number:scientific-number") {
            const qint64 decimals = parse_count(attribute(attributes, "number:decimal-places"), 0, 30);
            const qint64 exponent =
                parse_count(attribute(attributes, "number:min-exponent-digits"), 2, 10);
            code += u'0';
            if (decimals > 0)
                code += u'.' + QString(decimals, u'0');
            code += u"E+"_s + QString(exponent, u'0');
        } else if (name == "number:fraction") {
            code += u"# ?/?"_s;
        } else if (name == "number:year") {
            code += long_form ? u"yyyy"_s : u"yy"_s;
        } else if (name == "number:month") {
            const bool textual = attribute(attributes, "number:textual") == "true";
            code += textual ? (long_form ? u"mmmm"_s : u"mmm"_s) : (long_form ? u"mm"_s : u"m"_s);
        } else if (name == "number:day") {
            code += long_form ? u"dd"_s : u"d"_s;
        } else if (name == "number:day-of-week") {
            code += long_form ? u"dddd"_s : u"ddd"_s;
        } else if (name == "number:hours") {
            const QString hours = long_form ? u"hh"_s : u"h"_s;
            // The brackets mark elapsed hours, so 36 hours show as 36 and not as 12.
            code += m_hours_elapsed ? u'[' + hours + u']' : hours;
        } else if (name == "number:minutes") {
            // The same letter as for months. What tells them apart is the neighbouring hour or
            // second code, as in date_format_info.
            code += long_form ? u"mm"_s : u"m"_s;
        } else if (name == "number:seconds") {
            code += long_form ? u"ss"_s : u"s"_s;
            const qint64 decimals = parse_count(attribute(attributes, "number:decimal-places"), 0, 9);
            if (decimals > 0)
                code += u'.' + QString(decimals, u'0');
        } else if (name == "number:am-pm") {
            code += u"AM/PM"_s;
        } else if (name == "number:text-content") {
            code += u'@';
        } else if (name == "number:text" || name == "number:currency-symbol") {
            // The literal is still to come through text(); end_element adds it when this element
            // closes.
            m_in_style_text = true;
            m_style_text.clear();
        } else if (name == "style:map") {
            // Only the first map for positive values counts; maps with other conditions are passed
            // over.
            if (m_style.positive.empty()) {
                const std::string_view condition = attribute(attributes, "style:condition");
                if (condition.find(">=0") != std::string_view::npos ||
                    condition.find(">0") != std::string_view::npos)
                    m_style.positive = std::string(attribute(attributes, "style:apply-style-name"));
            }
        }
        return true;
    }

    void add_style_literal() {
        QString text = from_utf8(m_style_text);
        if (text.isEmpty())
            return;
        // A percentage style writes its sign as text; the display rules look
        // for a bare "%".
        if (m_style_kind == "percentage-style" && text == u"%"_s) {
            m_style.code += u'%';
            return;
        }
        // A quote inside the literal would end it early and turn the rest into format codes.
        text.remove(u'"');
        m_style.code += u'"' + text + u'"';
    }

    // The format code of a cell style, or null when it names no number style.
    const QString *format_of_style(std::string_view style_name) {
        if (style_name.empty())
            return nullptr;
        // Follows the parent styles until one names a data style, and remembers the answer, a miss
        // included. A name looked up before its style has been read would therefore stay without a
        // format.
        const std::string key(style_name);
        auto cached = m_style_formats.find(key);
        if (cached != m_style_formats.end())
            return cached->second.isNull() ? nullptr : &cached->second;
        QString code;
        std::string current = key;
        // The bound on levels ends the walk when styles name each other as parents in a circle.
        for (int level = 0; level < 16 && !current.empty(); ++level) {
            const auto style = m_cell_styles.find(current);
            if (style == m_cell_styles.end())
                break;
            if (!style->second.data_style.empty()) {
                auto number = m_number_styles.find(style->second.data_style);
                // The mapped style for positive values takes over here, if it exists; otherwise
                // the base style stands.
                if (number != m_number_styles.end() && !number->second.positive.empty()) {
                    const auto positive = m_number_styles.find(number->second.positive);
                    if (positive != m_number_styles.end())
                        number = positive;
                }
                // An empty code becomes General, because a null string is how the cache records
                // that no format was found.
                if (number != m_number_styles.end())
                    code = number->second.code.isEmpty() ? u"General"_s : number->second.code;
                break;
            }
            current = style->second.parent;
        }
        // The returned pointers stay valid while the map grows, since an unordered_map does not
        // move its elements and nothing is erased from this one. Columns, rows and cells rely on
        // that.
        QString &stored = m_style_formats[key];
        stored = code;
        return stored.isNull() ? nullptr : &stored;
    }

    // ------------------------------------------------------------ tables

    bool start_table(std::span<const XmlAttribute> attributes) {
        if (m_storage) {
            // A table inside a table's cell: its cells belong to no sheet.
            m_skip_depth = m_depth;
            return true;
        }
        m_sheet_name = from_utf8(attribute(attributes, "table:name"));
        // Works only because the table's style has been read by now; a table without a known style
        // is visible.
        m_sheet_hidden = m_hidden_table_styles.contains(std::string(
            attribute(attributes, "table:style-name")));
        m_storage = std::make_shared<SheetStorage>();
        m_row = 0;
        m_column_styles.clear();
        return true;
    }

    bool finish_table() {
        if (!m_storage)
            return true;
        // The sheet takes the storage over only after finish(). An empty m_storage is the sign for
        // the other methods that no table is open, hence the reset below.
        m_storage->finish();
        sheets.append(Sheet(m_sheet_name, std::move(m_storage),
                            m_sheet_hidden ? SheetVisibility::Hidden : SheetVisibility::Visible));
        m_storage.reset();
        return true;
    }

    void add_columns(std::span<const XmlAttribute> attributes) {
        if (!m_storage)
            return;
        const qint64 repeat =
            parse_count(attribute(attributes, "table:number-columns-repeated"), 1, MAX_COLUMNS);
        const QString *format =
            format_of_style(attribute(attributes, "table:default-cell-style-name"));
        // The second condition bounds the sum of several column elements, each of which may ask
        // for up to MAX_COLUMNS.
        for (qint64 i = 0; i < repeat && m_column_styles.size() < std::size_t(MAX_COLUMNS); ++i)
            m_column_styles.push_back(format);
    }

    bool start_row(std::span<const XmlAttribute> attributes) {
        if (!m_storage)
            return true;
        // The cells of a repeated row are read once and copied at its end tag.
        m_row_repeat = int(parse_count(attribute(attributes, "table:number-rows-repeated"), 1,
                                       MAX_ROWS));
        m_row_format = format_of_style(attribute(attributes, "table:default-cell-style-name"));
        m_column = 0;
        m_row_cells.clear();
        return true;
    }

    bool finish_row() {
        if (!m_storage)
            return true;
        // Clips the repeat to the rows left: at row 1,048,570 a repeat of 100 places 6 rows.
        const int repeat = int(std::min<qint64>(m_row_repeat, MAX_ROWS - qint64(m_row)));
        // An empty row only moves m_row on, so a repeat that fills the rest of the sheet costs
        // nothing.
        if (!m_row_cells.empty()) {
            for (int r = 0; r < repeat; ++r) {
                for (const RowCell &placed : m_row_cells) {
                    Cell *cell = append_cell_within_limits(*m_storage, m_row + r, placed.column,
                                                           m_limits, m_cells, m_sheet_name, reason);
                    if (!cell)
                        return false;
                    *cell = placed.cell;
                    // The end row and column are inclusive: a cell in column 3 spanning 2 columns
                    // ends in column 3 + 2 - 1 = 4.
                    if ((placed.columns_spanned > 1 || placed.rows_spanned > 1) &&
                        !add_merged_range_within_limits(
                            *m_storage,
                            {m_row + r, placed.column, m_row + r + placed.rows_spanned - 1,
                             placed.column + placed.columns_spanned - 1},
                            m_limits, m_merged_ranges, reason))
                        return false;
                }
            }
        }
        // Added in 64 bits and held at MAX_ROWS, where start_cell stops taking cells.
        m_row = int(std::min<qint64>(qint64(m_row) + m_row_repeat, MAX_ROWS));
        m_row_cells.clear();
        return true;
    }

    // ------------------------------------------------------------ cells

    bool start_cell(bool covered, std::span<const XmlAttribute> attributes) {
        // With m_in_cell left false, the matching end tag falls through end_element without making
        // a cell.
        if (!m_storage || m_row >= MAX_ROWS)
            return true;
        m_in_cell = true;
        m_covered = covered;
        m_cell_depth = m_depth;
        m_paragraph_depth = 0;
        m_paragraphs = 0;
        m_text.clear();
        m_cell_repeat =
            int(parse_count(attribute(attributes, "table:number-columns-repeated"), 1, MAX_COLUMNS));
        // The rest of a merged range. It needs its repeat count to move the column on, but no
        // value, type or format.
        if (covered)
            return true;
        // A merged range: only one holding a value is kept, so that a run of
        // repeated empty rows cannot stand for a million ranges.
        m_columns_spanned =
            int(parse_count(attribute(attributes, "table:number-columns-spanned"), 1, MAX_COLUMNS));
        m_rows_spanned =
            int(parse_count(attribute(attributes, "table:number-rows-spanned"), 1, MAX_ROWS));
        m_type = value_type(attribute(attributes, "office:value-type"));
        // Spreadsheet programs mark a formula error in this extension attribute, while
        // office:value-type may still name an ordinary type.
        m_error = attribute(attributes, "calcext:value-type") == "error";
        m_value.assign(attribute(attributes, "office:value"));
        m_string_value.clear();
        // An attribute that is present but empty still replaces the paragraphs, which an empty
        // string alone could not tell.
        m_has_string_value = has_attribute(attributes, "office:string-value");
        if (m_has_string_value)
            m_string_value.assign(attribute(attributes, "office:string-value"));
        switch (m_type) {
        case ValueType::Date:
            m_value.assign(attribute(attributes, "office:date-value"));
            break;
        case ValueType::Time:
            m_value.assign(attribute(attributes, "office:time-value"));
            break;
        case ValueType::Boolean:
            m_value.assign(attribute(attributes, "office:boolean-value"));
            break;
        case ValueType::Currency:
            m_currency.assign(attribute(attributes, "office:currency"));
            break;
        default:
            break;
        }
        // The nearest style wins: the cell's own, then the default of the row, then that of the
        // column. A style without a number format counts as none and lets the next one decide.
        m_format = format_of_style(attribute(attributes, "table:style-name"));
        if (!m_format)
            m_format = m_row_format;
        if (!m_format && std::size_t(m_column) < m_column_styles.size())
            m_format = m_column_styles[std::size_t(m_column)];
        return true;
    }

    bool cell_part(std::string_view name, std::span<const XmlAttribute> attributes) {
        if (m_covered)
            return true;
        // Their paragraphs would otherwise be mixed into the text of the cell.
        if (name == "office:annotation" || name.starts_with("draw:") ||
            name == "table:table" || name == "text:note") {
            m_skip_depth = m_depth;
            return true;
        }
        if (name == "text:p" || name == "text:h") {
            // A paragraph within an open one adds to the same line and must not replace the
            // recorded depth, or the outer one would close too early.
            if (m_paragraph_depth)
                return true;
            // Paragraphs are lines of one text.
            if (m_paragraphs++ > 0 && !append_text("\n"))
                return false;
            m_paragraph_depth = m_depth;
            return true;
        }
        // Breaks, tabs and spaces count only inside a paragraph, as plain text does.
        if (!m_paragraph_depth)
            return true;
        if (name == "text:line-break")
            return append_text("\n");
        if (name == "text:tab")
            return append_text("\t");
        if (name == "text:s") {
            // XML text collapses runs of spaces, so the format writes them as a count; without
            // text:c it means one.
            const qint64 count = parse_count(attribute(attributes, "text:c"), 1, MAX_SPACES);
            return append_text(std::string(std::size_t(count), ' '));
        }
        return true;
    }

    bool append_text(std::string_view chunk) {
        m_text.append(chunk);
        // Checked while the text grows, so that one huge cell stops the parse before all of it is
        // in memory. The total over the cells is checked in finish_cell.
        if (qint64(m_text.size()) > m_limits.max_text_bytes)
            return too_much_text();
        return true;
    }

    bool too_much_text() {
        reason = u"the workbook holds more than "_s + byte_size_text(m_limits.max_text_bytes) +
                 u" of text."_s;
        return false;
    }

    // Repeated short texts share one QString, so the sheet keeps them once.
    QString shared_text(std::string_view utf8) {
        if (utf8.size() > 48)
            return from_utf8(utf8);
        // The mask picks a slot only because the table size is a power of two. Two texts that meet
        // in one slot displace each other, which costs a new QString but never gives a wrong text.
        const std::size_t slot = std::hash<std::string_view>()(utf8) & (m_text_cache.size() - 1);
        CachedText &entry = m_text_cache[slot];
        // A fresh slot has an empty key, which would match an empty text; the null test makes sure
        // its QString is filled first.
        if (entry.key != utf8 || entry.text.isNull()) {
            entry.key.assign(utf8);
            entry.text = from_utf8(utf8);
        }
        return entry.text;
    }

    const QString &format_or(const QString &fallback) const {
        return m_format ? *m_format : fallback;
    }

    bool finish_cell() {
        m_in_cell = false;
        const int column = m_column;
        const int repeat = int(std::min<qint64>(m_cell_repeat, MAX_COLUMNS - qint64(column)));
        // Moves on for covered and empty cells too, otherwise the cells behind them would land too
        // far left. From column 16,380 a repeat of 10 keeps 4 cells and ends at 16,384.
        m_column = int(std::min<qint64>(qint64(column) + m_cell_repeat, MAX_COLUMNS));
        if (m_covered || repeat <= 0)
            return true;
        Cell cell;
        const std::string_view value = trimmed(m_value);
        double number = 0;
        switch (m_type) {
        case ValueType::Float:
        case ValueType::Percentage:
        case ValueType::Currency:
            // Leaves the type unset, so the error takes the path for text below and becomes an
            // Error cell.
            if (m_error)
                break;
            if (!parse_number(value, number))
                break; // no readable value: the saved text stands
            cell.type = CellType::Number;
            cell.number = number;
            // The finite test matters because parse_number can yield infinity or not-a-number from
            // spelled-out words that contain neither a point nor an e.
            cell.whole = written_whole(value) && std::isfinite(number);
            if (m_type == ValueType::Percentage)
                cell.format = m_format && m_format->contains(u'%') ? *m_format : m_percent;
            else if (m_type == ValueType::Currency && !m_format)
                cell.format = currency_code_format(trimmed(m_currency));
            else
                cell.format = format_or(m_general);
            break;
        case ValueType::Date:
            if (const auto date = parse_date_value(value)) {
                cell.type = CellType::Number;
                cell.number = date->serial;
                cell.whole = date->serial == std::floor(date->serial);
                // General would show the bare serial, such as 45366, so a date then gets a date
                // format. The time is added only when there is one to show.
                cell.format = m_format && *m_format != m_general
                                  ? *m_format
                                  : (date->has_time ? m_date_time : m_date);
            }
            break;
        case ValueType::Time:
            if (const auto days = parse_time_value(value)) {
                cell.type = CellType::Number;
                cell.number = *days;
                // A clock format would drop whole days: 1.5 days is shown by [h]:mm:ss as
                // 36:00:00. Negative durations use it as well.
                cell.format = m_format && *m_format != m_general
                                  ? *m_format
                                  : (*days >= 1 || *days < 0 ? m_duration : m_time);
            }
            break;
        case ValueType::Boolean:
            // Other spellings leave the type unset, and the cell keeps its shown text instead.
            if (value == "true" || value == "false" || value == "1" || value == "0") {
                cell.type = CellType::Boolean;
                cell.number = value == "true" || value == "1" ? 1.0 : 0.0;
                cell.format = format_or(m_general);
            }
            break;
        case ValueType::String:
        case ValueType::None:
            break;
        }
        // Reached by strings and by values the cases above could not read, since those set a type
        // only on success.
        if (cell.type == CellType::Absent) {
            // Strings, and values this reader cannot take as values: the text
            // the producer showed.
            // An error's string value is empty; its paragraph shows the code.
            const std::string &text = m_has_string_value && !m_error ? m_string_value : m_text;
            if (text.empty())
                return true; // an empty text is no value, as a blank is not
            // A text counts once for every column it is repeated in, although shared_text may let
            // the copies share memory.
            m_text_bytes += qint64(text.size()) * repeat;
            if (m_text_bytes > m_limits.max_text_bytes)
                return too_much_text();
            cell.type = m_error ? CellType::Error : CellType::Text;
            cell.text = shared_text(text);
            cell.format = format_or(m_general);
        }
        // Each repeat carries the spans as well, and finish_row makes one merged range for each of
        // them.
        for (int i = 0; i < repeat; ++i)
            m_row_cells.push_back({column + i, cell, m_columns_spanned, m_rows_spanned});
        return true;
    }

    // ------------------------------------------------------------ state

    const ReadLimits &m_limits;
    // The counters run on from table to table; start_table does not reset them, so they cover the
    // whole workbook.
    qint64 m_cells = 0;
    qint64 m_merged_ranges = 0;
    qint64 m_text_bytes = 0;
    // The number of open elements: 1 inside the root. That leaves 0 free to mean "not set" in the
    // depth fields.
    int m_depth = 0;
    // The depth of the element whose whole content is ignored, or 0 when nothing is skipped.
    int m_skip_depth = 0;

    // styles
    std::unordered_map<std::string, NumberStyle> m_number_styles;
    std::unordered_map<std::string, CellStyle> m_cell_styles;
    // Format codes by cell style name, a null string for a style without one. Entries must not be
    // erased while a table is read, because the format pointers below lead here.
    std::unordered_map<std::string, QString> m_style_formats;
    std::unordered_set<std::string> m_hidden_table_styles;
    std::string m_table_style;
    bool m_in_number_style = false;
    int m_style_depth = 0;
    std::string m_style_name;
    std::string m_style_kind;
    NumberStyle m_style;
    bool m_hours_elapsed = false;
    bool m_in_style_text = false;
    std::string m_style_text;

    // the sheet being read
    std::shared_ptr<SheetStorage> m_storage;
    QString m_sheet_name;
    bool m_sheet_hidden = false;
    // One entry for each column declared so far, null where the column gives no format. It may be
    // shorter than the row, which start_cell checks.
    std::vector<const QString *> m_column_styles;
    const QString *m_row_format = nullptr;
    int m_row = 0;
    int m_row_repeat = 1;
    int m_column = 0;
    // The cells with a value of the open row, in column order; blanks are left out.
    std::vector<RowCell> m_row_cells;

    // the cell being read
    bool m_in_cell = false;
    bool m_covered = false;
    bool m_error = false;
    int m_cell_depth = 0;
    // The depth of the open text:p or text:h, or 0 outside one, where text is not collected.
    int m_paragraph_depth = 0;
    int m_paragraphs = 0;
    int m_cell_repeat = 1;
    int m_columns_spanned = 1;
    int m_rows_spanned = 1;
    ValueType m_type = ValueType::None;
    std::string m_value;
    std::string m_currency;
    std::string m_string_value;
    bool m_has_string_value = false;
    std::string m_text;
    // Points into m_style_formats, not owned; null when neither cell, row nor column names a
    // number format.
    const QString *m_format = nullptr;

    struct CachedText {
        std::string key;
        QString text;
    };
    // The size has to stay a power of two for the mask in shared_text.
    std::vector<CachedText> m_text_cache = std::vector<CachedText>(4096);

    QString m_general = u"General"_s;
    QString m_percent = u"0.00%"_s;
    QString m_date = u"yyyy-mm-dd"_s;
    QString m_date_time = u"yyyy-mm-dd hh:mm:ss"_s;
    QString m_time = u"hh:mm:ss"_s;
    QString m_duration = u"[h]:mm:ss"_s;
};

// Picks the cause by who failed: the source and the handler each bring their own message, while
// for XML faults the text is made here with the name of the part.
QString parse_failure(const XmlParseResult &result, const QString &part, const QString &handler,
                      const QString &source) {
    switch (result.status) {
    case XmlParseResult::Ok:
        return {};
    case XmlParseResult::SourceFailed:
        return source;
    case XmlParseResult::HandlerStopped:
        return handler;
    case XmlParseResult::Doctype:
        return u"the file holds a document type declaration (in "_s + part +
               u"), which a workbook must not have."_s;
    case XmlParseResult::Malformed:
        return damaged_reason(part + u" is not well-formed XML "_s + result.detail);
    }
    return {};
}

WorkbookResult finish_read(const QString &path, OdsHandler &handler) {
    // Hidden sheets count here, so a workbook with nothing but hidden sheets is still read.
    if (handler.sheets.isEmpty())
        return {std::nullopt, read_failure(path, u"the workbook has no sheets."_s)};
    Workbook workbook;
    workbook.sheets = std::move(handler.sheets);
    return {std::move(workbook), {}};
}

} // namespace

bool is_ods_archive(const QString &path) {
    QString reason;
    auto archive = ZipArchive::open(path, qint64(1) << 20, qint64(1) << 20, reason);
    if (!archive)
        return false;
    // A mimetype entry settles the question alone. Comparing only its beginning also admits the
    // longer type of spreadsheet templates.
    if (const auto mimetype = archive->find("mimetype")) {
        auto stream = archive->open_entry(*mimetype, reason);
        if (!stream)
            return false;
        char buffer[128];
        const qint64 got = stream->read(buffer, qint64(sizeof buffer));
        if (got <= 0)
            return false;
        const std::string_view type(buffer, std::size_t(got));
        return type.starts_with("application/vnd.oasis.opendocument.spreadsheet");
    }
    // Without that entry, content.xml suggests OpenDocument, while [Content_Types].xml marks an
    // Office Open XML package.
    return archive->find("content.xml") && !archive->find("[Content_Types].xml");
}

bool looks_like_flat_ods(const QByteArray &head) {
    QByteArray text = head;
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    // A cheap first test that turns away text and binary files before the searches below.
    if (!text.trimmed().startsWith('<'))
        return false;
    // Both strings have to lie within the head the caller passes; the second stands in an
    // attribute of the root element.
    return text.contains("office:document") &&
           text.contains("application/vnd.oasis.opendocument.spreadsheet");
}

WorkbookResult read_ods(const QString &path, const ReadOptions &options) {
    QString reason;
    auto archive = ZipArchive::open(path, options.limits.max_part_bytes,
                                    options.limits.max_total_bytes, reason);
    if (!archive)
        return {std::nullopt, read_failure(path, reason)};
    OdsHandler handler(options.limits);
    // One handler reads both parts, which is how cells in content.xml find the styles of
    // styles.xml.
    for (const char *part : {"styles.xml", "content.xml"}) {
        const auto index = archive->find(part);
        const QString part_name = QString::fromLatin1(part);
        if (!index) {
            // Styles are optional and only cost formats; without content.xml there are no tables
            // to read.
            if (part_name == u"styles.xml"_s)
                continue;
            return {std::nullopt, read_failure(path, damaged_reason(part_name + u" is missing"_s))};
        }
        auto stream = archive->open_entry(*index, reason);
        if (!stream)
            return {std::nullopt, read_failure(path, reason)};
        // A negative read_ahead_from turns reading ahead off; otherwise it starts at that claimed
        // size.
        if (options.read_ahead_from >= 0 && stream->claimed_size() >= options.read_ahead_from)
            stream->read_ahead();
        // Holds the stream by reference, which is sound because parse_xml uses it within the same
        // turn of the loop.
        const XmlSource source = [&stream](char *buffer, qint64 capacity) {
            return stream->read(buffer, capacity);
        };
        const XmlParseResult result = parse_xml(
            source, handler, options.expat_only ? XmlEngine::Expat : XmlEngine::Fast);
        if (result.status != XmlParseResult::Ok)
            return {std::nullopt, read_failure(path, parse_failure(result, part_name,
                                                                   handler.reason,
                                                                   stream->reason()))};
    }
    return finish_read(path, handler);
}

WorkbookResult read_flat_ods(const QString &path, const ReadOptions &options) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, read_failure(path, u"the file cannot be opened ("_s +
                                                     file.errorString() + u")."_s)};
    // Checked before parsing, since a flat file has no archive to enforce the limit on a part.
    if (file.size() > options.limits.max_part_bytes)
        return {std::nullopt,
                read_failure(path, u"the file is larger than "_s +
                                       byte_size_text(options.limits.max_part_bytes) + u"."_s)};
    OdsHandler handler(options.limits);
    QString source_reason;
    const XmlSource source = [&](char *buffer, qint64 capacity) -> qint64 {
        const qint64 got = file.read(buffer, capacity);
        // The cause is kept here because the parser only learns that reading failed; parse_failure
        // puts it into the message.
        if (got < 0)
            source_reason = u"the file cannot be read ("_s + file.errorString() + u")."_s;
        return got;
    };
    const XmlParseResult result = parse_xml(
        source, handler, options.expat_only ? XmlEngine::Expat : XmlEngine::Fast);
    if (result.status != XmlParseResult::Ok)
        return {std::nullopt, read_failure(path, parse_failure(result, u"the document"_s,
                                                               handler.reason, source_reason))};
    return finish_read(path, handler);
}
