#pragma once

#include "report/text_shaper.h"

#include <QByteArray>

#include <string>
#include <string_view>
#include <vector>

enum class TextAlign { Left, Center, Right };

// Writes one page's content stream: filled and stroked rectangles and
// shaped texts at baseline points (PDF points, origin bottom-left). Numbers
// are written locale-independently. The default pen is the PDF default:
// black, 1 pt. Drawing order on the page is: all fills, then all strokes,
// then all texts, which looks the same as drawing them interleaved because
// fills only ever lie under strokes and texts on our pages. Stroked
// rectangles become their edges, joined where they meet in a line, so a
// table grid is one segment per rule; texts are placed by relative moves.
class PageContent {
public:
    explicit PageContent(size_t expected_bytes = 16384);

    void fill_rect(double x, double y, double w, double h, double r, double g, double b);
    void stroke_rect(double x, double y, double w, double h);
    // Places `text` so that its left end, centre or right end is at x.
    // Texts stay in call order in the stream: call in reading order.
    void draw_text(const ShapedText &text, double x, double baseline, TextAlign align);

    // Marked content for tagged output: the texts drawn between the two
    // calls form one sequence, `tag` a name without the slash ("P", "Span")
    // and `properties` an inline dictionary or empty ("<</MCID 3>>").
    void begin_marked_content(std::string_view tag, std::string_view properties = {});
    void end_marked_content();
    // A sequence that belongs to the structure tree: `tag` is its role
    // ("TD"), and the returned id is its /MCID, counted from 0 on each page.
    int begin_tagged_content(std::string_view tag);
    // A sequence of page furniture (counters, numbers, running titles):
    // /Artifact of type Pagination, outside the structure tree.
    void begin_pagination_artifact() { begin_marked_content("Artifact", "<</Type /Pagination>>"); }
    // Wraps the page's fills and strokes in one /Artifact sequence.
    void mark_graphics_as_artifact(bool on) { m_graphics_artifact = on; }

    // Characters drawn as replacement boxes since the last call (no face
    // has them).
    int take_missing() {
        const int n = m_missing;
        m_missing = 0;
        return n;
    }

    // The finished stream, zlib-compressed (for /FlateDecode), and the font
    // ids it uses (ascending). Resets the writer for the next page.
    QByteArray finish(std::vector<int> *font_ids);
    // The same uncompressed (tests, stamps appended to existing pages).
    QByteArray finish_plain(std::vector<int> *font_ids);

private:
    // The page's stream into m_page; resets the writer.
    void build_page(std::vector<int> *font_ids);
    void append_rules();
    std::string m_fills;
    // Stroked edges in 1/10000 pt: (position across, from, to) per axis.
    struct Edge {
        long long at, from, to;
    };
    std::vector<Edge> m_rules[2]; // [0] horizontal (at = y), [1] vertical (at = x)
    long long m_line_x = 0, m_line_y = 0; // the text line's origin, 1/10000 pt
    std::string m_texts;
    std::string m_page;
    double m_fill_rgb[3] = {-1, -1, -1};
    int m_font = -1;
    int m_font_size_milli = -1;
    double m_text_size = -1; // the last text's size, and its size in 1/1000 pt
    int m_text_size_milli = -1;
    std::vector<int> m_font_ids;
    int m_missing = 0;
    int m_next_mcid = 0;
    std::string m_pending_mark; // a tagged sequence's start, written after the next move
    bool m_graphics_artifact = false;
};

// Appends `v` rounded to 4 decimals, shortest form ("12", "0.95", "-3.5").
void append_number(std::string &out, double v);
void append_number(QByteArray &out, double v);
// Writes `v` as append_number() does at `p` (room for 40 characters) and
// returns the end.
char *put_number(char *p, double v);
// zlib-compresses `data` (zlib format, the level measured best for size
// per CPU second on big reports).
QByteArray deflate_bytes(const QByteArray &data);
// `level` other than the default for data of other shape.
QByteArray deflate_bytes(const char *data, size_t size, int level = 5);
// The same zlib format through libdeflate (about half zlib's CPU at equal
// size), with one compressor per level and thread. The bytes stay in the
// thread's own buffer until its next call: copy them out. Throws
// std::bad_alloc when no compressor can be made.
std::string_view deflate_fast(const char *data, size_t size, int level);
