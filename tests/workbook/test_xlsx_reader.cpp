/*
 * Checks read_workbook() on .xlsx fixtures from xlsxwriter and LibreOffice and on hand-made ones
 * for rarer forms. Tables give a fixture and the expected result, and the test methods read the
 * fixture for each row and compare the described cell, sheet list or date system. engines_agree()
 * reads the matching fixtures again with other reading options and demands the same outcome, and
 * limits() does the same for the error texts.
 */
#include "test_data.h"
#include "workbook/read_options.h"
#include "workbook/workbook.h"
#include "workbook_test_support.h"

#include <QDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Lets a ReadLimits travel in a QVariant, which is how Qt Test carries the column from
// limits_data() to limits(). It has to stand at global scope.
Q_DECLARE_METATYPE(ReadLimits)

// "B12" -> row 11, column 1
static void parse_place(const QString &place, int &row, int &column) {
    // Columns are counted in base 26 with digits 1 to 26 and no zero: AA gives 1 * 26 + 1 = 27,
    // and taking off 1 leaves index 26, the one after Z.
    column = 0;
    qsizetype i = 0;
    while (i < place.size() && place[i].isLetter()) {
        column = column * 26 + (place[i].toUpper().unicode() - 'A' + 1);
        ++i;
    }
    column -= 1;
    // toInt() gives 0 when no digits follow the letters, and the row is then -1; the tables here
    // pass complete references.
    row = place.mid(i).toInt() - 1;
}

// The sheet index follows the order of workbook.sheets, hidden sheets included, and at() needs it
// to be in range.
static QString cell_at(const Workbook &workbook, int sheet, const QString &place) {
    int row, column;
    parse_place(place, row, column);
    return describe(workbook.sheets.at(sheet).cell(row, column));
}

class TestXlsxReader : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void values_data();
    void values();
    void cells_data();
    void cells();
    void formats_data();
    void formats();
    void sheets_data();
    void sheets();
    void date_system_data();
    void date_system();
    void long_shared_texts();
    void engines_agree_data();
    void engines_agree();
    void limits_data();
    void limits();
};

// The same values written by two producers: column B of xlsx_values_*.
void TestXlsxReader::values_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("expected");
    // The position in this list is the row in both fixtures, so an entry added in the middle moves
    // the ones after it.
    const QList<std::pair<const char *, QString>> rows = {
        {"whole", u"number 42 whole | General"_s},
        {"float", u"number 2.5 | General"_s},
        {"float written whole", u"number 5 whole | General"_s},
        {"exponent", u"number 1e+20 | General"_s},
        {"negative", u"number -7 whole | General"_s},
        {"0.1 + 0.2, written with 16 digits", u"number 0.3 | General"_s},
        {"true", u"boolean true | General"_s},
        {"false", u"boolean false | General"_s},
        {"text", u"text \"Grüße, 東京\" | General"_s},
        {"formula number", u"number 42 whole | General"_s},
        {"formula text", u"text \"ab\" | General"_s},
        {"formula boolean", u"boolean true | General"_s},
        {"formula error", u"error #DIV/0! | General"_s},
        {"rich text", u"text \"plain bold end\" | General"_s},
        {"control character", u"text \"a\u0001b\" | General"_s},
        {"escape look-alike", u"text \"_x0041_\" | General"_s},
        {"line break", u"text \"one\ntwo\" | General"_s},
    };
    for (const char *file : {"xlsx_values_xlsxwriter.xlsx", "xlsx_values_libreoffice.xlsx"}) {
        for (int row = 0; row < rows.size(); ++row) {
            QTest::addRow("%s %s", file, rows[row].first)
                << QString::fromLatin1(file) << row << rows[row].second;
        }
    }
}

void TestXlsxReader::values() {
    QFETCH(QString, file);
    QFETCH(int, row);
    QFETCH(QString, expected);
    const WorkbookResult result = read_workbook(fixture(file));
    QVERIFY2(result.workbook, qPrintable(result.error));
    const Sheet &sheet = result.workbook->sheets.at(0);
    // A styled blank far below and to the right is not data.
    QCOMPARE(sheet.row_count(), 17);
    QCOMPARE(sheet.column_count(), 2);
    QCOMPARE(describe(sheet.cell(row, 1)), expected);
}

