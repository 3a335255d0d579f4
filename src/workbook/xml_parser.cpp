/*
 * Turns a stream of XML bytes into start, end and text calls on a handler, with one of two engines
 * behind parse_xml. FastXmlScanner reads UTF-8 itself; when its start() finds another encoding,
 * the bytes it has buffered and the rest of the source go to ExpatDriver. parse_xml_piece uses the
 * scanner alone and carries the names of the open elements from one piece to the next. Both
 * engines pull from the source until it returns 0, take a negative count as a failed read, refuse
 * a DOCTYPE and too deep nesting, and end early when a handler call returns false. Names and
 * values reach the handler as views into reused buffers, so they hold only during the call.
 */
#include "workbook/xml_parser.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

// 1 MiB: what expat is offered per read. The scanner's buffer starts at twice this size.
static constexpr qint64 READ_CHUNK = 1 << 20;
// A single tag, comment or CDATA section longer than this is refused rather
// than buffered without end.
static constexpr std::size_t MAX_TOKEN_BYTES = std::size_t(64) << 20;
// Workbook parts nest a few levels deep (an OpenDocument cell's text a few
// dozen at most); a part nested millions deep (a few hundred kilobytes
// packed) would make either engine keep every open element.
static constexpr int MAX_ELEMENT_DEPTH = 1000;

// Shared by both engines so that they word the refusal alike; each adds its own position, a line
// number from expat and a byte offset from the scanner.
static QString too_deep_detail() {
    return u"(elements nested more than 1,000 deep)"_s;
}

// ---------------------------------------------------------------- expat

class ExpatDriver {
public:
    // The parser is null when expat can't allocate it; run() turns that into an error, as a
    // constructor has no result to return.
    ExpatDriver(XmlHandler &handler) : m_handler(handler) { m_parser = XML_ParserCreate(nullptr); }
    ~ExpatDriver() {
        if (m_parser)
            XML_ParserFree(m_parser);
    }
    // The driver owns the parser and hands expat its own address as user data, so a copy would
    // free the parser twice and leave callbacks pointing at the wrong object.
    ExpatDriver(const ExpatDriver &) = delete;
    ExpatDriver &operator=(const ExpatDriver &) = delete;

    // Reads straight into expat's own buffer, which saves a copy, and lets the static callbacks
    // forward to the handler. Callbacks can't return a result, so they set flags that are looked
    // at once XML_ParseBuffer reports an error.
    XmlParseResult run(const XmlSource &source) {
        if (!m_parser)
            return {XmlParseResult::Malformed, u"out of memory"_s};
        XML_SetUserData(m_parser, this);
        XML_SetElementHandler(m_parser, &ExpatDriver::on_start, &ExpatDriver::on_end);
        XML_SetCharacterDataHandler(m_parser, &ExpatDriver::on_text);
        XML_SetStartDoctypeDeclHandler(m_parser, &ExpatDriver::on_doctype);
        XML_SetEntityDeclHandler(m_parser, &ExpatDriver::on_entity);
        for (;;) {
            // The buffer has to be asked for again before each read, since expat may move it
            // between calls.
            void *buffer = XML_GetBuffer(m_parser, int(READ_CHUNK));
            if (!buffer)
                return {XmlParseResult::Malformed, u"out of memory"_s};
            const qint64 read = source(static_cast<char *>(buffer), READ_CHUNK);
            if (read < 0)
                return {XmlParseResult::SourceFailed, {}};
            // The empty read is still passed on, marked as final: only then does expat report a
            // document that ends with elements open or with no root.
            const bool last = read == 0;
            if (XML_ParseBuffer(m_parser, int(read), last) != XML_STATUS_OK) {
                // stop() sets m_stopped for a DOCTYPE and for deep nesting too, so these two flags
                // must be tested before it or both would come back as HandlerStopped.
                if (m_doctype)
                    return {XmlParseResult::Doctype, {}};
                if (m_too_deep)
                    return {XmlParseResult::Malformed,
                            too_deep_detail() + u" at line "_s +
                                QString::number(qint64(XML_GetCurrentLineNumber(m_parser)))};
                if (m_stopped)
                    return {XmlParseResult::HandlerStopped, {}};
                return {XmlParseResult::Malformed,
                        u"("_s + QString::fromLatin1(XML_ErrorString(XML_GetErrorCode(m_parser))) +
                            u") at line "_s +
                            QString::number(qint64(XML_GetCurrentLineNumber(m_parser)))};
            }
            if (last)
                return {};
        }
    }

private:
    // XML_FALSE makes the stop final rather than a pause, so XML_ParseBuffer returns an error and
    // run() leaves its loop. Expat may still deliver a few callbacks afterwards, which is why the
    // element and text callbacks test m_stopped first.
    void stop() {
        m_stopped = true;
        XML_StopParser(m_parser, XML_FALSE);
    }

