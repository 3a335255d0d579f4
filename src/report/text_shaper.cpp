#include "report/text_shaper.h"

#include "report/font_fallback.h"
#include "report/font_registry.h"
#include "report/page_content.h"
#include "core/text_tables.h"

#include <QTextBoundaryFinder>

#include <fribidi.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {
// The cache is dropped when it grows past this many texts: big sections
// repeat few of their texts, and memory must stay flat.
constexpr size_t CACHE_LIMIT = 1 << 13;
// Shortened texts kept at most (see shape_cut).
constexpr size_t CUT_CACHE_LIMIT = 1 << 13;
// Characters of a text shaped at most when it must fit a width.
constexpr qsizetype MAX_FITTED_CHARS = 4096;
// Characters at the end of a text's start that are no place to cut it:
// their shaping may change with the characters after them.
constexpr qsizetype CONTEXT_CHARS = 8;

bool is_bidi_control(char32_t c) {
    return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x061C;
}

// Characters whose text is shaped the same way with or without itemizing:
// Latin, Greek, Cyrillic and common punctuation, left to right.
bool is_simple(char32_t c) {
    if (c < 0x0590)
        return c >= 0x20 && c != 0x7F;
    if (c >= 0x2000 && c <= 0x20CF)
        return !is_bidi_control(c);
    return false;
}

bool is_hangul(char32_t c) {
    return (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF) ||
           (c >= 0x3130 && c <= 0x318F);
}
bool is_kana(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
           (c >= 0xFF66 && c <= 0xFF9F);
}
bool is_cjk(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF) ||
           (c >= 0x1100 && c <= 0x11FF);
}

bool weak_script(hb_script_t s) {
    return s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN;
}

// Writes a TJ operator sequence piece by piece, through a small buffer
// (a run is written byte by byte).
class OpsWriter {
public:
    explicit OpsWriter(std::string &out) : m_out(out) {}
    ~OpsWriter() { flush(); }
    OpsWriter(const OpsWriter &) = delete;
    OpsWriter &operator=(const OpsWriter &) = delete;
    void open_array() {
        if (!m_array) {
            put('[');
            m_array = true;
        }
    }
    void close_string() {
        if (m_string) {
            put(')');
            m_string = false;
        }
    }
    void close_array() {
        close_string();
        if (m_array) {
            room(4);
            std::memcpy(m_buf + m_used, "]TJ\n", 4);
            m_used += 4;
            m_array = false;
        }
    }
    void adjust(double thousandths) {
        open_array();
        close_string();
        room(41);
        if (m_after_number)
            m_buf[m_used++] = ' ';
        m_used = size_t(put_number(m_buf + m_used, thousandths) - m_buf);
        m_after_number = true;
    }
    void glyph(unsigned gid) {
        open_array();
        room(5);
        if (!m_string) {
            m_buf[m_used++] = '(';
            m_string = true;
        }
        m_after_number = false;
        put_byte(char(gid >> 8));
        put_byte(char(gid & 0xff));
    }
    void raw(const char *s) {
        close_array();
        out() += s;
        m_after_number = false;
    }
    // The text written so far, for appending to directly.
    std::string &out() {
        flush();
        return m_out;
    }

private:
    void flush() {
        m_out.append(m_buf, m_used);
        m_used = 0;
    }
    void room(size_t n) {
        if (m_used + n > sizeof m_buf)
            flush();
    }
    void put(char c) {
        room(1);
        m_buf[m_used++] = c;
    }
    // Room for two bytes is made by the caller.
    void put_byte(char b) {
        switch (b) {
        case '(':
        case ')':
        case '\\':
            m_buf[m_used++] = '\\';
            m_buf[m_used++] = b;
            break;
        case '\r': // a raw CR in a string would read as a line end
            m_buf[m_used++] = '\\';
            m_buf[m_used++] = 'r';
            break;
        default:
            m_buf[m_used++] = b;
        }
    }
    std::string &m_out;
    char m_buf[256];
    size_t m_used = 0;
    bool m_array = false;
    bool m_string = false;
    bool m_after_number = false;
};

// Draws `code` with its origin at x and its own advance `advance` (1/1000
// em from the run's start); where `reach` lies more than a unit past its
// end, character spacing stretches the glyph to it. `cur`: where the
// operators so far leave the pen, updated.
void place_glyph(OpsWriter &w, unsigned code, double x, double advance, double reach,
                 double size, double &cur) {
    const double end = x + advance;
    const bool stretch = reach > end + 1.0;
    if (stretch) {
        w.close_array();
        append_number(w.out(), (reach - end) * size / 1000.0);
        w.out() += " Tc\n";
    }
    if (std::abs(x - cur) > 5e-5)
        w.adjust(-(x - cur));
    w.glyph(code);
    cur = end;
    if (stretch) {
        w.close_array();
        w.out() += "0 Tc\n";
        cur = reach;
    }
}

void append_utf16_hex(std::string &out, QStringView text) {
    static const char digits[] = "0123456789ABCDEF";
    for (QChar ch : text) {
        const unsigned v = ch.unicode();
        out += digits[(v >> 12) & 15];
        out += digits[(v >> 8) & 15];
        out += digits[(v >> 4) & 15];
        out += digits[v & 15];
    }
}
void begin_actual_text(OpsWriter &w, QStringView text) {
    std::string span = "/Span<</ActualText<FEFF";
    append_utf16_hex(span, text);
    span += ">>>BDC\n";
    w.raw(span.c_str());
}

void begin_actual_text(OpsWriter &w, const char32_t *chars, size_t n) {
    begin_actual_text(w, QString::fromUcs4(chars, qsizetype(n)));
}
} // namespace

size_t TextShaper::hash_of(QStringView text, int font_id, int size_milli, int max_milli) {
    return qHashMulti(0, text, font_id, size_milli, max_milli);
}

// The index starts small and doubles as entries come: a shaper is made per
// section and thread, and most sections are short, so clearing a full-size
// index each time would cost more than their shaping.
TextShaper::ShapeCache::ShapeCache(size_t limit)
    : m_slots(std::min<size_t>(limit * 4, 1024)), m_max_slots(limit * 4) {}