void TestXlsxReader::cells_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("sheet");
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("expected");

    const QString text = u"xlsx_text_handmade.xlsx"_s;
    QTest::newRow("shared plain") << text << 0 << u"A1"_s << u"text \"plain\" | General"_s;
    // Phonetic runs are reading aids beside the text, so none of their characters may show up. The
    // blank after rich belongs to the text.
    QTest::newRow("shared rich, phonetic run skipped")
        << text << 0 << u"B1"_s << u"text \"rich \" | General"_s;
    QTest::newRow("escape _x000D_") << text << 0 << u"C1"_s << u"text \"line\rbreak\" | General"_s;
    // _x005F_ spells an underscore. Text stored as _x005F_x0041_ becomes _x0041_ and must not be
    // decoded a second time into A.
    QTest::newRow("escaped escape _x005F_")
        << text << 0 << u"D1"_s << u"text \"keep _x0041_ literal\" | General"_s;
    // An empty text is still a cell; describe() writes it as text "", not as absent.
    QTest::newRow("empty shared text") << text << 0 << u"E1"_s << u"text \"\" | General"_s;
    QTest::newRow("entities and character references")
        << text << 0 << u"F1"_s << u"text \"<tag> & ☺ A\" | General"_s;
    QTest::newRow("inline") << text << 0 << u"A2"_s << u"text \"inline\" | General"_s;
    QTest::newRow("inline rich, phonetic run skipped")
        << text << 0 << u"B2"_s << u"text \"inline rich\" | General"_s;
    QTest::newRow("inline escape _x0009_")
        << text << 0 << u"C2"_s << u"text \"tab\tend\" | General"_s;
    QTest::newRow("formula text with escape")
        << text << 0 << u"D2"_s << u"text \"formula\ntext\" | General"_s;
    QTest::newRow("CDATA") << text << 0 << u"E2"_s << u"text \"<cdata> & more\" | General"_s;
    QTest::newRow("inline text without its type")
        << text << 0 << u"F2"_s << u"text \"no type\" | General"_s;

    const QString cells = u"xlsx_cells_handmade.xlsx"_s;
    // A cell without a reference takes the column after the cell before it, or the first column at
    // the start of a row.
    QTest::newRow("no r: first in row") << cells << 0 << u"A1"_s << u"number 1 whole | General"_s;
    // Unlike in .xls, whole follows the way the number is written: 2 counts, while 2.0 and 1E3 do
    // not, though their values are integral.
    QTest::newRow("no r: 2.0 is not whole") << cells << 0 << u"B1"_s << u"number 2 | General"_s;
    QTest::newRow("no r: boolean") << cells << 0 << u"C1"_s << u"boolean true | General"_s;
    QTest::newRow("1E3 is not whole") << cells << 0 << u"D1"_s << u"number 1000 | General"_s;
    // The sign of zero is kept, and E1 is found by counting on from D1.
    QTest::newRow("no r after D1") << cells << 0 << u"E1"_s << u"number -0 whole | General"_s;
    QTest::newRow("row without r, blanks around number")
        << cells << 0 << u"A2"_s << u"number 7 whole | General"_s;
    QTest::newRow("error cell") << cells << 0 << u"B2"_s << u"error #N/A | General"_s;
    // No saved result means no cell, rather than a 0 that the file never stated.
    QTest::newRow("formula without saved result") << cells << 0 << u"D2"_s << u"absent"_s;
    QTest::newRow("styled blank") << cells << 0 << u"E2"_s << u"absent"_s;
    QTest::newRow("shared text without value") << cells << 0 << u"F2"_s << u"absent"_s;
    // Rows and cells go where their references say, not where they stand in the part, so A4 below
    // is found although it comes out of order.
    QTest::newRow("row given after a later row")
        << cells << 0 << u"B3"_s << u"text \"\" | General"_s;
    QTest::newRow("out of order in row") << cells << 0 << u"A4"_s << u"number 1 whole | General"_s;
    QTest::newRow("same place twice: the later wins")
        << cells << 0 << u"C4"_s << u"number 33 whole | General"_s;
    QTest::newRow("gap in row") << cells << 0 << u"B4"_s << u"absent"_s;

    const QString dates = u"xlsx_iso_dates_handmade.xlsx"_s;
    // ISO dates become serials: 2024-03-15 is 45366, and 10:30 adds 10.5 / 24 = 0.4375. The
    // formats of the first three cells fit what the text holds: a date, both or a time.
    QTest::newRow("t=d date") << dates << 0 << u"A1"_s << u"number 45366 whole | yyyy-mm-dd"_s;
    QTest::newRow("t=d date and time")
        << dates << 0 << u"A2"_s << u"number 45366.4375 | yyyy-mm-dd hh:mm:ss"_s;
    QTest::newRow("t=d time") << dates << 0 << u"A3"_s << u"number 0.4375 | hh:mm:ss"_s;
    // 06:00 is 0.25 of a day; a zone after it does not shift the value.
    QTest::newRow("t=d keeps its own format, zone ignored")
        << dates << 0 << u"A4"_s << u"number 45366.25 | dd/mm/yyyy hh:mm"_s;
    // The 1900 system counts a 29 February 1900 that did not exist as serial 60. So 28 February is
    // 59 and 1 March is 61, and a plain day count would be off by one on one side.
    QTest::newRow("t=d before the leap day that never was")
        << dates << 0 << u"A5"_s << u"number 59 whole | yyyy-mm-dd"_s;
    QTest::newRow("t=d after it") << dates << 0 << u"A6"_s << u"number 61 whole | yyyy-mm-dd"_s;
    QTest::newRow("t=d before 1900 stays text")
        << dates << 0 << u"A7"_s << u"text \"1899-06-01\" | General"_s;
    QTest::newRow("t=d not a date stays text")
        << dates << 0 << u"A8"_s << u"text \"not a date\" | General"_s;

    const QString dates1904 = u"xlsx_iso_dates_1904_handmade.xlsx"_s;
    // The two systems lie 1462 days apart: 45366 - 1462 = 43904.
    QTest::newRow("1904 t=d date")
        << dates1904 << 0 << u"A1"_s << u"number 43904 whole | yyyy-mm-dd"_s;
    QTest::newRow("1904 t=d date and time")
        << dates1904 << 0 << u"A2"_s << u"number 43904.4375 | yyyy-mm-dd hh:mm:ss"_s;
    // 1 March 1900, serial 61 in a 1900 workbook, comes before the 1904 count starts and has no
    // serial, so the text is kept.
    QTest::newRow("1904 t=d before 1904 stays text")
        << dates1904 << 0 << u"A6"_s << u"text \"1900-03-01\" | General"_s;

    const QString xlsx1904 = u"xlsx_date1904_xlsxwriter.xlsx"_s;
    QTest::newRow("1904 serial") << xlsx1904 << 0 << u"A1"_s
                                 << u"number 43904 whole | yyyy-mm-dd"_s;
    QTest::newRow("1904 serial with time")
        << xlsx1904 << 0 << u"A2"_s << u"number 1.5 | yyyy-mm-dd"_s;

    const QString inline_strings = u"xlsx_inline_strings_xlsxwriter.xlsx"_s;
    QTest::newRow("inlineStr") << inline_strings << 0 << u"A1"_s << u"text \"first\" | General"_s;
    QTest::newRow("inlineStr keeps blanks")
        << inline_strings << 0 << u"B1"_s << u"text \"  padded  \" | General"_s;
    QTest::newRow("inlineStr beside number")
        << inline_strings << 0 << u"C1"_s << u"number 3 whole | General"_s;
    QTest::newRow("inlineStr Greek")
        << inline_strings << 0 << u"A2"_s << u"text \"Ελένη\" | General"_s;
    QTest::newRow("inlineStr control character")
        << inline_strings << 0 << u"B2"_s << u"text \"a\u0002b\" | General"_s;

    const QString strict = u"xlsx_strict_handmade.xlsx"_s;
    QTest::newRow("strict shared text")
        << strict << 0 << u"A1"_s << u"text \"strict text\" | General"_s;
    QTest::newRow("strict styled number") << strict << 0 << u"B1"_s << u"number 0.25 | 0.00%"_s;

    const QString order = u"xlsx_sheet_order_handmade.xlsx"_s;
    QTest::newRow("first listed sheet") << order << 0 << u"A1"_s << u"text \"zeta\" | General"_s;
    QTest::newRow("first listed sheet B2")
        << order << 0 << u"B2"_s << u"number 2 whole | General"_s;
    QTest::newRow("hidden sheet") << order << 1 << u"A1"_s << u"text \"alpha\" | General"_s;
    // The target of a relationship is resolved against the folder of the part it belongs to, and
    // .. steps up from there.
    QTest::newRow("relative target with ..")
        << order << 2 << u"C3"_s << u"number 3 whole | General"_s;

    const QString utf16 = u"xlsx_utf16_part_handmade.xlsx"_s;
    QTest::newRow("UTF-16 part text") << utf16 << 0 << u"A1"_s << u"text \"utf-16 Ж\" | General"_s;
    QTest::newRow("UTF-16 part number") << utf16 << 0 << u"B1"_s << u"number 1.5 | General"_s;
}

