#include "core/page_plan.h"
#include "core/pagination.h"
#include "core/sheet_pages.h"

#include <QtTest>

#include <numeric>

Q_DECLARE_METATYPE(Orientation)

using namespace Qt::StringLiterals;
namespace g = plan_geometry;

namespace {
// Every character half an em wide (bold: 0.6), CJK a whole em: round
// numbers that make each case's widths easy to follow.
class FixedMeasure final : public TextMeasure {
public:
    double width(QStringView text, bool bold) override {
        double w = 0;
        for (QChar c : text)
            w += c.unicode() >= 0x3000 ? 1.0 : bold ? 0.6 : 0.5;
        return w;
    }
};

TextMeasureFactory fixed_factory() {
    return [](const QString &) { return std::make_unique<FixedMeasure>(); };
}

struct Fixture {
    std::shared_ptr<const SheetTexts> texts;
    QList<int> columns, rows;
};

// `rows` rows of `headers.size()` columns; cell (r, c) is cell(r, c).
Fixture make_fixture(const QStringList &headers, int rows,
                     const std::function<QString(int, int)> &cell) {
    SheetTextsBuilder b(u"Sheet"_s, headers);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < headers.size(); ++c)
            b.add(cell(r, c));
    Fixture f;
    f.texts = std::make_shared<const SheetTexts>(b.finish());
    for (int c = 0; c < headers.size(); ++c)
        f.columns.append(c);
    for (int r = 0; r < rows; ++r)
        f.rows.append(r);
    return f;
}

PagePlan plan_of(const Fixture &f, Orientation orientation = Orientation::Portrait) {
    const SheetMeasure measure(*f.texts, u"English"_s, fixed_factory());
    FixedMeasure wrap;
    return make_page_plan({f.texts.get(), f.columns, f.rows, orientation}, &measure, &wrap);
}

QStringList letters(int n) {
    QStringList out;
    for (int i = 0; i < n; ++i)
        out.append(QString(QChar(u'A' + i)));
    return out;
}

std::vector<int> band_sizes(const PagePlan &p) {
    std::vector<int> out;
    for (size_t i = 0; i + 1 < p.bands.size(); ++i)
        out.push_back(p.bands[i + 1] - p.bands[i]);
    return out;
}

// No box of the plan overlaps another, and each group fills the table.
void check_boxes(const PagePlan &p) {
    for (const PlanGroup &grp : p.groups) {
        double x = p.table_left;
        for (size_t i = 0; i < grp.slots.size(); ++i) {
            QVERIFY(qAbs(grp.x[i] - x) < 1e-6);
            QVERIFY(grp.width[i] > 0);
            x += grp.width[i];
        }
        QVERIFY(qAbs(x - (p.table_left + p.table_width)) < 1e-6);
    }
}

// Every line of every wrapped cell fits its box; the lines read as the text.
void check_lines(const PagePlan &p, const SheetTexts &texts) {
    FixedMeasure m;
    std::vector<double> width(size_t(p.columns.size()), 1e9);
    for (const PlanGroup &grp : p.groups)
        for (size_t i = 0; i < grp.slots.size(); ++i)
            width[size_t(grp.slots[i])] = std::min(width[size_t(grp.slots[i])], grp.width[i]);
    for (auto it = p.cells.cbegin(); it != p.cells.cend(); ++it) {
        const int pos = int(it.key() >> 32), slot = int(it.key() & 0xffffffffu);
        const QString text = texts.text(p.rows[pos], p.columns[slot]).toString();
        QVERIFY(p.column_span(pos, slot) != 0); // nothing is drawn under a merged box
        if (p.column_span(pos, slot) > 1) // a merged range's text has its whole box
            for (const PlanGroup &grp : p.groups)
                for (size_t i = 0; i < grp.slots.size(); ++i)
                    if (grp.slots[i] == slot)
                        width[size_t(slot)] =
                            PagePlan::box(grp, i, p.column_span(pos, slot)).width;
        QString joined;
        for (size_t l = 0; l < it->lines.size(); ++l) {
            const QString line = text.mid(it->lines[l].begin, it->lines[l].length);
            if (!(it->shortened && l + 1 == it->lines.size()))
                QVERIFY2(m.width(line, false) * p.body_size <= width[size_t(slot)] - 4 + 1e-6,
                         qPrintable(line));
            joined += line;
        }
        QString plain = text;
        plain.remove(u' ');
        QCOMPARE(joined.remove(u' '), plain);
        QVERIFY(p.lines_of(pos) >= int(it->lines.size()));
    }
}
} // namespace

