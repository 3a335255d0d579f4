/*
 * Answers layout and width queries for simple runs from lazily filled tables, calling HarfBuzz
 * only on a miss. Both queries walk the text once, ask glyph() for each character and then
 * kerning() for it and its predecessor, and give up at the first one marked unusable. A miss goes
 * through shape_one() or shape_pair(), whose verdict, good or bad, is packed into one atomic word.
 * Threads share the tables without locks because each word is complete in itself, so relaxed
 * ordering is enough.
 */
#include "report/simple_runs.h"

#include "report/font_face.h"

namespace {
// HarfBuzz's buffer, set up as the shaper sets it up for a left-to-right run.
struct Buffer {
    hb_buffer_t *b = hb_buffer_create();
    ~Buffer() { hb_buffer_destroy(b); }
    void shape(const char32_t *chars, int n, hb_font_t *font, hb_script_t script,
               hb_language_t language) {
        hb_buffer_clear_contents(b);
        // Cluster values become indices into chars, which shape_one() and shape_pair() check to
        // see that each glyph still belongs to its own character.
        hb_buffer_add_codepoints(b, reinterpret_cast<const hb_codepoint_t *>(chars), n, 0, n);
        hb_buffer_set_direction(b, HB_DIRECTION_LTR);
        hb_buffer_set_script(b, script);
        hb_buffer_set_language(b, language);
        hb_buffer_set_cluster_level(b, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
        hb_shape(font, b, nullptr, 0);
    }
};

// Both characters must be below 0x10000, which LIMIT ensures, so the key fits the upper half of a
// table word: 0x410 and 0x422 give 0x04100422.
uint64_t pair_key(char32_t a, char32_t b) {
    return (uint64_t(a) << 16) | uint64_t(b);
}
} // namespace

bool SimpleRuns::covered(char32_t c) {
    if (c < 0x20 || c >= LIMIT)
        return false;
    if (c >= 0x7F && c < 0xA0)
        return false;
    // Marks and the characters HarfBuzz hides or treats as format controls
    // change their neighbours' shaping.
    if (c == 0xAD || c == 0x34F || (c >= 0x300 && c <= 0x36F) || (c >= 0x483 && c <= 0x489))
        return false;
    // This wide range also takes in Latin Extended Additional and Greek Extended (0x1E00 to
    // 0x1FFF), so text using them is left to HarfBuzz.
    if (c >= 0x590 && c < 0x2000)
        return false;
    if ((c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
        (c >= 0x2060 && c <= 0x206F))
        return false;
    return true;
}

SimpleRuns::SimpleRuns(const FontFace &face, hb_script_t script, hb_language_t language)
    : m_face(face), m_script(script), m_language(language),
      m_glyphs(new std::atomic<uint64_t>[LIMIT]),
      m_ascii_pairs(new std::atomic<int32_t>[ASCII_COUNT * ASCII_COUNT]),
      m_pairs(new std::atomic<uint64_t>[PAIR_SLOTS]) {
    for (size_t i = 0; i < LIMIT; ++i)
        m_glyphs[i].store(0, std::memory_order_relaxed);
    // Zero is an ordinary kerning value, so unlike the other two tables this one needs a separate
    // mark for pairs not yet shaped.
    for (size_t i = 0; i < size_t(ASCII_COUNT * ASCII_COUNT); ++i)
        m_ascii_pairs[i].store(UNKNOWN, std::memory_order_relaxed);
    for (size_t i = 0; i < PAIR_SLOTS; ++i)
        m_pairs[i].store(0, std::memory_order_relaxed);
}

bool SimpleRuns::shape_one(char32_t c, hb_font_t *font, uint32_t &gid, int32_t &advance) {
    hb_codepoint_t nominal = 0;
    // Glyph 0 is the font's missing-glyph shape, so a character mapped to it counts as absent.
    if (!hb_font_get_nominal_glyph(font, c, &nominal) || nominal == 0)
        return false;
    Buffer buffer;
    buffer.shape(&c, 1, font, m_script, m_language);
    unsigned count = 0;
    const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buffer.b, &count);
    const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(buffer.b, nullptr);
    if (count != 1 || info[0].codepoint != nominal || info[0].cluster != 0 ||
        pos[0].x_offset != 0 || pos[0].y_offset != 0 || pos[0].y_advance != 0)
        return false;
    gid = info[0].codepoint;
    advance = pos[0].x_advance;
    return true;
}

// Requires c below LIMIT, since it indexes the table directly; layout() and width() check this
// first.
uint64_t SimpleRuns::glyph(char32_t c, hb_font_t *font) {
    std::atomic<uint64_t> &slot = m_glyphs[c];
    uint64_t v = slot.load(std::memory_order_relaxed);
    if (v != 0)
        return v;
    uint32_t gid = 0;
    int32_t advance = 0;
    v = KNOWN;
    // Bits 0 to 31 hold the advance, bits 32 to 55 the glyph id, and the top two the flags.
    // Casting through uint32_t keeps a negative advance from spilling sign bits into the id.
    if (covered(c) && shape_one(c, font, gid, advance))
        v |= USABLE | (uint64_t(gid & 0xFFFFFF) << 32) | uint64_t(uint32_t(advance));
    // Every thread finds the same value: a race only repeats the work.
    slot.store(v, std::memory_order_relaxed);
    return v;
}

int32_t SimpleRuns::shape_pair(char32_t a, char32_t b, hb_font_t *font) {
    const uint64_t ga = glyph(a, font), gb = glyph(b, font);
    if (!(ga & USABLE) || !(gb & USABLE))
        return NO_PAIR;
    const char32_t chars[2] = {a, b};
    Buffer buffer;
    buffer.shape(chars, 2, font, m_script, m_language);
    unsigned count = 0;
    const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buffer.b, &count);
    const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(buffer.b, nullptr);
    if (count != 2 || info[0].cluster != 0 || info[1].cluster != 1 ||
        info[0].codepoint != uint32_t((ga >> 32) & 0xFFFFFF) ||
        info[1].codepoint != uint32_t((gb >> 32) & 0xFFFFFF))
        return NO_PAIR;
    for (int i = 0; i < 2; ++i)
        if (pos[i].x_offset != 0 || pos[i].y_offset != 0 || pos[i].y_advance != 0)
            return NO_PAIR;
    // Kerning goes on the first glyph of the pair; the second keeps its own
    // advance, so that kerning adds up along a run.
    if (pos[1].x_advance != int32_t(uint32_t(gb)))
        return NO_PAIR;
    // If the first glyph advances 600 alone and 560 in the pair, the kerning is -40.
    return pos[0].x_advance - int32_t(uint32_t(ga));
}