    static void XMLCALL on_start(void *data, const XML_Char *name, const XML_Char **attributes) {
        auto *self = static_cast<ExpatDriver *>(data);
        if (self->m_stopped)
            return;
        // Counts the element being opened: the 1,000th level passes and the 1,001st is refused
        // before the handler sees it.
        if (++self->m_depth > MAX_ELEMENT_DEPTH) {
            self->m_too_deep = true;
            self->stop();
            return;
        }
        self->m_attributes.clear();
        // Expat passes names and values alternately and ends the array with a null pointer, hence
        // the step of two.
        for (const XML_Char **a = attributes; *a; a += 2)
            self->m_attributes.push_back({a[0], a[1]});
        if (!self->m_handler.start_element(name, self->m_attributes))
            self->stop();
    }
    static void XMLCALL on_end(void *data, const XML_Char *name) {
        auto *self = static_cast<ExpatDriver *>(data);
        // Lowered even after a stop, to stay paired with the increment in on_start.
        --self->m_depth;
        if (!self->m_stopped && !self->m_handler.end_element(name))
            self->stop();
    }
    static void XMLCALL on_text(void *data, const XML_Char *text, int length) {
        auto *self = static_cast<ExpatDriver *>(data);
        if (!self->m_stopped && !self->m_handler.text(std::string_view(text, std::size_t(length))))
            self->stop();
    }
    // Called at the start of the declaration, before its internal subset is read, so no entity
    // defined there is ever expanded.
    static void XMLCALL on_doctype(void *data, const XML_Char *, const XML_Char *, const XML_Char *,
                                   int) {
        auto *self = static_cast<ExpatDriver *>(data);
        self->m_doctype = true;
        self->stop();
    }
    // Entity declarations stand inside a DOCTYPE, so this gives the same status as on_doctype.
    static void XMLCALL on_entity(void *data, const XML_Char *, int, const XML_Char *, int,
                                  const XML_Char *, const XML_Char *, const XML_Char *,
                                  const XML_Char *) {
        auto *self = static_cast<ExpatDriver *>(data);
        self->m_doctype = true;
        self->stop();
    }

    XmlHandler &m_handler;
    XML_Parser m_parser = nullptr;
    // A member rather than a local so that its storage is reused from one element to the next.
    std::vector<XmlAttribute> m_attributes;
    int m_depth = 0;
    bool m_stopped = false;
    bool m_doctype = false;
    bool m_too_deep = false;
};

// ---------------------------------------------------------------- fast scanner

// Character classes for the scanner's inner loops (one table lookup instead
// of several comparisons or a library call per short run).
enum : quint8 {
    // Each class is one bit, so a byte can belong to several and a mask can test for any of them.
    // CR is in all four (1 + 2 + 4 + 8 = 15), a tab in three (1 + 2 + 8 = 11).
    CLASS_SPACE = 1,         // XML white space
    CLASS_NAME_END = 2,      // ends a tag or attribute name
    CLASS_TEXT_SPECIAL = 4,  // '&' or CR: text that needs decoding
    CLASS_VALUE_SPECIAL = 8, // '&', CR, LF, tab or '<' inside an attribute value
};

// Runs at compile time. Bytes not named here stay 0, including all those from 0x80 up, so the
// bytes of a multi-byte UTF-8 character count as ordinary name or text bytes.
static constexpr std::array<quint8, 256> make_classes() {
    std::array<quint8, 256> table{};
    for (unsigned char c : {' ', '\n', '\t', '\r'})
        table[c] |= CLASS_SPACE | CLASS_NAME_END;
    for (unsigned char c : {'>', '/', '=', '"', '\'', '<'})
        table[c] |= CLASS_NAME_END;
    for (unsigned char c : {'&', '\r'})
        table[c] |= CLASS_TEXT_SPECIAL;
    for (unsigned char c : {'&', '\r', '\n', '\t', '<'})
        table[c] |= CLASS_VALUE_SPECIAL;
    return table;
}
static constexpr std::array<quint8, 256> CHAR_CLASSES = make_classes();

static bool has_class(char c, quint8 mask) {
    // The cast matters where char is signed: a byte such as 0xC3 would otherwise become a negative
    // index.
    return CHAR_CLASSES[static_cast<unsigned char>(c)] & mask;
}

