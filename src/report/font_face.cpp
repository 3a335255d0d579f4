/*
 * Opens one face of a font file with HarfBuzz and answers what a 16-bit drawing code draws, how
 * wide it is and what text it stands for. The constructor reads the face-wide values and sets
 * m_font as its last step, so a failure part-way leaves the face not ok. Accessors that need
 * per-glyph data go through ensure_tables, which has make_tables run once. It lays the codes out
 * in consecutive ranges, and carrier_code, glyph_of, code_advance_1000 and code_text rely on the
 * same bounds, so a change to the layout must reach them all, and silent_code in the header.
 */
#include "report/font_face.h"

#include "report/simple_runs.h"

#include <hb-ot.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>

using namespace Qt::StringLiterals;

namespace {

// Radicals and compatibility ideographs share their glyph with the ordinary
// ideograph in CJK faces; their code points come first, but text means the
// ordinary one (searching for 支 must find it, not the radical ⽀).
bool is_stand_in_ideograph(char32_t c) {
    return (c >= 0x2E80 && c <= 0x2FDF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x2F800 && c <= 0x2FA1F);
}
// Rounds to the nearest unit: with 2048 units per em, 1229 gives 600.1 and so 600. The division
// needs a nonzero upem, which the constructor checks before its first call.
int to_1000(hb_position_t v, unsigned upem) {
    return int(std::lround(double(v) * 1000.0 / double(upem)));
}

// Font tables are big-endian: the bytes FF 38 make 0xFF38, which is -200 as a signed value. The
// uint8_t casts keep a signed char from spreading its sign into the upper bits.
int16_t read_i16(const char *p) {
    return int16_t((uint8_t(p[0]) << 8) | uint8_t(p[1]));
}
} // namespace

FontFace::FontFace(int id, const QString &path, int index)
    : m_id(id), m_path(path), m_index(index) {
    const QByteArray local = path.toLocal8Bit();
    errno = 0;
    m_blob = hb_blob_create_from_file_or_fail(local.constData());
    if (!m_blob) {
        // errno was cleared before the call, so an older error cannot be reported here, and EIO
        // fills in when none was set. register_fonts reads an empty error as "maps but is no
        // font", so this text must not be empty.
        m_error = QString::fromLocal8Bit(std::strerror(errno ? errno : EIO));
        return;
    }
    if (index < 0 || unsigned(index) >= hb_face_count(m_blob))
        return;
    m_face = hb_face_create(m_blob, unsigned(index));
    m_glyph_count = hb_face_get_glyph_count(m_face);
    m_upem = hb_face_get_upem(m_face);
    if (m_glyph_count == 0 || m_upem == 0)
        return; // not a font HarfBuzz can read
    hb_face_make_immutable(m_face);

    hb_blob_t *cff = hb_face_reference_table(m_face, HB_TAG('C', 'F', 'F', ' '));
    m_cff = hb_blob_get_length(cff) > 0;
    hb_blob_destroy(cff);

    char name[128];
    unsigned len = sizeof name;
    if (hb_ot_name_get_utf8(m_face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &len,
                            name) > 0) {
        for (unsigned i = 0; i < len; ++i) {
            const char c = name[i];
            // PDF names: keep the printable characters that need no escape.
            if (c > 32 && c < 127 && c != '/' && c != '(' && c != ')' && c != '<' && c != '>' &&
                c != '[' && c != ']' && c != '{' && c != '}' && c != '%' && c != '#')
                m_ps_name += c;
        }
    }
    if (m_ps_name.isEmpty())
        m_ps_name = "Font" + QByteArray::number(id);

    hb_font_t *font = hb_font_create(m_face);
    // A scale equal to upem makes HarfBuzz report positions in font units, which is what to_1000
    // expects.
    hb_font_set_scale(font, int(m_upem), int(m_upem));
    hb_font_make_immutable(font);

    hb_position_t v = 0;
    if (hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &v))
        m_ascent = to_1000(v, m_upem);
    if (hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &v))
        m_descent = to_1000(v, m_upem);
    if (hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_CAP_HEIGHT, &v))
        m_cap_height = to_1000(v, m_upem);
    if (m_cap_height == 0)
        m_cap_height = m_ascent;

    hb_blob_t *head = hb_face_reference_table(m_face, HB_TAG('h', 'e', 'a', 'd'));
    unsigned head_len = 0;
    const char *h = hb_blob_get_data(head, &head_len);
    // The head table holds xMin, yMin, xMax and yMax as 16-bit values in bytes 36 to 43, hence the
    // 44. A shorter table leaves the box at zeros.
    if (head_len >= 44) {
        for (int i = 0; i < 4; ++i)
            m_bbox[i] = to_1000(read_i16(h + 36 + 2 * i), m_upem);
    }
    hb_blob_destroy(head);

    m_font = font;
}