void TextShaper::ShapeCache::grow() {
    m_slots.assign(m_slots.size() * 2, Slot());
    const size_t mask = m_slots.size() - 1;
    for (size_t e = 0; e < m_entries.size(); ++e) {
        const size_t hash = m_entries[e].first.hash;
        size_t i = hash & mask;
        while (m_slots[i].entry)
            i = (i + 1) & mask;
        m_slots[i] = {tag_of(hash), quint32(e + 1)};
    }
}

ShapedText *TextShaper::ShapeCache::find(const KeyView &key) {
    const size_t mask = m_slots.size() - 1;
    const quint32 tag = tag_of(key.hash);
    for (size_t i = key.hash & mask; m_slots[i].entry; i = (i + 1) & mask)
        if (m_slots[i].tag == tag) {
            auto &entry = m_entries[m_slots[i].entry - 1];
            if (KeyEq()(entry.first, key))
                return &entry.second;
        }
    return nullptr;
}

ShapedText &TextShaper::ShapeCache::insert(const KeyView &key) {
    if ((m_entries.size() + 1) * 4 > m_slots.size() && m_slots.size() < m_max_slots)
        grow();
    auto &entry = m_entries.emplace_back(
        Key{key.text.toString(), key.font_id, key.size_milli, key.max_milli, key.hash},
        ShapedText());
    const size_t mask = m_slots.size() - 1;
    size_t i = key.hash & mask;
    while (m_slots[i].entry)
        i = (i + 1) & mask;
    m_slots[i] = {tag_of(key.hash), quint32(m_entries.size())};
    return entry.second;
}

void TextShaper::ShapeCache::clear() {
    m_entries.clear();
    std::fill(m_slots.begin(), m_slots.end(), Slot());
}

TextShaper::TextShaper(GlyphUsage &usage, const QString &language)
    : m_usage(usage), m_buffer(hb_buffer_create()), m_cache(CACHE_LIMIT), m_cuts(CUT_CACHE_LIMIT) {
    const QByteArray locale = locale_name_for_language(language).toLatin1();
    m_language = hb_language_from_string(locale.isEmpty() ? "en" : locale.constData(), -1);
    if (language == u"日本語"_s)
        m_cjk_default = 0;
    else if (language == u"한국어"_s)
        m_cjk_default = 1;

    QSet<int> seen_regular, seen_bold;
    for (const FontRegistration &r : font_registrations()) {
        std::shared_ptr<const FontFace> face = find_font(r.name);
        if (!face)
            continue;
        const bool bold = r.name.endsWith(u"-Bold"_s);
        if (bold) {
            m_bold_ids.insert(face->id());
            if (!seen_bold.contains(face->id())) {
                seen_bold.insert(face->id());
                m_bold_fallbacks.append(face);
            }
        } else if (!seen_regular.contains(face->id())) {
            seen_regular.insert(face->id());
            m_regular_fallbacks.append(face);
        }
    }
    // Faces with no bold cut serve bold texts too.
    for (const auto &face : std::as_const(m_regular_fallbacks))
        if (!seen_bold.contains(face->id()))
            m_bold_fallbacks.append(face);
    const QString cjk_names[3] = {u"NotoJP"_s, u"NotoKR"_s, u"NotoSC"_s};
    for (int i = 0; i < 3; ++i) {
        m_cjk[0][i] = find_font(cjk_names[i] + u"-Regular"_s);
        m_cjk[1][i] = find_font(cjk_names[i] + u"-Bold"_s);
        if (!m_cjk[1][i])
            m_cjk[1][i] = m_cjk[0][i];
    }
    m_seen.assign(CACHE_LIMIT * 4, 0);
}

TextShaper::~TextShaper() {
    for (const Plan &p : m_plans)
        hb_shape_plan_destroy(p.plan);
    for (hb_font_t *f : m_fonts)
        if (f)
            hb_font_destroy(f);
    hb_buffer_destroy(m_buffer);
}

hb_font_t *TextShaper::font_for(const FontFace &face) {
    // HarfBuzz fonts keep small lookup caches that every call writes; one
    // font per shaper keeps threads from fighting over them.
    const size_t id = size_t(face.id());
    if (id >= m_fonts.size())
        m_fonts.resize(id + 1, nullptr);
    if (!m_fonts[id]) {
        hb_font_t *font = hb_font_create(face.hb_face());
        hb_font_set_scale(font, int(face.upem()), int(face.upem()));
        m_fonts[id] = font;
    }
    return m_fonts[id];
}

hb_shape_plan_t *TextShaper::plan_for(const FontFace &face, hb_script_t script, bool rtl) {
    for (const Plan &p : m_plans)
        if (p.font_id == face.id() && p.script == script && p.rtl == rtl)
            return p.plan;
    hb_segment_properties_t props = HB_SEGMENT_PROPERTIES_DEFAULT;
    props.direction = rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR;
    props.script = script;
    props.language = m_language;
    hb_shape_plan_t *plan = hb_shape_plan_create_cached(face.hb_face(), &props, nullptr, 0, nullptr);
    m_plans.push_back({face.id(), script, rtl, plan});
    return plan;
}

SimpleRuns *TextShaper::simple_runs_for(const FontFace &face, hb_script_t script) {
    for (const Simple &s : m_simple_runs)
        if (s.font_id == face.id() && s.script == script)
            return s.runs;
    SimpleRuns *runs = &face.simple_runs(script, m_language);
    m_simple_runs.push_back({face.id(), script, runs});
    return runs;
}

