/*
 * Checks what read_workbook makes of delimited text, and which reader a file gets when its suffix
 * and its content disagree. Fixtures and temporary files take the same way: the file is read,
 * rows_of flattens the sheet to strings, and these are compared with the expected rows. Numbers
 * are marked in that text, so a field that wrongly turned into a number, or failed to, shows up as
 * a difference. The refused pair handles both outcomes, rows or an error message, told apart by a
 * prefix in the expected string.
 */
#include "workbook/read_options.h"
#include "workbook/workbook.h"
#include "workbook_test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Comma-separated files, and the kinds of .xlsx named otherwise; fixtures
// from tests/data/ods_csv_make_fixtures.py.
class TestCsvReader : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void files_data();
    void files();
    void refused_data();
    void refused();
    void content_decides_over_name();
    void xlsx_kinds_data();
    void xlsx_kinds();
};

// Each row: the cells of a row, "|"-joined, "-" for an empty place.
static QStringList rows_of(const Sheet &sheet) {
    // Texts go in unescaped, so a fixture field that holds a bar or is a lone dash would read like
    // a separator or an empty place.
    QStringList rows;
    for (int r = 0; r < sheet.row_count(); ++r) {
        QStringList row;
        for (int c = 0; c < sheet.column_count(); ++c) {
            const auto cell = sheet.cell(r, c);
            // Absence is tested first because the other branches dereference the cell. A number
            // gets "#" in front and "w" behind when its whole flag is set, so -3 gives "#-3w"
            // while the text "-3" would give "-3". Seventeen significant digits keep two different
            // doubles from printing alike.
            if (!cell)
                row << u"-"_s;
            else if (cell->type == CellType::Number)
                row << u"#"_s + QString::number(cell->number, 'g', 17) + (cell->whole ? u"w"_s : QString());
            else
                row << cell->text.toString();
        }
        rows << row.join(u'|');
    }
    return rows;
}

void TestCsvReader::files_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("comma, CRLF, quoted delimiter")
        << u"csv_comma.csv"_s << u"csv_comma"_s
        << QStringList{u"Name|Amount|Note"_s, u"Alice|#12.5|plain"_s, u"Bob|#-3w|with, comma"_s};
    // The 1000 here has no "w": the mark follows the cell's whole flag, not the value, so a number
    // can be integral without being flagged.
    QTest::newRow("semicolon, decimal comma")
        << u"csv_semicolon.csv"_s << u"csv_semicolon"_s
        << QStringList{u"Name|Amount|Note"_s, u"Alice|#12.5|x"_s, u"Bob|#1000|a;b"_s};
    QTest::newRow("tab, quoted tab")
        << u"csv_tab.tsv"_s << u"csv_tab"_s
        << QStringList{u"Name|Amount"_s, u"Alice|#7w"_s, u"Tab\tinside|#8w"_s};
    QTest::newRow("bar") << u"csv_pipe.csv"_s << u"csv_pipe"_s
                         << QStringList{u"a|b|c"_s, u"#1w|#2w|#3w"_s};
    // Line ends inside quotes belong to the field and are expected as a single "\n"; they must not
    // start a new row.
    QTest::newRow("doubled quotes, line ends inside quotes, single quotes kept")
        << u"csv_quotes.csv"_s << u"csv_quotes"_s
        << QStringList{u"id|text"_s, u"#1w|say \"hi\""_s, u"#2w|two\nlines"_s,
                       u"#3w|cr\nlf"_s, u"#4w|'single'"_s};
    // The longest row sets the column count, here 5, and shorter rows are filled up with "-". The
    // empty line still takes a row, so the rows after it keep their position.
    QTest::newRow("ragged rows, an empty line")
        << u"csv_ragged.csv"_s << u"csv_ragged"_s
        << QStringList{u"a|b|c|-|-"_s, u"#1w|-|-|-|-"_s, u"#1w|#2w|#3w|#4w|#5w"_s,
                       u"-|-|-|-|-"_s, u"#7w|#8w|-|-|-"_s};
    // One expected list serves three encodings, so a difference between these rows can only come
    // from decoding.
    const QStringList cities{u"Città|Größe"_s, u"Zürich|#1w"_s, u"東京|#2w"_s};
    QTest::newRow("UTF-8 with BOM") << u"csv_utf8_bom.csv"_s << u"csv_utf8_bom"_s << cities;
    QTest::newRow("UTF-16 LE with BOM") << u"csv_utf16le.csv"_s << u"csv_utf16le"_s << cities;
    QTest::newRow("UTF-16 BE with BOM") << u"csv_utf16be.csv"_s << u"csv_utf16be"_s << cities;
    QTest::newRow("8-bit code page") << u"csv_latin1.csv"_s << u"csv_latin1"_s
                                     << QStringList{u"Stadt|Größe"_s, u"Köln|#3w"_s};
}

