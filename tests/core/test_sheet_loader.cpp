/*
 * Checks how workbook files become display texts: headers, dates, number formats, merged ranges,
 * and the handling of cancelled or failed loads. Most tests load a fixture through
 * load_sheet_pages and compare the resulting SheetTexts with literal strings; two build a
 * SheetStorage in memory and pass it to make_sheet_texts. In the results the first sheet row has
 * become the headers, so data row 0 is the second row of the sheet. The threaded paths are held to
 * the output of a single thread.
 */
#include "test_data.h"
#include "core/cell_value.h"
#include "core/parallel.h"
#include "core/sheet_loader.h"
#include "workbook/sheet_storage.h"
#include "workbook/workbook.h"

#include <QTest>

#include <atomic>
#include <limits>

using namespace Qt::StringLiterals;

// Needed for CellValue as a column type in header_rule_data; the macro must stand at global scope.
Q_DECLARE_METATYPE(CellValue)

namespace {

// Texts of one data row. Its length is the sheet's column count, so blank cells appear as empty
// strings and are not skipped.
QStringList row_texts(const SheetTexts &sheet, int row) {
    QStringList out;
    for (int c = 0; c < sheet.column_count(); ++c)
        out.append(sheet.text(row, c).toString());
    return out;
}

// One column of every data row.
QStringList column_texts(const SheetTexts &sheet, int column) {
    QStringList out;
    for (int r = 0; r < sheet.row_count(); ++r)
        out.append(sheet.text(r, column).toString());
    return out;
}

// Loads a fixture and prints the loader's error, if there is one, so that a failing test shows the
// reason. The result is returned either way, and callers still have to check error before they
// index sheets.
SheetLoadResult load(const QString &name) {
    SheetLoadResult result = load_sheet_pages(fixture(name));
    if (!result.error.isEmpty())
        qWarning("%s", qPrintable(result.error));
    return result;
}

} // namespace

class TestSheetLoader : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void header_rule_data();
    void header_rule();
    void headers_from_file();
    void empty_and_header_only_sheets();
    void dates_data();
    void dates();
    void formats_data();
    void formats();
    void parallel_same_as_serial();
    void sheets_at_once_same_as_serial_data();
    void sheets_at_once_same_as_serial();
    void cancel_and_progress();
    void unreadable_file();
    void merged_ranges_data();
    void merged_ranges();
};

// Values that are zero, false, NaN or empty give an empty header; the rest are written out in
// full. The number type matters too: whole 2023 gives "2023" and floating 2023.0 gives "2023.0".
void TestSheetLoader::header_rule_data() {
    QTest::addColumn<CellValue>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("absent") << CellValue::absent() << QString();
    QTest::newRow("whole zero") << CellValue::whole(0) << QString();
    QTest::newRow("float zero") << CellValue::floating(0.0) << QString();
    QTest::newRow("negative zero") << CellValue::floating(-0.0) << QString();
    QTest::newRow("nan") << CellValue::floating(std::numeric_limits<double>::quiet_NaN())
                         << QString();
    QTest::newRow("false") << CellValue::boolean(false) << QString();
    QTest::newRow("empty text") << CellValue::from_text(QString()) << QString();
    QTest::newRow("true") << CellValue::boolean(true) << u"True"_s;
    QTest::newRow("2023") << CellValue::whole(2023) << u"2023"_s;
    QTest::newRow("2023.5") << CellValue::floating(2023.5) << u"2023.5"_s;
    QTest::newRow("float 2023.0") << CellValue::floating(2023.0) << u"2023.0"_s;
    // Header text is not trimmed: a single space is a header of its own, unlike the empty text
    // above.
    QTest::newRow("blank text kept") << CellValue::from_text(u" "_s) << u" "_s;
    QTest::newRow("date-time") << CellValue::date_time(2024, 3, 15, 0, 0, 0)
                               << u"2024-03-15 00:00:00"_s;
    QTest::newRow("midnight is no zero") << CellValue::time_of_day(0, 0, 0) << u"00:00:00"_s;
    QTest::newRow("error") << CellValue::error(u"#REF!"_s) << u"#REF!"_s;
}