void TestXlsxReader::cells() {
    QFETCH(QString, file);
    QFETCH(int, sheet);
    QFETCH(QString, place);
    QFETCH(QString, expected);
    const WorkbookResult result = read_workbook(fixture(file));
    QVERIFY2(result.workbook, qPrintable(result.error));
    QCOMPARE(cell_at(*result.workbook, sheet, place), expected);
}

// Number-format codes: built-in ids resolved, custom codes kept as written.
void TestXlsxReader::formats_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("code");
    // Label, code expected from the xlsxwriter file, code expected from the LibreOffice file. They
    // differ where LibreOffice writes its own code for a built-in, as with 14, or escapes blanks
    // and dashes with a backslash.
    const QList<std::tuple<const char *, QString, QString>> rows = {
        {"general", u"General"_s, u"General"_s},
        {"builtin 2", u"0.00"_s, u"0.00"_s},
        {"builtin 4", u"#,##0.00"_s, u"#,##0.00"_s},
        {"builtin 10", u"0.00%"_s, u"0.00%"_s},
        {"builtin 14", u"mm-dd-yy"_s, u"m/d/yyyy"_s},
        {"builtin 22", u"m/d/yy h:mm"_s, u"m/d/yyyy\\ h:mm"_s},
        {"builtin 46", u"[h]:mm:ss"_s, u"[h]:mm:ss"_s},
        {"builtin 49", u"@"_s, u"@"_s},
        {"custom decimals", u"0.000"_s, u"0.000"_s},
        {"custom euro", u"#,##0.00 [$€-407]"_s, u"#,##0.00\\ [$€-407]"_s},
        {"custom date", u"yyyy-mm-dd"_s, u"yyyy\\-mm\\-dd"_s},
        {"custom quoted", u"0.0 \"kg\""_s, u"0.0\" kg\""_s},
    };
    for (int row = 0; row < rows.size(); ++row) {
        const auto &[label, xlsxwriter_code, libreoffice_code] = rows[row];
        QTest::addRow("xlsxwriter %s", label)
            << u"xlsx_formats_xlsxwriter.xlsx"_s << row << xlsxwriter_code;
        QTest::addRow("libreoffice %s", label)
            << u"xlsx_formats_libreoffice.xlsx"_s << row << libreoffice_code;
    }
}

