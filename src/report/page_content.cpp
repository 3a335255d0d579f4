#include "report/page_content.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <vector>

namespace {
// std::llround without the library call (it is made for every number of
// every page): truncate, then step away from zero when the part cut off is
// a half or more. The difference is exact below 2^52, which covers every
// value that fits; others take llround itself.
inline long long round_half_away(double t) {
    if (!(std::abs(t) < 4503599627370496.0)) // 2^52; also NaN
        return std::llround(t);
    const long long i = static_cast<long long>(t);
    const double rest = t - static_cast<double>(i);
    if (rest >= 0.5)
        return i + 1;
    if (rest <= -0.5)
        return i - 1;
    return i;
}
} // namespace

namespace {
// Writes `n` / 10000 as put_number() writes it.
char *put_fixed(char *p, long long n) {
    if (n < 0) {
        *p++ = '-';
        n = -n;
    }
    p = std::to_chars(p, p + 24, n / 10000).ptr;
    int frac = int(n % 10000);
    if (frac != 0) {
        char f[4] = {char('0' + frac / 1000), char('0' + frac / 100 % 10),
                     char('0' + frac / 10 % 10), char('0' + frac % 10)};
        int len = 4;
        while (f[len - 1] == '0')
            --len;
        *p++ = '.';
        for (int i = 0; i < len; ++i)
            *p++ = f[i];
    }
    return p;
}
} // namespace

char *put_number(char *p, double v) {
    // Four decimals are far below a device pixel and keep the reference
    // positions (595.2756, 841.8898) exact.
    return put_fixed(p, round_half_away(v * 10000.0));
}

namespace {
// Appends "a b c d" and then `tail`, built in a local buffer and appended
// once: rectangles and text positions are written for every cell.
void append_numbers(std::string &out, std::initializer_list<double> values, const char *tail) {
    char buf[4 * 40 + 16];
    char *p = buf;
    for (double v : values) {
        if (p != buf)
            *p++ = ' ';
        p = put_number(p, v);
    }
    while (*tail)
        *p++ = *tail++;
    out.append(buf, size_t(p - buf));
}
} // namespace

void append_number(std::string &out, double v) {
    char buf[40];
    out.append(buf, size_t(put_number(buf, v) - buf));
}

void append_number(QByteArray &out, double v) {
    std::string s;
    append_number(s, v);
    out.append(s.data(), qsizetype(s.size()));
}

QByteArray deflate_bytes(const char *data, size_t size, int level) {
    // Compress into a reused buffer and copy out the exact size: a page
    // keeps its stream until the report is written, so slack would add up.
    thread_local std::vector<Bytef> buffer;
    uLongf bound = compressBound(uLong(size));
    if (buffer.size() < bound)
        buffer.resize(bound);
    // Level 5, measured on 100,000 rows x 10 columns (2,858 pages): level 1
    // 12.57 MB, 4 11.37 MB, 5 10.91 MB, 6 10.75 MB, 9 10.65 MB, for about
    // 5.6, 5.8, 6.2, 6.5 and 6.5 CPU seconds for the whole report. Level 5
    // is the last step that buys much size for little time.
    if (compress2(buffer.data(), &bound, reinterpret_cast<const Bytef *>(data), uLong(size), level) !=
        Z_OK)
        return {};
    return QByteArray(reinterpret_cast<const char *>(buffer.data()), qsizetype(bound));
}

std::string_view deflate_fast(const char *data, size_t size, int level) {
    struct Compressors {
        libdeflate_compressor *by_level[13] = {};
        std::vector<char> buffer;
        ~Compressors() {
            for (libdeflate_compressor *c : by_level)
                if (c)
                    libdeflate_free_compressor(c);
        }
    };
    thread_local Compressors compressors;
    level = std::clamp(level, 1, 12);
    libdeflate_compressor *&c = compressors.by_level[level];
    if (!c)
        c = libdeflate_alloc_compressor(level);
    if (!c)
        throw std::bad_alloc();
    const size_t bound = libdeflate_zlib_compress_bound(c, size);
    if (compressors.buffer.size() < bound)
        compressors.buffer.resize(bound);
    const size_t made = libdeflate_zlib_compress(c, data, size, compressors.buffer.data(), bound);
    if (made == 0) // cannot happen with room for the bound
        throw std::runtime_error("a stream could not be compressed");
    return {compressors.buffer.data(), made};
}

