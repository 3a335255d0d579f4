#include "report/font_face.h"

#include <hb-ot.h>

#include <cmath>

namespace {
int to_1000(hb_position_t v, unsigned upem) {
    return int(std::lround(double(v) * 1000.0 / double(upem)));
}

int16_t read_i16(const char *p) {
    return int16_t((uint8_t(p[0]) << 8) | uint8_t(p[1]));
}
} // namespace

FontFace::FontFace(int id, const QString &path, int index)
    : m_id(id), m_path(path), m_index(index) {
    const QByteArray local = path.toLocal8Bit();
    m_blob = hb_blob_create_from_file_or_fail(local.constData());
    if (!m_blob)
        return;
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
    hb_font_set_scale(font, int(m_upem), int(m_upem));
    hb_font_make_immutable(font);

    std::vector<hb_codepoint_t> gids(m_glyph_count);
    std::vector<hb_position_t> adv(m_glyph_count);
    for (unsigned g = 0; g < m_glyph_count; ++g)
        gids[g] = g;
    hb_font_get_glyph_h_advances(font, m_glyph_count, gids.data(), sizeof(hb_codepoint_t),
                                 adv.data(), sizeof(hb_position_t));
    m_advances.resize(m_glyph_count);
    for (unsigned g = 0; g < m_glyph_count; ++g)
        m_advances[g] = to_1000(adv[g], m_upem);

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
    if (head_len >= 44) {
        for (int i = 0; i < 4; ++i)
            m_bbox[i] = to_1000(read_i16(h + 36 + 2 * i), m_upem);
    }
    hb_blob_destroy(head);

    m_font = font;
}

FontFace::~FontFace() {
    if (m_font)
        hb_font_destroy(m_font);
    if (m_face)
        hb_face_destroy(m_face);
    if (m_blob)
        hb_blob_destroy(m_blob);
}