void TestXlsxReader::formats() {
    QFETCH(QString, file);
    QFETCH(int, row);
    QFETCH(QString, code);
    const WorkbookResult result = read_workbook(fixture(file));
    QVERIFY2(result.workbook, qPrintable(result.error));
    QCOMPARE(describe(result.workbook->sheets.at(0).cell(row, 1)), u"number 1234.5 | "_s + code);
}

void TestXlsxReader::sheets_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("sheets");
    QTest::newRow("hidden listed, chart sheet not, empty 0x0")
        << u"xlsx_sheets_xlsxwriter.xlsx"_s << u"First 3x1|Hidden 1x1|Empty 0x0|Last Ünïcode 1x3"_s;
    QTest::newRow("workbook order, not sheetId; absolute targets")
        << u"xlsx_sheet_order_handmade.xlsx"_s << u"Zeta 2x2|Alpha 1x1|Mid 3x3"_s;
    QTest::newRow("strict namespaces") << u"xlsx_strict_handmade.xlsx"_s << u"Strict 1x2"_s;
    // E1 is the rightmost cell with a value, hence 5 columns; the styled blank in E2 adds nothing,
    // and F2, a shared text without a value, does not make a sixth.
    QTest::newRow("cells without references, styled blanks ignored")
        << u"xlsx_cells_handmade.xlsx"_s << u"Sheet1 4x5"_s;
    QTest::newRow("text") << u"xlsx_text_handmade.xlsx"_s << u"Sheet1 2x6"_s;
    QTest::newRow("inline strings") << u"xlsx_inline_strings_xlsxwriter.xlsx"_s << u"Inline 2x3"_s;
    QTest::newRow("libreoffice") << u"xlsx_values_libreoffice.xlsx"_s << u"Values 17x2"_s;
}