double TextShaper::width(QStringView text, const std::shared_ptr<const FontFace> &face) {
    // A simple run as shape_into takes it: one left-to-right run in the
    // script of its first letter (Latin when it has none).
    hb_script_t script = HB_SCRIPT_LATIN;
    bool ascii = true;
    for (QChar ch : text)
        if (ch.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    if (!ascii) {
        hb_unicode_funcs_t *ufuncs = hb_unicode_funcs_get_default();
        for (QChar ch : text) {
            if (ch.isSurrogate())
                break; // not simple: the shaper decides
            const hb_script_t s = hb_unicode_script(ufuncs, ch.unicode());
            if (!weak_script(s)) {
                script = s;
                break;
            }
        }
    }
    if (SimpleRuns::serves(script) && !text.isEmpty()) {
        double pen = 0;
        const double k = 1000.0 / double(face->upem());
        if (simple_runs_for(*face, script)
                ->width(reinterpret_cast<const char16_t *>(text.utf16()), size_t(text.size()),
                        font_for(*face), k, pen))
            return pen * 1.0 / 1000.0;
    }
    return lookup(text, face, 1.0, -1, true).width;
}

bool TextShaper::has_char(const FontFace &face, char32_t c) {
    // The characters of the one-run path are asked about for every text:
    // remember the answers for them.
    constexpr char32_t cached = 0x2100;
    const size_t id = size_t(face.id());
    if (c < cached) {
        if (id >= m_has_char.size())
            m_has_char.resize(id + 1);
        std::vector<uint8_t> &known = m_has_char[id];
        if (known.empty())
            known.assign(cached, 0);
        if (known[c] == 0) {
            hb_codepoint_t g;
            known[c] = hb_font_get_nominal_glyph(font_for(face), c, &g) ? 1 : 2;
        }
        return known[c] == 1;
    }
    hb_codepoint_t g;
    return hb_font_get_nominal_glyph(font_for(face), c, &g);
}

const ShapedText &TextShaper::shape(QStringView text, const std::shared_ptr<const FontFace> &face,
                                    double size) {
    return lookup(text, face, size, -1);
}

const ShapedText &TextShaper::shape_fitted(QStringView text,
                                           const std::shared_ptr<const FontFace> &face, double size,
                                           double max_width) {
    return lookup(text, face, size, std::max(0.0, max_width));
}

void TextShaper::prefetch_fitted(QStringView text, const std::shared_ptr<const FontFace> &face,
                                 double size, double max_width) {
    const int size_milli = int(std::lround(size * 1000));
    const int max_milli = int(std::lround(std::max(0.0, max_width) * 1000));
    const size_t hash = hash_of(text, face->id(), size_milli, max_milli);
    m_cache.prefetch(hash);
    __builtin_prefetch(&m_seen[hash & (m_seen.size() - 1)]);
    if (m_ahead_end - m_ahead_begin == m_ahead.size())
        ++m_ahead_begin; // the oldest was never looked up
    m_ahead[m_ahead_end++ % m_ahead.size()] = {text.data(), text.size(), face->id(), size_milli,
                                               max_milli, hash};
}

size_t TextShaper::hash_ahead(QStringView text, int font_id, int size_milli, int max_milli) {
    // Texts are looked up in the order they were prefetched, some skipped.
    for (size_t i = m_ahead_begin; i < m_ahead_end; ++i) {
        const Ahead &a = m_ahead[i % m_ahead.size()];
        if (a.text == text.data() && a.length == text.size() && a.font_id == font_id &&
            a.size_milli == size_milli && a.max_milli == max_milli) {
            m_ahead_begin = i + 1;
            return a.hash;
        }
    }
    return hash_of(text, font_id, size_milli, max_milli);
}

const ShapedText &TextShaper::lookup(QStringView text, const std::shared_ptr<const FontFace> &face,
                                     double size, double max_width, bool width_only) {
    const int size_milli = int(std::lround(size * 1000));
    const int max_milli =
        width_only ? -2 : max_width < 0 ? -1 : int(std::lround(max_width * 1000));
    const size_t hash = m_ahead_begin < m_ahead_end
                            ? hash_ahead(text, face->id(), size_milli, max_milli)
                            : hash_of(text, face->id(), size_milli, max_milli);
    const KeyView key{text, face->id(), size_milli, max_milli, hash};
    if (const ShapedText *hit = m_cache.find(key))
        return *hit;
    // Most cells of a big sheet are unique (ids, amounts, dates): keep a
    // text only once it comes a second time, so unique ones cost no memory;
    // unless HarfBuzz shaped it, which costs more than keeping it.
    quint32 &slot = m_seen[hash & (m_seen.size() - 1)];
    const quint32 tag = quint32(quint64(hash) >> 32) | 1;
    const bool second = slot == tag;
    slot = tag;
    auto make_room = [this] {
        if (m_cache.size() >= CACHE_LIMIT) {
            m_cache.clear();
            std::fill(m_seen.begin(), m_seen.end(), quint32(0));
        }
    };
    ShapedText *out = &m_uncached;
    if (second) {
        make_room();
        out = &m_cache.insert(key);
    }
    const quint64 shaped_before = m_harfbuzz_runs;
    if (width_only) {
        m_width_only = true;
        shape_into(text, face, size, *out);
        m_width_only = false;
    } else if (max_milli < 0)
        shape_into(text, face, size, *out);
    else
        fit_into(text, face, size, max_milli / 1000.0, *out);
    if (!second && m_harfbuzz_runs != shaped_before) {
        make_room();
        ShapedText &kept = m_cache.insert(key);
        kept = *out;
        return kept;
    }
    return *out;
}

bool TextShaper::plain_text(QStringView text, const FontFace &face) {
    // As shape_into decides m_simple, without shaping.
    for (QChar ch : text) {
        char32_t c = ch.unicode();
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0))
            c = U' ';
        if (!is_simple(c) || !has_char(face, c) || (c >= 0x0300 && c <= 0x036F) ||
            (c >= 0x0483 && c <= 0x0489) || c == 0x200C || c == 0x200D)
            return false;
    }
    return true;
}