static bool is_space(char c) {
    return has_class(c, CLASS_SPACE);
}

// Reads `size` bytes from both sides, so the caller must have compared the lengths first.
static bool same_text(const char *a, const char *b, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// Expects a valid code point, which decode_reference has checked. The lead byte carries the top
// bits and each following byte six more: 0x20AC becomes 0xE2 (0xE0 | 2), 0x82 (0x80 | 2), 0xAC
// (0x80 | 0x2C).
static void append_utf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Decodes one reference between '&' and ';' (both excluded).
static bool decode_reference(std::string_view name, std::string &out) {
    // Just the five names XML predefines are known; others would need a DOCTYPE, which is refused.
    if (name == "lt")
        out += '<';
    else if (name == "gt")
        out += '>';
    else if (name == "amp")
        out += '&';
    else if (name == "quot")
        out += '"';
    else if (name == "apos")
        out += '\'';
    else if (name.size() >= 2 && name[0] == '#') {
        // For "#x41" the digits are "41" and the value 4 * 16 + 1 = 65, 'A'. For "#65" they are
        // "65" and give the same character.
        const bool hex = name[1] == 'x';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        // Eight digits fit in 32 bits even in hexadecimal (0xFFFFFFFF), so the sum below can't
        // wrap round to an allowed value. The limit counts leading zeros as well.
        if (digits.empty() || digits.size() > 8)
            return false;
        char32_t value = 0;
        for (char c : digits) {
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return false;
            value = value * (hex ? 16 : 10) + char32_t(digit);
        }
        // The characters XML allows.
        const bool allowed =
            value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
            (value >= 0xE000 && value <= 0xFFFD) || (value >= 0x10000 && value <= 0x10FFFF);
        if (!allowed)
            return false;
        append_utf8(out, value);
    } else {
        return false;
    }
    return true;
}

// Appends text with references decoded and line ends normalised; in
// attribute values white space characters also become blanks, as XML says.
static bool decode_text(std::string_view raw, bool attribute, std::string &out) {
    // Returns false on an unfinished or unknown reference, or on '<' in an attribute value; `out`
    // may then hold part of the text. Decoded characters go straight to `out`, so a line feed
    // written as &#10; in an attribute stays one, while a literal line feed becomes a blank.
    std::size_t i = 0;
    while (i < raw.size()) {
        const char c = raw[i];
        if (c == '&') {
            const auto semicolon = raw.find(';', i + 1);
            if (semicolon == std::string_view::npos)
                return false;
            if (!decode_reference(raw.substr(i + 1, semicolon - i - 1), out))
                return false;
            i = semicolon + 1;
        } else if (c == '\r') {
            out += attribute ? ' ' : '\n';
            // CR LF counts as one line end and a lone CR as one too: "a\r\nb\rc" becomes "a\nb\nc"
            // in text and "a b c" in an attribute.
            i += (i + 1 < raw.size() && raw[i + 1] == '\n') ? 2 : 1;
        } else if (attribute && (c == '\n' || c == '\t')) {
            out += ' ';
            ++i;
        } else if (attribute && c == '<') {
            return false;
        } else {
            out += c;
            ++i;
        }
    }
    return true;
}

// A pull scanner over a buffer refilled from the source. It checks what
// matters for safe, faithful reading (tags nest and match, references are
// known, attributes are well formed, one root, no DOCTYPE) and passes the
// rest through; expat remains the reference for everything it reads.
// The scanner's bytes: not cleared when allocated, and the last one of the
// thread kept for the next part. A scanner is made per part, and a fresh
// cleared buffer for every small part of a workbook of thousands of sheets
// cost more than reading them.
class ReadBuffer {
public:
    // Takes the thread's spare if it is large enough. That leaves the spare empty, so a second
    // scanner alive on the same thread allocates its own bytes. The contents are whatever was
    // there before; only bytes that have been read into it may be used.
    explicit ReadBuffer(std::size_t size) {
        Spare &spare = spare_buffer();
        if (spare.bytes && spare.size >= size) {
            m_bytes = std::move(spare.bytes);
            m_size = spare.size;
        } else {
            m_bytes.reset(new char[size]);
            m_size = size;
        }
    }
    ~ReadBuffer() {
        Spare &spare = spare_buffer();
        // The pointer is tested before the size because spare.size keeps its old value after the
        // bytes have been taken. Of two buffers the larger is kept, up to 2 MiB.
        if (m_size <= KEPT_BYTES && (!spare.bytes || spare.size < m_size)) {
            spare.bytes = std::move(m_bytes);
            spare.size = m_size;
        }
    }
    ReadBuffer(const ReadBuffer &) = delete;
    ReadBuffer &operator=(const ReadBuffer &) = delete;
    char *data() { return m_bytes.get(); }
    const char *data() const { return m_bytes.get(); }
    std::size_t size() const { return m_size; }
    // Moves the bytes to a new block, so pointers and views into the old one no longer hold.
    void resize(std::size_t size) {
        std::unique_ptr<char[]> bigger(new char[size]);
        std::memcpy(bigger.get(), m_bytes.get(), std::min(size, m_size));
        m_bytes = std::move(bigger);
        m_size = size;
    }

private:
    // Buffers grown for a huge token are not kept.
    static constexpr std::size_t KEPT_BYTES = std::size_t(READ_CHUNK) * 2;
    struct Spare {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
    };
    static Spare &spare_buffer() {
        // One spare per thread, so scanners on different threads share nothing and need no lock.
        thread_local Spare spare;
        return spare;
    }
    std::unique_ptr<char[]> m_bytes;
    std::size_t m_size = 0;
};

class FastXmlScanner {
public:
    // Source and handler are held by reference and must outlive the scanner. Call start() or
    // start_inside() first, then run() once.
    FastXmlScanner(const XmlSource &source, XmlHandler &handler)
        : m_source(source), m_handler(handler), m_buffer(std::size_t(READ_CHUNK) * 2) {
        m_text.reserve(256);
        m_values.reserve(256);
    }

    // Whether the document is UTF-8 (or declares no other encoding). Reads
    // the first bytes; call before run().
    bool start(bool &source_failed);
    XmlParseResult run();
    // What was read so far, for handing the document to expat instead.
    std::string_view buffered() const { return {m_buffer.data(), m_end}; }
    // For a piece that starts inside the root: the elements open there.
    void start_inside(const std::vector<std::string> &open) {
        // Builds the same stack that start_tag would have left, so end tags in this piece can
        // match elements opened in an earlier one.
        for (const std::string &name : open) {
            m_open_at.push_back(m_open.size());
            m_open.append(name);
        }
        // The root's start tag lies in an earlier piece; without this, run() would reject a piece
        // with no start tag of its own.
        m_root_seen = true;
    }
    // For a piece that is not the last: elements may stay open at its end.
    void allow_open_end() { m_open_end_allowed = true; }
    // Cuts m_open back into names, outermost first, in the form start_inside() takes. With m_open
    // "worksheetrow" and m_open_at {0, 9} it gives "worksheet" and "row".
    std::vector<std::string> open_elements() const {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < m_open_at.size(); ++i) {
            const std::size_t end = i + 1 < m_open_at.size() ? m_open_at[i + 1] : m_open.size();
            names.emplace_back(m_open.substr(m_open_at[i], end - m_open_at[i]));
        }
        return names;
    }

private:
    // NeedMore means the buffer ends inside the token. Nothing has been passed to the handler at
    // that point, so run() can refill and scan the same token again from its '<'.
    enum class Step { Done, NeedMore, Stopped, Bad, Doctype, TooDeep };

    bool refill();
    Step markup(const char *p, std::size_t available, std::size_t &consumed);
    Step start_tag(const char *p, std::size_t available, std::size_t &consumed);
    Step end_tag(const char *p, std::size_t available, std::size_t &consumed);
    bool emit_text(std::string_view raw, bool decode, bool cdata);
    XmlParseResult malformed(std::size_t position) const;

    const XmlSource &m_source;
    XmlHandler &m_handler;
    ReadBuffer m_buffer;
    // The unread bytes are those from m_pos up to m_end.
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    // Set only by a read of 0 bytes, so a short read is not taken for the end.
    bool m_eof = false;
    qint64 m_discarded = 0; // bytes of the document before the buffer

    // Scratch space for decoded text. The view given to the handler points here and is overwritten
    // by the next decoded run.
    std::string m_text;
    std::string m_values;
    std::vector<XmlAttribute> m_attributes;
    struct DecodedValue {
        std::size_t begin; // offset in m_values, or npos for a value used as written
        std::size_t end;
    };
    std::vector<DecodedValue> m_decoded;
    // Copies of the names, since the tags themselves are overwritten as the buffer is refilled.
    // One string for all of them avoids an allocation per element.
    std::string m_open;                 // names of the open elements, one after another
    std::vector<std::size_t> m_open_at; // where each starts in m_open
    bool m_root_seen = false;
    bool m_root_closed = false;
    // Set by emit_text when the handler refuses text, because its return value already tells
    // well-formed from malformed.
    bool m_stopped = false;
    bool m_open_end_allowed = false;
};

