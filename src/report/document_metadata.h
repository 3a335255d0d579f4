#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <qpdf/QPDF.hh>

// What a report says about itself: the document information, the same in
// XMP, the language, and that viewers show the title rather than the file name.

// The BCP 47 tag of a report language name ("English" "en", "Português"
// "pt-BR", "中文" "zh-Hans"); "en" for a name the program does not know.
QString language_tag(const QString &language);

struct DocumentMetadata {
    QString title;
    QString language;   // a report language name
    QDateTime created;  // invalid: no dates are written (reproducible output)
    bool pdfa = false;  // identify the file as PDF/A-1b in the XMP
};

// The XMP packet for `meta`: dc:title, dc:language, xmp:CreateDate and
// xmp:ModifyDate (when dated), xmp:CreatorTool and pdf:Producer
// "Rowcraft VERSION", and pdfaid part 1, conformance B when asked for.
QByteArray xmp_packet(const DocumentMetadata &meta);

// Writes the information dictionary (/Title, /Creator, /Producer and, when
// dated, /CreationDate and /ModDate), the XMP stream (/Metadata, left
// uncompressed as archival readers require), /Lang, and
// /ViewerPreferences /DisplayDocTitle true.
void write_document_metadata(QPDF &pdf, const DocumentMetadata &meta);