class TestPagePlan : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fitting_sheets_keep_equal_widths_data();
    void fitting_sheets_keep_equal_widths();
    void content_widths_share_the_spare_width();
    void too_wide_sheets_shrink_to_fit();
    void below_the_floor_columns_go_over_then_down();
    void wide_texts_wrap_and_rows_grow();
    void wrapping_breaks_data();
    void wrapping_breaks();
    void past_the_line_limit_texts_are_shortened();
    void lines_run_to_the_last_break_that_fits_data();
    void lines_run_to_the_last_break_that_fits();
    void sheet_pages_answer_from_the_plan();
    void merged_ranges_span_their_columns_data();
    void merged_ranges_span_their_columns();
    void merged_ranges_across_column_groups();
    void right_to_left_plans_are_mirrored();
    void cleanupTestCase();
};

void TestPagePlan::fitting_sheets_keep_equal_widths_data() {
    QTest::addColumn<Orientation>("orientation");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("measured");
    QTest::addColumn<std::vector<int>>("bands");
    QTest::newRow("portrait 36") << Orientation::Portrait << 36 << true << std::vector<int>{35, 1};
    QTest::newRow("landscape 47") << Orientation::Landscape << 47 << true << std::vector<int>{23, 23, 1};
    QTest::newRow("no rows") << Orientation::Portrait << 0 << true << std::vector<int>{0};
    // Without a measure every text counts as fitting.
    QTest::newRow("unmeasured") << Orientation::Portrait << 36 << false << std::vector<int>{35, 1};
}

void TestPagePlan::fitting_sheets_keep_equal_widths() {
    QFETCH(Orientation, orientation);
    QFETCH(int, rows);
    QFETCH(bool, measured);
    QFETCH(std::vector<int>, bands);
    const Fixture f = make_fixture({u"ID"_s, u"Name"_s, u"Amount"_s}, rows,
                                   [](int r, int c) { return u"r%1c%2"_s.arg(r).arg(c); });
    const PagePlan p = measured ? plan_of(f, orientation)
                                : make_page_plan({f.texts.get(), f.columns, f.rows, orientation},
                                                 nullptr, nullptr);
    QCOMPARE(p.step, 1);
    QCOMPARE(p.body_size, 10.0);
    QCOMPARE(p.header_size, 12.0);
    QCOMPARE(p.header_height, 25.0);
    QCOMPARE(p.groups.size(), size_t(1));
    const double cw = p.table_width / 3;
    for (int k = 0; k < 3; ++k) {
        QCOMPARE(p.groups[0].x[size_t(k)], 20 + k * cw);
        QCOMPARE(p.groups[0].width[size_t(k)], cw);
    }
    QCOMPARE(band_sizes(p), bands);
    QCOMPARE(p.page_count(), int(bands.size()));
    QCOMPARE(section_page_count(p), calculate_pages(rows, orientation).total_pages);
    QVERIFY(p.cells.isEmpty());
    QCOMPARE(p.shortened_cells, 0);
}

