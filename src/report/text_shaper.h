#pragma once

#include "font_face.h"
#include "font_set.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

#include <hb.h>

#include <memory>
#include <vector>

// A text shaped for one face and size, ready to be placed on a page.
// Runs are in visual (left-to-right) order; each is a complete text-showing
// operator sequence ("[(…)-12(…)]TJ") in the run's face, written with the
// faces' original glyph ids. After the last run the text position has moved
// by exactly `width`.
struct ShapedText {
    struct Run {
        int font_id = 0; // FontFace::id(); resource /F<id>
        QByteArray ops;
    };
    std::vector<Run> runs;
    double width = 0; // pt
};

// Shapes texts with HarfBuzz: splits them by script and by the faces that
// have their characters (the primary face first, then the other registered
// faces), orders right-to-left runs with fribidi, and keeps clusters whole
// (monotone characters). Each distinct (text, face, size) is shaped once;
// the cache is bounded. Every glyph it hands out is recorded in `usage`.
// One per worker thread: not thread-safe. `usage` must outlive the shaper.
class TextShaper {
public:
    explicit TextShaper(GlyphUsage &usage);
    ~TextShaper();
    TextShaper(const TextShaper &) = delete;
    TextShaper &operator=(const TextShaper &) = delete;

    // The shaped text; the reference stays valid until the next call.
    const ShapedText &shape(QStringView text, const std::shared_ptr<const FontFace> &face,
                            double size);
    // As shape(), but a text wider than `max_width` pt is cut at a grapheme
    // boundary and ends in "…" so that it fits ("…" alone when nothing else
    // fits). Texts that fit come back whole.
    const ShapedText &shape_fitted(QStringView text, const std::shared_ptr<const FontFace> &face,
                                   double size, double max_width);

private:
    struct Key {
        QString text;
        int font_id;
        int size_milli;
        bool operator==(const Key &o) const {
            return font_id == o.font_id && size_milli == o.size_milli && text == o.text;
        }
    };
    friend size_t qHash(const Key &k, size_t seed) noexcept {
        return qHashMulti(seed, k.text, k.font_id, k.size_milli);
    }
    void shape_into(QStringView text, const std::shared_ptr<const FontFace> &face, double size,
                    ShapedText &out);
    void shape_run(QStringView text, qsizetype begin, qsizetype end, hb_script_t script,
                   bool rtl, const std::shared_ptr<const FontFace> &face, double size,
                   ShapedText &out);

    GlyphUsage &m_usage;
    hb_buffer_t *m_buffer;
    QList<std::shared_ptr<const FontFace>> m_fallbacks;
    QHash<Key, ShapedText> m_cache;
    ShapedText m_scratch;
    std::vector<char32_t> m_chars;
};
