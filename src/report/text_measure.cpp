#include "report/text_measure.h"

#include "report/font_face.h"
#include "report/font_registry.h"
#include "report/font_set.h"
#include "report/text_shaper.h"
#include "core/text_tables.h"

namespace {
// Widths as the shaper gives them; texts of one simple script (most cells:
// numbers, dates, names) come from the faces' tables of advances and
// kerning without shaping (TextShaper::width).
class ShaperMeasure final : public TextMeasure {
public:
    explicit ShaperMeasure(const QString &language) : m_shaper(m_usage, language) {
        m_faces[0] = find_font(get_font_for_language(language));
        m_faces[1] = find_font(get_font_for_language(language, true));
    }

    double width(QStringView text, bool bold) override {
        const std::shared_ptr<const FontFace> &face = m_faces[bold ? 1 : 0];
        if (!face || text.isEmpty())
            return 0; // the report refuses a language without faces anyway
        return m_shaper.width(text, face);
    }

private:
    GlyphUsage m_usage; // glyphs of measured texts are not embedded
    TextShaper m_shaper;
    std::shared_ptr<const FontFace> m_faces[2]; // regular, bold
};
} // namespace

std::unique_ptr<TextMeasure> make_text_measure(const QString &language) {
    return std::make_unique<ShaperMeasure>(language);
}

void install_text_measure() {
    set_text_measure_factory(&make_text_measure);
}