void TestPagePlan::content_widths_share_the_spare_width() {
    // The first column's texts need 204 pt, more than a third of the table;
    // the others need little.
    const Fixture f = make_fixture({u"Description"_s, u"B"_s, u"C"_s}, 3, [](int r, int c) {
        return c == 0 ? QString(40, u'x') : c == 1 ? u"r%1"_s.arg(r) : QString();
    });
    const PagePlan p = plan_of(f);
    QCOMPARE(p.step, 2);
    QCOMPARE(p.body_size, 10.0);
    const PlanGroup &grp = p.groups.at(0);
    // Every column gets at least its widest text, the widest the most.
    QVERIFY(grp.width[0] >= 204);
    QVERIFY(grp.width[1] >= 14);
    QVERIFY(grp.width[0] > grp.width[1] && grp.width[1] > grp.width[2]);
    // The spare width goes out in proportion to what each column needs
    // (204, 14 and 11.2 pt: the header "C" in the bold 12 pt face).
    QVERIFY(qAbs(grp.width[0] / grp.width[1] - 204 / 14.0) < 1e-9);
    QVERIFY(qAbs(grp.width[1] / grp.width[2] - 14 / 11.2) < 1e-6); // widths are kept as floats
    check_boxes(p);
    QVERIFY(p.cells.isEmpty());
    QCOMPARE(band_sizes(p), std::vector<int>{3});
}

void TestPagePlan::too_wide_sheets_shrink_to_fit() {
    // Six columns of 25 characters: 6 x 129 pt at full size, too many to cap
    // (a quarter of the table each is more than a sixth); at scale s
    // 6 x (125 s + 4) fits 555.28 pt from s = 0.7 down.
    const Fixture f =
        make_fixture(letters(6), 40, [](int, int c) { return QString(25, QChar(u'a' + c)); });
    const PagePlan p = plan_of(f);
    QCOMPARE(p.step, 3);
    QVERIFY(qAbs(p.body_size - 7) < 1e-9);
    QVERIFY(qAbs(p.header_size - 8.4) < 1e-9);
    QCOMPARE(p.groups.size(), size_t(1));
    check_boxes(p);
    QVERIFY(p.cells.isEmpty());
    // Rows keep their height: 35 a page still.
    QCOMPARE(band_sizes(p), (std::vector<int>{35, 5}));

    // Up to four over-wide columns share the table at full size and wrap.
    const Fixture four =
        make_fixture(letters(4), 2, [](int, int c) { return QString(40, QChar(u'a' + c)); });
    const PagePlan q = plan_of(four);
    QCOMPARE(q.step, 2);
    QCOMPARE(q.body_size, 10.0);
    QCOMPARE(q.lines_of(0), 2);
    check_lines(q, *four.texts);
}

void TestPagePlan::below_the_floor_columns_go_over_then_down() {
    // A narrow ID column and nine of 40 characters: 124 pt each at the 6 pt
    // floor, so four fit beside the repeated ID column on a page.
    const Fixture f = make_fixture(u"ID B C D E F G H I J"_s.split(u' '), 36, [](int r, int c) {
        return c == 0 ? QString::number(r % 10) : QString(40, u'w');
    });
    const PagePlan p = plan_of(f);
    QCOMPARE(p.step, 4);
    QVERIFY(qAbs(p.body_size - 6) < 1e-9);
    QCOMPARE(p.groups.size(), size_t(3));
    const std::vector<std::vector<int>> slots = {{0, 1, 2, 3, 4}, {0, 5, 6, 7, 8}, {0, 9}};
    const std::vector<std::pair<int, int>> labels = {{1, 5}, {6, 9}, {10, 10}};
    for (size_t i = 0; i < 3; ++i) {
        QCOMPARE(p.groups[i].slots, slots[i]);
        QCOMPARE(std::make_pair(p.groups[i].first_label, p.groups[i].last_label), labels[i]);
    }
    check_boxes(p);
    // Over, then down: the three groups of rows 1-35, then of row 36.
    QCOMPARE(p.page_count(), 6);
    QList<int> first(35), second{35};
    std::iota(first.begin(), first.end(), 0);
    for (int page = 0; page < 6; ++page) {
        QCOMPARE(p.page_rows(page), page < 3 ? first : second);
        QCOMPARE(&p.group_of(page), &p.groups[size_t(page % 3)]);
    }

    // A first column wider than a quarter of the table is not repeated.
    const Fixture wide = make_fixture(letters(10), 2, [](int, int c) {
        return QString(c == 0 ? 60 : 40, u'w');
    });
    const PagePlan q = plan_of(wide);
    QCOMPARE(q.step, 4);
    QCOMPARE(q.groups.size(), size_t(3));
    QCOMPARE(q.groups[0].slots, (std::vector<int>{0, 1, 2}));
    QCOMPARE(q.groups[1].slots, (std::vector<int>{3, 4, 5, 6}));
    QCOMPARE(q.groups[1].first_label, 4);
    check_boxes(q);
}