void TestSheetLoader::header_rule() {
    QFETCH(CellValue, value);
    QFETCH(QString, expected);
    QCOMPARE(header_text(value), expected);
}

// The same rule as in header_rule, but with values read from a real workbook, where the cell's
// type and format come from the file.
void TestSheetLoader::headers_from_file() {
    const SheetLoadResult r = load(u"display_headers.xlsx"_s);
    QVERIFY(r.error.isEmpty());
    QCOMPARE(r.sheets.size(), 1);
    const SheetTexts &s = *r.sheets[0];
    QCOMPARE(s.sheet_name(), u"Headers"_s);
    // The last column has an empty header and still counts, because the data row below holds "only
    // data" there. The headers are thus filled up to the widest row, here 13 columns.
    const QStringList expected = {
        QString(),       QString(), QString(),   u"True"_s, u"2024-03-15 00:00:00"_s,
        u"2024-03-15"_s, u"2023"_s, u"2023.5"_s, u"Name"_s, u"#DIV/0!"_s,
        u"0.25"_s,       QString(), QString()};
    QCOMPARE(s.headers(), expected);
    QCOMPARE(s.row_count(), 1);
    QCOMPARE(row_texts(s, 0),
             (QStringList{u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s, u"6"_s, u"7"_s, u"8"_s, u"9"_s,
                          u"10"_s, u"11"_s, u"12"_s, u"only data"_s}));
}

// A sheet without cells is kept in the result with 0 rows and 0 columns, so the positions in
// r.sheets match those in the workbook. A sheet with only a header has columns but no data rows.
void TestSheetLoader::empty_and_header_only_sheets() {
    const SheetLoadResult r = load(u"display_sheets.xlsx"_s);
    QVERIFY(r.error.isEmpty());
    QCOMPARE(r.sheets.size(), 3);

    QCOMPARE(r.sheets[0]->sheet_name(), u"Empty"_s);
    QCOMPARE(r.sheets[0]->column_count(), 0);
    QCOMPARE(r.sheets[0]->row_count(), 0);

    QCOMPARE(r.sheets[1]->sheet_name(), u"Header only"_s);
    QCOMPARE(r.sheets[1]->headers(), (QStringList{u"A"_s, u"B"_s}));
    QCOMPARE(r.sheets[1]->row_count(), 0);

    // A row without values is a data row; a styled blank widens nothing.
    const SheetTexts &gaps = *r.sheets[2];
    QCOMPARE(gaps.headers(), (QStringList{u"First"_s, QString(), u"Third"_s}));
    // Two data rows although the first has no values at all: dropping it would shift the row below
    // up by one.
    QCOMPARE(gaps.row_count(), 2);
    QCOMPARE(row_texts(gaps, 0), (QStringList{QString(), QString(), QString()}));
    QCOMPARE(row_texts(gaps, 1), (QStringList{u"x"_s, QString(), u"3"_s}));
}

void TestSheetLoader::dates_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("sheet");
    QTest::addColumn<QStringList>("expected"); // column B, data rows in order

    // Both date systems must show the same texts. Their serials for one day differ, so a loader
    // that ignored the workbook's date system would fail one of the two rows. "26:30" is a
    // duration, whose hours run on past 24.
    const QStringList shared = {u"2024-03-15"_s,
                                u"2024-03-05"_s,
                                u"2024-03-15"_s,
                                u"2024-03-15 10:30"_s,
                                u"2024-03-15 6:45:10 PM"_s,
                                u"10:31"_s,
                                u"09:05:03"_s,
                                u"26:30"_s,
                                u"10:30"_s,
                                u"1904-01-01"_s};
    QTest::newRow("1900") << u"display_dates_1900.xlsx"_s << 0 << shared;
    QTest::newRow("1904") << u"display_dates_1904.xlsx"_s << 0 << shared;
    // Serial 60 is 1900-02-29, which never was: it stays a number.
    QTest::newRow("1900 early serials")
        << u"display_dates_1900.xlsx"_s << 1
        << QStringList{u"1899-12-31"_s, u"1900-01-01"_s, u"1900-02-28"_s,
                       u"60"_s,         u"1900-03-01"_s, u"-1"_s};
    // In the 1904 system serial 0 is 1904-01-01, and the calendar has no false leap day to step
    // around.
    QTest::newRow("1904 early serials")
        << u"display_dates_1904.xlsx"_s << 1 << QStringList{u"1904-01-01"_s, u"1904-03-01"_s};
}

