#pragma once

#include <hb.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class FontFace;

// Glyphs and advances of simple runs without HarfBuzz: a left-to-right run
// of one face, of Latin, Greek or Cyrillic letters, digits, punctuation and
// spaces, whose glyphs HarfBuzz maps one to one and only kerns in pairs.
// Each character's glyph and advance, and each pair's kerning, is taken from
// HarfBuzz the first time it is needed (the character alone, the pair
// alone, in the run's script and language) and kept; a character or pair
// that HarfBuzz shapes any other way (a ligature, a mark, a glyph moved off
// the pen, another glyph in context) is kept as such, and a text holding it
// goes to HarfBuzz whole. What the table gives is exactly what HarfBuzz gives
// for such a run: glyph i has the character's glyph and advance, plus the
// kerning of the pair it starts.
//
// One table per face, script and language, shared by every thread; lookups
// take no lock. The HarfBuzz font used to fill it is the caller's own (one
// per thread).
class SimpleRuns {
public:
    // Characters the table covers at all (below this, not controls, not
    // marks or invisible format characters).
    static constexpr char32_t LIMIT = 0x2100;
    static bool covered(char32_t c);
    // Scripts the table serves.
    static bool serves(hb_script_t script) {
        return script == HB_SCRIPT_LATIN || script == HB_SCRIPT_GREEK ||
               script == HB_SCRIPT_CYRILLIC;
    }

    SimpleRuns(const FontFace &face, hb_script_t script, hb_language_t language);
    SimpleRuns(const SimpleRuns &) = delete;
    SimpleRuns &operator=(const SimpleRuns &) = delete;
    hb_script_t script() const { return m_script; }
    hb_language_t language() const { return m_language; }

    // Glyph ids and x advances (font units) of `chars` as one run; false
    // (outputs unspecified) when the run needs HarfBuzz. `font` is a font of
    // this face at the scale of its units per em.
    bool layout(const char32_t *chars, size_t n, hb_font_t *font, std::vector<uint32_t> &gids,
                std::vector<int32_t> &advances);
    // The run's width in font units summed as layout's advances would be
    // summed by the shaper, times `unit` (pen = pen + advance * unit);
    // false when the run needs HarfBuzz. UTF-16 text: a surrogate needs
    // HarfBuzz.
    bool width(const char16_t *text, size_t n, hb_font_t *font, double unit, double &pen);

private:
    // A character: 0 not known yet; else KNOWN, with USABLE when HarfBuzz
    // gives it one glyph of its own (the nominal one) on the pen.
    static constexpr uint64_t KNOWN = uint64_t(1) << 63;
    static constexpr uint64_t USABLE = uint64_t(1) << 62;
    uint64_t glyph(char32_t c, hb_font_t *font);
    // Kerning of the pair (a, b) in font units, or NO_PAIR when the pair
    // needs HarfBuzz.
    static constexpr int32_t NO_PAIR = INT32_MIN + 1;
    static constexpr int32_t UNKNOWN = INT32_MIN;
    int32_t kerning(char32_t a, char32_t b, hb_font_t *font);
    int32_t shape_pair(char32_t a, char32_t b, hb_font_t *font);
    bool shape_one(char32_t c, hb_font_t *font, uint32_t &gid, int32_t &advance);

    const FontFace &m_face;
    hb_script_t m_script;
    hb_language_t m_language;
    std::unique_ptr<std::atomic<uint64_t>[]> m_glyphs; // by character, below LIMIT
    // Pairs of printable ASCII characters, dense; others in an open-addressed
    // table of (a, b, kerning) words that only ever fills (when full, a new
    // pair goes to HarfBuzz every time).
    static constexpr int ASCII_FIRST = 0x20, ASCII_COUNT = 0x7F - 0x20;
    std::unique_ptr<std::atomic<int32_t>[]> m_ascii_pairs;
    static constexpr size_t PAIR_SLOTS = size_t(1) << 15;
    std::unique_ptr<std::atomic<uint64_t>[]> m_pairs;
    std::atomic<size_t> m_pairs_used{0};
};