void TestPagePlan::wide_texts_wrap_and_rows_grow() {
    // One text of 300 characters (1,500 pt at 10 pt) in the first row of a
    // two-column sheet: capped at what the ID column leaves, it takes three
    // lines.
    QString words;
    for (int i = 0; i < 60; ++i)
        words += u"word "_s;
    const Fixture f = make_fixture({u"ID"_s, u"Text"_s}, 36, [&](int r, int c) {
        return c == 0 ? QString::number(r) : r == 0 ? words.trimmed() : u"short"_s;
    });
    const PagePlan p = plan_of(f);
    QCOMPARE(p.step, 2);
    QCOMPARE(p.body_size, 10.0);
    const PlanCell *cell = p.cell(0, 1);
    QVERIFY(cell);
    QCOMPARE(cell->lines.size(), size_t(3));
    QVERIFY(!cell->shortened);
    QCOMPARE(p.lines_of(0), 3);
    QCOMPARE(p.row_height(0), 20 + 2 * 12.0);
    QCOMPARE(p.row_height(1), 20.0);
    // 44 + 33 x 20 pt fill the page: the grown row costs two rows.
    QCOMPARE(band_sizes(p), (std::vector<int>{34, 2}));
    check_lines(p, *f.texts);
    QCOMPARE(p.shortened_cells, 0);
    // The lines sit one pitch apart, the row's first line where a one-line
    // row has its text; a one-line text in a three-line row is centred.
    QCOMPARE(p.body_baseline(100, 0, 3, 3), 100 - 13.0);
    QCOMPARE(p.body_baseline(100, 2, 3, 3), 100 - 13.0 - 24);
    QCOMPARE(p.body_baseline(100, 0, 1, 3), 100 - 13.0 - 12);
}

void TestPagePlan::wrapping_breaks_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("lines");
    QString spaced, solid, cjk;
    for (int i = 0; i < 40; ++i)
        spaced += u"abcdefghi "_s;
    solid = QString(400, u'x');
    for (int i = 0; i < 200; ++i)
        cjk += QChar(0x4E00 + i);
    // 532.9 pt of text room (the wide column of a two-column sheet).
    QTest::newRow("at spaces") << spaced.trimmed() << 4;
    QTest::newRow("one long word, at graphemes") << solid << 4;
    QTest::newRow("CJK without spaces") << cjk << 4;
}

void TestPagePlan::wrapping_breaks() {
    QFETCH(QString, text);
    QFETCH(int, lines);
    const Fixture f = make_fixture({u"ID"_s, u"Text"_s}, 1,
                                   [&](int, int c) { return c == 0 ? u"1"_s : text; });
    const PagePlan p = plan_of(f);
    const PlanCell *cell = p.cell(0, 1);
    QVERIFY(cell);
    QCOMPARE(int(cell->lines.size()), lines);
    check_lines(p, *f.texts);
}

void TestPagePlan::past_the_line_limit_texts_are_shortened() {
    QString words;
    for (int i = 0; i < 500; ++i)
        words += u"word "_s;
    const Fixture f = make_fixture({u"ID"_s, u"Text"_s}, 3, [&](int r, int c) {
        return c == 0 ? QString::number(r) : r == 1 ? words : u"short"_s;
    });
    const PagePlan p = plan_of(f);
    const PlanCell *cell = p.cell(1, 1);
    QVERIFY(cell);
    QVERIFY(cell->shortened);
    QCOMPARE(int(cell->lines.size()), g::LINE_LIMIT);
    QCOMPARE(p.lines_of(1), g::LINE_LIMIT);
    QCOMPARE(p.shortened_cells, 1);
    // The last line holds the rest of the text, to be cut when drawn.
    QCOMPARE(cell->lines.back().begin + cell->lines.back().length, int(words.trimmed().size()));
}

