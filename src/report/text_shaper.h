#pragma once

#include "report/font_face.h"
#include "report/font_set.h"
#include "report/simple_runs.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>

#include <hb.h>

#include <array>
#include <deque>
#include <memory>
#include <string>
#include <vector>

// A text shaped for one face and size, ready to be placed on a page.
// Runs are in visual (left-to-right) order; each is a complete text-showing
// operator sequence ("[(…)-12(…)]TJ") in the run's face, written with the
// faces' original glyph ids. After the last run the text position has moved
// by exactly `width`.
struct ShapedText {
    struct Run {
        int font_id = 0; // FontFace::id(); resource /F<id>
        std::string ops;
    };
    std::vector<Run> runs;
    double size = 0;  // pt, the size the runs are set in
    double width = 0; // pt
    int missing = 0;  // characters no face has, drawn as replacement boxes
};

// Shapes texts with HarfBuzz: splits them by script and by the faces that
// have their characters (the primary face first, then the other registered
// faces of the same weight, then installed faces found by coverage), orders
// right-to-left runs with fribidi, and keeps clusters whole (monotone
// characters). Clusters are written in reading order, each glyph at its
// shaped position, and every glyph reads through the ToUnicode map as its
// piece of the cluster's text (see FontFace for the codes that make this
// independent of other occurrences). /ActualText is added only where
// position-ordering readers need it: a cluster whose glyphs stand in
// another order than its characters, a base with marks drawn over it. A
// character that no face has draws the replacement box, reads U+FFFD and
// is counted in ShapedText::missing. Each distinct (text, face, size) is
// shaped once; the cache is bounded. Every code drawn is recorded in
// `usage`. One per worker thread: not thread-safe. `usage` must outlive
// the shaper. Control characters (line breaks, tabs) are drawn and read
// as spaces.
class TextShaper {
public:
    // `language`: a language name of the text tables (selects the
    // language's glyph forms and the CJK face for characters the primary
    // face lacks).
    TextShaper(GlyphUsage &usage, const QString &language);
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
    // Starts loading what shape_fitted() with the same arguments looks at
    // first, so that the look-ups of a row's cells wait for memory at once
    // rather than one after another.
    void prefetch_fitted(QStringView text, const std::shared_ptr<const FontFace> &face,
                         double size, double max_width);
    // shape(text, face, 1).width, found without shaping where the text is
    // a simple run (see SimpleRuns); nothing is recorded in `usage` then.
    double width(QStringView text, const std::shared_ptr<const FontFace> &face);

private:
    // Keys carry their hash: the map then never hashes a stored text again
    // while it walks a bucket, and unequal keys rarely compare their texts.
    struct Key {
        QString text;
        int font_id;
        int size_milli;
        int max_milli;
        size_t hash;
    };
    struct KeyView {
        QStringView text;
        int font_id;
        int size_milli;
        int max_milli;
        size_t hash;
    };
    static size_t hash_of(QStringView text, int font_id, int size_milli, int max_milli);
    // hash_of, taken from prefetch_fitted's when it hashed the same key.
    size_t hash_ahead(QStringView text, int font_id, int size_milli, int max_milli);
    struct KeyEq {
        using is_transparent = void;
        static KeyView view(const Key &k) {
            return {k.text, k.font_id, k.size_milli, k.max_milli, k.hash};
        }
        static const KeyView &view(const KeyView &k) { return k; }
        template <class A, class B> bool operator()(const A &a, const B &b) const noexcept {
            const KeyView &x = view(a);
            const KeyView &y = view(b);
            return x.hash == y.hash && x.font_id == y.font_id && x.size_milli == y.size_milli &&
                   x.max_milli == y.max_milli && x.text == y.text;
        }
    };

    // Shaped texts by key: an open-addressed index of hashes over stable
    // entries, so a text that is not kept costs one look into one array.
    class ShapeCache {
    public:
        explicit ShapeCache(size_t limit);
        ShapedText *find(const KeyView &key);
        // A new entry for `key` (not present); the cache must not be full.
        ShapedText &insert(const KeyView &key);
        size_t size() const { return m_entries.size(); }
        void prefetch(size_t hash) const {
            __builtin_prefetch(&m_slots[hash & (m_slots.size() - 1)]);
        }
        void clear();

    private:
        // Eight bytes a slot, so that the index stays in the cache: the
        // hash's high half (its low bits chose the slot) and the entry's
        // position plus one (0: free).
        struct Slot {
            quint32 tag = 0;
            quint32 entry = 0;
        };
        static quint32 tag_of(size_t hash) { return quint32(quint64(hash) >> 32); }
        void grow();
        std::deque<std::pair<Key, ShapedText>> m_entries;
        std::vector<Slot> m_slots; // a power of two, at most a quarter used
        size_t m_max_slots;
    };