// Moves the unread bytes to the front and reads behind them, so pointers into the buffer are stale
// afterwards. Returns false only when the source fails; at the end of the data it sets m_eof and
// returns true.
bool FastXmlScanner::refill() {
    m_discarded += qint64(m_pos);
    // The two ranges may overlap, which memcpy doesn't allow.
    std::memmove(m_buffer.data(), m_buffer.data() + m_pos, m_end - m_pos);
    m_end -= m_pos;
    m_pos = 0;
    // Still full after the move means one token fills the buffer. It doubles from 2 MiB up to 64
    // MiB, and past that nothing more is read.
    if (m_end == m_buffer.size()) {
        if (m_buffer.size() >= MAX_TOKEN_BYTES)
            return true; // the caller sees no progress and reports the token as too long
        m_buffer.resize(m_buffer.size() * 2);
    }
    const qint64 read = m_source(m_buffer.data() + m_end, qint64(m_buffer.size() - m_end));
    if (read < 0)
        return false;
    if (read == 0)
        m_eof = true;
    m_end += std::size_t(read);
    return true;
}

bool FastXmlScanner::start(bool &source_failed) {
    source_failed = false;
    // A source may return only a few bytes at a time, so this goes on until there is enough to
    // judge the encoding or the data ends. m_pos is still 0, so nothing is discarded and
    // buffered() keeps the document's first byte.
    while (!m_eof && m_end < 512) {
        if (!refill()) {
            source_failed = true;
            return false;
        }
    }
    const auto *bytes = reinterpret_cast<const unsigned char *>(m_buffer.data());
    if (m_end >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        // Skips the UTF-8 byte order mark, which would otherwise count as text before the root and
        // be rejected.
        m_pos = 3;
    } else if (m_end >= 2 &&
               (bytes[0] == 0 || bytes[1] == 0 || (bytes[0] == 0xFE && bytes[1] == 0xFF) ||
                (bytes[0] == 0xFF && bytes[1] == 0xFE))) {
        return false; // UTF-16 or UTF-32
    }
    const std::string_view head(m_buffer.data() + m_pos, m_end - m_pos);
    if (head.starts_with("<?xml") && head.size() > 5 && is_space(head[5])) {
        const auto close = head.find("?>");
        const std::string_view declaration = head.substr(0, close);
        const auto at = declaration.find("encoding");
        if (at != std::string_view::npos) {
            // Steps over the eight letters of "encoding", then over blanks and '=', to the opening
            // quote. A declaration without a quoted value there is read as UTF-8.
            std::size_t i = at + 8;
            while (i < declaration.size() && (is_space(declaration[i]) || declaration[i] == '='))
                ++i;
            if (i < declaration.size() && (declaration[i] == '"' || declaration[i] == '\'')) {
                const auto end = declaration.find(declaration[i], i + 1);
                std::string name(declaration.substr(
                    i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1));
                // Encoding names ignore case, so "UTF-8" and "utf-8" are equal. Only ASCII letters
                // are changed, whatever the locale.
                std::transform(name.begin(), name.end(), name.begin(),
                               [](char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
                if (name != "utf-8" && name != "utf8")
                    return false;
            }
        }
    }
    return true;
}

XmlParseResult FastXmlScanner::malformed(std::size_t position) const {
    // `position` is an offset in the buffer; with m_discarded added it counts from the start of
    // the document. With 1,000,000 bytes discarded, offset 25 is reported as byte 1000025.
    return {XmlParseResult::Malformed,
            u"at byte "_s + QString::number(m_discarded + qint64(position))};
}

// Returns false for malformed text only; a handler that wants no more sets m_stopped, which
// callers must check. `decode` is false when the text holds nothing to change, and then the
// handler gets the buffer's own bytes without a copy.
bool FastXmlScanner::emit_text(std::string_view raw, bool decode, bool cdata) {
    if (m_open_at.empty()) {
        // Outside the root only white space may stand.
        return !cdata && std::all_of(raw.begin(), raw.end(), [](char c) { return is_space(c); });
    }
    if (!decode) {
        if (!m_handler.text(raw))
            m_stopped = true;
        return true;
    }
    m_text.clear();
    if (cdata) {
        // References mean nothing inside CDATA, so only the line ends are normalised and '&' stays
        // as written.
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\r') {
                m_text += '\n';
                if (i + 1 < raw.size() && raw[i + 1] == '\n')
                    ++i;
            } else {
                m_text += raw[i];
            }
        }
    } else if (!decode_text(raw, false, m_text)) {
        return false;
    }
    if (!m_handler.text(m_text))
        m_stopped = true;
    return true;
}