QByteArray deflate_bytes(const QByteArray &data) {
    return deflate_bytes(data.constData(), size_t(data.size()));
}

PageContent::PageContent(size_t expected_bytes) {
    m_fills.reserve(expected_bytes / 8);
    m_rules[0].reserve(64);
    m_rules[1].reserve(64);
    m_texts.reserve(expected_bytes);
    m_page.reserve(expected_bytes + expected_bytes / 2);
}

void PageContent::fill_rect(double x, double y, double w, double h, double r, double g, double b) {
    if (r != m_fill_rgb[0] || g != m_fill_rgb[1] || b != m_fill_rgb[2]) {
        append_number(m_fills, r);
        m_fills += ' ';
        append_number(m_fills, g);
        m_fills += ' ';
        append_number(m_fills, b);
        m_fills += " rg\n";
        m_fill_rgb[0] = r;
        m_fill_rgb[1] = g;
        m_fill_rgb[2] = b;
    }
    append_numbers(m_fills, {x, y, w, h}, " re f\n");
}

void PageContent::stroke_rect(double x, double y, double w, double h) {
    const long long x0 = round_half_away(x * 10000.0), y0 = round_half_away(y * 10000.0);
    const long long x1 = round_half_away((x + w) * 10000.0),
                    y1 = round_half_away((y + h) * 10000.0);
    const long long lx = std::min(x0, x1), hx = std::max(x0, x1);
    const long long ly = std::min(y0, y1), hy = std::max(y0, y1);
    // The boxes of a table row come left to right, each sharing an edge
    // with the one before: its top and bottom extend the row's, and its
    // left edge is the right edge just stored. The rules drawn are the same
    // (touching edges are joined anyway); the sort has less to do.
    std::vector<Edge> &across = m_rules[0];
    const size_t n = across.size();
    if (n >= 2 && across[n - 2].at == ly && across[n - 2].to == lx && across[n - 1].at == hy &&
        across[n - 1].to == lx) {
        across[n - 2].to = hx;
        across[n - 1].to = hx;
    } else {
        across.push_back({ly, lx, hx});
        across.push_back({hy, lx, hx});
    }
    std::vector<Edge> &down = m_rules[1];
    if (down.empty() || down.back().at != lx || down.back().from != ly || down.back().to != hy)
        down.push_back({lx, ly, hy});
    down.push_back({hx, ly, hy});
}

void PageContent::draw_text(const ShapedText &text, double x, double baseline, TextAlign align) {
    m_missing += text.missing;
    if (text.runs.empty())
        return;
    if (align == TextAlign::Center)
        x -= text.width / 2;
    else if (align == TextAlign::Right)
        x -= text.width;
    // A move from the last text's origin, in the same 1/10000 pt grid that
    // numbers are written in, so the moves add up exactly.
    const long long tx = round_half_away(x * 10000.0), ty = round_half_away(baseline * 10000.0);
    char move[2 * 24 + 8];
    char *p = put_fixed(move, tx - m_line_x);
    *p++ = ' ';
    p = put_fixed(p, ty - m_line_y);
    std::memcpy(p, " Td\n", 4);
    m_texts.append(move, size_t(p + 4 - move));
    m_line_x = tx;
    m_line_y = ty;
    if (!m_pending_mark.empty()) {
        m_texts += m_pending_mark;
        m_pending_mark.clear();
    }
    // The size in the grid it is compared in; the same size as the last
    // text's needs no rounding.
    if (text.size != m_text_size) {
        m_text_size = text.size;
        m_text_size_milli = int(std::lround(text.size * 1000));
    }
    const int size_milli = m_text_size_milli;
    for (const ShapedText::Run &run : text.runs) {
        if (run.font_id != m_font || size_milli != m_font_size_milli) {
            m_texts += "/F";
            char buf[16];
            auto res = std::to_chars(buf, buf + sizeof buf, run.font_id);
            m_texts.append(buf, size_t(res.ptr - buf));
            m_texts += ' ';
            append_number(m_texts, text.size);
            m_texts += " Tf\n";
            m_font = run.font_id;
            m_font_size_milli = size_milli;
            auto it = std::lower_bound(m_font_ids.begin(), m_font_ids.end(), run.font_id);
            if (it == m_font_ids.end() || *it != run.font_id)
                m_font_ids.insert(it, run.font_id);
        }
        m_texts += run.ops;
    }
}

