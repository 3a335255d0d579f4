#pragma once

#include <QByteArray>
#include <QString>

#include <hb.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class SimpleRuns;

// One loaded face of a font file: the HarfBuzz objects for shaping and the
// metrics the PDF needs. Immutable once made, so any thread may shape with it.
// Making one only maps the file and reads a few header tables; the per-glyph
// tables (advances, canonical characters, alias codes) are built on first use,
// once, whichever thread asks first: most reports draw with two or three of
// the registered faces. Units: font units (upem per em) unless a name says
// otherwise.
class FontFace {
public:
    // Loads face `index` of `path`. On failure ok() is false.
    // `id` is the face's number for the run: its PDF resource name is /F<id>.
    FontFace(int id, const QString &path, int index);
    ~FontFace();
    FontFace(const FontFace &) = delete;
    FontFace &operator=(const FontFace &) = delete;

    bool ok() const { return m_font != nullptr; }
    // The system's reason when the file could not be mapped (for example
    // for want of memory); empty when it could, also when it is no font.
    const QString &error() const { return m_error; }
    int id() const { return m_id; }
    const QString &path() const { return m_path; }
    int face_index() const { return m_index; }
    // The face's PostScript name (for /BaseFont), without spaces.
    const QByteArray &postscript_name() const { return m_ps_name; }
    unsigned upem() const { return m_upem; }
    unsigned glyph_count() const { return m_glyph_count; }
    // True for CFF outlines (the CJK collection): embedded as CIDFontType0.
    bool is_cff() const { return m_cff; }

    hb_face_t *hb_face() const { return m_face; }
    hb_font_t *hb_font() const { return m_font; } // scaled to upem

    // Whether the face maps the character to a glyph.
    bool has_char(char32_t c) const {
        hb_codepoint_t g;
        return hb_font_get_nominal_glyph(m_font, c, &g);
    }
    // The glyph's advance width in 1/1000 em (the PDF /W unit), rounded.
    int advance_1000(unsigned gid) const {
        ensure_tables();
        return gid < m_advances.size() ? m_advances[gid] : 0;
    }
    // Font-wide metrics in 1/1000 em for the font descriptor.
    int ascent() const { return m_ascent; }
    int descent() const { return m_descent; }
    int cap_height() const { return m_cap_height; }
    const int *bbox() const { return m_bbox; }
    int italic_angle() const { return 0; }

    // Codes the page content draws with (Identity-H, so the code is the
    // CID). Below glyph_count() a code is its glyph and reads as the glyph's
    // canonical character. Faces with room in the 16-bit code space (glyf
    // faces) have three more kinds, so that every drawn glyph reads exactly
    // as the text it stands for without a per-occurrence mapping:
    //  - silent codes draw a glyph that reads as nothing (the other glyphs
    //    of a cluster, a ligature whose text is spelled by carriers);
    //  - carrier codes draw nothing (the empty space glyph, zero width) and
    //    read as one character: they spell the text of clusters whose glyphs
    //    do not read as it by themselves, in reading order;
    //  - the replacement code draws the missing-glyph box and reads U+FFFD.
    // The layout depends on the font alone, so pages rendered on different
    // threads agree on every code.
    bool has_aliases() const {
        ensure_tables();
        return m_carrier_base != 0;
    }
    // The smallest character the face maps to `gid`, or 0.
    char32_t canonical(unsigned gid) const {
        ensure_tables();
        return gid < m_canonical.size() ? m_canonical[gid] : 0;
    }
    unsigned silent_code(unsigned gid) const { return m_glyph_count + gid; }
    // The carrier code of `c`, or 0 when the face has none for it.
    unsigned carrier_code(char32_t c) const;
    unsigned replacement_code() const {
        ensure_tables();
        return m_replacement_code;
    }
    // One past the largest code.
    unsigned code_count() const { return has_aliases() ? m_replacement_code + 1 : m_glyph_count; }
    // What a code draws and how wide it is (1/1000 em), and what it reads as
    // (empty for silent codes; glyph codes: the canonical character, none
    // for glyphs outside the character map).
    unsigned glyph_of(unsigned code) const;
    int code_advance_1000(unsigned code) const;
    char32_t code_text(unsigned code) const;
    // The glyph carriers draw (the space glyph).
    unsigned carrier_glyph() const {
        ensure_tables();
        return m_carrier_glyph;
    }

    // The face's table of simple runs in `script` and `language` (see
    // SimpleRuns), made on first use and shared by every thread.
    SimpleRuns &simple_runs(hb_script_t script, hb_language_t language) const;

private:
    void ensure_tables() const {
        if (!m_tables_ready.load(std::memory_order_acquire))
            build_tables();
    }
    void build_tables() const; // once per face, thread-safe
    void make_tables() const;

    int m_id;
    QString m_path;
    int m_index;
    hb_blob_t *m_blob = nullptr;
    QString m_error;
    hb_face_t *m_face = nullptr;
    hb_font_t *m_font = nullptr;
    QByteArray m_ps_name;
    unsigned m_upem = 1000;
    unsigned m_glyph_count = 0;
    bool m_cff = false;
    int m_ascent = 0, m_descent = 0, m_cap_height = 0;
    int m_bbox[4] = {0, 0, 0, 0};
    // Built by make_tables, under m_tables_once; read only after
    // m_tables_ready is set.
    mutable std::once_flag m_tables_once;
    mutable std::atomic<bool> m_tables_ready{false};
    mutable std::vector<int> m_advances;             // by glyph, 1/1000 em
    mutable std::vector<char32_t> m_canonical;       // by glyph
    mutable std::vector<char32_t> m_carrier_chars;   // ascending; code = m_carrier_base + index
    mutable unsigned m_carrier_base = 0;             // 0: no alias codes
    mutable unsigned m_replacement_code = 0;
    mutable unsigned m_carrier_glyph = 0;
    mutable std::mutex m_simple_mutex;
    mutable std::vector<std::unique_ptr<SimpleRuns>> m_simple;
};