void TestPagePlan::lines_run_to_the_last_break_that_fits_data() {
    QTest::addColumn<QStringList>("texts"); // one a row, wrapped one after the other
    auto words = [](int count, const std::function<int(int)> &length) {
        QString out;
        for (int i = 0; i < count; ++i)
            out += QString(length(i), QChar(u'a' + i % 26)) + (i % 9 == 8 ? u"   "_s : u" "_s);
        return out.trimmed();
    };
    const QString mixed = words(200, [](int i) { return 1 + i * 7 % 19; });
    const QString growing = words(120, [](int i) { return 1 + i / 6; });
    const QString shrinking = words(120, [](int i) { return 21 - i / 6; });
    QTest::newRow("short and long words") << QStringList{mixed};
    QTest::newRow("words growing") << QStringList{growing};
    QTest::newRow("words shrinking") << QStringList{shrinking};
    QTest::newRow("rows of different words") << QStringList{shrinking, mixed, growing, mixed};
    QTest::newRow("past the line limit") << QStringList{mixed + u' ' + mixed + u' ' + mixed};
    // Texts that end near the end of the last line, on either side of it.
    QStringList ends;
    for (int n = 60; n < 110; n += 3)
        ends.append(words(n, [](int i) { return 2 + i * 5 % 11; }));
    QTest::newRow("rests about one line long") << ends;
}

void TestPagePlan::lines_run_to_the_last_break_that_fits() {
    // Each line takes every word that fits after it: the line with the
    // next line's first word is too wide. The last line of a cell at the
    // line limit is shortened exactly when it is too wide.
    QFETCH(QStringList, texts);
    const Fixture f = make_fixture({u"ID"_s, u"Text"_s}, int(texts.size()), [&](int r, int c) {
        return c == 0 ? QString::number(r) : texts[r];
    });
    const PagePlan p = plan_of(f);
    check_lines(p, *f.texts);
    FixedMeasure m;
    double box = 1e9;
    for (const PlanGroup &grp : p.groups)
        for (size_t i = 0; i < grp.slots.size(); ++i)
            if (grp.slots[i] == 1)
                box = std::min(box, grp.width[i]);
    const double room = box - 2 * g::PADDING;
    for (int pos = 0; pos < int(texts.size()); ++pos) {
        const QString &text = texts[pos];
        const PlanCell *cell = p.cell(pos, 1);
        QVERIFY(cell);
        for (size_t l = 0; l + 1 < cell->lines.size(); ++l) {
            const int begin = cell->lines[l].begin;
            const int next = cell->lines[l + 1].begin;
            int word_end = next;
            while (word_end < text.size() && text[word_end] != u' ')
                ++word_end;
            const QString longer = text.mid(begin, word_end - begin);
            QVERIFY2(m.width(longer, false) * p.body_size > room + 1e-9, qPrintable(longer));
        }
        if (int(cell->lines.size()) == g::LINE_LIMIT) {
            const PlanLine &last = cell->lines.back();
            const bool too_wide =
                m.width(QStringView(text).mid(last.begin, last.length), false) * p.body_size >
                room + 1e-9;
            QCOMPARE(cell->shortened, too_wide);
        } else {
            QVERIFY(!cell->shortened);
        }
    }
}

void TestPagePlan::sheet_pages_answer_from_the_plan() {
    set_text_measure_factory(fixed_factory());
    const Fixture f = make_fixture(u"ID B C D E F G H I J"_s.split(u' '), 36, [](int r, int c) {
        return c == 0 ? QString::number(r) : QString(40, u'w');
    });
    SheetPages sheet({u"book.xlsx"_s, u"Sheet"_s}, f.texts);
    QCOMPARE(sheet.page_count(Orientation::Portrait), 6);
    QCOMPARE(sheet.page_rows(3, Orientation::Portrait).size(), qsizetype(1));
    // A column choice makes a new plan: four columns fit one group.
    for (int c = 4; c < 10; ++c)
        sheet.col_vars()[c].flag->set(false);
    QCOMPARE(sheet.plan(Orientation::Portrait)->groups.size(), size_t(1));
    QCOMPARE(sheet.page_count(Orientation::Portrait), 2);
    sheet.set_all_columns(false);
    QCOMPARE(sheet.page_count(Orientation::Portrait), 0);
}