void FontFace::make_tables() const {
    hb_font_t *font = m_font;
    if (!font)
        return; // no font: nothing draws with it
    std::vector<hb_codepoint_t> gids(m_glyph_count);
    std::vector<hb_position_t> adv(m_glyph_count);
    for (unsigned g = 0; g < m_glyph_count; ++g)
        gids[g] = g;
    hb_font_get_glyph_h_advances(font, m_glyph_count, gids.data(), sizeof(hb_codepoint_t),
                                 adv.data(), sizeof(hb_position_t));
    m_advances.resize(m_glyph_count);
    for (unsigned g = 0; g < m_glyph_count; ++g)
        m_advances[g] = to_1000(adv[g], m_upem);

    // Canonical characters, and the characters carriers can spell: those of
    // the character map and the invisible ones shaping hides.
    m_canonical.assign(m_glyph_count, 0);
    hb_set_t *unicodes = hb_set_create();
    hb_face_collect_unicodes(m_face, unicodes);
    // Starting from HB_SET_VALUE_INVALID, hb_set_next yields the first member and then the rest in
    // ascending order. That order lets the smallest character win a glyph and keeps
    // m_carrier_chars sorted.
    for (hb_codepoint_t c = HB_SET_VALUE_INVALID; hb_set_next(unicodes, &c);) {
        hb_codepoint_t g = 0;
        // Presentation forms (ligatures, Arabic contextual forms) are how
        // a font reaches those glyphs, not what they read as.
        const bool presentation = (c >= 0xFB00 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
        if (!presentation && hb_font_get_nominal_glyph(font, c, &g) && g < m_glyph_count &&
            (m_canonical[g] == 0 || (is_stand_in_ideograph(m_canonical[g]) &&
                                     !is_stand_in_ideograph(c))))
            m_canonical[g] = c;
        if (!m_cff) // CFF faces have no alias codes
            m_carrier_chars.push_back(c);
    }
    hb_set_destroy(unicodes);
    static constexpr char32_t invisible[] = {0x00AD, 0x034F, 0x061C, 0x115F, 0x1160, 0x17B4, 0x17B5,
                                         0x180B, 0x180C, 0x180D, 0x180E, 0x200B, 0x200C, 0x200D,
                                         0x200E, 0x200F, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E,
                                         0x2060, 0x2061, 0x2062, 0x2063, 0x2064, 0x2066, 0x2067,
                                         0x2068, 0x2069, 0xFE00, 0xFE01, 0xFE0E, 0xFE0F, 0xFEFF,
                                         0xFFFD, 0x20E3, 0xE007F, 0x3164};
    // The set's characters come in order: merge the invisible ones in.
    std::vector<char32_t> extra(std::begin(invisible), std::end(invisible));
    // The list above is not fully in order, and inplace_merge needs both halves sorted. Duplicates
    // go afterwards, as the font may map some of these characters itself; carrier_code searches
    // the result by bisection.
    std::sort(extra.begin(), extra.end());
    const auto middle = m_carrier_chars.insert(m_carrier_chars.end(), extra.begin(), extra.end());
    std::inplace_merge(m_carrier_chars.begin(), middle, m_carrier_chars.end());
    m_carrier_chars.erase(std::unique(m_carrier_chars.begin(), m_carrier_chars.end()),
                          m_carrier_chars.end());
    hb_codepoint_t space = 0;
    const bool has_space = hb_font_get_nominal_glyph(font, U' ', &space) && space != 0;
    // Glyph codes, silent codes, carriers and one replacement code must fit in 65536 codes. With
    // 3000 glyphs and 2500 carriers, glyphs take 0 to 2999, silent codes 3000 to 5999, carriers
    // 6000 to 8499 and the replacement 8500, so 8501 are needed.
    const size_t needed = size_t(m_glyph_count) * 2 + m_carrier_chars.size() + 1;
    if (!m_cff && has_space && needed <= 0x10000) {
        m_carrier_base = 2 * m_glyph_count;
        m_replacement_code = m_carrier_base + unsigned(m_carrier_chars.size());
        m_carrier_glyph = space;
    } else {
        // With the list empty, carrier_code returns 0 for any character, and m_carrier_base, still
        // 0, makes has_aliases false.
        m_carrier_chars.clear();
        m_carrier_chars.shrink_to_fit();
    }

}

void FontFace::build_tables() const {
    // The release store pairs with the acquire load in ensure_tables, so a thread that sees the
    // flag also sees the filled tables. make_tables must not call an accessor that uses
    // ensure_tables: it would enter call_once again from inside itself and never return.
    std::call_once(m_tables_once, [this] {
        make_tables();
        m_tables_ready.store(true, std::memory_order_release);
    });
}

unsigned FontFace::carrier_code(char32_t c) const {
    ensure_tables();
    const auto it = std::lower_bound(m_carrier_chars.begin(), m_carrier_chars.end(), c);
    if (it == m_carrier_chars.end() || *it != c)
        return 0;
    return m_carrier_base + unsigned(it - m_carrier_chars.begin());
}

unsigned FontFace::glyph_of(unsigned code) const {
    ensure_tables();
    if (code < m_glyph_count)
        return code;
    if (!has_aliases())
        return 0;
    if (code < m_carrier_base)
        return code - m_glyph_count;
    if (code < m_replacement_code)
        return m_carrier_glyph;
    // The replacement code draws glyph 0, the missing-glyph box; codes past it get the same
    // answer.
    return 0;
}

int FontFace::code_advance_1000(unsigned code) const {
    ensure_tables();
    if (code < m_glyph_count)
        return advance_1000(code);
    if (!has_aliases())
        return 0;
    if (code < m_carrier_base)
        return advance_1000(code - m_glyph_count);
    // Carriers have zero width although the space glyph they draw has an advance of its own, so
    // they do not move the text position.
    if (code < m_replacement_code)
        return 0;
    return advance_1000(0);
}

char32_t FontFace::code_text(unsigned code) const {
    ensure_tables();
    if (code < m_glyph_count)
        return code == 0 ? 0 : canonical(code);
    // Silent codes read as nothing, so they share the 0 returned for a face without aliases.
    if (!has_aliases() || code < m_carrier_base)
        return 0;
    if (code < m_replacement_code)
        return m_carrier_chars[code - m_carrier_base];
    return 0xFFFD;
}

FontFace::~FontFace() {
    if (m_font)
        hb_font_destroy(m_font);
    if (m_face)
        hb_face_destroy(m_face);
    if (m_blob)
        hb_blob_destroy(m_blob);
}

// Tables are held by unique_ptr, so the returned reference stays valid when the vector grows. The
// lock covers only the search and the insertion, not the caller's later use of the table.
SimpleRuns &FontFace::simple_runs(hb_script_t script, hb_language_t language) const {
    const std::lock_guard lock(m_simple_mutex);
    for (const auto &t : m_simple)
        if (t->script() == script && t->language() == language)
            return *t;
    m_simple.push_back(std::make_unique<SimpleRuns>(*this, script, language));
    return *m_simple.back();
}
