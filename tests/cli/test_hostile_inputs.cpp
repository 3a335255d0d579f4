/*
 * Runs the report program as a child process on inputs built to strain its time, memory or path
 * handling, then checks its exit status, its standard error and the folder it ran in. The
 * functions at the top build PDFs, workbooks and job files as bytes; several repeat one deflated
 * piece, so a small file unpacks to hundreds of megabytes. The tables name such files by short
 * kind words, and the test body turns the words into files in a fresh temporary folder. The
 * folder's state has to be recorded after those files are made and before the program starts, or
 * the comparison afterwards means nothing.
 */
#include "process_run.h"
#include "test_data.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "folder_state.h"
#include "zip_test_support.h"

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

// Inputs made to hurt: each must end in time with its own exit status and
// message, cost little memory, and leave the folder as it was (no report, an
// old report kept, no temporary file, a pipe still a pipe). Everything is
// built in the test; nothing large is committed.

namespace {


// Replaces whatever the path held, since opening write-only truncates. True means the file opened,
// took the full byte count and flushed; the flush matters because write() may only have filled
// QFile's buffer, and a full disk would show up later.
bool write_bytes(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}

// A one-page PDF whose page content unpacks to `mib` MiB of blanks from a
// file of well under a megabyte.
QByteArray flate_bomb_pdf(int mib) {
    // One mebibyte of blanks is deflated once and left unfinished (false), so that the packed
    // bytes can be joined `mib` times: 300 copies unpack to 300 MiB while the test itself holds
    // one unpacked megabyte.
    const QByteArray piece = deflate_piece(QByteArray(1 << 20, ' '), false);
    QByteArray stream("\x78\x01", 2); // a zlib header; the decoder never reaches the end
    for (int i = 0; i < mib; ++i)
        stream += piece;
    // The empty last piece is there just to mark the end of the deflate data; no checksum follows
    // it, as a zlib stream would normally have.
    stream += deflate_piece(QByteArray(), true);
    QByteArray out = "%PDF-1.4\n";
    // Byte offset of object n at index n - 1, kept for the cross-reference table.
    QList<qsizetype> offsets;
    // Appends the body under the next free object number. The offset goes into the list first, so
    // the list's size is already the number: the first call writes "1 0 obj". The calls below must
    // keep their order, because references such as "2 0 R" and "4 0 R" are written out by hand.
    const auto object = [&](const QByteArray &body) {
        offsets.append(out.size());
        out += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    // /Length counts the packed bytes, not the unpacked ones; the line break before "endstream" is
    // not part of it.
    object("<< /Length " + QByteArray::number(stream.size()) + " /Filter /FlateDecode >>\nstream\n" +
           stream + "\nendstream");
    // Taken before the table is appended, because startxref must give the position of the word
    // "xref" itself.
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    // A table entry must be exactly 20 bytes: ten digits of offset, then ten more characters with
    // the blank and the line break at the end. Offset 9 becomes "0000000009 00000 n ".
    for (qsizetype o : offsets)
        out += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// A PDF of one page whose `streams` further objects each sit in an object
// stream of their own (an object stream flood), indexed by an uncompressed
// cross-reference stream.
QByteArray object_stream_flood_pdf(int streams) {
    QByteArray out = "%PDF-1.5\n";
    // Index 0 stands for the free object 0, so objects 1 to 3 sit at their own numbers. The
    // streams added later start at index 4, although their object numbers start at `first_stream`.
    QList<qsizetype> offsets{0}; // by object number; stream objects come after the pages
    const auto object = [&](const QByteArray &body) {
        offsets.append(out.size());
        out += QByteArray::number(offsets.size() - 1) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    // Objects 4 .. 3+streams are the packed ones; their streams follow.
    const int first_stream = 4 + streams;
    // Each stream holds one object: a header of "number offset", then the object itself. /First is
    // the header's length, where the object begins. For i = 0 the data is "4 0 << /K 0 >>", with
    // /First 4 and /Length 14.
    for (int i = 0; i < streams; ++i) {
        const QByteArray head = QByteArray::number(4 + i) + " 0 ";
        const QByteArray data = head + "<< /K " + QByteArray::number(i) + " >>";
        offsets.append(0); // placeholder, set below
        offsets.last() = out.size();
        out += QByteArray::number(first_stream + i) + " 0 obj\n<< /Type /ObjStm /N 1 /First " +
               QByteArray::number(head.size()) + " /Length " + QByteArray::number(data.size()) +
               " >>\nstream\n" + data + "\nendstream\nendobj\n";
    }
    // One more than the highest object number: object 0, three page objects, the packed objects,
    // their streams and the cross-reference stream. For 100,000 streams that is 4 + 100,000 +
    // 100,000 + 1 = 200,005, so the cross-reference stream is object 200,004.
    const int size = first_stream + streams + 1;
    QByteArray rows;
    rows.reserve(size * 7);
    // Writes one seven-byte row in the layout that /W [1 4 2] announces: one byte of type, four
    // bytes of field and two of index, high byte first. Changing a width here means changing /W
    // and the reserve above as well.
    const auto row = [&rows](int type, quint32 field, quint16 index) {
        rows += char(type);
        for (int shift = 24; shift >= 0; shift -= 8)
            rows += char((field >> shift) & 0xff);
        rows += char(index >> 8);
        rows += char(index & 0xff);
    };
    // The cross-reference stream is appended after its rows are built, but starts at this
    // position, so nothing may be added to `out` in between.
    const qsizetype xref = out.size();
    // Type 0 marks a free entry; object 0 heads the free list with generation 65535.
    row(0, 0, 65535);
    // Type 1 gives a byte offset, type 2 the number of the stream that holds the object, with
    // index 0 because a stream holds just one. With two streams, first_stream is 6 and size is 9:
    // object 4 lies in stream 6, object 5 in stream 7, object 6 is found at offsets[4] and object
    // 7 at offsets[5].
    for (int n = 1; n < size - 1; ++n) {
        if (n < 4)
            row(1, quint32(offsets[n]), 0);
        else if (n < first_stream)
            row(2, quint32(first_stream + (n - 4)), 0);
        else
            row(1, quint32(offsets[4 + (n - first_stream)]), 0);
    }
    // The cross-reference stream is an object too and lists itself as the last row, which the loop
    // above leaves out.
    row(1, quint32(xref), 0);
    out += QByteArray::number(size - 1) + " 0 obj\n<< /Type /XRef /Size " +
           QByteArray::number(size) + " /W [1 4 2] /Root 1 0 R /Length " +
           QByteArray::number(rows.size()) + " >>\nstream\n" + rows +
           "\nendstream\nendobj\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// A workbook of one sheet with `rows` rows of three cells, and an extra
// archive entry named `extra_entry` when given.
QByteArray rows_workbook(int rows, const QByteArray &extra_entry = {}) {
    QByteArray sheet = sheet_part_head();
    // Row 3 reads "item 3", 3 and 4.5. The texts are inline, so the workbook needs no shared text
    // table.
    for (int r = 1; r <= rows; ++r) {
        const QByteArray n = QByteArray::number(r);
        sheet += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>item " + n +
                 "</t></is></c><c r=\"B" + n + "\"><v>" + n + "</v></c><c r=\"C" + n +
                 "\"><v>" + QByteArray::number(r * 1.5) + "</v></c></row>";
    }
    sheet += sheet_part_tail();
    // Used as it is when no extra entry is asked for; otherwise it is dropped and the archive is
    // put together again below.
    QByteArray book = one_sheet_workbook(deflated_entry("xl/worksheets/sheet1.xml", sheet));
    if (extra_entry.isEmpty())
        return book;
    // Rebuilt with the extra entry: the archive writer takes the whole list.
    return zip_archive({ZipEntry::stored(extra_entry, "%PDF-1.7 not a PDF at all"),
                        ZipEntry::stored("[Content_Types].xml",
                                         "<?xml version=\"1.0\"?><Types xmlns=\"http://"
                                         "schemas.openxmlformats.org/package/2006/"
                                         "content-types\"/>"),
                        ZipEntry::stored(
                            "xl/workbook.xml",
                            "<?xml version=\"1.0\"?><workbook xmlns=\"http://"
                            "schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                            "relationships\"><sheets><sheet name=\"Sheet1\" sheetId=\"1\" "
                            "r:id=\"rId1\"/></sheets></workbook>"),
                        ZipEntry::stored(
                            "xl/_rels/workbook.xml.rels",
                            "<?xml version=\"1.0\"?><Relationships xmlns=\"http://"
                            "schemas.openxmlformats.org/package/2006/relationships\">"
                            "<Relationship Id=\"rId1\" Type=\"http://"
                            "schemas.openxmlformats.org/officeDocument/2006/relationships/"
                            "worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"),
                        deflated_entry("xl/worksheets/sheet1.xml", sheet)});
}

// Namespace for the workbook part and for the style and shared text parts that refused() builds,
// kept in one place so that they agree.
QByteArray spreadsheet_ns() {
    return "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
}

// A deflated part of `head`, `count` times `piece`, then `tail`, packed
// piece by piece, so that hundreds of megabytes cost the test a few.
ZipEntry pieced_entry(const QByteArray &name, const QByteArray &head, const QByteArray &piece,
                      int count, const QByteArray &tail) {
    // The entry is filled in by hand, as its data is already deflated (method 8) when it is put
    // together.
    ZipEntry e;
    e.name = name;
    e.method = 8;
    // Continues a running checksum over unpacked bytes: the archive stores the CRC of the content
    // as it is after inflating, not of the packed data.
    const auto crc_of = [](uLong crc, const QByteArray &bytes) {
        return crc32(crc, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size()));
    };
    uLong crc = crc_of(0, head);
    e.data = deflate_piece(head, false);
    const QByteArray packed = deflate_piece(piece, false);
    // The checksum has to run over the raw piece each time round, while the packed copy is simply
    // appended. Time grows with the unpacked size, memory with the packed one.
    for (int i = 0; i < count; ++i) {
        crc = crc_of(crc, piece);
        e.data += packed;
    }
    crc = crc_of(crc, tail);
    // An empty tail still matters: this piece ends the deflate stream, which the pieces before it
    // leave open.
    e.data += deflate_piece(tail, true);
    e.crc = quint32(crc);
    // Summed in 64 bits and then stored in the 32 bits a plain zip header has, so the unpacked
    // total must stay below 4 GiB. The largest here, 500 pieces of 1,000,000 bytes and a little
    // more, is far below that.
    e.size = quint32(qint64(head.size()) + qint64(piece.size()) * count + tail.size());
    return e;
}

// A workbook of one sheet (`sheet` as its rows) with further parts, such as
// xl/styles.xml or xl/sharedStrings.xml.
QByteArray workbook_with_parts(const QByteArray &sheet, const QList<ZipEntry> &parts) {
    // Serves twice: as the namespace behind the "r:" prefix and as the stem of the relationship
    // type that ends in "/worksheet".
    const QByteArray rels_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    QList<ZipEntry> entries{
        ZipEntry::stored("[Content_Types].xml",
                         "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/"
                         "package/2006/content-types\"/>"),
        ZipEntry::stored("xl/workbook.xml",
                         "<?xml version=\"1.0\"?><workbook xmlns=\"" + spreadsheet_ns() +
                             "\" xmlns:r=\"" + rels_ns +
                             "\"><sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/>"
                             "</sheets></workbook>"),
        ZipEntry::stored("xl/_rels/workbook.xml.rels",
                         "<?xml version=\"1.0\"?><Relationships xmlns=\"http://"
                         "schemas.openxmlformats.org/package/2006/relationships\">"
                         "<Relationship Id=\"rId1\" Type=\"" + rels_ns +
                             "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"),
        deflated_entry("xl/worksheets/sheet1.xml", sheet_part_head() + sheet + sheet_part_tail())};
    // The added parts get no relationship entry, so a reader can find them by their path in the
    // archive alone. Their names must therefore be the usual ones.
    entries += parts;
    return zip_archive(entries);
}

// Builds a job that names the same workbook `count` times. The sections are joined with commas,
// none before the first. One section with its comma takes 23 bytes, so the 24 reserved for each
// spare the string from growing on the way to 150,000.
QByteArray job_with_sections(int count) {
    QByteArray sections;
    sections.reserve(count * 24);
    for (int i = 0; i < count; ++i)
        sections += QByteArray(i ? "," : "") + "{\"workbook\": \"a.xlsx\"}";
    return "{\"sections\": [" + sections + "]}";
}

using Run = ProcessRun;

// Runs the program in `cwd`, directly or under a wrapper. With a wrapper the wrapper is the
// process started, and the program's path and arguments follow the wrapper's own: "prlimit --as=N
// program -o r.pdf a.xlsx".
Run run_report(const QStringList &args, const QString &cwd, int limit_ms,
               const QString &wrapper = {}, const QStringList &wrapper_args = {}) {
    if (wrapper.isEmpty())
        return run_process(QStringLiteral(ROWCRAFT_REPORT_BIN), args, cwd, limit_ms);
    return run_process(wrapper, wrapper_args + QStringList{QStringLiteral(ROWCRAFT_REPORT_BIN)} + args,
                       cwd, limit_ms);
}

// Generous for the sanitizers; an unbounded read runs into it.
constexpr int LIMIT_MS = 120000;

} // namespace

// Qt Test pairs a slot with the one of the same name ending in _data and runs it once for each
// row. Slots run in the order they are declared, and refused() should stay first: it checks the
// largest memory use of the children so far, which the big workbooks of later tests would
// otherwise enter.
class TestHostileInputs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void refused_data();
    void refused();
    void stopped_by_signal_data();
    void stopped_by_signal();
    void out_of_memory();
    void duplicate_sheet_names();
    void unspellable_names_data();
    void unspellable_names();
};

// Columns: what to make in the folder ("NAME=KIND" items: fifo, bomb (a PDF
// whose page unpacks to 300 MiB), objstm (a PDF of 100,000 object streams), book (a small workbook), pdfname (a
// workbook with an archive entry named "%PDF-1.7"), empty (a workbook whose
// only sheet is empty), old (an old report), job:N (a job of N sections),
// jobzero (a job naming /dev/zero as PDF)), the arguments, the exit status,
// the start of the message after "rowcraft-report: " (empty: no message).
void TestHostileInputs::refused_data() {
    // Columns are matched to the values streamed into a row by position and type, and fetched by
    // name in refused(). Besides the kinds listed above, refused() also makes nested, formats,
    // fanout, sparse and farcell.
    QTest::addColumn<QStringList>("make");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    // Opening a pipe for reading normally waits for a writer, and none ever comes here, so the
    // program has to look at the file's type first. The argument is relative, yet the message is
    // expected with the full path.
    QTest::newRow("a pipe as user PDF")
        << QStringList{u"in.pdf=fifo"_s} << QStringList{u"-o"_s, u"r.pdf"_s, u"in.pdf"_s} << 1
        << u"%DIR%/in.pdf: is not a regular file"_s;
    // Reading /dev/zero never reaches an end. The path comes from inside the job file, so this
    // covers inputs that are not on the command line.
    QTest::newRow("/dev/zero as user PDF of a job")
        << QStringList{u"a.xlsx=book"_s, u"j.json=jobzero"_s}
        << QStringList{u"-o"_s, u"r.pdf"_s, u"--job"_s, u"j.json"_s} << 1
        << u"/dev/zero: is not a regular file"_s;
    QTest::newRow("a page that unpacks to 300 MiB")
        << QStringList{u"bomb.pdf=bomb"_s} << QStringList{u"-o"_s, u"r.pdf"_s, u"bomb.pdf"_s} << 1
        << u"The PDF file \"%DIR%/bomb.pdf\" cannot be read: page 1: its content unpacks to more "
           u"than 64 MiB."_s;
    // Ten times the limit named in the message. The count in the text must match the number of
    // streams that the objstm kind asks for.
    QTest::newRow("100,000 object streams")
        << QStringList{u"flood.pdf=objstm"_s} << QStringList{u"-o"_s, u"r.pdf"_s, u"flood.pdf"_s}
        << 1
        << u"The PDF file \"%DIR%/flood.pdf\" cannot be read: it has 100000 object streams; at "
           u"most 10000 can be read."_s;
    // The styles part is never closed, but the expected message is about depth: the reader has to
    // stop at 1,000 levels, long before it could notice the missing end.
    QTest::newRow("styles nested 20,000,000 deep")
        << QStringList{u"n.xlsx=nested"_s} << QStringList{u"-o"_s, u"r.pdf"_s, u"n.xlsx"_s} << 1
        << u"Cannot read %DIR%/n.xlsx: the file is damaged (xl/styles.xml is not well-formed XML "
           u"(elements nested more than 1,000 deep) at line 1)."_s;
    QTest::newRow("10^8 cell formats")
        << QStringList{u"f.xlsx=formats"_s} << QStringList{u"-o"_s, u"r.pdf"_s, u"f.xlsx"_s} << 1
        << u"Cannot read %DIR%/f.xlsx: the workbook declares more than 1,000,000 cell formats."_s;
    QTest::newRow("a 10 MB shared text in 200 cells")
        << QStringList{u"t.xlsx=fanout"_s} << QStringList{u"-o"_s, u"r.pdf"_s, u"t.xlsx"_s} << 1
        << u"Cannot read %DIR%/t.xlsx: the workbook holds more than 512 MiB of text."_s;
    // The page count is part of the expected text, so a change to page size, row height or column
    // widths can change this number without anything being broken.
    QTest::newRow("a far cell under wide texts")
        << QStringList{u"s.xlsx=sparse"_s} << QStringList{u"-o"_s, u"r.pdf"_s, u"s.xlsx"_s} << 1
        << u"The sheet \"Sheet1\" of %DIR%/s.xlsx would print 308410 pages; a report may have at "
           u"most 100000. Choose fewer sheets or columns; nothing was written."_s;
    // Status 2 is expected here, and for the section count and the start page below: the request
    // itself is turned down. Inputs that fail to read and outputs that cannot be written give 1.
    QTest::newRow("the job file as output")
        << QStringList{u"a.xlsx=book"_s, u"j.json=job:1"_s}
        << QStringList{u"-o"_s, u"j.json"_s, u"--job"_s, u"j.json"_s} << 2
        << u"the output j.json is the job file; choose another"_s;
    QTest::newRow("a device as output")
        << QStringList{u"a.xlsx=book"_s} << QStringList{u"-o"_s, u"/dev/null"_s, u"a.xlsx"_s} << 1
        << u"Cannot write the report \"/dev/null\": it is not a regular file"_s;
    // Output paths appear in the message as they were typed, without the folder. The pipe itself
    // is checked again after the run, since a report moved into place would replace it with a
    // regular file.
    QTest::newRow("a pipe as output")
        << QStringList{u"a.xlsx=book"_s, u"out.pdf=fifo"_s}
        << QStringList{u"-o"_s, u"out.pdf"_s, u"a.xlsx"_s} << 1
        << u"Cannot write the report \"out.pdf\": it is not a regular file"_s;
    // Two cells, the second in row 19,999,999, about nineteen times past the last row of the grid.
    // The first is in order, so it is the later cell that has to be caught.
    QTest::newRow("a cell far past the sheet grid")
        << QStringList{u"far.xlsx=farcell"_s} << QStringList{u"-o"_s, u"r.pdf"_s, u"far.xlsx"_s} << 1
        << u"Cannot read %DIR%/far.xlsx: sheet \"Sheet1\" has a cell outside the sheet grid (row "
           u"19,999,999, column 1; a sheet has at most 1,048,576 rows and 16,384 columns)."_s;
    // A workbook that reads well but has nothing in it. The old report at the output path must
    // survive, which the folder comparison in refused() covers.
    QTest::newRow("no pages over an old report")
        << QStringList{u"e.xlsx=empty"_s, u"r.pdf=old"_s}
        << QStringList{u"-o"_s, u"r.pdf"_s, u"e.xlsx"_s} << 1 << u"Nothing to print"_s;
    QTest::newRow("150,000 sections")
        << QStringList{u"a.xlsx=book"_s, u"j.json=job:150000"_s}
        << QStringList{u"-o"_s, u"r.pdf"_s, u"--job"_s, u"j.json"_s} << 2
        << u"j.json: sections: 150000 sections; a report may have at most 50000"_s;
    // 2147483647 still fits a signed 32-bit integer, so it must be the range check that refuses it
    // rather than the conversion from text.
    QTest::newRow("a start page past the limit")
        << QStringList{u"a.xlsx=book"_s}
        << QStringList{u"-o"_s, u"r.pdf"_s, u"--toc"_s, u"--start-page"_s, u"2147483647"_s,
                       u"a.xlsx"_s}
        << 2 << u"--start-page needs a whole number from -1000000000 to 1000000000"_s;
    // Accepted, and quick: the numeral of a huge number is not spelled out.
    QTest::newRow("a huge roman start number")
        << QStringList{u"a.xlsx=book"_s}
        << QStringList{u"-o"_s, u"r.pdf"_s, u"--toc"_s, u"--numbering"_s, u"roman"_s,
                       u"--start-page"_s, u"1000000000"_s, u"a.xlsx"_s}
        << 0 << QString();
    // An expected status of 0 with an empty message turns the checks in refused() round: standard
    // error must be silent and r.pdf must exist with some content.
    QTest::newRow("a workbook with an entry named %PDF")
        << QStringList{u"p.xlsx=pdfname"_s} << QStringList{u"-o"_s, u"r.pdf"_s, u"p.xlsx"_s} << 0
        << QString();
}

// Makes the row's files, runs the program once and checks status, message, folder, pipes and
// memory, in that order. A failed check leaves the function at once, so the first one to fail is
// the one reported.
void TestHostileInputs::refused() {
    QFETCH(QStringList, make);
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList fifos;
    const QByteArray one_row = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
    for (const QString &item : std::as_const(make)) {
        // Items split at "=": "j.json=job:150000" gives the name j.json and the kind job:150000,
        // and the number is later read from the fifth character of the kind on.
        const QString path = dir.filePath(item.section(u'=', 0, 0));
        const QString kind = item.section(u'=', 1);
        if (kind == u"fifo"_s) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
            fifos.append(path);
        } else if (kind == u"bomb"_s) {
            QVERIFY(write_bytes(path, flate_bomb_pdf(300)));
        } else if (kind == u"objstm"_s) {
            QVERIFY(write_bytes(path, object_stream_flood_pdf(100000)));
        } else if (kind == u"nested"_s) {
            // 20,000,000 elements, one inside the other, in 140 KB.
            const QByteArray head = "<?xml version=\"1.0\"?><styleSheet xmlns=\"" +
                                    spreadsheet_ns() + "\">";
            // 349,525 times "<a>" is 1,048,575 bytes, just under 1 MiB, and 58 pieces make
            // 20,272,450 opening tags. The tail is empty, so none of them is closed.
            ZipEntry styles = pieced_entry("xl/styles.xml", head, QByteArray("<a>").repeated(349525),
                                           58, QByteArray());
            QVERIFY(write_bytes(path, workbook_with_parts(one_row, {styles})));
        } else if (kind == u"formats"_s) {
            // 10^8 cell formats in 730 KB.
            const QByteArray head = "<?xml version=\"1.0\"?><styleSheet xmlns=\"" +
                                    spreadsheet_ns() + "\"><cellXfs count=\"100000000\">";
            // 500 pieces of 200,000 elements give the 100,000,000 that the count attribute claims,
            // so the declared number and the real one agree.
            QVERIFY(write_bytes(path, workbook_with_parts(
                                          one_row, {pieced_entry("xl/styles.xml", head,
                                                                 QByteArray("<xf/>").repeated(200000),
                                                                 500, "</cellXfs></styleSheet>")})));
        } else if (kind == u"fanout"_s) {
            // One shared text of 10 MB taken by 200 cells.
            QByteArray rows;
            // The cells are of type "s" with value 0, which means the first entry of the shared
            // text table; the file stores the long text once, however many cells use it.
            for (int r = 1; r <= 200; ++r)
                rows += "<row r=\"" + QByteArray::number(r) + "\"><c r=\"A" + QByteArray::number(r) +
                        "\" t=\"s\"><v>0</v></c></row>";
            // Ten pieces of 1 MiB make a text of 10,485,760 letters. Copied for 200 cells it would
            // come to 2,000 MiB, well past the 512 MiB in the expected message.
            QVERIFY(write_bytes(
                path, workbook_with_parts(
                          rows, {pieced_entry("xl/sharedStrings.xml",
                                              "<?xml version=\"1.0\"?><sst xmlns=\"" +
                                                  spreadsheet_ns() + "\"><si><t>",
                                              QByteArray(1 << 20, 'x'), 10, "</t></si></sst>")})));
        } else if (kind == u"sparse"_s) {
            // Wide texts over 19 columns in the first row and one number in
            // the grid's last row: a tiny file that plans 300,000 pages.
            QByteArray first = "<row r=\"1\">";
            // A to S is 19 columns, each with 40 times "word ", 200 characters. The wide columns
            // spread the sheet over several pages side by side, and the far row multiplies that
            // downwards.
            for (char column = 'A'; column <= 'S'; ++column)
                first += QByteArray("<c r=\"") + column + "1\" t=\"inlineStr\"><is><t>" +
                         QByteArray("word ").repeated(40) + "</t></is></c>";
            // 1048576 is the last row a sheet may have, so the cell is valid and the refusal has
            // to come from the number of pages, not from the grid check.
            first += "</row><row r=\"1048576\"><c r=\"A1048576\"><v>2</v></c></row>";
            QVERIFY(write_bytes(path, workbook_with_parts(first, {})));
        } else if (kind == u"book"_s) {
            QVERIFY(write_bytes(path, rows_workbook(40)));
        } else if (kind == u"pdfname"_s) {
            QVERIFY(write_bytes(path, rows_workbook(3, "%PDF-1.7")));
        } else if (kind == u"empty"_s) {
            // The sheet part has a head and a tail but no rows: valid XML with nothing to print.
            QVERIFY(write_bytes(path, one_sheet_workbook(ZipEntry::stored(
                                          "xl/worksheets/sheet1.xml",
                                          sheet_part_head() + sheet_part_tail()))));
        } else if (kind == u"farcell"_s) {
            QVERIFY(write_bytes(path, one_sheet_workbook(ZipEntry::stored(
                                          "xl/worksheets/sheet1.xml",
                                          sheet_part_head() +
                                              "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row "
                                              "r=\"19999999\"><c r=\"A19999999\"><v>2</v></c>"
                                              "</row>" +
                                              sheet_part_tail()))));
        } else if (kind == u"old"_s) {
            // Any bytes would do here, as the file is compared and never opened as a PDF.
            QVERIFY(write_bytes(path, "%PDF-1.7 the old report, kept\n"));
        } else if (kind.startsWith(u"job:"_s)) {
            QVERIFY(write_bytes(path, job_with_sections(kind.mid(4).toInt())));
        } else if (kind == u"jobzero"_s) {
            QVERIFY(write_bytes(path, "{\"sections\": [{\"pdf\": \"/dev/zero\"}]}"));
        } else {
            // Keeps a misspelt kind in the table from passing unnoticed with its file missing.
            QFAIL(qPrintable(u"unknown kind "_s + kind));
        }
    }
    const QStringList before = folder_state(dir.path());

    const Run r = run_report(args, dir.path(), LIMIT_MS);
    // -1 stands for a crash or a run past the limit, and is checked first so that the failure says
    // so instead of showing a bare status mismatch.
    QVERIFY2(r.code != -1, "crashed or did not end in time");
    QVERIFY2(r.code == code, qPrintable(QString::number(r.code) + u": "_s + r.err));
    QString expected = message;
    expected.replace(u"%DIR%"_s, dir.path());
    // An empty message marks a row that should succeed. The folder is not compared then, because
    // r.pdf is new in it.
    if (expected.isEmpty()) {
        QCOMPARE(r.err, QString());
        QVERIFY(QFileInfo(dir.filePath(u"r.pdf"_s)).size() > 0);
    } else {
        // Compared as a prefix: the table gives the start of the message, and some rows leave out
        // its end.
        QVERIFY2(r.err.startsWith(u"rowcraft-report: "_s + expected), qPrintable(r.err));
        QCOMPARE(folder_state(dir.path()), before);
    }
    for (const QString &fifo : std::as_const(fifos)) {
        // An unchanged name is not enough: stat has to find a pipe under it still.
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(fifo).constData(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));
    }
    // Refusing a bomb must not mean holding it.
    struct rusage usage;
    // The figure is the largest of the children waited for so far, not that of the last one, so a
    // row can fail because of an earlier row. Linux counts it in KiB, which makes the bound 1 GiB.
    QCOMPARE(getrusage(RUSAGE_CHILDREN, &usage), 0);
    QVERIFY2(usage.ru_maxrss < 1024 * 1024, qPrintable(QString::number(usage.ru_maxrss)));
}

