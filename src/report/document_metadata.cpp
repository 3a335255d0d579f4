/*
 * Describes a PDF twice, in its information dictionary and in an XMP packet, both filled from the
 * same DocumentMetadata. write_document_metadata fills the dictionary, attaches the packet built
 * by xmp_packet and sets language and viewer preferences on the catalog. Shared helpers supply the
 * producer text and language tag, so the places agree. Only the QPDF object in memory changes;
 * saving is up to the caller.
 */
#include "report/document_metadata.h"

#include "core/constants.h"
#include "core/text_tables.h"


#include <string>

using namespace Qt::StringLiterals;

// Other names pass unchanged. BCP 47 separates its parts with hyphens, so a new locale name with
// an underscore needs its own branch.
QString language_tag(const QString &language) {
    // The interface's locale names, spelled as BCP 47 tags, with the script
    // and region the report's faces and texts are for.
    const QString locale = locale_name_for_language(language);
    if (locale == u"zh_CN"_s)
        return u"zh-Hans"_s;
    if (locale == u"pt"_s)
        return u"pt-BR"_s;
    return locale;
}

static QString producer() {
    return u"Rowcraft "_s + QString::fromLatin1(APP_VERSION);
}

// Works character by character, so an ampersand it has written is not escaped again: "A<B & C"
// becomes "A&lt;B &amp; C". Control characters are dropped because one would make the whole packet
// unreadable as XML.
static QString xml_escaped(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += u"&amp;"_s; break;
        case '<': out += u"&lt;"_s; break;
        case '>': out += u"&gt;"_s; break;
        case '"': out += u"&quot;"_s; break;
        default:
            // XML 1.0 has no place for most control characters.
            if (c.unicode() >= 0x20 || c == u'\t' || c == u'\n' || c == u'\r')
                out += c;
        }
    }
    return out;
}

// Both forms of one moment, in UTC, so the information dictionary and the
// XMP agree to the second.
static QString pdf_date(const QDateTime &t) {
    // A time of 15:07:09 at UTC+1 ends in 140709+00'00' here and in 14:07:09+00:00 in xmp_date.
    // Both expect a valid time, which their callers check.
    return u"D:"_s + t.toUTC().toString(u"yyyyMMddHHmmss"_s) + u"+00'00'"_s;
}
static QString xmp_date(const QDateTime &t) {
    return t.toUTC().toString(u"yyyy-MM-dd'T'HH:mm:ss"_s) + u"+00:00"_s;
}

QByteArray xmp_packet(const DocumentMetadata &meta) {
    const QString lang = language_tag(meta.language);
    QString x;
    // The begin attribute holds a byte order mark, which tells readers the packet's encoding;
    // toUtf8 below turns it into UTF-8 bytes.
    x += u"<?xpacket begin=\"\uFEFF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"_s;
    x += u"<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"_s;
    x += u"<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"_s;
    x += u"<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"_s;
    x += u"<dc:format>application/pdf</dc:format>\n"_s;
    x += u"<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">"_s + xml_escaped(meta.title) +
         u"</rdf:li></rdf:Alt></dc:title>\n"_s;
    x += u"<dc:language><rdf:Bag><rdf:li>"_s + lang + u"</rdf:li></rdf:Bag></dc:language>\n"_s;
    x += u"</rdf:Description>\n"_s;
    x += u"<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"_s;
    x += u"<xmp:CreatorTool>"_s + producer() + u"</xmp:CreatorTool>\n"_s;
    if (meta.created.isValid()) {
        x += u"<xmp:CreateDate>"_s + xmp_date(meta.created) + u"</xmp:CreateDate>\n"_s;
        // The creation time serves for both dates, as in the information dictionary. Change them
        // together.
        x += u"<xmp:ModifyDate>"_s + xmp_date(meta.created) + u"</xmp:ModifyDate>\n"_s;
    }
    x += u"</rdf:Description>\n"_s;
    x += u"<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n"_s;
    x += u"<pdf:Producer>"_s + producer() + u"</pdf:Producer>\n"_s;
    x += u"</rdf:Description>\n"_s;
    // This only declares PDF/A-1b; nothing here makes the document conform to it.
    if (meta.pdfa) {
        x += u"<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n"_s;
        x += u"<pdfaid:part>1</pdfaid:part>\n<pdfaid:conformance>B</pdfaid:conformance>\n"_s;
        x += u"</rdf:Description>\n"_s;
    }
    x += u"</rdf:RDF>\n</x:xmpmeta>\n"_s;
    // Room for editors to change the packet in place, as XMP asks.
    for (int i = 0; i < 20; ++i)
        x += QString(100, u' ') + u'\n';
    // "w" marks the packet as writable in place, which the padding of 20 * 101 = 2020 bytes makes
    // possible.
    x += u"<?xpacket end=\"w\"?>"_s;
    return x.toUtf8();
}

void write_document_metadata(QPDF &pdf, const DocumentMetadata &meta) {
    QPDFObjectHandle trailer = pdf.getTrailer();
    QPDFObjectHandle info = trailer.getKey("/Info");
    // An existing dictionary is kept, so entries not set below, such as an author, survive. A new
    // one is made indirect because the trailer must refer to it by reference.
    if (!info.isDictionary()) {
        info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        trailer.replaceKey("/Info", info);
    }
    info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(meta.title.toStdString()));
    info.replaceKey("/Creator", QPDFObjectHandle::newUnicodeString(producer().toStdString()));
    info.replaceKey("/Producer", QPDFObjectHandle::newUnicodeString(producer().toStdString()));
    // Without a valid time, dates already in the dictionary stay as they are.
    if (meta.created.isValid()) {
        const std::string date = pdf_date(meta.created).toStdString();
        info.replaceKey("/CreationDate", QPDFObjectHandle::newString(date));
        info.replaceKey("/ModDate", QPDFObjectHandle::newString(date));
    }

    QPDFObjectHandle xmp = pdf.newStream(xmp_packet(meta).toStdString());
    // The handle refers to the stream's own dictionary, so these entries reach the stream.
    QPDFObjectHandle dict = xmp.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
    QPDFObjectHandle root = pdf.getRoot();
    // Takes the place of any earlier packet, which the catalog then no longer refers to.
    root.replaceKey("/Metadata", xmp);
    root.replaceKey("/Lang",
                    QPDFObjectHandle::newUnicodeString(language_tag(meta.language).toStdString()));
    QPDFObjectHandle prefs = QPDFObjectHandle::newDictionary();
    // Asks viewers to show the title in the window bar instead of the file name.
    prefs.replaceKey("/DisplayDocTitle", QPDFObjectHandle::newBool(true));
    // Replaces the whole dictionary, so earlier viewer preferences are not carried over.
    root.replaceKey("/ViewerPreferences", prefs);
}