void TestSheetLoader::dates() {
    QFETCH(QString, file);
    QFETCH(int, sheet);
    QFETCH(QStringList, expected);
    const SheetLoadResult r = load(file);
    QVERIFY(r.error.isEmpty());
    // Guards the index below: a fixture with too few sheets fails here instead of reading past the
    // end of the list.
    QVERIFY(r.sheets.size() > sheet);
    QCOMPARE(r.sheets[sheet]->headers(), (QStringList{u"Kind"_s, u"Value"_s}));
    QCOMPARE(column_texts(*r.sheets[sheet], 1), expected);
}

void TestSheetLoader::formats_data() {
    QTest::addColumn<QString>("file");
    // The same cells written by two programs: LibreOffice escapes "$", "¥",
    // blanks and parentheses, and turns built-in codes into its own.
    QTest::newRow("xlsxwriter") << u"display_formats.xlsx"_s;
    QTest::newRow("LibreOffice xlsx") << u"display_formats_lo.xlsx"_s;
    QTest::newRow("LibreOffice xls") << u"display_formats_lo.xls"_s;
}

void TestSheetLoader::formats() {
    QFETCH(QString, file);
    const SheetLoadResult r = load(file);
    QVERIFY(r.error.isEmpty());
    QCOMPARE(r.sheets.size(), 1);
    // One column holds numbers, a boolean, an error and plain texts side by side. "#N/A" is an
    // error value while "n/a" is a text, and the blanks around "spaced text" must survive.
    const QStringList expected = {
        u"€1,234.50"_s, u"1234.50"_s,  u"1.23E+04"_s, u"25.6%"_s,
        u"12.34%"_s,    u"2.5"_s,      u"5"_s,        u"True"_s,
        u"#N/A"_s,      u"n/a"_s,      u"2.67"_s,     u"$-1,234.50"_s,
        u"¥1,234.00"_s, u"-1234.50"_s, u"12.3"_s,     u"  spaced text "_s};
    QCOMPARE(column_texts(*r.sheets[0], 0), expected);
}

// Chunks made on several threads are merged in order: the texts of a sheet
// big enough to be split must equal those made on one thread.
void TestSheetLoader::parallel_same_as_serial() {
    auto storage = std::make_shared<SheetStorage>();
    const QString formats[] = {u"General"_s, u"0.00"_s, u"yyyy-mm-dd hh:mm"_s, u"$#,##0.00"_s,
                               u"0%"_s};
    // Row 0 turns into the headers, so 9000 sheet rows give 8999 data rows.
    const int rows = 9000, columns = 7;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            // At most one gap a row, at a shifting column: row 0 lacks column 0, row 1 lacks
            // column 4 (7 + 4 = 11), row 2 lacks none.
            if ((r * 7 + c) % 11 == 0)
                continue; // some cells absent
            Cell &cell = storage->append(r, c);
            if (c == 1) {
                cell.type = CellType::Text;
                cell.text = u"row %1"_s.arg(r);
            } else if (c == 6) {
                cell.type = CellType::Boolean;
                cell.number = r % 2;
            } else {
                cell.type = CellType::Number;
                // 1.375 is exact in binary, so the fractions carry no rounding noise. The values
                // also stay in a range that the date format can show as dates.
                cell.number = 40000.0 + r * 1.375 + c;
                cell.whole = false;
                // The format moves on by one with each row, so a number column meets all five
                // formats in turn.
                cell.format = formats[(r + c) % 5];
            }
        }
    }
    // Cells were appended row by row and left to right; finish closes the storage before a Sheet
    // reads it.
    storage->finish();
    const Sheet sheet(u"Big"_s, storage);
    // The last argument is the number of threads: 1 here, 4 below, on the same sheet.
    const auto serial = make_sheet_texts(sheet, false, 1);
    const auto parallel = make_sheet_texts(sheet, false, 4);
    QVERIFY(serial && parallel);
    QCOMPARE(serial->row_count(), rows - 1);
    QCOMPARE(parallel->row_count(), rows - 1);
    QCOMPARE(parallel->headers(), serial->headers());
    for (int r = 0; r < serial->row_count(); ++r) {
        for (int c = 0; c < columns; ++c) {
            // Compared by hand so that a failure names the row and column. The two texts go into
            // one arg call, so a percent sign in the first cannot be taken for the place of the
            // second.
            if (parallel->text(r, c) != serial->text(r, c))
                QFAIL(qPrintable(u"row %1 column %2: %3 against %4"_s.arg(r).arg(c).arg(
                    parallel->text(r, c), serial->text(r, c))));
        }
    }
    // Equal results could still be wrong in the same way, so two texts are pinned to literals. For
    // sheet row 1, column 0 the value is 40000 + 1.375 = 40001.375, and the format index is (1 +
    // 0) % 5 = 1.
    QCOMPARE(serial->text(0, 1), u"row 1"_s);
    QCOMPARE(serial->text(0, 0), u"40001.38"_s); // row 1: 0.00, an exact half to even
}