void TextShaper::fit_into(QStringView whole, const std::shared_ptr<const FontFace> &face,
                          double size, double max_width, ShapedText &out) {
    const double ellipsis_width = ellipsis(face, size);
    // No box shows thousands of characters: shape a long text's start only.
    QStringView text = whole;
    if (text.size() > MAX_FITTED_CHARS) {
        qsizetype cut = MAX_FITTED_CHARS;
        if (text[cut - 1].isHighSurrogate())
            --cut;
        text = text.left(cut);
    }
    const bool truncated = text.size() < whole.size();
    // A text far longer than the box holds is cut after shaping a start of
    // it that reaches well past the box (as many characters as fit were
    // each a quarter em wide, and some more; doubled while it does not):
    // the cut comes out as the whole text's would, and the rest is never
    // shaped.
    const double most = size > 0 ? max_width / (size * 0.25) : 0;
    if (most < double(text.size())) {
        const bool plain = plain_text(text, *face);
        for (qsizetype reach = qsizetype(most) + 4 * CONTEXT_CHARS; reach < text.size();
             reach *= 2) {
            qsizetype end = reach;
            if (text[end - 1].isHighSurrogate())
                --end;
            if (cut_text(text, end, truncated, plain, face, size, max_width, ellipsis_width, out))
                return;
        }
    }
    shape_into(text, face, size, out);
    if (!truncated && out.width <= max_width + 1e-9)
        return;
    cut_text(text, text.size(), truncated, m_simple && out.runs.size() == 1, face, size,
             max_width, ellipsis_width, out);
}

bool TextShaper::cut_text(QStringView text, qsizetype end, bool truncated, bool plain,
                          const std::shared_ptr<const FontFace> &face, double size,
                          double max_width, double ellipsis_width, ShapedText &out) {
    // Only text.left(end) is shaped; `end` at the text's end means the
    // whole text, shaped into `out` by the caller. Short of it, false means
    // the start is too short to tell where the cut goes.
    const bool whole = end == text.size();
    auto candidate = [&](qsizetype cut) {
        QString s = text.left(cut).toString();
        while (!s.isEmpty() && s.back().isSpace())
            s.chop(1);
        s += u'…';
        return s;
    };
    if (plain) {
        // One left-to-right run of whole characters: the start widths come
        // from the glyphs just made. Try the longest start that fits, and
        // step back while kerning against the ellipsis makes it too wide.
        if (!whole)
            shape_into(text.left(end), face, size, out);
        std::vector<std::pair<qsizetype, double>> starts; // (UTF-16 length, width)
        for (const Cluster &c : m_clusters)
            starts.emplace_back(m_offsets[c.first_char], m_pens[c.gfirst] * size / 1000.0);
        if (whole) {
            starts.emplace_back(text.size(), out.width);
        } else {
            // The last characters of the start, shaped without what
            // follows them, are no place to cut. Widths only grow along a
            // run: past a start too wide with the ellipsis, no later one
            // fits.
            if (starts.size() <= size_t(CONTEXT_CHARS))
                return false;
            starts.resize(starts.size() - size_t(CONTEXT_CHARS));
            if (starts.back().second + ellipsis_width <= max_width + 1e-9)
                return false;
        }
        size_t n = starts.size();
        while (n > 1 && starts[n - 1].second + ellipsis_width > max_width + 1e-9)
            --n;
        for (; n > 1; --n) {
            const ShapedText &cut = shape_cut(candidate(starts[n - 1].first), face, size);
            if (cut.width <= max_width + 1e-9) {
                out = cut;
                return true;
            }
        }
        out = shape_cut(u"…", face, size);
        return true;
    }
    if (!whole) {
        // Every cut past the start keeps the start whole, so it is wider
        // than the start less what shaping it without its context may
        // change (far less than two em): too wide for the box.
        qsizetype kept = end;
        while (kept > 0 && text[kept - 1].isSpace())
            --kept;
        shape_into(text.left(kept), face, size, m_scratch);
        if (m_scratch.width <= max_width + 2 * size)
            return false;
    }
    // Otherwise cut at grapheme boundaries: find the longest start that
    // still fits with the ellipsis after it. (The widths of cuts need not
    // grow one by one, a joining letter may narrow the one before it: the
    // search takes the same steps whether or not the whole text was
    // shaped.)
    const QString copy = text.toString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, copy);
    std::vector<qsizetype> cuts;
    for (qsizetype p = finder.toNextBoundary(); p > 0 && p < copy.size();
         p = finder.toNextBoundary())
        cuts.push_back(p);
    if (truncated)
        cuts.push_back(copy.size());
    size_t lo = 0, hi = cuts.size(); // answer: number of cuts usable, 0..size
    while (lo < hi) {
        const size_t mid = (lo + hi + 1) / 2;
        bool fits = false;
        if (whole || cuts[mid - 1] < end) {
            shape_into(candidate(cuts[mid - 1]), face, size, m_scratch);
            fits = m_scratch.width <= max_width + 1e-9;
        }
        if (fits)
            lo = mid;
        else
            hi = mid - 1;
    }
    shape_into(lo == 0 ? QStringView(u"…") : QStringView(candidate(cuts[lo - 1])), face, size, out);
    return true;
}

const ShapedText &TextShaper::shape_cut(QStringView text,
                                        const std::shared_ptr<const FontFace> &face, double size) {
    // Shortened texts repeat far more than the texts they come from (a date
    // and hour of a timestamp, a first name): keep each one once shaped.
    const int size_milli = int(std::lround(size * 1000));
    const size_t hash = hash_of(text, face->id(), size_milli, -1);
    const KeyView key{text, face->id(), size_milli, -1, hash};
    if (const ShapedText *hit = m_cuts.find(key))
        return *hit;
    if (m_cuts.size() >= CUT_CACHE_LIMIT)
        m_cuts.clear();
    ShapedText &out = m_cuts.insert(key);
    shape_into(text, face, size, out);
    return out;
}

double TextShaper::ellipsis(const std::shared_ptr<const FontFace> &face, double size) {
    const int size_milli = int(std::lround(size * 1000));
    for (const auto &[id, milli, width] : m_ellipsis)
        if (id == face->id() && milli == size_milli)
            return width;
    shape_into(u"…", face, size, m_scratch);
    m_ellipsis.push_back({face->id(), size_milli, m_scratch.width});
    return m_scratch.width;
}

