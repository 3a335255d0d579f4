/*
 * Checks that the workbook reader turns unusable input into an error text instead of a workbook.
 * One test feeds it prepared bad files and compares the message, running each file under both
 * settings of an option. The other damages good files at random and accepts either a workbook or
 * an error with the usual opening. Both go through read_workbook and look only at its result's
 * workbook and error, so rewording a message in the reader means changing the table of expected
 * reasons here.
 */
#include "test_data.h"
#include "workbook/read_options.h"
#include "workbook/workbook.h"
#include "workbook_test_support.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Qt Test pairs slots by name: refused_data() fills the table and refused() then runs once per
// row, and likewise for mutated_files. Renaming one slot of a pair without the other breaks the
// link.
class TestBadWorkbooks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void refused_data();
    void refused();
    void mutated_files_data();
    void mutated_files();
};

// Each bad file gives a short English sentence that names the file; the
// reason is compared whole where the text is ours, by its start where a
// library adds the detail.
void TestBadWorkbooks::refused_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    // True when the reason is the complete rest of the message, false when it is only its opening.
    QTest::addColumn<bool>("whole");

    // The values are streamed in the order of the addColumn calls above, and their types must
    // match those columns.
    const auto row = [](const char *name, const QString &file, const QString &reason,
                        bool whole = true) { QTest::newRow(name) << file << reason << whole; };
    row("DOCTYPE in a sheet", fixture(u"xlsx_bad_doctype_sheet.xlsx"_s),
        u"the file holds a document type declaration (in xl/worksheets/sheet1.xml), which a "
        u"workbook must not have."_s);
    row("DOCTYPE in workbook.xml", fixture(u"xlsx_bad_doctype_workbook.xlsx"_s),
        u"the file holds a document type declaration (in xl/workbook.xml), which a workbook must "
        u"not have."_s);
    // The reason stops where a library's own words begin, so a library update that rewords its
    // detail does not break the row.
    row("archive cut in half", fixture(u"xlsx_bad_truncated.xlsx"_s),
        u"the file is damaged (the archive cannot be opened: "_s, false);
    row("garbled compressed data", fixture(u"xlsx_bad_garbled_data.xlsx"_s),
        u"the file is damaged (xl/worksheets/sheet1.xml: "_s, false);
    row("archive without a workbook", fixture(u"xlsx_bad_not_workbook.xlsx"_s),
        u"the file is not an .xlsx or .xls workbook."_s);
    row("word-processing document", fixture(u"xlsx_bad_text_document.xlsx"_s),
        u"the file is not an .xlsx or .xls workbook."_s);
    row("binary workbook", fixture(u"xlsx_bad_binary_workbook.xlsx"_s),
        u"the file is a binary workbook (.xlsb), which cannot be read; save it again as .xlsx."_s);
    row("text file named .xlsx", fixture(u"xlsx_bad_plain_text.xlsx"_s),
        u"the file is not an .xlsx or .xls workbook."_s);
    row("empty file", fixture(u"xlsx_bad_empty.xlsx"_s), u"the file is empty."_s);
    row("only a chart sheet", fixture(u"xlsx_bad_no_sheets.xlsx"_s),
        u"the workbook has no sheets."_s);
    row("sheet part missing", fixture(u"xlsx_bad_missing_part.xlsx"_s),
        u"the file is damaged (xl/worksheets/sheet1.xml is missing)."_s);
    row("sheet not well-formed", fixture(u"xlsx_bad_malformed_sheet.xlsx"_s),
        u"the file is damaged (xl/worksheets/sheet1.xml is not well-formed XML "_s, false);
    // The sheet's full grid: 1,048,576 x 16,384 is 17,179,869,184 cells, far past the limit of
    // 20,000,000.
    row("used range past 20 million cells", fixture(u"xlsx_bad_huge_range.xlsx"_s),
        u"sheet \"Sheet1\" is too large: its used range of 1,048,576 rows by 16,384 columns "
        u"passes 20,000,000 cells."_s);
    row("part said to unpack past 1 GiB", fixture(u"xlsx_bad_bomb_declared_size.xlsx"_s),
        u"the file is too large (xl/worksheets/sheet1.xml unpacks to more than 1 GiB)."_s);
    row("encrypted .xlsx without keyData", fixture(u"xlsx_bad_encrypted.xlsx"_s),
        u"the file is damaged (the encryption information lacks keyData)."_s);
    row("encrypted .xls", fixture(u"xls_bad_encrypted.xls"_s),
        u"the workbook is password-protected."_s);
    row("BIFF5 .xls without sheets", fixture(u"xls_bad_biff5.xls"_s),
        u"the workbook has no sheets."_s);
    row("compound file that is no workbook", fixture(u"xls_bad_not_workbook.xls"_s),
        u"the file is not an .xlsx or .xls workbook."_s);
    row("workbook stream cut short", fixture(u"xls_bad_truncated_stream.xls"_s),
        u"the file is damaged ("_s, false);
    row("compound file cut short", fixture(u"xls_bad_truncated_file.xls"_s),
        u"the file is damaged (the compound document cannot be opened: "_s, false);
    row(".xls without sheets", fixture(u"xls_bad_no_sheets.xls"_s),
        u"the workbook has no sheets."_s);
    // This row needs the file to stay absent from the fixtures folder.
    row("missing file", fixture(u"no_such_workbook.xlsx"_s), u"the file does not exist."_s);
    row("folder", test_data_dir(), u"it is a folder, not a file."_s);
}