    const ShapedText &lookup(QStringView text, const std::shared_ptr<const FontFace> &face,
                             double size, double max_width, bool width_only = false);
    void shape_into(QStringView text, const std::shared_ptr<const FontFace> &face, double size,
                    ShapedText &out);
    hb_font_t *font_for(const FontFace &face);
    // This shaper's plan for runs of the face (hb_shape would look up the
    // face's shared plan, counting references, for every run).
    hb_shape_plan_t *plan_for(const FontFace &face, hb_script_t script, bool rtl);
    SimpleRuns *simple_runs_for(const FontFace &face, hb_script_t script);
    bool has_char(const FontFace &face, char32_t c);
    double ellipsis(const std::shared_ptr<const FontFace> &face, double size);
    const ShapedText &shape_cut(QStringView text, const std::shared_ptr<const FontFace> &face,
                                double size);
    bool plain_text(QStringView text, const FontFace &face);
    bool cut_text(QStringView text, qsizetype end, bool truncated, bool plain,
                  const std::shared_ptr<const FontFace> &face, double size, double max_width,
                  double ellipsis_width, ShapedText &out);
    void fit_into(QStringView text, const std::shared_ptr<const FontFace> &face, double size,
                  double max_width, ShapedText &out);
    void add_width(const int32_t *advances, size_t count, const FontFace &face, double size,
                   ShapedText &out);
    bool write_plain_run(const std::shared_ptr<const FontFace> &face, double size,
                         ShapedText &out);
    void shape_run(qsizetype begin, qsizetype end, hb_script_t script, bool rtl,
                   const std::shared_ptr<const FontFace> &face, double size, ShapedText &out);
    bool slice_cluster(const std::vector<unsigned> &order, const hb_glyph_info_t *info,
                       const std::shared_ptr<const FontFace> &face, const QString &text);
    const std::shared_ptr<const FontFace> &face_for(char32_t c,
                                                    const std::shared_ptr<const FontFace> &primary,
                                                    const std::shared_ptr<const FontFace> &cjk);

    GlyphUsage &m_usage;
    hb_buffer_t *m_buffer;
    hb_language_t m_language;
    QList<std::shared_ptr<const FontFace>> m_regular_fallbacks;
    QList<std::shared_ptr<const FontFace>> m_bold_fallbacks;
    QSet<int> m_bold_ids;
    std::shared_ptr<const FontFace> m_cjk[2][3]; // [bold][JP, KR, SC]
    int m_cjk_default = 2;                       // by language: SC unless JP or KR
    std::deque<std::shared_ptr<const FontFace>> m_installed; // installed faces used so far
    ShapeCache m_cache;
    ShapeCache m_cuts; // shortened texts
    ShapedText m_scratch;
    ShapedText m_uncached;
    std::vector<hb_font_t *> m_fonts;             // by FontFace::id(), made on first use
    struct Plan {
        int font_id;
        hb_script_t script;
        bool rtl;
        hb_shape_plan_t *plan;
    };
    std::vector<Plan> m_plans;
    struct Simple {
        int font_id;
        hb_script_t script;
        SimpleRuns *runs;
    };
    std::vector<Simple> m_simple_runs;
    quint64 m_harfbuzz_runs = 0; // runs HarfBuzz shaped so far
    // Glyphs of a run laid out from its face's SimpleRuns.
    std::vector<uint32_t> m_fast_gids;
    std::vector<int32_t> m_fast_advances;
    std::vector<int> m_fast_widths; // each glyph's own advance, 1/1000 em
    std::vector<hb_glyph_info_t> m_fast_info;
    std::vector<hb_glyph_position_t> m_fast_pos;
    std::vector<std::vector<uint8_t>> m_has_char; // by id: 0 unknown, 1 has, 2 lacks
    std::vector<quint32> m_seen; // hash tags of texts shaped once (a power of two of slots)
    struct Ellipsis {
        int font_id, size_milli;
        double width;
    };
    std::vector<Ellipsis> m_ellipsis;
    // Keys prefetch_fitted hashed and lookup has not reached yet, in order
    // (the oldest dropped when full): [m_ahead_begin, m_ahead_end) mod size.
    struct Ahead {
        const QChar *text = nullptr;
        qsizetype length = 0;
        int font_id = 0, size_milli = 0, max_milli = 0;
        size_t hash = 0;
    };
    std::array<Ahead, 64> m_ahead{};
    size_t m_ahead_begin = 0, m_ahead_end = 0;
    bool m_simple = false; // the last text took the one-run path
    bool m_width_only = false; // shape_into finds the width only, writes no runs
    // The text being shaped, as code points, with the UTF-16 offset of each
    // (one more at the end) and whether it was replaced by a space.
    QStringView m_text;
    std::vector<char32_t> m_chars;
    std::vector<qsizetype> m_offsets;
    std::vector<bool> m_replaced;
    // Per code point, for the general path.
    std::vector<const std::shared_ptr<const FontFace> *> m_char_face;
    std::vector<hb_script_t> m_char_script;
    std::vector<signed char> m_levels;
    // Per glyph and per cluster of the run being written.
    struct Cluster {
        unsigned gfirst, gend;          // glyphs, in buffer order
        unsigned first_char, last_char; // code points, one past the end
        bool unused;
    };
    std::vector<std::pair<unsigned, QString>> m_pieces; // glyph, its text, in text order
    std::vector<double> m_pens;
    std::vector<Cluster> m_clusters;
};