void TestCsvReader::files() {
    QFETCH(QString, file);
    QFETCH(QString, sheet);
    QFETCH(QStringList, rows);
    const WorkbookResult result = read_workbook(fixture(file));
    QVERIFY2(result.workbook, qPrintable(result.error));
    QCOMPARE(result.workbook->sheets.size(), 1);
    // The sheet takes its name from the file name without the suffix: csv_comma.csv gives
    // "csv_comma".
    QCOMPARE(result.workbook->sheets.at(0).name(), sheet);
    QCOMPARE(rows_of(result.workbook->sheets.at(0)), rows);
}

// Texts that look like numbers but must keep every character, and bad
// files, each written to a temporary .csv.
void TestCsvReader::refused_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected"); // the rows, or "error: " and part of the message
    // The first six fields lack the "#" and so stay texts, among them 007, whose zeros a number
    // would lose, and a 19-digit string, more than a double can hold exactly. 1.5e3 becomes 1500
    // without the whole flag. The final 1,234 is two fields, because the comma is the delimiter
    // here and not a grouping mark.
    QTest::newRow("codes and long digit strings stay texts")
        << QByteArray("007,1234567890123456789,+5,1e,inf,nan,1.5e3,-0.25,.5,1,234\n")
        << u"007|1234567890123456789|+5|1e|inf|nan|#1500|#-0.25|#0.5|#1w|#234w"_s;
    QTest::newRow("text after a closing quote is kept")
        << QByteArray("\"a\"b,c\n") << u"ab|c"_s;
    // The line end falls inside the open quote, so one row is expected. Two rows would have given
    // "x|open" and "next|-", as the second would be padded to two columns.
    QTest::newRow("quote left open runs to the end")
        << QByteArray("x,\"open\nnext") << u"x|open\nnext"_s;
    QTest::newRow("field too long")
        << QByteArray("a\nb\n\"") + QByteArray((1 << 20) + 5, 'x')
        << u"error: a field on line 3 is longer than 1,048,576 characters"_s;
    // Each of the 20 fields is exactly 1,048,576 characters long, which the field limit still
    // allows, so only the line limit can trip: with its commas the line has 20,971,540 characters.
    QTest::newRow("line too long")
        << QByteArray("a\n") + [] {
               QByteArray line;
               for (int i = 0; i < 20; ++i)
                   line += QByteArray(1 << 20, 'y') + ',';
               return line;
           }()
        << u"error: line 2 is longer than 16,777,216 characters"_s;
    // 16,385 commas separate 16,386 empty fields, two more than the limit.
    QTest::newRow("too many fields") << QByteArray(16385, ',')
                                     << u"error: line 1 has more than 16,384 fields"_s;
}

void TestCsvReader::refused() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"input.csv"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Closing writes out what QFile still buffers; without it the reader could find a shorter
    // file.
    file.close();
    const WorkbookResult result = read_workbook(path);
    // The prefix is 7 characters long, and mid(7) leaves the part of the message to look for.
    if (expected.startsWith(u"error: "_s)) {
        QVERIFY(!result.workbook);
        QVERIFY2(result.error.startsWith(u"Cannot read "_s + path), qPrintable(result.error));
        QVERIFY2(result.error.contains(expected.mid(7)), qPrintable(result.error));
    } else {
        QVERIFY2(result.workbook, qPrintable(result.error));
        // The expected column is one string, so the rows are joined by line ends to match it.
        QCOMPARE(rows_of(result.workbook->sheets.at(0)).join(u'\n'), expected);
    }
}

// A workbook named .csv is read as what it is; a text file named .xlsx is
// not taken for a table.
void TestCsvReader::content_decides_over_name() {
    QTemporaryDir dir;
    const QString csv_named = dir.filePath(u"book.csv"_s);
    QVERIFY(QFile::copy(fixture(u"ods_values.ods"_s), csv_named));
    const WorkbookResult book = read_workbook(csv_named);
    QVERIFY2(book.workbook, qPrintable(book.error));
    // A file taken for delimited text would have named its sheet "book", after the file; "Values"
    // comes from inside the workbook.
    QCOMPARE(book.workbook->sheets.at(0).name(), u"Values"_s);
    const QString xlsx_named = dir.filePath(u"table.xlsx"_s);
    QVERIFY(QFile::copy(fixture(u"csv_comma.csv"_s), xlsx_named));
    QVERIFY(!read_workbook(xlsx_named).workbook);
}

// Macro-enabled workbooks and templates are .xlsx inside.
void TestCsvReader::xlsx_kinds_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("xlsm") << u"xlsx_kind_values.xlsm"_s;
    QTest::newRow("xltx") << u"xlsx_kind_values.xltx"_s;
}

void TestCsvReader::xlsx_kinds() {
    QFETCH(QString, file);
    const WorkbookResult result = read_workbook(fixture(file));
    QVERIFY2(result.workbook, qPrintable(result.error));
    QCOMPARE(result.workbook->sheets.at(0).name(), u"Values"_s);
    // The part after the bar is the cell's format code, so this checks that styles are read along
    // with the values.
    QCOMPARE(describe(result.workbook->sheets.at(0).cell(1, 1)), u"number 1234.5 | 0.00"_s);
}

// Generates a main() without a GUI application. The .moc include after it is needed because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestCsvReader)
#include "test_csv_reader.moc"
