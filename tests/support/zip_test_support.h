#pragma once

#include <QByteArray>
#include <QList>

#include <zlib.h>

// Zip archives written byte by byte, so that a test can make what no tool
// makes: a workbook part whose headers lie about its size, a part of a
// gigabyte in a megabyte.

// One entry of a zip archive as the test writes it: `data` as stored,
// `size` the unpacked size its headers claim.
struct ZipEntry {
    QByteArray name;
    QByteArray data;
    quint16 method = 0; // 0 stored, 8 deflated
    quint32 crc = 0;
    quint32 size = 0;

    static ZipEntry stored(const QByteArray &name, const QByteArray &bytes) {
        const auto crc = quint32(
            crc32(0, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size())));
        return {name, bytes, 0, crc, quint32(bytes.size())};
    }
};

inline void put16(QByteArray &out, quint32 v) {
    out.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
}
inline void put32(QByteArray &out, quint32 v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

inline QByteArray zip_archive(const QList<ZipEntry> &entries) {
    QByteArray out;
    QByteArray directory;
    for (const ZipEntry &e : entries) {
        const auto offset = quint32(out.size());
        const auto header = [&e](QByteArray &to, bool central) {
            put32(to, central ? 0x02014b50 : 0x04034b50);
            if (central)
                put16(to, 20); // made by
            put16(to, 20);     // needed
            put16(to, 0);      // flags
            put16(to, e.method);
            put16(to, 0);    // time
            put16(to, 0x21); // 1980-01-01
            put32(to, e.crc);
            put32(to, quint32(e.data.size()));
            put32(to, e.size);
            put16(to, quint32(e.name.size()));
            put16(to, 0); // extra
        };
        header(out, false);
        out += e.name;
        out += e.data;
        header(directory, true);
        put16(directory, 0); // comment
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        put32(directory, 0); // external attributes
        put32(directory, offset);
        directory += e.name;
    }
    const auto directory_offset = quint32(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, quint32(entries.size()));
    put16(out, quint32(entries.size()));
    put32(out, quint32(directory.size()));
    put32(out, directory_offset);
    put16(out, 0);
    return out;
}

// Raw deflate of `in`, ended so that the next piece may follow it directly
// (a full flush refers to nothing before it) or ending the stream.
inline QByteArray deflate_piece(const QByteArray &in, bool last) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&z, uLong(in.size())) + 64), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
    out.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

// A workbook of one sheet "Sheet1" whose part is `sheet` (named
// xl/worksheets/sheet1.xml), the other parts stored.
inline QByteArray one_sheet_workbook(const ZipEntry &sheet) {
    static const char main_ns[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    static const char rel_ns[] =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    return zip_archive(
        {ZipEntry::stored("[Content_Types].xml",
                          "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/"
                          "package/2006/content-types\"><Default Extension=\"xml\" "
                          "ContentType=\"application/xml\"/></Types>"),
         ZipEntry::stored("xl/workbook.xml",
                          QByteArray("<?xml version=\"1.0\"?><workbook xmlns=\"") + main_ns +
                              "\" xmlns:r=\"" + rel_ns +
                              "\"><sheets><sheet name=\"Sheet1\" sheetId=\"1\" "
                              "r:id=\"rId1\"/></sheets></workbook>"),
         ZipEntry::stored("xl/_rels/workbook.xml.rels",
                          QByteArray("<?xml version=\"1.0\"?><Relationships xmlns=\"http://"
                                     "schemas.openxmlformats.org/package/2006/relationships\">"
                                     "<Relationship Id=\"rId1\" Type=\"") +
                              rel_ns +
                              "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"),
         sheet});
}

// The start of a sheet part, up to and with <sheetData>, and its end.
inline QByteArray sheet_part_head() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet "
           "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
}
inline QByteArray sheet_part_tail() {
    return "</sheetData></worksheet>";
}

// A deflated part from its bytes.
inline ZipEntry deflated_entry(const QByteArray &name, const QByteArray &bytes) {
    ZipEntry e = ZipEntry::stored(name, bytes);
    e.data = deflate_piece(bytes, true);
    e.method = 8;
    return e;
}

// A workbook of sheets "S1", "S2", ... whose parts are the given documents
// (xl/worksheets/sheet<n>.xml), with a shared-strings part when one is given;
// every part stored, or the sheets deflated with `deflate`.
inline QByteArray workbook_of_sheets(const QList<QByteArray> &sheets,
                                     const QByteArray &shared_strings = {},
                                     bool deflate = false) {
    static const char main_ns[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    static const char rel_ns[] =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    QByteArray listed, relationships;
    for (qsizetype i = 1; i <= sheets.size(); ++i) {
        const QByteArray n = QByteArray::number(i);
        listed += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        relationships += QByteArray("<Relationship Id=\"rId") + n + "\" Type=\"" + rel_ns +
                         "/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
    }
    QList<ZipEntry> entries{
        ZipEntry::stored("xl/workbook.xml", QByteArray("<?xml version=\"1.0\"?><workbook xmlns=\"") +
                                                main_ns + "\" xmlns:r=\"" + rel_ns +
                                                "\"><sheets>" + listed + "</sheets></workbook>"),
        ZipEntry::stored("xl/_rels/workbook.xml.rels",
                         "<?xml version=\"1.0\"?><Relationships xmlns=\"http://"
                         "schemas.openxmlformats.org/package/2006/relationships\">" +
                             relationships + "</Relationships>")};
    if (!shared_strings.isEmpty())
        entries.append(ZipEntry::stored("xl/sharedStrings.xml", shared_strings));
    for (qsizetype i = 0; i < sheets.size(); ++i) {
        const QByteArray name = "xl/worksheets/sheet" + QByteArray::number(i + 1) + ".xml";
        entries.append(deflate ? deflated_entry(name, sheets[i]) : ZipEntry::stored(name, sheets[i]));
    }
    return zip_archive(entries);
}