void TestHostileInputs::stopped_by_signal_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

// A report stopped by a signal once it has begun: it ends soon, with its
// message, and leaves no temporary file and no report.
void TestHostileInputs::stopped_by_signal() {
    QFETCH(int, signal);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // 20,000 rows, so that the report normally takes long enough for the signal to arrive in the
    // middle.
    QVERIFY(write_bytes(dir.filePath(u"a.xlsx"_s), rows_workbook(20000)));
    const QStringList before = folder_state(dir.path());
    QProcess p;
    p.setProgram(QStringLiteral(ROWCRAFT_REPORT_BIN));
    // --progress makes the program tell on standard error how far it is, which the loop below
    // waits for.
    p.setArguments({u"-o"_s, u"r.pdf"_s, u"--progress"_s, u"a.xlsx"_s});
    p.setWorkingDirectory(dir.path());
    p.start();
    QVERIFY(p.waitForStarted());
    QByteArray err;
    // Collects standard error until "PAGES" shows that the report has begun. The pieces are joined
    // before searching, as the word may arrive split over two reads, and the 100 ms limit makes
    // the loop look at the process again even when it is silent.
    while (!err.contains("PAGES") && p.state() == QProcess::Running) {
        p.waitForReadyRead(100);
        err += p.readAllStandardError();
    }
    // Skipped rather than failed: a fast machine that finishes first says nothing about signals.
    if (p.state() != QProcess::Running)
        QSKIP("the report was done before it could be stopped");
    ::kill(pid_t(p.processId()), signal);
    QVERIFY(p.waitForFinished(LIMIT_MS));
    // Picks up what was written between the last read and the end, the closing message among it.
    err += p.readAllStandardError();
    // A process killed by the signal's default action counts as a crash exit for QProcess, so a
    // normal exit shows that the program handled the signal itself.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    // On a busy machine the report may be done before the signal comes.
    if (p.exitCode() == 0 && QFileInfo::exists(dir.filePath(u"r.pdf"_s)))
        QSKIP("the report was done before the signal came");
    QCOMPARE(p.exitCode(), 1);
    // Only the end is compared, because progress lines come before it.
    QVERIFY2(err.endsWith("rowcraft-report: cancelled; nothing was written\n"), err.constData());
    QCOMPARE(folder_state(dir.path()), before);
}