FastXmlScanner::Step FastXmlScanner::end_tag(const char *p, std::size_t available,
                                             std::size_t &consumed) {
    // An end tag has no attributes, so the first '>' ends it. The name starts at 2, after "</",
    // and may have white space behind it.
    std::size_t gt = 2;
    while (gt < available && p[gt] != '>')
        ++gt;
    if (gt == available)
        return Step::NeedMore;
    std::size_t name_end = gt;
    while (name_end > 2 && is_space(p[name_end - 1]))
        --name_end;
    const std::size_t length = name_end - 2;
    // The innermost name runs from m_open_at.back() to the end of m_open. With "worksheetrow" and
    // a last offset of 9, "</row>" matches by length (12 - 9 = 3) and then by bytes.
    if (m_open_at.empty() || m_open.size() - m_open_at.back() != length ||
        !same_text(m_open.data() + m_open_at.back(), p + 2, length))
        return Step::Bad;
    m_open.resize(m_open_at.back());
    m_open_at.pop_back();
    if (m_open_at.empty())
        m_root_closed = true;
    consumed = gt + 1;
    // The name is taken from the buffer, as m_open has already been cut back.
    return m_handler.end_element(std::string_view(p + 2, length)) ? Step::Done : Step::Stopped;
}

// Scans the whole tag before calling the handler, so running out of bytes anywhere just returns
// NeedMore and the next try starts afresh.
FastXmlScanner::Step FastXmlScanner::start_tag(const char *p, std::size_t available,
                                               std::size_t &consumed) {
    std::size_t i = 1;
    while (i < available && !has_class(p[i], CLASS_NAME_END))
        ++i;
    if (i == available)
        return Step::NeedMore;
    if (i == 1)
        return Step::Bad;
    const std::string_view name(p + 1, i - 1);
    m_attributes.clear();
    bool any_decoded = false;
    bool empty = false;
    for (;;) {
        const std::size_t before_space = i;
        while (i < available && is_space(p[i]))
            ++i;
        if (i == available)
            return Step::NeedMore;
        if (p[i] == '>') {
            consumed = i + 1;
            break;
        }
        if (p[i] == '/') {
            if (i + 1 == available)
                return Step::NeedMore;
            if (p[i + 1] != '>')
                return Step::Bad;
            consumed = i + 2;
            empty = true;
            break;
        }
        if (i == before_space)
            return Step::Bad; // attributes must be separated by white space
        const std::size_t name_start = i;
        while (i < available && !has_class(p[i], CLASS_NAME_END))
            ++i;
        if (i == available)
            return Step::NeedMore;
        if (i == name_start)
            return Step::Bad;
        const std::string_view attribute_name(p + name_start, i - name_start);
        while (i < available && is_space(p[i]))
            ++i;
        if (i == available)
            return Step::NeedMore;
        if (p[i] != '=')
            return Step::Bad;
        ++i;
        while (i < available && is_space(p[i]))
            ++i;
        if (i == available)
            return Step::NeedMore;
        const char quote = p[i];
        if (quote != '"' && quote != '\'')
            return Step::Bad;
        const std::size_t value_start = ++i;
        bool special = false;
        // Only the matching quote ends the value, so '>' or the other kind of quote may stand
        // inside it.
        while (i < available && p[i] != quote) {
            special |= has_class(p[i], CLASS_VALUE_SPECIAL);
            ++i;
        }
        if (i == available)
            return Step::NeedMore;
        const std::string_view raw(p + value_start, i - value_start);
        ++i;
        // Most of the bookkeeping is skipped until a value needs decoding; plain values stay views
        // into the buffer. For a="1" b="x&amp;y" the first is marked npos when the second is
        // reached, and the second gets the range 0 to 3, "x&y".
        if (special) {
            if (!any_decoded) {
                m_values.clear();
                m_decoded.assign(m_attributes.size(), {std::string::npos, 0});
                any_decoded = true;
            }
            const std::size_t begin = m_values.size();
            if (!decode_text(raw, true, m_values))
                return Step::Bad;
            // The view is set below, once m_values no longer moves.
            m_decoded.push_back({begin, m_values.size()});
            m_attributes.push_back({attribute_name, {}});
        } else {
            // Keeps m_decoded in step with m_attributes, since the loop after the tag uses one
            // index for both.
            if (any_decoded)
                m_decoded.push_back({std::string::npos, 0});
            m_attributes.push_back({attribute_name, raw});
        }
    }
    if (m_root_closed)
        return Step::Bad; // a second root element
    if (any_decoded) {
        // Appending to m_values may move its storage, so views into it are made only now that all
        // values are in place.
        for (std::size_t k = 0; k < m_attributes.size(); ++k) {
            const DecodedValue &decoded = m_decoded[k];
            if (decoded.begin != std::string::npos)
                m_attributes[k].value =
                    std::string_view(m_values).substr(decoded.begin, decoded.end - decoded.begin);
        }
    }
    m_root_seen = true;
    // An empty element is refused at this depth too, as in ExpatDriver, where it also counts as a
    // level.
    if (m_open_at.size() >= std::size_t(MAX_ELEMENT_DEPTH))
        return Step::TooDeep;
    if (!m_handler.start_element(name, m_attributes))
        return Step::Stopped;
    // An empty element never enters m_open; both its calls are made here. If nothing is open it is
    // the whole root, as in "<a/>".
    if (empty) {
        if (m_open_at.empty())
            m_root_closed = true;
        return m_handler.end_element(name) ? Step::Done : Step::Stopped;
    }
    // The offset must be taken before the name is appended, as it marks where the name starts.
    m_open_at.push_back(m_open.size());
    m_open.append(name);
    return Step::Done;
}