const std::shared_ptr<const FontFace> &
TextShaper::face_for(char32_t c, const std::shared_ptr<const FontFace> &primary,
                     const std::shared_ptr<const FontFace> &cjk) {
    if (has_char(*primary, c))
        return primary;
    if (cjk && is_cjk(c) && has_char(*cjk, c))
        return cjk;
    const bool bold = m_bold_ids.contains(primary->id());
    for (const auto &f : bold ? m_bold_fallbacks : m_regular_fallbacks)
        if (has_char(*f, c))
            return f;
    if (std::shared_ptr<const FontFace> installed = fallback_face_for(c, bold)) {
        for (const auto &f : m_installed)
            if (f->id() == installed->id())
                return f;
        m_installed.push_back(std::move(installed));
        return m_installed.back();
    }
    return primary; // drawn as the replacement box
}

void TextShaper::shape_into(QStringView text, const std::shared_ptr<const FontFace> &face,
                            double size, ShapedText &out) {
    out.runs.clear();
    out.size = size;
    out.width = 0;
    out.missing = 0;
    m_text = text;
    m_chars.clear();
    m_offsets.clear();
    m_replaced.clear();
    bool simple = true, whole_chars = true;
    bool has_hangul = false, has_kana = false;
    for (qsizetype i = 0; i < text.size();) {
        char32_t c = text[i].unicode();
        qsizetype len = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            len = 2;
        }
        bool replaced = false;
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
            c = U' ';
            replaced = true;
        }
        m_offsets.push_back(i);
        m_chars.push_back(c);
        m_replaced.push_back(replaced);
        if (simple && !(is_simple(c) && has_char(*face, c)))
            simple = false;
        // Combining marks and joiners: a cut between clusters could split
        // a character from its mark.
        if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) || c == 0x200C ||
            c == 0x200D)
            whole_chars = false;
        has_hangul = has_hangul || is_hangul(c);
        has_kana = has_kana || is_kana(c);
        i += len;
    }
    m_offsets.push_back(text.size());
    m_simple = simple && whole_chars;
    const qsizetype n = qsizetype(m_chars.size());
    if (n == 0)
        return;

    hb_unicode_funcs_t *ufuncs = hb_unicode_funcs_get_default();
    if (simple) {
        hb_script_t script = HB_SCRIPT_LATIN;
        for (char32_t c : m_chars) {
            if (c < 0x80) { // ASCII: letters are Latin, the rest common to all scripts
                if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
                    break;
                continue;
            }
            const hb_script_t s = hb_unicode_script(ufuncs, c);
            if (!weak_script(s)) {
                script = s;
                break;
            }
        }
        shape_run(0, n, script, false, face, size, out);
        return;
    }

    // Faces: the primary one where it has the character, else the first
    // registered face that has it; neutral characters and marks stay with
    // the face before them when it has them, so runs do not break at spaces.
    const bool bold = m_bold_ids.contains(face->id());
    const int cjk_index = has_hangul ? 1 : has_kana ? 0 : m_cjk_default;
    const std::shared_ptr<const FontFace> &cjk = m_cjk[bold ? 1 : 0][cjk_index];
    m_char_face.assign(size_t(n), nullptr);
    m_char_script.assign(size_t(n), HB_SCRIPT_COMMON);
    for (qsizetype i = 0; i < n; ++i) {
        const char32_t c = m_chars[size_t(i)];
        const hb_script_t s = hb_unicode_script(ufuncs, c);
        m_char_script[size_t(i)] = s;
        const std::shared_ptr<const FontFace> *prev = i > 0 ? m_char_face[size_t(i - 1)] : nullptr;
        if (prev && (weak_script(s) || is_bidi_control(c)) && has_char(**prev, c))
            m_char_face[size_t(i)] = prev;
        else if (is_bidi_control(c) || c == 0x200D || c == 0x200C)
            m_char_face[size_t(i)] = prev ? prev : &face;
        else
            m_char_face[size_t(i)] = &face_for(c, face, cjk);
    }
    // Scripts: neutral characters take the script before them (or after,
    // at the start).
    hb_script_t last = HB_SCRIPT_INVALID;
    for (qsizetype i = 0; i < n; ++i) {
        if (weak_script(m_char_script[size_t(i)])) {
            if (last != HB_SCRIPT_INVALID)
                m_char_script[size_t(i)] = last;
        } else {
            last = m_char_script[size_t(i)];
        }
    }
    hb_script_t first = HB_SCRIPT_LATIN;
    for (hb_script_t s : m_char_script)
        if (!weak_script(s)) {
            first = s;
            break;
        }
    for (qsizetype i = 0; i < n && weak_script(m_char_script[size_t(i)]); ++i)
        m_char_script[size_t(i)] = first;

    // Levels: fribidi only when something is right to left.
    m_levels.assign(size_t(n), 0);
    bool any_rtl = false;
    std::vector<FriBidiCharType> types(static_cast<size_t>(n));
    fribidi_get_bidi_types(reinterpret_cast<const FriBidiChar *>(m_chars.data()),
                           FriBidiStrIndex(n), types.data());
    for (FriBidiCharType t : types)
        any_rtl = any_rtl || FRIBIDI_IS_RTL(t) || FRIBIDI_IS_EXPLICIT(t) || FRIBIDI_IS_ISOLATE(t) ||
                  t == FRIBIDI_TYPE_AN;
    if (any_rtl) {
        std::vector<FriBidiBracketType> brackets(static_cast<size_t>(n));
        fribidi_get_bracket_types(reinterpret_cast<const FriBidiChar *>(m_chars.data()),
                                  FriBidiStrIndex(n), types.data(), brackets.data());
        FriBidiParType dir = FRIBIDI_PAR_ON;
        std::vector<FriBidiLevel> levels(static_cast<size_t>(n));
        if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), FriBidiStrIndex(n),
                                                &dir, levels.data()) == 0)
            std::fill(levels.begin(), levels.end(), FriBidiLevel(0));
        for (qsizetype i = 0; i < n; ++i)
            m_levels[size_t(i)] = static_cast<signed char>(levels[size_t(i)]);
    }

    // Runs of one face, script and level, in logical order.
    struct Run {
        qsizetype begin, end;
        int level;
    };
    std::vector<Run> runs;
    for (qsizetype i = 0; i < n;) {
        qsizetype j = i + 1;
        while (j < n && m_char_face[size_t(j)] == m_char_face[size_t(i)] &&
               m_char_script[size_t(j)] == m_char_script[size_t(i)] &&
               m_levels[size_t(j)] == m_levels[size_t(i)])
            ++j;
        runs.push_back({i, j, m_levels[size_t(i)]});
        i = j;
    }
    // Visual order (rule L2 over whole runs).
    int max_level = 0, min_odd = 127;
    for (const Run &r : runs) {
        max_level = std::max(max_level, r.level);
        if (r.level & 1)
            min_odd = std::min(min_odd, r.level);
    }
    for (int lvl = max_level; lvl >= min_odd && lvl > 0; --lvl) {
        for (size_t i = 0; i < runs.size();) {
            if (runs[i].level < lvl) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < runs.size() && runs[j].level >= lvl)
                ++j;
            std::reverse(runs.begin() + qsizetype(i), runs.begin() + qsizetype(j));
            i = j;
        }
    }
    for (const Run &r : runs)
        shape_run(r.begin, r.end, m_char_script[size_t(r.begin)], r.level & 1,
                  *m_char_face[size_t(r.begin)], size, out);
}