// Out of memory is a message and exit status 1, never an abort. (The
// address sanitizer needs an address space of its own: not under it.)
void TestHostileInputs::out_of_memory() {
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the address sanitizer reserves more address space than the limit");
#else
    // Gives an empty string when the tool is not on the PATH; the test is then skipped.
    const QString prlimit = QStandardPaths::findExecutable(u"prlimit"_s);
    if (prlimit.isEmpty())
        QSKIP("prlimit (util-linux) is not installed");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(write_bytes(dir.filePath(u"a.xlsx"_s), rows_workbook(200000)));
    const QStringList before = folder_state(dir.path());
    // prlimit caps the address space of the program it starts, in bytes, so allocations fail
    // inside the program while the test process keeps its own limits. The build sets the figure.
    const Run r = run_report({u"-o"_s, u"r.pdf"_s, u"a.xlsx"_s}, dir.path(), LIMIT_MS, prlimit,
                             {u"--as=%1"_s.arg(qint64(ROWCRAFT_TEST_MEMORY_LIMIT))});
    QVERIFY2(r.code == 1, qPrintable(QString::number(r.code) + u": "_s + r.err));
    // The status alone could come from another refusal; the text ties it to memory.
    QVERIFY2(r.err.contains(u"not enough memory"_s, Qt::CaseInsensitive), qPrintable(r.err));
    QCOMPARE(folder_state(dir.path()), before);
#endif
}

