#include "report/page_content.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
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
// Writes `v` as append_number() does at `p` (room for 40 characters) and
// returns the end.
char *put_number(char *p, double v) {
    // Four decimals are far below a device pixel and keep the reference
    // positions (595.2756, 841.8898) exact.
    long long n = round_half_away(v * 10000.0);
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

QByteArray deflate_bytes(const char *data, size_t size) {
    // Compress into a reused buffer and copy out the exact size: a page
    // keeps its stream until the report is written, so slack would add up.
    thread_local std::vector<Bytef> buffer;
    uLongf bound = compressBound(uLong(size));
    if (buffer.size() < bound)
        buffer.resize(bound);
    // Level 1: page streams are highly repetitive, so the fastest level
    // already shrinks them about sixfold.
    if (compress2(buffer.data(), &bound, reinterpret_cast<const Bytef *>(data), uLong(size), 1) !=
        Z_OK)
        return {};
    return QByteArray(reinterpret_cast<const char *>(buffer.data()), qsizetype(bound));
}

QByteArray deflate_bytes(const QByteArray &data) {
    return deflate_bytes(data.constData(), size_t(data.size()));
}

PageContent::PageContent(size_t expected_bytes) {
    m_fills.reserve(expected_bytes / 8);
    m_strokes.reserve(expected_bytes / 3);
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
    append_numbers(m_strokes, {x, y, w, h}, " re\n");
}

void PageContent::draw_text(const ShapedText &text, double x, double baseline, TextAlign align) {
    m_missing += text.missing;
    if (text.runs.empty())
        return;
    if (align == TextAlign::Center)
        x -= text.width / 2;
    else if (align == TextAlign::Right)
        x -= text.width;
    m_texts += "1 0 0 1 ";
    append_numbers(m_texts, {x, baseline}, " Tm\n");
    const int size_milli = int(std::lround(text.size * 1000));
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

void PageContent::end_marked_content() {
    m_texts += "EMC\n";
}

QByteArray PageContent::finish_plain(std::vector<int> *font_ids) {
    m_page.clear();
    const bool artifact = m_graphics_artifact && (!m_fills.empty() || !m_strokes.empty());
    if (artifact)
        m_page += "/Artifact BMC\n";
    m_page += m_fills;
    if (!m_strokes.empty()) {
        m_page += m_strokes;
        m_page += "S\n";
    }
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
    m_strokes.clear();
    m_texts.clear();
    m_fill_rgb[0] = m_fill_rgb[1] = m_fill_rgb[2] = -1;
    m_font = -1;
    m_font_size_milli = -1;
    m_font_ids.clear();
    return QByteArray(m_page.data(), qsizetype(m_page.size()));
}

QByteArray PageContent::finish(std::vector<int> *font_ids) {
    finish_plain(font_ids);
    return deflate_bytes(m_page.data(), m_page.size());
}