Q_DECLARE_METATYPE(std::vector<MergedRange>)

namespace {
const QString LONG_TEXT = u"Total for the year across all three quarters"_s; // 225 pt at 10 pt

// Region | Q1 | Q2 | Q3 | Note over four rows; row 1 holds LONG_TEXT in Q1.
Fixture quarters(const std::vector<MergedRange> &merged, const QString &long_text = LONG_TEXT) {
    Fixture f = make_fixture(u"Region Q1 Q2 Q3 Note"_s.split(u' '), 4, [&](int r, int c) {
        if (r == 1 && c == 1)
            return long_text;
        if (r == 1 && (c == 2 || c == 3))
            return QString();
        return c == 0 ? u"North"_s : QString::number(r * 10 + c);
    });
    auto texts = std::make_shared<SheetTexts>(*f.texts);
    texts->set_merged(merged);
    f.texts = texts;
    return f;
}
} // namespace

void TestPagePlan::merged_ranges_span_their_columns_data() {
    QTest::addColumn<std::vector<MergedRange>>("merged");
    QTest::addColumn<QList<int>>("columns");
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("span"); // of the long text's cell; 1: it stays in its first cell
    const QList<int> all{0, 1, 2, 3, 4}, every_row{0, 1, 2, 3};
    const std::vector<MergedRange> q1_q3{{1, 1, 1, 3}};
    // 225 pt fit three of five equal boxes: the Parts' widths stay.
    QTest::newRow("all chosen") << q1_q3 << all << every_row << 1 << 3;
    QTest::newRow("a spanned column not chosen")
        << q1_q3 << QList<int>{0, 1, 3, 4} << every_row << 2 << 1;
    QTest::newRow("its row not shown") << q1_q3 << all << QList<int>{0, 2, 3} << 1 << 1;
    // A range over rows spans its first row; the rows below keep their cells.
    QTest::newRow("over two rows") << std::vector<MergedRange>{{1, 1, 2, 3}} << all << every_row
                                   << 1 << 3;
    // Overlapping ranges (a damaged file): the first listed wins.
    QTest::newRow("overlapping")
        << std::vector<MergedRange>{{1, 1, 1, 3}, {1, 0, 1, 1}} << all << every_row << 1 << 3;
    // Covered, the long text is not drawn (as spreadsheets hide it).
    QTest::newRow("overlapped")
        << std::vector<MergedRange>{{1, 0, 1, 1}, {1, 1, 1, 3}} << all << every_row << 1 << 0;
}

void TestPagePlan::merged_ranges_span_their_columns() {
    QFETCH(std::vector<MergedRange>, merged);
    QFETCH(QList<int>, columns);
    QFETCH(QList<int>, rows);
    QFETCH(int, step);
    QFETCH(int, span);
    Fixture f = quarters(merged);
    f.columns = columns;
    f.rows = rows;
    const PagePlan p = plan_of(f);
    QCOMPARE(p.step, step);
    const int pos = int(rows.indexOf(1));
    const int slot = int(columns.indexOf(1));
    QCOMPARE(pos >= 0 ? p.column_span(pos, slot) : 1, span);
    int spanned = 0;
    for (int k = 0; k < int(columns.size()); ++k)
        for (int r = -1; r < int(rows.size()); ++r)
            spanned += p.column_span(r, k) != 1 ? 1 : 0;
    if (span > 1) {
        QCOMPARE(spanned, span); // the first cell and the ones it covers, nothing else
        for (int j = 1; j < span; ++j)
            QCOMPARE(p.column_span(pos, slot + j), 0);
        // One box over the three: equal widths, the text on one line.
        const PagePlan::Box b = PagePlan::box(p.groups[0], size_t(slot), span);
        QCOMPARE(b.x, p.groups[0].x[size_t(slot)]);
        QVERIFY(qAbs(b.width - 3 * p.table_width / 5) < 1e-9);
        QVERIFY(!p.cell(pos, slot));
    } else if (span == 1 && pos >= 0) {
        // In its first cell: the column widened for it (or it wraps there).
        QVERIFY(p.cell(pos, slot) || p.groups[0].width[size_t(slot)] >= 225 + 4 - 1e-9);
    }
    check_boxes(p);
    check_lines(p, *f.texts);
    QCOMPARE(p.shortened_cells, 0);

    // A merged text too long even for its box wraps inside the whole box.
    if (span == 3) {
        const Fixture g = quarters(merged, QString(LONG_TEXT + u' ').repeated(4).trimmed());
        const PagePlan q = plan_of(g);
        QCOMPARE(q.column_span(1, 1), 3);
        QVERIFY(q.cell(1, 1) && q.cell(1, 1)->lines.size() > 1);
        check_lines(q, *g.texts);
    }
}