FastXmlScanner::Step FastXmlScanner::markup(const char *p, std::size_t available,
                                            std::size_t &consumed) {
    // The byte after '<' decides the kind of markup, so both must be there.
    if (available < 2)
        return Step::NeedMore;
    const std::string_view view(p, available);
    switch (p[1]) {
    case '/':
        return end_tag(p, available, consumed);
    case '?': {
        // Searching from 2 keeps the '?' of the opening from also serving as part of the closing
        // "?>". Comments are searched from 4 for the same reason.
        const auto close = view.find("?>", 2);
        if (close == std::string_view::npos)
            return Step::NeedMore;
        consumed = close + 2;
        return Step::Done;
    }
    case '!': {
        for (std::string_view opening : {std::string_view("<!--"), std::string_view("<![CDATA["),
                                         std::string_view("<!DOCTYPE")}) {
            // A buffer that ends in "<!-" or "<![CD" could still become one of these, so it waits
            // for more bytes instead of being rejected.
            if (available < opening.size() && opening.starts_with(view))
                return Step::NeedMore;
        }
        if (view.starts_with("<!--")) {
            const auto close = view.find("-->", 4);
            if (close == std::string_view::npos)
                return Step::NeedMore;
            consumed = close + 3;
            return Step::Done;
        }
        if (view.starts_with("<![CDATA[")) {
            const auto close = view.find("]]>", 9);
            if (close == std::string_view::npos)
                return Step::NeedMore;
            const std::string_view content = view.substr(9, close - 9);
            // CDATA counts as character data even when it is blank, so it may not stand outside
            // the root. Only a CR in it calls for a copy.
            if (m_open_at.empty() ||
                !emit_text(content, content.find('\r') != std::string_view::npos, true))
                return Step::Bad;
            consumed = close + 3;
            return m_stopped ? Step::Stopped : Step::Done;
        }
        if (view.starts_with("<!DOCTYPE"))
            return Step::Doctype;
        return Step::Bad;
    }
    default:
        return start_tag(p, available, consumed);
    }
}