// Two sheets of one name (legal in damaged and generated files): both are
// printed, the later under a suffix, with a warning.
void TestHostileInputs::duplicate_sheet_names() {
    // Both sheets share the first row "Head" and differ in the second, so the text of the PDF
    // tells whether one sheet was printed twice or one was lost.
    const auto part = [](const QByteArray &text) -> QByteArray {
        return sheet_part_head() + "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Head</t></is></c>"
               "</row><row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>" + text +
               "</t></is></c></row>" + sheet_part_tail();
    };
    const QByteArray rels_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    // The two sheets differ in sheetId, relationship and part, and share nothing but the name
    // "Sales", so the name is what the program has to settle.
    const QByteArray book = zip_archive(
        {ZipEntry::stored("[Content_Types].xml",
                          "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/"
                          "package/2006/content-types\"/>"),
         ZipEntry::stored("xl/workbook.xml",
                          "<?xml version=\"1.0\"?><workbook xmlns=\"http://"
                          "schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" +
                              rels_ns +
                              "\"><sheets><sheet name=\"Sales\" sheetId=\"1\" r:id=\"rId1\"/>"
                              "<sheet name=\"Sales\" sheetId=\"2\" r:id=\"rId2\"/></sheets>"
                              "</workbook>"),
         ZipEntry::stored("xl/_rels/workbook.xml.rels",
                          "<?xml version=\"1.0\"?><Relationships xmlns=\"http://"
                          "schemas.openxmlformats.org/package/2006/relationships\">"
                          "<Relationship Id=\"rId1\" Type=\"" + rels_ns +
                              "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship "
                              "Id=\"rId2\" Type=\"" + rels_ns +
                              "/worksheet\" Target=\"worksheets/sheet2.xml\"/></Relationships>"),
         ZipEntry::stored("xl/worksheets/sheet1.xml", part("first-sheet-text")),
         ZipEntry::stored("xl/worksheets/sheet2.xml", part("second-sheet-text"))});
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString in = dir.filePath(u"twins.xlsx"_s);
    QVERIFY(write_bytes(in, book));
    // The input is given by its full path, and the warning below is expected to repeat it that
    // way.
    const ProcessRun r = run_report({u"-o"_s, u"r.pdf"_s, u"--titles"_s, in}, dir.path(), LIMIT_MS);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    // The whole of standard error is compared, so a second warning or a repeated one fails the
    // test.
    QCOMPARE(r.err, u"rowcraft-report: warning: "_s + in +
                        u": two sheets are named \"Sales\"; the later one is listed as \"Sales "
                        u"(2)\".\n"_s);
    // "-" sends the text to standard output. The suffixed name is looked for in the pages as well
    // as in the warning.
    const QString text = tool_output(u"pdftotext"_s, {dir.filePath(u"r.pdf"_s), u"-"_s});
    QVERIFY2(text.contains(u"first-sheet-text"_s) && text.contains(u"second-sheet-text"_s) &&
                 text.contains(u"Sales (2)"_s),
             qPrintable(text));
}