void PageContent::begin_marked_content(std::string_view tag, std::string_view properties) {
    m_texts += '/';
    m_texts += tag;
    if (properties.empty()) {
        m_texts += " BMC\n";
    } else {
        m_texts += ' ';
        m_texts += properties;
        m_texts += " BDC\n";
    }
}

int PageContent::begin_tagged_content(std::string_view tag) {
    const int mcid = m_next_mcid++;
    m_pending_mark.clear();
    m_pending_mark += '/';
    m_pending_mark += tag;
    char buf[40];
    char *p = std::copy_n("<</MCID ", 8, buf);
    p = std::to_chars(p, buf + sizeof buf, mcid).ptr;
    p = std::copy_n(">>BDC ", 6, p);
    // Written after the next text's move: the move then repeats the one of
    // the cell before and compresses better.
    m_pending_mark.append(buf, size_t(p - buf));
    return mcid;
}

void PageContent::end_marked_content() {
    // A sequence of nothing drawn still exists: its id is in the tree.
    m_texts += m_pending_mark;
    m_pending_mark.clear();
    m_texts += "EMC\n";
}

QByteArray PageContent::finish_plain(std::vector<int> *font_ids) {
    build_page(font_ids);
    return QByteArray(m_page.data(), qsizetype(m_page.size()));
}

void PageContent::build_page(std::vector<int> *font_ids) {
    m_page.clear();
    const bool has_rules = !m_rules[0].empty();
    const bool artifact = m_graphics_artifact && (!m_fills.empty() || has_rules);
    if (artifact)
        m_page += "/Artifact BMC\n";
    m_page += m_fills;
    if (has_rules)
        append_rules();
    if (artifact)
        m_page += "EMC\n";
    if (!m_texts.empty()) {
        m_page += "0 g\nBT\n";
        m_page += m_texts;
        m_page += "ET\n";
    }
    if (font_ids)
        *font_ids = m_font_ids;
    m_fills.clear();
    m_rules[0].clear();
    m_rules[1].clear();
    m_line_x = m_line_y = 0;
    m_texts.clear();
    m_fill_rgb[0] = m_fill_rgb[1] = m_fill_rgb[2] = -1;
    m_font = -1;
    m_font_size_milli = -1;
    m_font_ids.clear();
    m_next_mcid = 0;
    m_pending_mark.clear();
}

void PageContent::append_rules() {
    // Projecting caps: a rule's end covers the corner square that the
    // rectangle's mitred corner covered, so the grid looks the same.
    m_page += "2 J\n";
    for (int axis = 0; axis < 2; ++axis) {
        std::vector<Edge> &edges = m_rules[axis];
        std::sort(edges.begin(), edges.end(), [](const Edge &a, const Edge &b) {
            return a.at != b.at ? a.at < b.at : a.from < b.from;
        });
        for (size_t i = 0; i < edges.size();) {
            const long long at = edges[i].at, from = edges[i].from;
            long long to = edges[i].to;
            size_t j = i + 1;
            while (j < edges.size() && edges[j].at == at && edges[j].from <= to) {
                to = std::max(to, edges[j].to);
                ++j;
            }
            const double a = double(at) / 10000.0, f = double(from) / 10000.0,
                         t = double(to) / 10000.0;
            if (axis == 0) {
                append_numbers(m_page, {f, a}, " m ");
                append_numbers(m_page, {t, a}, " l\n");
            } else {
                append_numbers(m_page, {a, f}, " m ");
                append_numbers(m_page, {a, t}, " l\n");
            }
            i = j;
        }
    }
    m_page += "S\n";
}

QByteArray PageContent::finish(std::vector<int> *font_ids) {
    build_page(font_ids);
    // libdeflate at level 5, measured on the 100,000-row sheet's 2,858
    // pages (70.6 MB of operators): 13.96 MB in 0.59 s of CPU, against
    // zlib's 14.13 MB in 1.11 s at its level 5 (libdeflate 1: 15.21 MB,
    // 0.25 s; 4: 14.59 MB, 0.50 s; 6: 13.73 MB, 0.73 s). The page keeps an
    // exact-size copy.
    const std::string_view packed = deflate_fast(m_page.data(), m_page.size(), 5);
    return QByteArray(packed.data(), qsizetype(packed.size()));
}