// Each round handles one run of text or one piece of markup at m_pos, or refills. `p` is taken
// afresh every time because a refill moves the bytes.
XmlParseResult FastXmlScanner::run() {
    for (;;) {
        if (m_pos == m_end) {
            if (m_eof)
                break;
            if (!refill())
                return {XmlParseResult::SourceFailed, {}};
            continue;
        }
        const char *p = m_buffer.data() + m_pos;
        const std::size_t available = m_end - m_pos;
        if (*p != '<') {
            // Values are short: a plain loop beats a library search here.
            std::size_t length = 0;
            bool special = false;
            while (length < available && p[length] != '<') {
                special |= has_class(p[length], CLASS_TEXT_SPECIAL);
                ++length;
            }
            // The text reaches the end of the buffer and may go on in the next read. What is
            // complete is passed on now, so the handler can get one run of text in several calls.
            if (length == available && !m_eof) {
                // Hand on what is complete; keep a reference or a line end
                // that the next read may finish.
                const std::string_view view(p, available);
                const auto amp = view.rfind('&');
                // For "a &am" only "a " is handed on, and "&am" waits for its ';'.
                if (amp != std::string_view::npos && view.find(';', amp) == std::string_view::npos)
                    length = amp;
                // A CR is held back because an LF may come next; split between two calls, the pair
                // would turn into two line ends.
                if (length > 0 && p[length - 1] == '\r')
                    --length;
                if (length == 0) {
                    const std::size_t before = m_end - m_pos;
                    if (!refill())
                        return {XmlParseResult::SourceFailed, {}};
                    // No progress without the end of the data means the buffer has reached its
                    // limit. At the end of the data the next round passes the rest to emit_text,
                    // which rejects an unfinished reference.
                    if (m_end == before && !m_eof)
                        return malformed(m_pos);
                    continue;
                }
            }
            // Text before or after the root also comes here, and anything but white space is
            // reported as malformed.
            if (!emit_text(std::string_view(p, length), special, false))
                return malformed(m_pos);
            if (m_stopped)
                return {XmlParseResult::HandlerStopped, {}};
            m_pos += length;
            continue;
        }
        std::size_t consumed = 0;
        switch (markup(p, available, consumed)) {
        case Step::Done:
            m_pos += consumed;
            break;
        case Step::NeedMore: {
            // The data ended inside a tag, comment or CDATA section, so the error points at the
            // end of the document.
            if (m_eof)
                return malformed(m_end);
            const std::size_t before = m_end - m_pos;
            if (!refill())
                return {XmlParseResult::SourceFailed, {}};
            if (m_end == before && !m_eof)
                return malformed(m_pos); // one token fills the whole buffer
            break;
        }
        case Step::Stopped:
            return {XmlParseResult::HandlerStopped, {}};
        case Step::Bad:
            return malformed(m_pos);
        case Step::Doctype:
            return {XmlParseResult::Doctype, {}};
        case Step::TooDeep:
            return {XmlParseResult::Malformed,
                    too_deep_detail() + u" at byte "_s +
                        QString::number(m_discarded + qint64(m_pos))};
        }
    }
    // The loop ends only when every byte has been used. An empty document fails here for lack of a
    // root, and a cut-off one for its open elements unless a later piece is to close them.
    if (!m_root_seen || (!m_open_at.empty() && !m_open_end_allowed))
        return malformed(m_end);
    return {};
}