bool TextShaper::slice_cluster(const std::vector<unsigned> &order, const hb_glyph_info_t *info,
                               const std::shared_ptr<const FontFace> &face, const QString &text) {
    m_pieces.clear();
    const std::u32string chars = text.toStdU32String();
    std::vector<int> owner(chars.size(), -1); // glyph (index into order) per character
    for (size_t i = 0; i < order.size(); ++i) {
        const char32_t canon = face->canonical(info[order[i]].codepoint);
        if (canon == 0)
            continue;
        size_t p = 0;
        while (p < chars.size() && (owner[p] >= 0 || chars[p] != canon))
            ++p;
        if (p == chars.size())
            return false;
        owner[p] = int(i);
    }
    // The other glyphs take the runs of characters left, in reading order.
    size_t p = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        if (face->canonical(info[order[i]].codepoint) != 0)
            continue;
        while (p < chars.size() && owner[p] >= 0)
            ++p;
        if (p == chars.size())
            return false;
        while (p < chars.size() && owner[p] < 0)
            owner[p++] = int(i);
    }
    for (int o : owner)
        if (o < 0)
            return false;
    // Pieces in text order; a glyph owning two separate pieces fails.
    std::vector<bool> placed(order.size(), false);
    for (size_t q = 0; q < chars.size();) {
        size_t r = q + 1;
        while (r < chars.size() && owner[r] == owner[q])
            ++r;
        const size_t i = size_t(owner[q]);
        if (placed[i])
            return false;
        placed[i] = true;
        m_pieces.emplace_back(order[i], QString::fromStdU32String(chars.substr(q, r - q)));
        q = r;
    }
    return m_pieces.size() == order.size();
}

bool TextShaper::write_plain_run(const std::shared_ptr<const FontFace> &face, double size,
                                 ShapedText &out) {
    // The glyphs of m_fast_gids, one per character of the whole text, on
    // the pen. When each reads as its own character this is what the
    // general writer below makes of them, without its clusters: each glyph
    // at its pen position, stretched by character spacing where kerning
    // widens it by more than a unit.
    const size_t count = m_fast_gids.size();
    const unsigned glyphs = face->glyph_count();
    m_fast_widths.resize(count);
    for (size_t g = 0; g < count; ++g) {
        const unsigned code = m_fast_gids[g];
        if (face->canonical(code) != m_chars[g])
            return false;
        m_fast_widths[g] =
            code < glyphs ? face->advance_1000(code) : face->code_advance_1000(code);
    }
    const double k = 1000.0 / double(face->upem());
    m_pens.resize(count + 1);
    double pen_at = 0; // kept out of memory: each sum waits for the one before
    m_pens[0] = 0;
    for (size_t g = 0; g < count; ++g) {
        pen_at = pen_at + m_fast_advances[g] * k;
        m_pens[g + 1] = pen_at;
    }
    m_clusters.resize(count);
    for (size_t g = 0; g < count; ++g)
        m_clusters[g] = {unsigned(g), unsigned(g + 1), unsigned(g), unsigned(g + 1), false};
    out.runs.emplace_back();
    ShapedText::Run &run = out.runs.back();
    run.font_id = face->id();
    run.ops.reserve(count * 3 + 8);
    OpsWriter w(run.ops);
    double cur = 0;
    for (size_t g = 0; g < count; ++g) {
        place_glyph(w, m_fast_gids[g], m_pens[g], m_fast_widths[g], m_pens[g + 1], size, cur);
    }
    m_usage.add_codes(face, m_fast_gids.data(), count);
    const double pen = m_pens[count];
    if (std::abs(pen - cur) > 5e-5)
        w.adjust(-(pen - cur));
    w.close_array();
    out.width += pen * size / 1000.0;
    return true;
}

void TextShaper::add_width(const int32_t *advances, size_t count, const FontFace &face,
                           double size, ShapedText &out) {
    // The pen summed as the writers below sum it.
    const double k = 1000.0 / double(face.upem());
    double pen = 0;
    for (size_t g = 0; g < count; ++g)
        pen = pen + advances[g] * k;
    out.width += pen * size / 1000.0;
}

