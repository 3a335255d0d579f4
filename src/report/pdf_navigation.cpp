#include "report/pdf_navigation.h"

#include "core/constants.h"

#include <QDateTime>

#include <string>

using namespace Qt::StringLiterals;

static QPDFObjectHandle fit_destination(QPDFObjectHandle page) {
    QPDFObjectHandle dest = QPDFObjectHandle::newArray();
    dest.appendItem(page);
    dest.appendItem(QPDFObjectHandle::newName("/Fit"));
    return dest;
}

void write_outline(QPDF &pdf, const std::vector<QPDFObjectHandle> &pages,
                   const std::vector<OutlineEntry> &entries) {
    QPDFObjectHandle root = pdf.getRoot();
    root.removeKey("/Outlines");
    std::vector<QPDFObjectHandle> items;
    QPDFObjectHandle outlines = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    outlines.replaceKey("/Type", QPDFObjectHandle::newName("/Outlines"));
    for (const OutlineEntry &e : entries) {
        if (e.page_index < 0 || size_t(e.page_index) >= pages.size())
            continue;
        QPDFObjectHandle item = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        item.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(e.title.toStdString()));
        item.replaceKey("/Parent", outlines);
        item.replaceKey("/Dest", fit_destination(pages[size_t(e.page_index)]));
        if (!items.empty()) {
            item.replaceKey("/Prev", items.back());
            items.back().replaceKey("/Next", item);
        }
        items.push_back(item);
    }
    if (items.empty())
        return;
    outlines.replaceKey("/First", items.front());
    outlines.replaceKey("/Last", items.back());
    outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(qint64(items.size())));
    root.replaceKey("/Outlines", outlines);
}

void write_page_labels(QPDF &pdf, const std::vector<int> &numbers, NumberingKind kind) {
    QPDFObjectHandle nums = QPDFObjectHandle::newArray();
    const char *style = kind == NumberingKind::Roman ? "/r" : "/D";
    for (size_t i = 0; i < numbers.size(); ++i) {
        const int g = numbers[i];
        const bool numbered = g >= 1;
        // A new range starts where the numbers stop counting on by one.
        if (i > 0) {
            const int prev = numbers[i - 1];
            if (numbered ? (prev >= 1 && g == prev + 1) : prev < 1)
                continue;
        }
        QPDFObjectHandle label = QPDFObjectHandle::newDictionary();
        if (numbered) {
            label.replaceKey("/S", QPDFObjectHandle::newName(style));
            label.replaceKey("/St", QPDFObjectHandle::newInteger(g));
        }
        nums.appendItem(QPDFObjectHandle::newInteger(qint64(i)));
        nums.appendItem(label);
    }
    QPDFObjectHandle tree = QPDFObjectHandle::newDictionary();
    tree.replaceKey("/Nums", nums);
    pdf.getRoot().replaceKey("/PageLabels", tree);
}

void add_page_link(QPDF &pdf, QPDFObjectHandle page, double x0, double y0, double x1, double y1,
                   QPDFObjectHandle target) {
    QPDFObjectHandle link = QPDFObjectHandle::newDictionary();
    link.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
    link.replaceKey("/Subtype", QPDFObjectHandle::newName("/Link"));
    link.replaceKey(
        "/Rect", QPDFObjectHandle::newFromRectangle(QPDFObjectHandle::Rectangle(x0, y0, x1, y1)));
    QPDFObjectHandle border = QPDFObjectHandle::newArray();
    for (int i = 0; i < 3; ++i)
        border.appendItem(QPDFObjectHandle::newInteger(0));
    link.replaceKey("/Border", border);
    link.replaceKey("/Dest", fit_destination(target));
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (!annots.isArray()) {
        annots = QPDFObjectHandle::newArray();
        page.replaceKey("/Annots", annots);
    }
    annots.appendItem(pdf.makeIndirectObject(link));
}

void write_document_info(QPDF &pdf, const QString &title, bool deterministic) {
    QPDFObjectHandle trailer = pdf.getTrailer();
    QPDFObjectHandle info = trailer.getKey("/Info");
    if (!info.isDictionary()) {
        info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        trailer.replaceKey("/Info", info);
    }
    info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(title.toStdString()));
    info.replaceKey("/Producer",
                    QPDFObjectHandle::newUnicodeString(std::string("Rowcraft ") + APP_VERSION));
    if (!deterministic) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString date = u"D:"_s + now.toString(u"yyyyMMddHHmmss"_s) + u"Z"_s;
        info.replaceKey("/CreationDate", QPDFObjectHandle::newString(date.toStdString()));
    }
}
