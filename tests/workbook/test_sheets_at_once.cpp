#include "base/parallel.h"
#include "workbook_test_support.h"
#include "zip_test_support.h"
#include "workbook/zip_archive.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// The sheets of one workbook are read on several threads at once. Whatever
// the number of threads (and however many the system grants), the workbook,
// its warnings and its failures are those of a read on one thread: the
// limits count the whole workbook, and a failure names the first sheet that
// fails, in sheet order.
class TestSheetsAtOnce : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { set_thread_start_budget(-1); }
    void same_as_one_thread_data();
    void same_as_one_thread();
    void pieces_same_as_one_go_data();
    void pieces_same_as_one_go();
    void second_handle_reads_the_same_file_data();
    void second_handle_reads_the_same_file();
};

Q_DECLARE_METATYPE(ReadLimits)

// A sheet part holding `rows` (<row> elements) and `merged` (<mergeCell> elements).
static QByteArray sheet(const QByteArray &rows, const QByteArray &merged = {}) {
    QByteArray part = sheet_part_head() + rows + "</sheetData>";
    if (!merged.isEmpty())
        part += "<mergeCells>" + merged + "</mergeCells>";
    return part + "</worksheet>";
}

static QByteArray shared_strings(const QList<QByteArray> &texts) {
    QByteArray items;
    for (const QByteArray &text : texts)
        items += "<si><t>" + text + "</t></si>";
    return "<?xml version=\"1.0\"?><sst "
           "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
           items + "</sst>";
}

// Cells of several kinds in row `row` (1-based) of a sheet numbered `n`.
static QByteArray mixed_row(int n, int row) {
    const QByteArray r = QByteArray::number(row);
    return "<row r=\"" + r + "\"><c r=\"A" + r + "\"><v>" + QByteArray::number(n * 100 + row) +
           "</v></c><c r=\"B" + r + "\" t=\"s\"><v>" + QByteArray::number((n + row) % 3) +
           "</v></c><c r=\"C" + r + "\" t=\"inlineStr\"><is><t>sheet " + QByteArray::number(n) +
           "</t></is></c><c r=\"D" + r + "\" t=\"b\"><v>1</v></c></row>";
}