// Pieces have to be read in order: piece.open is both the stack this piece starts with and, on
// success, the stack left for the next. After an error it keeps its old value.
XmlParseResult parse_xml_piece(const XmlSource &source, XmlHandler &handler, XmlPiece &piece) {
    FastXmlScanner scanner(source, handler);
    if (piece.first) {
        bool source_failed = false;
        // There is no way over to expat here, so a first piece in another encoding comes back as
        // Malformed with no detail.
        if (!scanner.start(source_failed))
            return {source_failed ? XmlParseResult::SourceFailed : XmlParseResult::Malformed,
                    {}};
    } else {
        scanner.start_inside(piece.open);
    }
    if (!piece.last)
        scanner.allow_open_end();
    XmlParseResult result = scanner.run();
    if (result.status == XmlParseResult::Ok)
        piece.open = scanner.open_elements();
    return result;
}

XmlParseResult parse_xml(const XmlSource &source, XmlHandler &handler, XmlEngine engine) {
    if (engine == XmlEngine::Expat) {
        ExpatDriver driver(handler);
        return driver.run(source);
    }
    // Must stay alive until the end of the function, since `head` below is a view into its buffer.
    FastXmlScanner scanner(source, handler);
    bool source_failed = false;
    if (scanner.start(source_failed))
        return scanner.run();
    if (source_failed)
        return {XmlParseResult::SourceFailed, {}};
    // Another encoding: expat reads it, starting with the bytes already taken.
    const std::string_view head = scanner.buffered();
    std::size_t head_pos = 0;
    const XmlSource chained = [&](char *buffer, qint64 capacity) -> qint64 {
        // Gives out the buffered bytes before asking the source again. The scanner may hold up to
        // 2 MiB while expat takes 1 MiB at a time, so this can take several calls.
        if (head_pos < head.size()) {
            const std::size_t count = std::min(head.size() - head_pos, std::size_t(capacity));
            std::memcpy(buffer, head.data() + head_pos, count);
            head_pos += count;
            return qint64(count);
        }
        // For a document shorter than 512 bytes start() has already met the end, so the source is
        // asked once more after its 0 and has to return 0 again.
        return source(buffer, capacity);
    };
    ExpatDriver driver(handler);
    return driver.run(chained);
}