// Names the system allows and Qt cannot spell: a file name that is not
// UTF-8, a working folder whose path is longer than PATH_MAX. Each row is a
// shell script run in a folder holding a.xlsx ($0 is rowcraft-report, $1
// the workbook to copy); printf writes the stray bytes. The script checks
// what it wrote and ends with the program's status.
void TestHostileInputs::unspellable_names_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    // The backslashes are doubled for C++; the shell's printf sees \351 and \376 and writes the
    // bytes 0xE9 and 0xFE. Neither name is valid UTF-8: 0xE9 would need two continuation bytes but
    // a dot follows, and 0xFE never occurs. The stray bytes are made inside the shell, so no
    // QString has to carry them.
    const QString in = u"in=$(printf 'caf\\351.xlsx'); out=$(printf 'out\\376.pdf'); "
                       u"cp \"$1\" \"$in\"; "_s;
    // $? is saved at once, before the checks overwrite it. Statuses 7 and 8 are the script's own:
    // 7 when the output does not start like a PDF, 8 when the folder does not hold exactly four
    // entries, a.xlsx, tmp, the input and the output. The script removes the two odd names itself.
    QTest::newRow("a name that is not UTF-8, in and out")
        << in + u"\"$0\" -o \"$out\" --titles \"$in\"; s=$?; "
                u"head -c 5 \"$out\" | grep -q '%PDF' || exit 7; "
                u"[ \"$(ls -A | wc -l)\" = 4 ] || exit 8; rm \"$in\" \"$out\"; exit $s"_s
        << 0 << QString();
    // The message shows the stray byte as the four characters \xE9, so standard error stays
    // readable text.
    QTest::newRow("a missing name that is not UTF-8")
        << u"\"$0\" -o r.pdf \"$(printf 'miss\\351.xlsx')\""_s << 1
        << u"rowcraft-report: %DIR%/miss\\xE9.xlsx: no such file\n"_s;
    // cmp checks that the input still equals the workbook it was copied from, that is, that the
    // refusal came before anything was written to it.
    QTest::newRow("a name that is not UTF-8 as output and input")
        << in + u"\"$0\" -o \"$in\" \"$in\"; s=$?; cmp -s \"$1\" \"$in\" || exit 7; rm \"$in\"; exit $s"_s
        << 2 << u"rowcraft-report: the output caf\\xE9.xlsx is also an input; choose another\n"_s;
    // The four entries here are a.xlsx, tmp, the job file and r.pdf. The workbook is named
    // relative to a job whose own path cannot be spelled.
    QTest::newRow("a job file whose name is not UTF-8")
        << u"job=$(printf 'j\\351.json'); echo '{\"sections\": [{\"workbook\": \"a.xlsx\"}]}' > "
           u"\"$job\"; \"$0\" -o r.pdf --job \"$job\"; s=$?; head -c 5 r.pdf | grep -q '%PDF' || "
           u"exit 7; [ \"$(ls -A | wc -l)\" = 4 ] || exit 8; rm \"$job\"; exit $s"_s
        << 0 << QString();
    // 50 folders of 100 letters: past PATH_MAX (4096 bytes).
    // (Qt cannot remove such a folder: the script does.)
    const QString deep = u"top=$PWD; n=$(printf '%0100d' 0); for i in $(seq 50); do mkdir $n && "
                         u"cd -P $n || exit 9; done; cp \"$1\" a.xlsx; "_s;
    // Goes back to the saved starting folder before removing the tree. The 50 folders with their
    // slashes add 50 × 101 = 5,050 bytes to the path.
    const QString undeep = u"cd \"$top\" && rm -r $n; "_s;
    // The output has to be checked before the tree is removed with it, and the saved status is
    // returned last.
    QTest::newRow("relative names in a folder past PATH_MAX")
        << deep + u"\"$0\" -o r.pdf a.xlsx; s=$?; head -c 5 r.pdf | grep -q '%PDF' || exit 7; "_s +
               undeep + u"exit $s"_s
        << 0 << QString();
    // The name stands in the message as typed, with no folder before it, unlike the missing file
    // in the row above with %DIR%.
    QTest::newRow("a missing relative name in a folder past PATH_MAX")
        << deep + u"\"$0\" -o r.pdf missing.xlsx; s=$?; "_s + undeep + u"exit $s"_s << 1
        << u"rowcraft-report: missing.xlsx: no such file\n"_s;
}

