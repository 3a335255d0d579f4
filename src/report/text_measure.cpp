#include "report/text_measure.h"

#include "report/font_face.h"
#include "report/font_registry.h"
#include "report/font_set.h"
#include "report/text_shaper.h"
#include "core/text_tables.h"

#include <hb.h>

#include <QHash>

#include <algorithm>
#include <array>
#include <vector>

namespace {
// Printable ASCII: by far most cells (numbers, dates, names). Such a text is
// one left-to-right Latin run for the shaper, so its width is the sum of the
// advances HarfBuzz gives that run, summed as the shaper sums them; only
// the drawing operators are left out.
bool printable_ascii(QStringView text) {
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    return true;
}

class ShaperMeasure final : public TextMeasure {
public:
    explicit ShaperMeasure(const QString &language)
        : m_shaper(m_usage, language), m_buffer(hb_buffer_create()) {
        const QByteArray locale = locale_name_for_language(language).toLatin1();
        m_language = hb_language_from_string(locale.isEmpty() ? "en" : locale.constData(), -1);
        m_faces[0].face = find_font(get_font_for_language(language));
        m_faces[1].face = find_font(get_font_for_language(language, true));
        for (Face &f : m_faces)
            if (f.face) {
                f.font = hb_font_create(f.face->hb_face());
                hb_font_set_scale(f.font, int(f.face->upem()), int(f.face->upem()));
                // One plan for every ASCII text: hb_shape would look it up
                // again for each one.
                hb_segment_properties_t props = HB_SEGMENT_PROPERTIES_DEFAULT;
                props.direction = HB_DIRECTION_LTR;
                props.script = HB_SCRIPT_LATIN;
                props.language = m_language;
                f.plan = hb_shape_plan_create_cached(f.face->hb_face(), &props, nullptr, 0,
                                                     nullptr);
            }
    }
    ~ShaperMeasure() override {
        for (Face &f : m_faces) {
            if (f.plan)
                hb_shape_plan_destroy(f.plan);
            if (f.font)
                hb_font_destroy(f.font);
        }
        hb_buffer_destroy(m_buffer);
    }

    double width(QStringView text, bool bold) override {
        Face &f = m_faces[bold ? 1 : 0];
        if (!f.face || text.isEmpty())
            return 0; // the report refuses a language without faces anyway
        if (!printable_ascii(text) || !has_all(f, text))
            return m_shaper.shape(text, f.face, 1.0).width;
        // Short texts repeat (names, dates, flags): remember the last width
        // of each slot.
        if (text.size() > Remembered::CHARS)
            return ascii_width(f, text);
        const size_t hash = qHash(text, bold ? 1 : 0);
        Remembered &slot = m_remembered[hash & (m_remembered.size() - 1)];
        if (slot.length == text.size() && slot.bold == bold &&
            std::equal(text.begin(), text.end(), slot.chars.begin()))
            return slot.width;
        slot.width = ascii_width(f, text);
        slot.length = int(text.size());
        slot.bold = bold;
        std::copy(text.begin(), text.end(), slot.chars.begin());
        return slot.width;
    }

private:
    struct Face {
        std::shared_ptr<const FontFace> face;
        hb_font_t *font = nullptr;
        hb_shape_plan_t *plan = nullptr;
        std::array<signed char, 128> has{}; // 0 unknown, 1 has, -1 lacks
    };

    bool has_all(Face &f, QStringView text) {
        for (QChar c : text) {
            signed char &known = f.has[c.unicode()];
            if (known == 0) {
                hb_codepoint_t g;
                known = hb_font_get_nominal_glyph(f.font, c.unicode(), &g) ? 1 : -1;
            }
            if (known < 0)
                return false;
        }
        return true;
    }

    double ascii_width(Face &f, QStringView text) {
        hb_buffer_clear_contents(m_buffer);
        hb_buffer_add_utf16(m_buffer, reinterpret_cast<const uint16_t *>(text.utf16()),
                            int(text.size()), 0, int(text.size()));
        hb_buffer_set_direction(m_buffer, HB_DIRECTION_LTR);
        hb_buffer_set_script(m_buffer, HB_SCRIPT_LATIN);
        hb_buffer_set_language(m_buffer, m_language);
        hb_buffer_set_cluster_level(m_buffer, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
        hb_shape_plan_execute(f.plan, f.font, m_buffer, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(m_buffer, &count);
        const double k = 1000.0 / double(f.face->upem());
        double pen = 0;
        for (unsigned g = 0; g < count; ++g)
            pen = pen + pos[g].x_advance * k;
        return pen * 1.0 / 1000.0;
    }

    struct Remembered {
        static constexpr int CHARS = 24;
        std::array<QChar, CHARS> chars;
        int length = -1;
        bool bold = false;
        double width = 0;
    };
    std::vector<Remembered> m_remembered = std::vector<Remembered>(4096);
    GlyphUsage m_usage; // glyphs of measured texts are not embedded
    TextShaper m_shaper;
    hb_buffer_t *m_buffer;
    hb_language_t m_language;
    Face m_faces[2]; // regular, bold
};
} // namespace

std::unique_ptr<TextMeasure> make_text_measure(const QString &language) {
    return std::make_unique<ShaperMeasure>(language);
}

void install_text_measure() {
    set_text_measure_factory(&make_text_measure);
}