void TestXlsxReader::sheets() {
    QFETCH(QString, file);
    QFETCH(QString, sheets);
    const WorkbookResult result = read_workbook(fixture(file));
    QVERIFY2(result.workbook, qPrintable(result.error));
    QCOMPARE(describe_sheets(*result.workbook), sheets);
}

void TestXlsxReader::date_system_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("date1904");
    QTest::newRow("1900") << u"xlsx_values_xlsxwriter.xlsx"_s << false;
    QTest::newRow("1904 xlsxwriter") << u"xlsx_date1904_xlsxwriter.xlsx"_s << true;
    QTest::newRow("1904 hand-made") << u"xlsx_iso_dates_1904_handmade.xlsx"_s << true;
    QTest::newRow("1904 strict") << u"xlsx_strict_handmade.xlsx"_s << true;
}

void TestXlsxReader::date_system() {
    QFETCH(QString, file);
    QFETCH(bool, date1904);
    const WorkbookResult result = read_workbook(fixture(file));
    QVERIFY2(result.workbook, qPrintable(result.error));
    QCOMPARE(result.workbook->date1904, date1904);
}

void TestXlsxReader::long_shared_texts() {
    const WorkbookResult result = read_workbook(fixture(u"xlsx_long_strings_xlsxwriter.xlsx"_s));
    QVERIFY2(result.workbook, qPrintable(result.error));
    const Sheet &sheet = result.workbook->sheets.at(0);
    QCOMPARE(sheet.row_count(), 300);
    QString letters, cyrillic;
    // Running patterns of 26 and 32 letters, unlike one repeated letter, show a piece that was
    // dropped or moved. The Cyrillic ones run from U+0430 to U+044F.
    for (int i = 0; i < 9000; ++i) {
        letters += QChar(u'A' + i % 26);
        cyrillic += QChar(char16_t(0x430 + i % 32));
    }
    QCOMPARE(sheet.cell(0, 1)->text, letters);
    QCOMPARE(sheet.cell(1, 1)->text, cyrillic);
    QCOMPARE(sheet.cell(2, 1)->text, QString(5000, u'é'));
    // The last row shows that the texts after the long ones still line up with their indexes.
    QCOMPARE(sheet.cell(299, 0)->text, QString(u"row 299 "_s + QString(30, u'x')));
}

// The fast scanner and expat give the same workbook for every fixture.
void TestXlsxReader::engines_agree_data() {
    QTest::addColumn<QString>("file");
    // Fixtures are found by name, so a new xlsx_*.xlsx joins this test by itself, files that are
    // meant to fail included.
    const QStringList files = QDir(test_data_dir())
                                  .entryList({u"xlsx_*.xlsx"_s}, QDir::Files, QDir::Name);
    for (const QString &file : files)
        QTest::newRow(qPrintable(file)) << file;
}

void TestXlsxReader::engines_agree() {
    QFETCH(QString, file);
    // The default options give the reference; each variant below changes one setting, or two for
    // the pieces.
    const WorkbookResult fast_result = read_workbook(fixture(file), ReadOptions{});
    ReadOptions expat;
    expat.expat_only = true;
    // Inflating on a second thread (forced here for every part) changes nothing either.
    ReadOptions ahead;
    ahead.read_ahead_from = 0;
    // Nor does reading the sheets one after another instead of at once.
    ReadOptions serial;
    serial.threads = 1;
    // Nor does scanning every sheet in pieces of a few rows on several threads.
    ReadOptions pieces;
    // With 0 as the starting size and pieces of 64 bytes, even small fixtures are cut.
    pieces.pieces_from = 0;
    pieces.piece_bytes = 64;
    for (const ReadOptions &options : {expat, ahead, serial, pieces}) {
        const WorkbookResult other = read_workbook(fixture(file), options);
        // A fixture that cannot be read must fail in each variant too; only after that are the
        // contents or the error texts compared.
        QCOMPARE(bool(fast_result.workbook), bool(other.workbook));
        // The error texts may differ only for expat on files with malformed in their name, so
        // renaming such a fixture changes what is checked.
        if (fast_result.workbook)
            QCOMPARE(describe_workbook(*fast_result.workbook), describe_workbook(*other.workbook));
        else if (!file.contains(u"malformed"_s) || !options.expat_only)
            QCOMPARE(fast_result.error,
                     other.error); // expat tells a syntax error's place otherwise
    }
}

