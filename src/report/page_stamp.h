#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>

// Stamping a page number onto pages that come from user PDF files, upright
// at the corner a viewer shows, whatever the page's boxes and rotation.

// What a viewer shows of a page: the crop box (clipped to the media box),
// turned by /Rotate. Maps shown coordinates (origin at the shown bottom-left
// corner, x to the right, y up, in points) to the page's user space:
// ux = a x + c y + e, uy = b x + d y + f.
struct VisibleFrame {
    double width = 612;  // as shown
    double height = 792; // as shown
    int rotate = 0;      // 0, 90, 180 or 270
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// The page's frame. A missing or broken media box counts as US Letter at the
// origin (what viewers assume), a broken crop box as the media box, and a
// /Rotate that is not a multiple of 90 as 0.
VisibleFrame visible_frame(QPDFObjectHandle page);

// Counts, token by token, the graphics states (q) a content stream leaves
// open; feed it to QPDFPageObjectHelper::filterContents.
class SaveDepthCounter : public QPDFObjectHandle::TokenFilter {
public:
    void handleToken(QPDFTokenizer::Token const &token) override;
    int depth() const { return m_depth; }

private:
    int m_depth = 0;
};

// Draws `content` over `page`: the page's own content is wrapped in q … Q
// (closing the `open_states` states it leaves open, as SaveDepthCounter
// found), and a form XObject holding `content`
// with `font_resources` as its /Font dictionary is painted in the frame's
// shown coordinates, so it stands upright at the shown position. The page's
// resource dictionaries are copied before they are extended, never changed
// in place (user PDFs share them between pages). Throws qpdf's exceptions.
void stamp_page(QPDF &pdf, QPDFObjectHandle page, const VisibleFrame &frame, int open_states,
                const QByteArray &content, QPDFObjectHandle font_resources);
