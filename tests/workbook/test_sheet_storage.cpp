/*
 * Fills a SheetStorage cell by cell, finishes it, wraps it in a Sheet and checks what lookups
 * return. The order is fixed: append a place, set the returned cell, call finish after the last
 * one, and only then read through the Sheet. Small tables of numbers cover gaps, disorder and
 * repeats; a large fill of texts covers storage that spans several blocks.
 */
#include "workbook/sheet_storage.h"
#include "workbook/workbook.h"

#include <QTest>

using namespace Qt::StringLiterals;

struct Placed {
    int row;
    int column;
    double value;
};
// Lets a test data column carry the list, for the input cells as well as the expected ones.
Q_DECLARE_METATYPE(QList<Placed>)

class TestSheetStorage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lookup_data();
    void lookup();
    void empty_sheet();
    void many_blocks();
};

static std::shared_ptr<SheetStorage> filled(const QList<Placed> &cells) {
    auto storage = std::make_shared<SheetStorage>();
    for (const Placed &placed : cells) {
        // The reference is filled in before the next append, so nothing here depends on it staying
        // valid afterwards.
        Cell &cell = storage->append(placed.row, placed.column);
        cell.type = CellType::Number;
        cell.number = placed.value;
    }
    storage->finish();
    return storage;
}

// Every place of the used range is looked up; only the stored ones answer.
void TestSheetStorage::lookup_data() {
    QTest::addColumn<QList<Placed>>("cells");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QList<Placed>>("expected"); // what each place holds afterwards

    const QList<Placed> dense = {{0, 0, 1}, {0, 1, 2}, {1, 0, 3}, {1, 1, 4}};
    QTest::newRow("dense") << dense << 2 << 2 << dense;
    // The size is the highest index plus one: row 900 and column 7 give 901 rows by 8 columns,
    // however few cells are stored.
    const QList<Placed> sparse = {{0, 3, 1}, {5, 0, 2}, {5, 7, 3}, {900, 2, 4}};
    QTest::newRow("sparse rows and columns") << sparse << 901 << 8 << sparse;
    // The last value given for a place wins: 0,2 gets 2 and then 4, and 3,1 gets 1 and then 5, so
    // six appends leave four cells.
    QTest::newRow("rows and columns out of order, repeated places")
        << QList<Placed>{{3, 1, 1}, {0, 2, 2}, {3, 0, 3}, {0, 2, 4}, {3, 1, 5}, {1, 0, 6}} << 4 << 3
        << QList<Placed>{{0, 2, 4}, {1, 0, 6}, {3, 0, 3}, {3, 1, 5}};
    // Row 1 starts at column 1, so a lookup of 1,0 must find nothing rather than the neighbouring
    // cell.
    QTest::newRow("gap at the start of a row")
        << QList<Placed>{{0, 0, 1}, {1, 1, 2}, {1, 2, 3}, {2, 0, 4}} << 3 << 3
        << QList<Placed>{{0, 0, 1}, {1, 1, 2}, {1, 2, 3}, {2, 0, 4}};
}

void TestSheetStorage::lookup() {
    QFETCH(QList<Placed>, cells);
    QFETCH(int, rows);
    QFETCH(int, columns);
    QFETCH(QList<Placed>, expected);
    const Sheet sheet(u"S"_s, filled(cells));
    QCOMPARE(sheet.row_count(), rows);
    QCOMPARE(sheet.column_count(), columns);
    int found = 0;
    // Both loops run one step past the range on either side, so a 2 by 2 sheet gets 16 lookups, 12
    // of them outside it and expected to return nothing.
    for (int row = -1; row <= rows; ++row) {
        for (int column = -1; column <= columns; ++column) {
            const auto cell = sheet.cell(row, column);
            const auto wanted =
                std::find_if(expected.begin(), expected.end(),
                             [&](const Placed &p) { return p.row == row && p.column == column; });
            if (wanted == expected.end()) {
                QVERIFY2(!cell, qPrintable(u"%1,%2"_s.arg(row).arg(column)));
            } else {
                QVERIFY2(cell, qPrintable(u"%1,%2"_s.arg(row).arg(column)));
                QCOMPARE(cell->number, wanted->value);
                ++found;
            }
        }
    }
    // Catches an expected cell that the loops never reached, which would otherwise go unnoticed.
    QCOMPARE(found, expected.size());
}

void TestSheetStorage::empty_sheet() {
    const Sheet sheet(u"Empty"_s, filled({}));
    QCOMPARE(sheet.row_count(), 0);
    QCOMPARE(sheet.column_count(), 0);
    QVERIFY(!sheet.cell(0, 0));
    // A Sheet without any storage must answer like one whose storage is empty.
    const Sheet no_storage;
    QCOMPARE(no_storage.row_count(), 0);
    QVERIFY(!no_storage.cell(0, 0));
}

// Past one block of cells: pointers from every block stay right, texts and
// formats survive, also through the re-sorting of an out-of-order fill.
void TestSheetStorage::many_blocks() {
    for (const bool reversed : {false, true}) {
        auto storage = std::make_shared<SheetStorage>();
        const int rows = 20000;
        const QString format = u"0.00"_s;
        for (int i = 0; i < rows; ++i) {
            // Reversed, the rows run from 19999 down to 0 while the columns still ascend, so
            // finish has to put 100,000 cells in order.
            const int row = reversed ? rows - 1 - i : i;
            for (int column = 0; column < 5; ++column) {
                Cell &cell = storage->append(row, column);
                cell.type = CellType::Text;
                // Unique for each place, since column stays below 10: row 12, column 3 gives
                // "123". A pointer to the wrong cell therefore shows up as a wrong text.
                cell.text = QString::number(row * 10 + column);
                cell.format = format;
            }
        }
        storage->finish();
        const Sheet sheet(u"Big"_s, storage);
        QCOMPARE(sheet.row_count(), rows);
        QCOMPARE(sheet.column_count(), 5);
        // Samples 21 rows, from 0 to 19940, to reach cells all through the storage without looking
        // up every one.
        for (int row = 0; row < rows; row += 997) {
            for (int column = 0; column < 5; ++column) {
                const auto cell = sheet.cell(row, column);
                QVERIFY(cell);
                QCOMPARE(cell->text, QString::number(row * 10 + column));
                QCOMPARE(cell->format, format);
            }
        }
    }
}

QTEST_GUILESS_MAIN(TestSheetStorage)
#include "test_sheet_storage.moc"
