/*
 * Drives one PDF through the page counter, the opener and the report's assembly steps, and turns
 * the first broken expectation into a text. check_user_pdf_file settles that the counts and the
 * per-page states agree before copy_stamp_write relies on them by index. A refused file is an
 * acceptable outcome if its error names the file. Exceptions from the assembly are sorted by type
 * in the outer function.
 */
#include "fuzz_user_pdf_check.h"

#include "report/page_stamp.h"
#include "report/pdf_navigation.h"
#include "report/pdf_page_counter.h"
#include "report/user_pdf.h"
#include "report/user_pdf_links.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

// The space is added even without a detail, so the result is never empty and cannot be mistaken
// for success.
static QString broken(const char *what, const QString &detail = QString()) {
    return QString::fromUtf8(what) + u' ' + detail;
}

// Copies, stamps and writes as the report's assembly does. Returns the broken
// promise, or empty; qpdf's exceptions for damaged data are the caller's.
static QString copy_stamp_write(UserPdf &pdf) {
    QPDF out;
    out.setSuppressWarnings(true);
    out.emptyPDF();
    QPDFPageDocumentHelper doc(out);
    // The false appends each page at the end, so copies[i] below belongs to pdf.pages[i] and
    // pdf.open_states[i]. The source document must outlive the writing, since qpdf may read copied
    // streams from it late.
    for (QPDFObjectHandle &page : pdf.pages)
        doc.addPage(QPDFPageObjectHelper(page), false);
    const std::vector<QPDFObjectHandle> copies = out.getAllPages();
    if (copies.size() != pdf.pages.size())
        return broken("the copies are not as many as the pages:",
                      QString::number(copies.size()) + u" of "_s +
                          QString::number(pdf.pages.size()));

    // As an indirect object the font is stored once and shared by the stamps of all pages. The key
    // /F1 must match the name in the stamp's content below.
    QPDFObjectHandle font = out.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/F1", font);
    for (size_t i = 0; i < copies.size(); ++i) {
        const VisibleFrame frame = visible_frame(copies[i]);
        // Finiteness is tested as well as sign because a NaN passes every "less than zero"
        // comparison. A size of zero is accepted.
        if (!std::isfinite(frame.width) || !std::isfinite(frame.height) || frame.width < 0 ||
            frame.height < 0)
            return broken("a page's shown size is not a size:", QString::number(i + 1));
        if (frame.rotate != 0 && frame.rotate != 90 && frame.rotate != 180 && frame.rotate != 270)
            return broken("a page's rotation is not a quarter turn:", QString::number(i + 1));
        // Maps the frame's far corner through its matrix. With width 300, height 200 and a to f of
        // 0, 1, -1, 0, 200, 0 it lands at (0, 300). Testing the result catches a NaN or infinite
        // coefficient, and also finite ones whose product overflows.
        const double corner_x = frame.a * frame.width + frame.c * frame.height + frame.e;
        const double corner_y = frame.b * frame.width + frame.d * frame.height + frame.f;
        if (!std::isfinite(corner_x) || !std::isfinite(corner_y))
            return broken("a page's frame maps to no place:", QString::number(i + 1));
        stamp_page(out, copies[i], frame, pdf.open_states[i],
                   "BT /F1 10 Tf 20 20 Td (" + QByteArray::number(qulonglong(i + 1)) + ") Tj ET",
                   fonts);
    }

    std::map<std::string, PageDestination> names;
    const std::vector<OutlineEntry> outline =
        carry_user_pdf_navigation(out, pdf, copies, 0, "f-", names);
    // Page indexes count from zero into copies: with three copies 0 to 2 pass and 3 fails. This is
    // checked before the map is used for writing.
    for (const auto &[name, place] : names)
        if (place.page_index < 0 || size_t(place.page_index) >= copies.size())
            return broken("a named destination opens no page:", QString::fromStdString(name));
    write_named_destinations(out, copies, names);
    write_outline(out, copies, outline);

    QPDFWriter writer(out);
    writer.setOutputMemory();
    // A fixed document ID keeps the output from varying with the time of the run, so that a
    // finding can be replayed.
    writer.setStaticID(true);
    writer.write();
    // getBuffer hands over ownership and is valid only after write. The buffer is declared before
    // the document that reads it back, and so outlives it, because processMemoryFile does not copy
    // the bytes.
    const std::shared_ptr<Buffer> bytes(writer.getBuffer());

    // Warnings on reading back are the file's odd names and strings that qpdf
    // carries as they are; the pages must all be there.
    QPDF back;
    back.setSuppressWarnings(true);
    back.processMemoryFile("report", reinterpret_cast<const char *>(bytes->getBuffer()),
                           bytes->getSize());
    if (back.getAllPages().size() != copies.size())
        return broken("the written report reads back with another page count");
    return {};
}

QString check_user_pdf_file(const QString &path) {
    const int counted = count_pdf_pages(path);
    if (counted < 0)
        return broken("a negative page count:", QString::number(counted));
    UserPdf pdf = open_user_pdf(path);
    if (!pdf.ok()) {
        if (!pdf.error.startsWith(u"The PDF file \""_s + path + u"\" "_s))
            return broken("a failure text does not name the file:", pdf.error);
        return {};
    }
    // Equal lengths are what lets copy_stamp_write index open_states by page number.
    if (!pdf.pdf || pdf.pages.size() != pdf.open_states.size())
        return broken("an opened PDF lacks its pages' states");
    // The cast is sound because negative counts returned above. The counts are compared only for a
    // PDF that opened; a refused one may have any count from zero up.
    if (size_t(counted) != pdf.pages.size())
        return broken("the queue and the report count the pages differently:",
                      QString::number(counted) + u" and "_s + QString::number(pdf.pages.size()));
    for (int depth : pdf.open_states)
        if (depth < 0)
            return broken("a page leaves a negative number of states open");
    // std::logic_error derives from std::exception, so its handler must come first, or wrong use
    // of qpdf would pass as damage in the file.
    try {
        const QString problem = copy_stamp_write(pdf);
        if (!problem.isEmpty())
            return problem;
    } catch (const std::logic_error &e) {
        // qpdf's sign of a caller's mistake, not of a damaged file.
        return broken("qpdf was used wrongly:", QString::fromUtf8(e.what()));
    } catch (const std::exception &) {
        return {}; // damage met while copying or writing: the report fails with its text
    }
    (void)user_pdf_late_damage(pdf);
    return {};
}