// The sheets of a workbook are read and their texts made several at once;
// with no thread to be had everything runs on the calling thread. Both give
// the same sheets, texts and warnings.
void TestSheetLoader::sheets_at_once_same_as_serial_data() {
    // Among the fixtures are workbooks with several sheets, with an empty one and with merged
    // ranges, so the parts that describe lists really occur.
    QTest::addColumn<QString>("file");
    for (const char *file : {"display_sheets.xlsx", "xlsx_sheets_xlsxwriter.xlsx",
                             "preview_two_sheets_and_empty.xlsx", "xlsx_merged_xlsxwriter.xlsx",
                             "xlsx_tolerant_sheet_kinds.xlsx", "display_dates_1900.xlsx"})
        QTest::newRow(file) << QString::fromLatin1(file);
}

void TestSheetLoader::sheets_at_once_same_as_serial() {
    QFETCH(QString, file);
    // Flattens a whole result into lines: warnings, error, then name, headers, rows and merged
    // ranges of each sheet in order. Comparing the lists therefore also catches sheets or warnings
    // that come in another order.
    const auto describe = [](const SheetLoadResult &r) {
        QStringList lines = r.warnings;
        lines << r.error;
        for (const auto &sheet : r.sheets) {
            lines << sheet->sheet_name() + (sheet->hidden() ? u" hidden"_s : QString())
                  << sheet->headers().join(u'|');
            for (int row = 0; row < sheet->row_count(); ++row)
                lines << row_texts(*sheet, row).join(u'|');
            for (const MergedRange &m : sheet->merged())
                lines << u"merged %1,%2:%3,%4"_s.arg(m.first_row)
                             .arg(m.first_column)
                             .arg(m.last_row)
                             .arg(m.last_column);
        }
        return lines;
    };
    set_thread_start_budget(0);
    const SheetLoadResult serial = load_sheet_pages(fixture(file));
    // Put back before the first check, because a failing QVERIFY2 leaves the function at once and
    // the budget of 0 would stay set for the tests after it.
    set_thread_start_budget(-1);
    QVERIFY2(serial.ok(), qPrintable(serial.error));
    // Repeated because thread timing differs between runs, and a wrong order may show up in only
    // some of them.
    for (int repeat = 0; repeat < 3; ++repeat)
        QCOMPARE(describe(load_sheet_pages(fixture(file))), describe(serial));
}