void TestXlsxReader::limits_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<ReadLimits>("limits");
    QTest::addColumn<QString>("reason");

    // One limit serves two rows: max_cells also caps the number of shared texts, with its own
    // wording.
    ReadLimits cells;
    cells.max_cells = 5;
    QTest::newRow("cell count") << u"xlsx_cells_handmade.xlsx"_s << cells
                                << u"the workbook holds more than 5 cells."_s;
    QTest::newRow("shared text count")
        << u"xlsx_values_xlsxwriter.xlsx"_s << cells << u"the workbook holds more than 5 texts."_s;
    ReadLimits area;
    // Ten rows by 2 columns make 20 and still pass; row 11 brings 22. The sheet has 17 rows, so
    // the message shows that the check fires at the first row too many.
    area.max_sheet_area = 20;
    QTest::newRow("used range")
        << u"xlsx_values_xlsxwriter.xlsx"_s << area
        << u"sheet \"Values\" is too large: its used range of 11 rows by 2 columns passes 20 "
           u"cells."_s;
    ReadLimits text;
    text.max_text_bytes = 1000;
    QTest::newRow("text, shared") << u"xlsx_long_strings_xlsxwriter.xlsx"_s << text
                                  << u"the workbook holds more than 1,000 bytes of text."_s;
    ReadLimits inline_text;
    // "first" and "  padded  " come to 15 characters already, so with the Greek name 16 bytes are
    // passed in UTF-8 and UTF-16 alike.
    inline_text.max_text_bytes = 16;
    QTest::newRow("text, inline") << u"xlsx_inline_strings_xlsxwriter.xlsx"_s << inline_text
                                  << u"the workbook holds more than 16 bytes of text."_s;
    // The headers claim 100 bytes: only counting while inflating finds the 2 MiB.
    ReadLimits part;
    // 1 << 20 bytes is 1 MiB, half of what the part really unpacks to.
    part.max_part_bytes = qint64(1) << 20;
    QTest::newRow("part size, counted while inflating")
        << u"xlsx_bad_bomb_lying_size.xlsx"_s << part
        << u"the file is too large (xl/worksheets/sheet1.xml unpacks to more than 1 MiB)."_s;
    ReadLimits total;
    // This limit adds up the parts, so the message names none of them.
    total.max_total_bytes = 4096;
    QTest::newRow("all parts together")
        << u"xlsx_values_xlsxwriter.xlsx"_s << total
        << u"the file is too large (its parts unpack to more than 4 KiB)."_s;
}

void TestXlsxReader::limits() {
    QFETCH(QString, file);
    QFETCH(ReadLimits, limits);
    QFETCH(QString, reason);
    // Variant 0 is the plain run, 1 uses expat, 2 reads ahead for every part and 3 scans in
    // pieces. All four must stop with the same words, even the row count in the used-range
    // message.
    for (const int variant : {0, 1, 2, 3}) {
        ReadOptions options;
        options.limits = limits;
        options.expat_only = variant == 1;
        options.read_ahead_from = variant == 2 ? 0 : -1;
        options.pieces_from = variant == 3 ? 0 : -1;
        options.piece_bytes = 64;
        const WorkbookResult result = read_workbook(fixture(file), options);
        QVERIFY(!result.workbook);
        QCOMPARE(result.error, u"Cannot read "_s + fixture(file) + u": "_s + reason);
    }
}

// No GUI application is created, so no display is needed. The .moc include below has to be in this
// .cpp because the Q_OBJECT class is defined here.
QTEST_GUILESS_MAIN(TestXlsxReader)
#include "test_xlsx_reader.moc"