void TestSheetsAtOnce::same_as_one_thread_data() {
    QTest::addColumn<QByteArray>("workbook");
    QTest::addColumn<ReadLimits>("limits");
    QTest::addColumn<QString>("reason"); // empty: the read succeeds

    const QByteArray strings = shared_strings({"alpha", "beta", "gamma"});
    QList<QByteArray> mixed;
    for (int n = 1; n <= 9; ++n) {
        QByteArray rows;
        for (int row = 1; row <= 40; ++row)
            rows += mixed_row(n, row);
        // Sheets 3 and 7 take a shared text that is not there: one warning each, in order.
        if (n == 3 || n == 7)
            rows += "<row r=\"41\"><c r=\"A41\" t=\"s\"><v>99</v></c></row>";
        mixed.append(sheet(rows, n % 2 ? "<mergeCell ref=\"A1:B2\"/>" : QByteArray()));
    }
    QTest::newRow("nine sheets of every kind of cell")
        << workbook_of_sheets(mixed, strings) << ReadLimits{} << QString();

    // Six sheets of three cells each: only all of them together pass ten cells.
    QList<QByteArray> small;
    for (int n = 1; n <= 6; ++n)
        small.append(sheet(mixed_row(n, 1).replace("<c r=\"D1\" t=\"b\"><v>1</v></c>", "")));
    ReadLimits ten_cells;
    ten_cells.max_cells = 10;
    QTest::newRow("cells of all sheets together")
        << workbook_of_sheets(small, strings) << ten_cells
        << u"the workbook holds more than 10 cells."_s;
    ReadLimits eighteen_cells;
    eighteen_cells.max_cells = 18;
    QTest::newRow("cells just within the limit")
        << workbook_of_sheets(small, strings) << eighteen_cells << QString();

    // One ten-byte shared text, taken once by each of six sheets: its first
    // taker is free, the other five count, 60 bytes in all with the table's own.
    QList<QByteArray> taking;
    for (int n = 1; n <= 6; ++n)
        taking.append(sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"));
    const QByteArray ten_bytes = shared_strings({"0123456789"});
    ReadLimits sixty;
    sixty.max_text_bytes = 60;
    QTest::newRow("a shared text taken in every sheet, within")
        << workbook_of_sheets(taking, ten_bytes) << sixty << QString();
    ReadLimits fifty_nine;
    fifty_nine.max_text_bytes = 59;
    QTest::newRow("a shared text taken in every sheet, one byte over")
        << workbook_of_sheets(taking, ten_bytes) << fifty_nine
        << u"the workbook holds more than 59 bytes of text."_s;

    ReadLimits five_ranges;
    five_ranges.max_merged_ranges = 5;
    QList<QByteArray> merging;
    for (int n = 1; n <= 4; ++n)
        merging.append(sheet(mixed_row(n, 1), "<mergeCell ref=\"A1:B1\"/><mergeCell ref=\"C1:D1\"/>"));
    QTest::newRow("merged ranges of all sheets together")
        << workbook_of_sheets(merging, strings) << five_ranges
        << u"the workbook holds more than 5 merged ranges."_s;

    // Sheets 4 and 6 are damaged in different ways: the first one's damage is told.
    QList<QByteArray> damaged = small;
    damaged[3] = sheet("<row r=\"1\"><c r=\"A0\"><v>1</v></c></row>");
    damaged[5] = sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></row>");
    QTest::newRow("the first damaged sheet")
        << workbook_of_sheets(damaged, strings) << ReadLimits{}
        << damaged_reason(u"sheet \"S4\" has a bad cell reference \"A0\""_s);

    // Every sheet part is 1,000 bytes or more; only together do they pass 8 KiB.
    QList<QByteArray> padded;
    for (int n = 1; n <= 12; ++n)
        padded.append(sheet(mixed_row(n, 1) + "<!--" + QByteArray(1000, '-').replace("--", "-x") +
                            "-->"));
    ReadLimits eight_kib;
    eight_kib.max_total_bytes = 8192;
    QTest::newRow("unpacked bytes of all parts together")
        << workbook_of_sheets(padded, strings) << eight_kib
        << u"the file is too large (its parts unpack to more than 8 KiB)."_s;
}

void TestSheetsAtOnce::same_as_one_thread() {
    QFETCH(QByteArray, workbook);
    QFETCH(ReadLimits, limits);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"book.xlsx"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(workbook);
    file.close();

    ReadOptions serial;
    serial.limits = limits;
    serial.threads = 1;
    const WorkbookResult expected = read_workbook(path, serial);
    if (reason.isEmpty()) {
        QVERIFY2(expected.workbook, qPrintable(expected.error));
    } else {
        QVERIFY(!expected.workbook);
        QCOMPARE(expected.error, u"Cannot read "_s + path + u": "_s + reason);
    }

    // Many threads; two; and a system that grants no thread or only one.
    struct Variant {
        int threads;
        int budget;
    };
    for (const Variant variant : {Variant{8, -1}, Variant{2, -1}, Variant{8, 0}, Variant{8, 1}}) {
        set_thread_start_budget(variant.budget);
        ReadOptions options = serial;
        options.threads = variant.threads;
        for (int repeat = 0; repeat < 3; ++repeat) {
            const WorkbookResult result = read_workbook(path, options);
            QCOMPARE(result.error, expected.error);
            QCOMPARE(result.warnings, expected.warnings);
            QCOMPARE(bool(result.workbook), bool(expected.workbook));
            if (expected.workbook)
                QCOMPARE(describe_workbook(*result.workbook), describe_workbook(*expected.workbook));
        }
    }
}

// A big sheet is inflated on one thread and cut at row starts into pieces
// that other threads scan at once. Whatever the file holds where it is cut,
// the sheet, its warnings and its failures are those of a read in one go.
void TestSheetsAtOnce::pieces_same_as_one_go_data() {
    QTest::addColumn<QByteArray>("workbook");
    QTest::addColumn<ReadLimits>("limits");
    QTest::addColumn<QString>("reason"); // empty: the read succeeds

    const QByteArray strings = shared_strings({"alpha", "beta", "gamma"});
    QByteArray rows;
    for (int row = 1; row <= 300; ++row)
        rows += mixed_row(1, row);
    const QByteArray merged = "<mergeCell ref=\"A1:B2\"/><mergeCell ref=\"C5:D9\"/>";
    QTest::newRow("rows of every kind of cell")
        << workbook_of_sheets({sheet(rows, merged)}, strings) << ReadLimits{} << QString();
    // A deflated part is inflated without its checksum; the pieces' sums,
    // joined, must give the archive's.
    QTest::newRow("deflated")
        << workbook_of_sheets({sheet(rows, merged)}, strings, true) << ReadLimits{} << QString();
    QByteArray wrong_sum = workbook_of_sheets({sheet(rows, merged)}, strings, true);
    for (const QByteArray &header : {QByteArray("PK\x03\x04", 4), QByteArray("PK\x01\x02", 4)}) {
        // The sheet is the last entry: flip its checksum in both headers.
        const qsizetype at = wrong_sum.lastIndexOf(header);
        wrong_sum[at + (header[2] == 3 ? 14 : 16)] = char(wrong_sum[at + (header[2] == 3 ? 14 : 16)] ^ 1);
    }
    QTest::newRow("deflated, wrong checksum")
        << wrong_sum << ReadLimits{}
        << damaged_reason(u"xl/worksheets/sheet1.xml: CRC error"_s);

    // What a cut must not be fooled by: a row start inside a comment or a
    // CDATA section, rows numbered only by their order, rows and cells out
    // of order, a cell given twice, a text split by a reference.
    QByteArray tricky;
    for (int row = 1; row <= 60; ++row) {
        tricky += mixed_row(2, row);
        if (row % 7 == 0)
            tricky += "<!-- <row r=\"9\"><c r=\"A9\"><v>0</v></c></row> -->";
        if (row % 11 == 0)
            tricky += "<row r=\"" + QByteArray::number(1000 + row) +
                      "\"><c r=\"A1\" t=\"inlineStr\"><is><t><![CDATA[<row r=\"5\">]]>&amp;"
                      "&#x41;</t></is></c></row>";
    }
    QTest::newRow("row starts in comments and text")
        << workbook_of_sheets({sheet(tricky)}, strings) << ReadLimits{} << QString();
    QByteArray unnumbered;
    for (int row = 1; row <= 80; ++row)
        unnumbered += "<row><c><v>" + QByteArray::number(row) + "</v></c><c t=\"s\"><v>1</v></c></row>";
    QTest::newRow("rows without numbers")
        << workbook_of_sheets({sheet(unnumbered)}, strings) << ReadLimits{} << QString();
    QByteArray backwards;
    for (int row = 90; row >= 1; --row)
        backwards += mixed_row(3, row);
    backwards += mixed_row(4, 30); // the same cells again: the later wins
    QTest::newRow("rows in reverse, cells given twice")
        << workbook_of_sheets({sheet(backwards)}, strings) << ReadLimits{} << QString();

    ReadLimits cells;
    cells.max_cells = 500;
    QTest::newRow("too many cells")
        << workbook_of_sheets({sheet(rows)}, strings) << cells
        << u"the workbook holds more than 500 cells."_s;
    ReadLimits area;
    area.max_sheet_area = 800;
    QTest::newRow("used range too large")
        << workbook_of_sheets({sheet(rows)}, strings) << area
        << u"sheet \"S1\" is too large: its used range of 201 rows by 4 columns passes 800 cells."_s;
    ReadLimits text;
    text.max_text_bytes = 1500;
    QTest::newRow("too much text")
        << workbook_of_sheets({sheet(rows)}, strings) << text
        << u"the workbook holds more than 1,500 bytes of text."_s;
    QByteArray bad = rows;
    bad.replace("<c r=\"A250\">", "<c r=\"A0\">");
    QTest::newRow("a bad reference far down")
        << workbook_of_sheets({sheet(bad)}, strings) << ReadLimits{}
        << damaged_reason(u"sheet \"S1\" has a bad cell reference \"A0\""_s);
    QByteArray unclosed = sheet(rows);
    unclosed.replace("</row><row r=\"200\">", "<row r=\"200\">");
    QTest::newRow("a row left open")
        << workbook_of_sheets({unclosed}, strings) << ReadLimits{}
        << damaged_reason(u"xl/worksheets/sheet1.xml is not well-formed XML at byte "_s +
                          QString::number(unclosed.indexOf("</sheetData>")));
    QByteArray latin1 = sheet(rows);
    latin1.replace("encoding=\"UTF-8\"", "encoding=\"ISO-8859-1\"")
        .replace("sheet 1", "Fran\xE7oise");
    QTest::newRow("another encoding")
        << workbook_of_sheets({latin1}, strings) << ReadLimits{} << QString();
}

void TestSheetsAtOnce::pieces_same_as_one_go() {
    QFETCH(QByteArray, workbook);
    QFETCH(ReadLimits, limits);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"book.xlsx"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(workbook);
    file.close();

    ReadOptions one_go;
    one_go.limits = limits;
    one_go.pieces_from = -1;
    const WorkbookResult expected = read_workbook(path, one_go);
    if (reason.isEmpty()) {
        QVERIFY2(expected.workbook, qPrintable(expected.error));
    } else {
        QVERIFY(!expected.workbook);
        QCOMPARE(expected.error, u"Cannot read "_s + path + u": "_s + reason);
    }
    for (const qint64 piece_bytes : {qint64(64), qint64(500), qint64(4096)}) {
        for (const int budget : {-1, 0}) {
            set_thread_start_budget(budget);
            ReadOptions options = one_go;
            options.pieces_from = 0;
            options.piece_bytes = piece_bytes;
            options.threads = 4;
            const WorkbookResult result = read_workbook(path, options);
            QCOMPARE(result.error, expected.error);
            QCOMPARE(result.warnings, expected.warnings);
            QCOMPARE(bool(result.workbook), bool(expected.workbook));
            if (expected.workbook)
                QCOMPARE(describe_workbook(*result.workbook), describe_workbook(*expected.workbook));
        }
    }
}

// The sheets read on other threads come through further handles on the
// archive; a file saved over in the meantime is not read by them (the read
// falls back to the first handle alone).
void TestSheetsAtOnce::second_handle_reads_the_same_file_data() {
    QTest::addColumn<QString>("change"); // what happens to the file after the first open
    QTest::addColumn<bool>("reopens");
    QTest::newRow("unchanged") << u"none"_s << true;
    QTest::newRow("replaced by another file") << u"rename"_s << false;
    QTest::newRow("rewritten in place") << u"rewrite"_s << false;
    QTest::newRow("removed") << u"remove"_s << false;
}

void TestSheetsAtOnce::second_handle_reads_the_same_file() {
    QFETCH(QString, change);
    QFETCH(bool, reopens);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"book.xlsx"_s);
    auto save = [](const QString &to, const QByteArray &bytes) {
        QFile f(to);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), bytes.size());
    };
    save(path, workbook_of_sheets({sheet(mixed_row(1, 1))}));
    QString reason;
    const std::unique_ptr<ZipArchive> first = ZipArchive::open(path, 1 << 20, 1 << 24, reason);
    QVERIFY2(first, qPrintable(reason));
    const QByteArray other = workbook_of_sheets({sheet(mixed_row(2, 1) + mixed_row(2, 2))});
    if (change == u"rename"_s) {
        save(dir.filePath(u"new.xlsx"_s), other);
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::rename(dir.filePath(u"new.xlsx"_s), path));
    } else if (change == u"rewrite"_s) {
        save(path, other);
    } else if (change == u"remove"_s) {
        QVERIFY(QFile::remove(path));
    }
    const std::unique_ptr<ZipArchive> second = first->reopen(reason);
    QCOMPARE(bool(second), reopens);
    if (reopens)
        QVERIFY(second->find("xl/workbook.xml"));
    else
        QVERIFY2(!reason.isEmpty(), "a refused handle says why");
}

QTEST_GUILESS_MAIN(TestSheetsAtOnce)
#include "test_sheets_at_once.moc"