void TestSheetLoader::cancel_and_progress() {
    std::atomic<bool> cancel{true};
    // The flag is set before the call, so the load stops without a sheet. Cancelling is reported
    // through cancelled alone and leaves error empty.
    SheetLoadResult r = load_sheet_pages(fixture(u"display_dates_1900.xlsx"_s), &cancel);
    QVERIFY(r.cancelled);
    QVERIFY(r.sheets.isEmpty());
    QVERIFY(r.error.isEmpty());

    cancel = false;
    // Starting at -1 lets a first report of 0 pass as no step back. If no progress were reported,
    // last_total would stay -1 and fail against the row sum below.
    int last_done = -1, last_total = -1;
    bool backwards = false;
    r = load_sheet_pages(fixture(u"display_dates_1900.xlsx"_s), &cancel, [&](int done, int total) {
        backwards = backwards || done < last_done;
        last_done = done;
        last_total = total;
    });
    QVERIFY(!r.cancelled);
    QCOMPARE(r.sheets.size(), 2);
    QVERIFY(!backwards);
    // Progress counts data rows over all sheets, here 10 + 6 = 16, and the last report must reach
    // that total.
    QCOMPARE(last_total, r.sheets[0]->row_count() + r.sheets[1]->row_count());
    QCOMPARE(last_done, last_total);
}

void TestSheetLoader::unreadable_file() {
    const QString missing = fixture(u"display_no_such_file.xlsx"_s);
    const SheetLoadResult r = load_sheet_pages(missing);
    QVERIFY(r.sheets.isEmpty());
    QVERIFY(!r.cancelled);
    // The message has to name the path, so that a user who loads several files can tell which one
    // failed.
    QVERIFY2(r.error.contains(missing), qPrintable(r.error));
}

// The main function may come before the last definitions, since the class has already declared
// those slots.
QTEST_GUILESS_MAIN(TestSheetLoader)
void TestSheetLoader::merged_ranges_data() {
    // The same merged ranges in xlsx, xls and both forms of ods, so the readers must agree on one
    // expected list.
    QTest::addColumn<QString>("file");
    for (const char *name : {"xlsx_merged_xlsxwriter.xlsx", "xls_merged_biff.xls",
                             "ods_merged.ods", "ods_merged.fods"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestSheetLoader::merged_ranges() {
    // The header row is -1 and data rows count from 0; every range of the
    // fixture has a text in its first cell.
    QFETCH(QString, file);
    const SheetLoadResult r = load_sheet_pages(fixture(file));
    QVERIFY2(r.ok(), qPrintable(r.error));
    QCOMPARE(r.sheets.size(), qsizetype(1));
    // First row, first column, last row, last column, both ends included: two header cells, three
    // cells across data row 1, and data rows 2 to 3 of column 0.
    const std::vector<MergedRange> expected = {{-1, 1, -1, 2}, {1, 1, 1, 3}, {2, 0, 3, 0}};
    QVERIFY(r.sheets[0]->merged() == expected);
    QCOMPARE(r.sheets[0]->text(1, 1), u"Total for the year across all three quarters");
    // A covered cell reads as empty; the text of a merged range sits in its first cell only.
    QCOMPARE(r.sheets[0]->text(1, 2), u"");
    // Cut to the texts: a range past the last row or column keeps what is in them.
    Sheet sheet(u"Cut"_s, [] {
        auto storage = std::make_shared<SheetStorage>();
        // An empty text cell in the header row. The cells below make the sheet three rows by two
        // columns, which is what the ranges are cut to.
        storage->append(0, 0).type = CellType::Text;
        storage->append(1, 0) = Cell{CellType::Text, false, 0, u"wide"_s, u"General"_s};
        storage->append(2, 1) = Cell{CellType::Text, false, 0, u"x"_s, u"General"_s};
        storage->add_merged_range({1, 0, 9, 20});  // cut to rows 1-2, columns A:B
        storage->add_merged_range({2, 2, 2, 5});   // starts past the last column
        storage->add_merged_range({5, 0, 6, 1});   // starts past the last row
        storage->add_merged_range({2, 0, 2, 1});   // its first cell is empty
        storage->finish();
        return std::shared_ptr<const SheetStorage>(storage);
    }());
    const auto texts = make_sheet_texts(sheet, false, 1);
    QVERIFY(texts);
    // Only the first range is left. Cut, it is sheet rows 1 to 2 and columns 0 to 1; with the
    // header row taken off, the rows become 0 to 1.
    QVERIFY(texts->merged() == (std::vector<MergedRange>{{0, 0, 1, 1}}));
}

#include "test_sheet_loader.moc"
