/*
 * Draws small content, such as a page number, over an existing PDF page so that it stands upright
 * in the area a viewer shows. visible_frame() turns the page's boxes and rotation into a size and
 * a matrix, and SaveDepthCounter finds how many graphics states the page's content leaves open.
 * stamp_page() needs both results: it closes those states, then paints the content as a form
 * through the matrix. The frame and the count must therefore be taken from the page before it is
 * stamped.
 */
#include "report/page_stamp.h"

#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

struct StampBox {
    double x0, y0, x1, y1;
};

static bool read_box(QPDFObjectHandle obj, StampBox &box) {
    if (!obj.isRectangle())
        return false;
    const QPDFObjectHandle::Rectangle r = obj.getArrayAsRectangle();
    // A PDF rectangle may name either pair of opposite corners, so they are sorted first: [612 792
    // 0 0] is read as 0, 0, 612, 792.
    box = {std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx),
           std::max(r.lly, r.ury)};
    return box.x1 > box.x0 && box.y1 > box.y0;
}

static int read_rotate(QPDFObjectHandle page) {
    QPDFObjectHandle r = page.getKey("/Rotate");
    if (!r.isNumber())
        return 0;
    const double v = r.getNumericValue();
    // Checked before lround(), whose result is unspecified for a value that does not fit a long.
    if (!std::isfinite(v) || std::abs(v) > 1e6)
        return 0;
    const long n = std::lround(v);
    if (double(n) != v || n % 90 != 0)
        return 0;
    // A C++ remainder keeps the sign, hence the second step: -90 stays -90 and becomes 270, while
    // 450 becomes 90.
    return int(((n % 360) + 360) % 360);
}

static void append_number(std::string &out, double v) {
    if (std::abs(v) < 0.00005)
        v = 0;
    char buf[64];
    // to_chars() ignores the locale, so the separator is the dot PDF needs, and the fixed format
    // avoids exponents, which PDF numbers do not allow. The zeros are then trimmed: 0.9500 becomes
    // 0.95 and 12.0000 becomes 12.
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
    std::string s(buf, res.ptr);
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0')
            s.pop_back();
        if (s.back() == '.')
            s.pop_back();
    }
    if (s == "-0")
        s = "0";
    out += s;
}

// A resource name not yet used in `dict`, built from `base`.
static std::string free_name(QPDFObjectHandle dict, const std::string &base) {
    std::string name = "/" + base;
    for (int i = 1; dict.isDictionary() && dict.hasKey(name); ++i)
        name = "/" + base + std::to_string(i);
    return name;
}

VisibleFrame visible_frame(QPDFObjectHandle page) {
    StampBox media{0, 0, 612, 792};
    read_box(page.getKey("/MediaBox"), media);
    StampBox crop = media;
    StampBox c;
    if (read_box(page.getKey("/CropBox"), c)) {
        // Viewers show the part of the crop box that lies in the media box.
        const StampBox clipped{std::max(c.x0, media.x0), std::max(c.y0, media.y0),
                               std::min(c.x1, media.x1), std::min(c.y1, media.y1)};
        if (clipped.x1 > clipped.x0 && clipped.y1 > clipped.y0)
            crop = clipped;
    }
    VisibleFrame f;
    f.rotate = read_rotate(page);
    const double w = crop.x1 - crop.x0;
    const double h = crop.y1 - crop.y0;
    // Shown page turned clockwise by /Rotate: find where its bottom-left
    // corner and axes lie in user space.
    switch (f.rotate) {
    case 90: // shown x runs up the user page, shown y runs to the user left
        // Width and height swap. For a 612 by 792 crop box at the origin the frame is 792 by 612,
        // and the shown point (10, 20) lands at user x = 612 - 20 = 592, y = 10.
        f = {h, w, 90, 0, 1, -1, 0, crop.x1, crop.y0};
        break;
    case 180:
        f = {w, h, 180, -1, 0, 0, -1, crop.x1, crop.y1};
        break;
    case 270:
        // The reverse quarter turn: shown x runs down the user page from its top edge, shown y
        // runs to the user right.
        f = {h, w, 270, 0, -1, 1, 0, crop.x0, crop.y1};
        break;
    default:
        f = {w, h, 0, 1, 0, 0, 1, crop.x0, crop.y0};
        break;
    }
    return f;
}

// Only word tokens count, so a q inside a string is not mistaken for the operator. A Q with
// nothing open leaves the depth at 0: "Q q q" ends at 2. The depth is not reset, so each page
// needs its own counter.
void SaveDepthCounter::handleToken(QPDFTokenizer::Token const &token) {
    if (token.getType() != QPDFTokenizer::tt_word)
        return;
    if (token.getValue() == "q")
        ++m_depth;
    else if (token.getValue() == "Q" && m_depth > 0)
        --m_depth;
}

void stamp_page(QPDF &pdf, QPDFObjectHandle page, const VisibleFrame &frame, int open_states,
                const QByteArray &content, QPDFObjectHandle font_resources) {
    QPDFObjectHandle form = QPDFObjectHandle::newStream(&pdf, content.toStdString());
    QPDFObjectHandle form_dict = form.getDict();
    form_dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    form_dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    form_dict.replaceKey("/BBox", QPDFObjectHandle::newFromRectangle(QPDFObjectHandle::Rectangle(
                                      0, 0, frame.width, frame.height)));
    QPDFObjectHandle form_res = QPDFObjectHandle::newDictionary();
    form_res.replaceKey("/Font", font_resources);
    form_dict.replaceKey("/Resources", form_res);

    // Copies, not the shared originals: each page gets its own form.
    QPDFObjectHandle res = page.getKey("/Resources");
    res = res.isDictionary() ? res.shallowCopy() : QPDFObjectHandle::newDictionary();
    // A shallow copy still shares the dictionaries inside it, so /XObject is copied in turn before
    // the form is added.
    QPDFObjectHandle xobjects = res.getKey("/XObject");
    xobjects = xobjects.isDictionary() ? xobjects.shallowCopy() : QPDFObjectHandle::newDictionary();
    const std::string name = free_name(xobjects, "RcPageNumber");
    xobjects.replaceKey(name, pdf.makeIndirectObject(form));
    res.replaceKey("/XObject", xobjects);
    page.replaceKey("/Resources", res);

    // The line break ends a comment or operator left at the end of the page's content, which would
    // otherwise swallow the operators that follow.
    std::string after = "\n";
    // With two open states three Q are written in all: two close the page's own, and the one after
    // this loop closes the q put in front of the page.
    for (int i = 0; i < open_states; ++i)
        after += "Q ";
    // The number is page furniture, outside the document's structure.
    after += "Q /Artifact <</Type /Pagination>> BDC q ";
    for (double v : {frame.a, frame.b, frame.c, frame.d, frame.e, frame.f}) {
        append_number(after, v);
        after += ' ';
    }
    after += "cm " + name + " Do Q EMC\n";
    QPDFPageObjectHelper helper(page);
    // True puts a stream before the existing contents, false after them. The two belong together,
    // as the q here is closed by the second stream.
    helper.addPageContents(QPDFObjectHandle::newStream(&pdf, "q\n"), true);
    helper.addPageContents(QPDFObjectHandle::newStream(&pdf, after), false);
}