// Runs the row's script in a folder with a small workbook and compares the status and the whole of
// standard error, which must be empty for the rows that succeed.
void TestHostileInputs::unspellable_names() {
    QFETCH(QString, script);
    QFETCH(int, code);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(write_bytes(dir.filePath(u"a.xlsx"_s), rows_workbook(40)));
    // Made before the script runs, because TMPDIR will point to it and the scripts count it among
    // the folder's entries. Keeping it apart lets the last check see whether anything was left
    // behind there.
    QDir(dir.path()).mkdir(u"tmp"_s);
    // After "-c" and the script, sh takes the next two arguments as $0 and $1: the program and the
    // workbook. Passing them this way spares quoting their paths inside the script.
    const Run run = run_process(u"/bin/sh"_s,
                                {u"-c"_s, u"export TMPDIR=\"$PWD/tmp\"; "_s + script,
                                 QStringLiteral(ROWCRAFT_REPORT_BIN), dir.filePath(u"a.xlsx"_s)},
                                dir.path(), LIMIT_MS);
    QVERIFY2(run.code == code, qPrintable(QString::number(run.code) + u": "_s + run.err));
    QString expected = message;
    expected.replace(u"%DIR%"_s, dir.path());
    QCOMPARE(run.err, expected);
    // The links that stood in for the names are gone.
    QCOMPARE(QDir(dir.filePath(u"tmp"_s)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
}

QTEST_GUILESS_MAIN(TestHostileInputs)
#include "test_hostile_inputs.moc"