int32_t SimpleRuns::kerning(char32_t a, char32_t b, hb_font_t *font) {
    if (a >= char32_t(ASCII_FIRST) && a < char32_t(ASCII_FIRST + ASCII_COUNT) &&
        b >= char32_t(ASCII_FIRST) && b < char32_t(ASCII_FIRST + ASCII_COUNT)) {
        // Row by first character, column by second: 'A' then 'V' is 33 * 95 + 54 = 3189.
        std::atomic<int32_t> &slot =
            m_ascii_pairs[size_t(a - ASCII_FIRST) * ASCII_COUNT + size_t(b - ASCII_FIRST)];
        int32_t k = slot.load(std::memory_order_relaxed);
        if (k == UNKNOWN) {
            k = shape_pair(a, b, font);
            slot.store(k, std::memory_order_relaxed);
        }
        return k;
    }
    const uint64_t key = pair_key(a, b);
    const size_t mask = PAIR_SLOTS - 1;
    size_t i = size_t((key * 0x9E3779B97F4A7C15ull) >> 40) & mask;
    for (;; i = (i + 1) & mask) {
        uint64_t e = m_pairs[i].load(std::memory_order_relaxed);
        if (e == 0)
            break;
        // A match may carry NO_PAIR, so pairs that failed are not shaped again either.
        if ((e >> 32) == key)
            return int32_t(uint32_t(e));
    }
    const int32_t k = shape_pair(a, b, font);
    // Stopping at three quarters, about 24576 of 32768 slots, leaves empty slots, without which
    // the probe for an absent key would never end.
    if (m_pairs_used.load(std::memory_order_relaxed) * 4 >= PAIR_SLOTS * 3)
        return k; // full: kept no more
    const uint64_t entry = (key << 32) | uint64_t(uint32_t(k));
    // Resumes at the empty slot the lookup stopped on. Entries are never removed or moved, so the
    // key cannot appear earlier in the probe path.
    for (;; i = (i + 1) & mask) {
        uint64_t expected = 0;
        // On failure, expected receives the word another thread stored there, which the check
        // below compares by key.
        if (m_pairs[i].compare_exchange_strong(expected, entry, std::memory_order_relaxed)) {
            m_pairs_used.fetch_add(1, std::memory_order_relaxed);
            break;
        }
        if ((expected >> 32) == key)
            break; // another thread kept it first
    }
    return k;
}

bool SimpleRuns::layout(const char32_t *chars, size_t n, hb_font_t *font,
                        std::vector<uint32_t> &gids, std::vector<int32_t> &advances) {
    gids.resize(n);
    advances.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const char32_t c = chars[i];
        if (c >= LIMIT)
            return false;
        const uint64_t g = glyph(c, font);
        if (!(g & USABLE))
            return false;
        gids[i] = uint32_t((g >> 32) & 0xFFFFFF);
        advances[i] = int32_t(uint32_t(g));
        if (i > 0) {
            const int32_t k = kerning(chars[i - 1], c, font);
            if (k == NO_PAIR)
                return false;
            // Kerning belongs to the earlier glyph, whose advance was stored in the previous step.
            advances[i - 1] += k;
        }
    }
    return true;
}

bool SimpleRuns::width(const char16_t *text, size_t n, hb_font_t *font, double unit, double &pen) {
    pen = 0;
    if (n == 0)
        return true;
    char32_t prev = text[0];
    if (prev >= LIMIT)
        return false;
    uint64_t g = glyph(prev, font);
    if (!(g & USABLE))
        return false;
    int32_t advance = int32_t(uint32_t(g));
    for (size_t i = 1; i < n; ++i) {
        const char32_t c = text[i];
        if (c >= LIMIT)
            return false;
        g = glyph(c, font);
        if (!(g & USABLE))
            return false;
        const int32_t k = kerning(prev, c, font);
        if (k == NO_PAIR)
            return false;
        // An advance is held back one step until the kerning with the next character is known.
        // With advances 600 and 500, kerning -40 and unit 0.01, pen becomes 5.6 here and 10.6
        // after the final addition.
        pen = pen + (advance + k) * unit;
        advance = int32_t(uint32_t(g));
        prev = c;
    }
    pen = pen + advance * unit;
    return true;
}