void TextShaper::shape_run(qsizetype begin, qsizetype end, hb_script_t script, bool rtl,
                           const std::shared_ptr<const FontFace> &face, double size,
                           ShapedText &out) {
    unsigned count = 0;
    const hb_glyph_info_t *info = nullptr;
    const hb_glyph_position_t *pos = nullptr;
    // A whole text of one simple script: the glyphs HarfBuzz would give,
    // from the face's table. Runs of a longer text are shaped in their
    // context by HarfBuzz.
    if (!rtl && begin == 0 && end == qsizetype(m_chars.size()) && SimpleRuns::serves(script) &&
        simple_runs_for(*face, script)
            ->layout(m_chars.data(), m_chars.size(), font_for(*face), m_fast_gids,
                     m_fast_advances)) {
        if (m_width_only) {
            add_width(m_fast_advances.data(), m_fast_advances.size(), *face, size, out);
            return;
        }
        if (write_plain_run(face, size, out))
            return;
        count = unsigned(end - begin);
        m_fast_info.assign(count, hb_glyph_info_t{});
        m_fast_pos.assign(count, hb_glyph_position_t{});
        for (unsigned g = 0; g < count; ++g) {
            m_fast_info[g].codepoint = m_fast_gids[g];
            m_fast_info[g].cluster = g;
            m_fast_pos[g].x_advance = m_fast_advances[g];
        }
        info = m_fast_info.data();
        pos = m_fast_pos.data();
    } else {
        hb_buffer_clear_contents(m_buffer);
        hb_buffer_add_codepoints(m_buffer,
                                 reinterpret_cast<const hb_codepoint_t *>(m_chars.data()),
                                 int(m_chars.size()), unsigned(begin), int(end - begin));
        hb_buffer_set_direction(m_buffer, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_buffer_set_script(m_buffer, script);
        hb_buffer_set_language(m_buffer, m_language);
        hb_buffer_set_cluster_level(m_buffer, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
        hb_shape_plan_execute(plan_for(*face, script, rtl), font_for(*face), m_buffer, nullptr, 0);
        ++m_harfbuzz_runs;
        info = hb_buffer_get_glyph_infos(m_buffer, &count);
        pos = hb_buffer_get_glyph_positions(m_buffer, nullptr);
    }
    if (count == 0)
        return;
    if (m_width_only) {
        m_fast_advances.resize(count);
        for (unsigned g = 0; g < count; ++g)
            m_fast_advances[g] = pos[g].x_advance;
        add_width(m_fast_advances.data(), count, *face, size, out);
        return;
    }
    const double k = 1000.0 / double(face->upem()); // font units -> 1/1000 em

    // Pen position of each glyph (buffer order, left to right), and the
    // clusters: glyphs sharing a cluster value are adjacent, as the clusters
    // are monotone.
    m_pens.resize(count + 1);
    m_pens[0] = 0;
    for (unsigned g = 0; g < count; ++g)
        m_pens[g + 1] = m_pens[g] + pos[g].x_advance * k;
    m_clusters.clear();
    for (unsigned i = 0; i < count;) {
        unsigned j = i + 1;
        while (j < count && info[j].cluster == info[i].cluster)
            ++j;
        Cluster c{i, j, info[i].cluster, 0, false};
        if (!rtl)
            c.last_char = j < count ? info[j].cluster : unsigned(end);
        else
            c.last_char = i > 0 ? info[i - 1].cluster : unsigned(end);
        m_clusters.push_back(c);
        i = j;
    }

    out.runs.emplace_back();
    ShapedText::Run &run = out.runs.back();
    run.font_id = face->id();
    run.ops.reserve(size_t(count) * 3 + 8);
    OpsWriter w(run.ops);
    double cur = 0, rise = 0;
    double reach = -1; // where the next glyph drawn must end, if further than its advance

    // Draws `code` with its origin at x (1/1000 em from the run's start).
    auto put = [&](unsigned code, double x, double r, QStringView text) {
        if (std::abs(r - rise) > 1e-6) {
            w.close_array();
            append_number(w.out(), r);
            w.out() += " Ts\n";
            rise = r;
        }
        // A cluster that ends in a mark drawn back over its base would end
        // short of the pen for readers that take a character's extent from
        // its advance (and then see a word break): character spacing
        // stretches that glyph's advance to the cluster's end.
        place_glyph(w, code, x, face->code_advance_1000(code), reach, size, cur);
        m_usage.add(face, code, text);
        reach = -1;
    };
    auto glyph_x = [&](unsigned g) { return m_pens[g] + pos[g].x_offset * k; };
    auto glyph_rise = [&](unsigned g) { return pos[g].y_offset * k * size / 1000.0; };

    // Clusters go in reading order (right to left ones from their right
    // end), so that readers that take characters in content order get the
    // logical order; every glyph still stands at its shaped position.
    // Zero-advance glyphs moved off the pen: marks.
    auto is_mark_cluster = [&](const Cluster &c) {
        for (unsigned g = c.gfirst; g < c.gend; ++g)
            if (pos[g].x_advance != 0 || !(pos[g].x_offset || pos[g].y_offset))
                return false;
        return true;
    };
    int unit_until = -1; // the last cluster of the open base-and-marks unit
    std::vector<unsigned> order;
    const size_t clusters = m_clusters.size();
    for (size_t n = 0, span = 1; n < clusters; n += span) {
        // A vowel sign split in two may leave its parts in two clusters:
        // when a cluster does not read as its text alone, it is tried
        // together with the next one.
        span = 1;
        bool tried_pair = false;
        if (!rtl && unit_until < 0) {
            // A base and the marks drawn over it read as one unit for
            // readers that place characters by position: marks near the
            // base's origin would otherwise look like overprinted copies.
            size_t last = n;
            while (last + 1 < clusters && is_mark_cluster(m_clusters[last + 1]))
                ++last;
            if (last > n) {
                unit_until = int(last);
                begin_actual_text(w, m_chars.data() + m_clusters[n].first_char,
                                  m_clusters[last].last_char - m_clusters[n].first_char);
            }
        }
    retry : {
        const Cluster &c0 = m_clusters[rtl ? clusters - 1 - n : n];
        const Cluster &c1 = m_clusters[rtl ? clusters - n - span : n + span - 1];
        Cluster c{std::min(c0.gfirst, c1.gfirst), std::max(c0.gend, c1.gend),
                  std::min(c0.first_char, c1.first_char), std::max(c0.last_char, c1.last_char),
                  false};
        order.clear();
        for (unsigned g = c.gfirst; g < c.gend; ++g)
            order.push_back(g);
        if (rtl)
            std::reverse(order.begin(), order.end());
        const char32_t *chars = m_chars.data() + c.first_char;
        const size_t nchars = c.last_char > c.first_char ? c.last_char - c.first_char : 0;

        bool missing = false, reads_as_text = true;
        size_t matched = 0;
        for (unsigned g : order) {
            const unsigned gid = info[g].codepoint;
            missing = missing || gid == 0;
            const char32_t canon = face->canonical(gid);
            if (canon == 0 || matched >= nchars || chars[matched] != canon)
                reads_as_text = false;
            else
                ++matched;
        }
        reads_as_text = reads_as_text && matched == nchars;
        if (missing)
            out.missing += int(nchars);
        if (!reads_as_text && !missing && nchars > 0) {
            // A precomposed glyph for a letter and its marks reads the same.
            QString want = QString::fromUcs4(chars, qsizetype(nchars));
            QString got;
            for (unsigned g : order)
                if (const char32_t canon = face->canonical(info[g].codepoint))
                    got += QString::fromUcs4(&canon, 1);
            reads_as_text = want.normalized(QString::NormalizationForm_C) ==
                            got.normalized(QString::NormalizationForm_C);
        }
        if (!reads_as_text && !missing && nchars > 0) {
            // Each glyph reads as a piece of the text: glyphs of the
            // character map as their character, the others (contextual
            // forms, ligatures) as the piece left between them. Drawn in the
            // order of their pieces, so that a vowel sign shown before its
            // consonant still reads after it.
            const QString whole = QString::fromUcs4(chars, qsizetype(nchars));
            if (slice_cluster(order, info, face, whole) ||
                slice_cluster(order, info, face,
                              whole.normalized(QString::NormalizationForm_D))) {
                // Readers that place characters by position (rather than
                // in content order) need the text of a reordered cluster.
                bool reordered = false;
                for (size_t i = 1; i < m_pieces.size(); ++i) {
                    const double a = glyph_x(m_pieces[i - 1].first), b = glyph_x(m_pieces[i].first);
                    reordered = reordered || (rtl ? b > a + 1e-6 : b < a - 1e-6);
                }
                // Position-ordering readers (poppler) take the cluster's
                // /ActualText and its extent from the first and last glyphs
                // drawn, so a reordered cluster goes in visual order inside
                // the span; content-order readers then see its pieces in
                // visual order too.
                if (reordered) {
                    if (unit_until < 0)
                    begin_actual_text(w, chars, nchars);
                    std::stable_sort(m_pieces.begin(), m_pieces.end(),
                                     [&](const auto &a, const auto &b) {
                                         return rtl ? glyph_x(a.first) > glyph_x(b.first)
                                                    : glyph_x(a.first) < glyph_x(b.first);
                                     });
                }
                for (size_t i = 0; i < m_pieces.size(); ++i) {
                    const unsigned g = m_pieces[i].first;
                    if (!rtl && i + 1 == m_pieces.size())
                        reach = m_pens[c.gend];
                    put(info[g].codepoint, glyph_x(g), glyph_rise(g), m_pieces[i].second);
                }
                if (reordered)
                    if (unit_until < 0)
                    w.raw("EMC\n");
                goto next_cluster;
            }
            if (!tried_pair && n + 1 < clusters) {
                span = 2;
                tried_pair = true;
                goto retry;
            }
            if (span == 2) {
                span = 1;
                goto retry;
            }
        }
        if (reads_as_text) {
            for (size_t i = 0; i < order.size(); ++i) {
                if (!rtl && i + 1 == order.size())
                    reach = m_pens[c.gend];
                put(info[order[i]].codepoint, glyph_x(order[i]), glyph_rise(order[i]), {});
            }
            goto next_cluster;
        }
        bool carried = face->has_aliases();
        for (size_t i = 0; carried && i < nchars; ++i)
            carried = face->carrier_code(chars[i]) != 0;
        if (face->has_aliases() && (carried || missing)) {
            // The glyphs read as nothing (a missing one as U+FFFD); carriers
            // spell the cluster's text over its extent in reading order.
            for (unsigned g : order) {
                const unsigned gid = info[g].codepoint;
                if (gid == 0)
                    put(face->replacement_code(), glyph_x(g), glyph_rise(g), {});
                else if (!(gid == face->carrier_glyph() && pos[g].x_advance == 0))
                    put(face->silent_code(gid), glyph_x(g), glyph_rise(g), {});
            }
            if (missing)
                goto next_cluster;
            if (unit_until < 0)
                    begin_actual_text(w, chars, nchars);
            const double x0 = m_pens[c.gfirst], x1 = m_pens[c.gend];
            for (size_t i = 0; i < nchars; ++i) {
                const double step = (x1 - x0) * double(i) / double(nchars);
                const double x = rtl ? x1 - (x1 - x0) * double(i + 1) / double(nchars) : x0 + step;
                if (!rtl && i + 1 == nchars)
                    reach = x1;
                put(face->carrier_code(chars[i]), x, rise, {});
            }
            if (unit_until < 0)
                    w.raw("EMC\n");
            goto next_cluster;
        }
        // Faces without alias codes (the CFF faces): the cluster's text
        // as /ActualText over its glyphs.
        QString text;
        for (size_t i = 0; i < nchars; ++i)
            text += missing ? QString(QChar(0xFFFD)) : QString::fromUcs4(chars + i, 1);
        if (unit_until < 0)
            begin_actual_text(w, text);
        bool first = true;
        for (unsigned g : order) {
            put(info[g].codepoint, glyph_x(g), glyph_rise(g), first ? QStringView(text) : QStringView());
            first = false;
        }
        if (unit_until < 0)
                    w.raw("EMC\n");
        }
    next_cluster:
        if (unit_until >= 0 && n + span - 1 >= size_t(unit_until)) {
            w.raw("EMC\n");
            unit_until = -1;
        } else if (unit_until >= 0 && n + span == size_t(unit_until)) {
            reach = m_pens[m_clusters[size_t(unit_until)].gend];
        }
    }
    const double pen = m_pens[count];
    if (std::abs(pen - cur) > 5e-5)
        w.adjust(-(pen - cur));
    w.close_array();
    if (rise != 0)
        w.out() += "0 Ts\n";
    out.width += pen * size / 1000.0;
}