void TestBadWorkbooks::refused() {
    QFETCH(QString, path);
    QFETCH(QString, reason);
    QFETCH(bool, whole);
    // Both settings must give the same message for the same file, so the expected text does not
    // depend on expat_only.
    for (const bool expat_only : {false, true}) {
        ReadOptions options;
        options.expat_only = expat_only;
        const WorkbookResult result = read_workbook(path, options);
        QVERIFY(!result.workbook);
        // The path appears exactly as it was passed in, so the empty file gives "Cannot read
        // <path>: the file is empty."
        const QString expected = u"Cannot read "_s + path + u": "_s + reason;
        if (whole) {
            QCOMPARE(result.error, expected);
        } else {
            // A partial reason leaves a parenthesis open, so the end is checked too: the detail
            // must be closed by ")." whatever it says.
            QVERIFY2(result.error.startsWith(expected), qPrintable(result.error));
            QVERIFY2(result.error.endsWith(u")."_s), qPrintable(result.error));
        }
    }
}

// Damage in random places never crashes or hangs: each copy reads or gives
// an error naming the file. In the .xls copies the damage lands in records,
// in the hand-made .xlsx (stored, not deflated) in the XML itself, in the
// protected .xls also in the encryption header and the encrypted records.
void TestBadWorkbooks::mutated_files_data() {
    QTest::addColumn<QString>("file");
    for (const char *file :
         {"xls_values_libreoffice.xls", "xls_formula_results_biff.xls", "xls_sst_split_biff.xls",
          "xls_long_strings_libreoffice.xls", "xls_protected_rc4_default.xls",
          "xls_protected_cryptoapi_default.xls", "xls_protected_xor_default.xls",
          "xlsx_values_xlsxwriter.xlsx",
          "xlsx_text_handmade.xlsx", "xlsx_cells_handmade.xlsx"})
        QTest::newRow(file) << QString::fromLatin1(file);
}

void TestBadWorkbooks::mutated_files() {
    QFETCH(QString, file);
    QFile source(fixture(file));
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QByteArray original = source.readAll();
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The fixed seed makes every run produce the same damage, so a failure can be repeated. Each
    // file starts the sequence afresh, whichever rows are run.
    QRandomGenerator random(20240102);
    const QString path = folder.filePath(file);
    for (int round = 0; round < 300; ++round) {
        QByteArray damaged = original;
        // Rounds 9, 19, ... 299 cut the file short, 30 of the 300; the other 270 overwrite bytes.
        // Each round starts from the original, so damage does not add up.
        if (round % 10 == 9) {
            // bounded(n) gives 0 to n - 1, so the copy is always shorter than the original and may
            // be empty.
            damaged.truncate(random.bounded(qsizetype(damaged.size())));
        } else {
            // One to eight writes. Positions may repeat and a new byte may equal the old one, so
            // fewer bytes can actually differ.
            const int changes = 1 + random.bounded(8);
            for (int k = 0; k < changes; ++k)
                damaged[random.bounded(damaged.size())] = char(random.bounded(256));
        }
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(damaged);
        // Closing flushes the buffered bytes to disk before the reader opens the same path.
        out.close();
        const WorkbookResult result = read_workbook(path);
        // Damage can miss everything the reader checks, so a copy that still reads passes; only a
        // refusal has its message checked.
        if (!result.workbook)
            QVERIFY2(result.error.startsWith(u"Cannot read "_s + path + u": "_s),
                     qPrintable(result.error));
    }
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestBadWorkbooks)
#include "test_bad_workbooks.moc"