void TestPagePlan::merged_ranges_across_column_groups() {
    // Ten columns on three pages (ID repeated): {ID B-E}, {ID F-I}, {ID J}.
    Fixture f = make_fixture(u"ID B C D E F G H I J"_s.split(u' '), 3, [](int r, int c) {
        return c == 0 ? QString::number(r) : QString(40, u'w');
    });
    auto texts = std::make_shared<SheetTexts>(*f.texts);
    texts->set_merged({{0, 4, 0, 5},    // E:F, on two pages
                       {0, 6, 0, 7},    // G:H, on one
                       {1, 0, 1, 1},    // ID:B, from the repeated column
                       {-1, 2, -1, 3}}); // the headers C:D
    f.texts = texts;
    const PagePlan p = plan_of(f);
    QCOMPARE(p.groups.size(), size_t(3));
    QCOMPARE(p.column_span(0, 4), 1);
    QCOMPARE(p.column_span(0, 5), 1);
    QCOMPARE(p.column_span(0, 6), 2);
    QCOMPARE(p.column_span(0, 7), 0);
    QCOMPARE(p.column_span(1, 0), 1);
    QCOMPARE(p.column_span(1, 1), 1);
    QCOMPARE(p.column_span(-1, 2), 2);
    QCOMPARE(p.column_span(-1, 3), 0);
    check_lines(p, *f.texts);
}

void TestPagePlan::right_to_left_plans_are_mirrored() {
    for (const bool wide : {false, true}) {
        Fixture f = make_fixture(u"ID B C D E F G H I J"_s.split(u' '), 36, [&](int r, int c) {
            return c == 0 ? QString::number(r) : wide ? QString(40, u'w') : u"r%1"_s.arg(r);
        });
        const SheetMeasure measure(*f.texts, u"العربية"_s, fixed_factory());
        FixedMeasure wrap;
        const PagePlan ltr =
            make_page_plan({f.texts.get(), f.columns, f.rows, Orientation::Portrait, false},
                           &measure, &wrap);
        const PagePlan rtl =
            make_page_plan({f.texts.get(), f.columns, f.rows, Orientation::Portrait, true},
                           &measure, &wrap);
        QVERIFY(rtl.right_to_left);
        QCOMPARE(rtl.groups.size(), size_t(wide ? 3 : 1));
        QCOMPARE(rtl.page_count(), ltr.page_count());
        for (size_t g = 0; g < rtl.groups.size(); ++g) {
            const PlanGroup &a = ltr.groups[g], &b = rtl.groups[g];
            // The same columns in the same reading order and labels, the
            // first at the right edge.
            QCOMPARE(b.slots, a.slots);
            QCOMPARE(b.first_label, a.first_label);
            QCOMPARE(b.width, a.width);
            QVERIFY(qAbs(b.x[0] + b.width[0] - (rtl.page_width - g::MARGIN)) < 1e-9);
            for (size_t i = 0; i < b.x.size(); ++i)
                QVERIFY(qAbs(b.x[i] - (rtl.page_width - a.x[i] - a.width[i])) < 1e-9);
        }
    }
}

void TestPagePlan::cleanupTestCase() {
    set_text_measure_factory({});
}

QTEST_GUILESS_MAIN(TestPagePlan)
#include "test_page_plan.moc"
