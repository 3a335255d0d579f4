/*
 * Renders small made-up sheets to PDF pages and checks where the text and rules land, how rows and
 * columns split over pages, and which fonts end up in the file. Most tests build a ReportJob with
 * one section and pass it to render(), which keeps the raw pages and also reads the words back
 * from a written PDF. Positions are then checked on the words, and rules and shading on the
 * content stream. Coordinates are in points and grow upwards from the bottom of the page. Fonts
 * have to be registered before any test runs.
 */
#include "report/font_face.h"
#include "report/font_registry.h"
#include "report/font_set.h"
#include "report_test_support.h"
#include "report/sheet_renderer.h"
#include "report/text_measure.h"
#include "report/text_shaper.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {
// Everything one rendering leaves behind. The fonts live next to the pages because writing the PDF
// needs both. When nothing was printed, pdf and words stay empty.
struct Rendered {
    RenderResult result;
    FontSet fonts;
    QString pdf;
    QList<PdfWord> words;
};

// The job comes without sections; a test has to append one before calling render(), which reads
// sections[0].
ReportJob make_job(Orientation orientation = Orientation::Portrait,
                   const QString &language = u"English"_s) {
    ReportJob job;
    job.language = language;
    job.orientation = orientation;
    return job;
}

// Renders job.sections[0] and, unless it printed nothing, writes the PDF
// and reads its words back.
std::unique_ptr<Rendered> render(const ReportJob &job, const QString &dir, int threads = 0,
                                 int last_number = 0) {
    auto out = std::make_unique<Rendered>();
    RenderContext ctx;
    ctx.job = &job;
    // Without a given last number the total is the start page plus 100, for example 107 for a
    // section that starts at page 7. Only tests that print "Page X of Y" need to set it.
    ctx.numbering = PageNumbering::from_job(
        job, last_number > 0 ? last_number : job.sections[0].start_page + 100);
    // The context holds only a pointer, so the font set must outlive the rendering; it sits in the
    // heap object that is returned.
    ctx.fonts = &out->fonts;
    ctx.threads = threads;
    out->result = render_sheet_section(job.sections[0], 0, ctx);
    if (!out->result.pages.empty()) {
        // The tests share one folder, and some render twice. The counter gives every rendering its
        // own file, so that two results can still be compared afterwards.
        static int counter = 0;
        out->pdf = dir + u"/sheet_%1.pdf"_s.arg(++counter);
        // An error is only printed here and does not fail the test by itself.
        const QString error = write_test_pdf(out->result.pages, out->fonts, out->pdf);
        if (!error.isEmpty())
            qWarning() << error;
        out->words = pdf_words(out->pdf);
    }
    return out;
}

// Baseline of a word set in a Noto Sans face: poppler's box reaches the
// font's descent below it.
double baseline(const PdfWord &w, double size) {
    // The descent is a negative number in thousandths of the font size, so the sign is turned: a
    // descent of -250 would put the baseline 2.5 above the box's lower edge at 10 pt. It is
    // computed on the first call, which must come after the fonts are registered.
    static const double descent = -find_font(u"NotoSans-Regular"_s)->descent() / 1000.0;
    return w.y0 + descent * size;
}

// The words of one page whose text matches, in reading order.
QList<PdfWord> find_words(const QList<PdfWord> &words, int page, const QString &text) {
    QList<PdfWord> out;
    for (const PdfWord &w : words)
        if (w.page == page && w.text == text)
            out.append(w);
    return out;
}

// The words on page `page` standing on baseline `y` (10 pt text) right of
// `x_from`, as one line.
QString line_at(const QList<PdfWord> &words, int page, double y, double x_from, double x_to = 1e9) {
    // The line is probed 2 above its baseline, so that the height falls inside the words' boxes.
    // Words that cross x_from or x_to are left out whole, which is how callers separate a centred
    // title or footer from the number at the right.
    QList<PdfWord> line;
    for (const PdfWord &w : words_at(words, page, y + 2))
        if (w.x0 >= x_from && w.x1 <= x_to)
            line.append(w);
    return line_text(line);
}

// MultilineOption lets ^ and $ match at each line of the stream, where one drawing operator stands
// per line. Latin-1 turns each byte into one character, so the bytes of glyph strings cannot upset
// the decoding.
int count_matches(const QByteArray &stream, const QString &pattern) {
    const QRegularExpression re(pattern, QRegularExpression::MultilineOption);
    int n = 0;
    for (auto it = re.globalMatch(QString::fromLatin1(stream)); it.hasNext(); it.next())
        ++n;
    return n;
}

// The table's boxes as x y w h, rebuilt from the stroked rules of a content
// stream (the grid is drawn as one segment per rule): row by row from the
// top, left to right, as the boxes of a regular grid.
QList<QList<double>> stroked_rects(const QByteArray &stream) {
    // Horizontal rules give the row edges and vertical ones the column edges, each value kept
    // once. 37 row edges and 4 column edges make 36 times 3, or 108 boxes. Every combination
    // becomes a box, so this does not suit a table with merged cells.
    QList<double> ys, xs;
    const QRegularExpression re(uR"(^([\d.-]+) ([\d.-]+) m ([\d.-]+) ([\d.-]+) l$)"_s,
                                QRegularExpression::MultilineOption);
    for (auto it = re.globalMatch(QString::fromLatin1(stream)); it.hasNext();) {
        const auto m = it.next();
        const double x0 = m.captured(1).toDouble(), y0 = m.captured(2).toDouble();
        const double x1 = m.captured(3).toDouble(), y1 = m.captured(4).toDouble();
        if (y0 == y1 && !ys.contains(y0))
            ys.append(y0);
        else if (x0 == x1 && !xs.contains(x0))
            xs.append(x0);
    }
    // The y values are sorted downwards because y grows upwards: the first box row is then the
    // header, at the top of the page.
    std::sort(ys.begin(), ys.end(), std::greater<double>());
    std::sort(xs.begin(), xs.end());
    QList<QList<double>> out;
    for (qsizetype j = 0; j + 1 < ys.size(); ++j)
        for (qsizetype i = 0; i + 1 < xs.size(); ++i)
            out.append({xs[i], ys[j + 1], xs[i + 1] - xs[i], ys[j] - ys[j + 1]});
    return out;
}

// Shaded bands: their lower edges, in stream order.
QList<double> band_bottoms(const QByteArray &stream) {
    // Every rectangle filled on a line of the form "x y w h re f" is taken for a band, so another
    // filled shape written that way would change the counts the tests expect.
    QList<double> out;
    const QRegularExpression re(uR"(^[\d.-]+ ([\d.-]+) [\d.-]+ [\d.-]+ re f$)"_s,
                                QRegularExpression::MultilineOption);
    for (auto it = re.globalMatch(QString::fromLatin1(stream)); it.hasNext();)
        out.append(it.next().captured(1).toDouble());
    return out;
}

// Text extraction can wrap right-to-left text in invisible direction marks, embeddings and
// isolates. The stored texts have none, so the marks must go before the two are compared.
QString strip_bidi_marks(QString s) {
    s.remove(QRegularExpression(u"[\u200E\u200F\u202A-\u202E\u2066-\u2069]"_s));
    return s;
}
} // namespace

// QtTest runs the slots in the order declared here, initTestCase first, and calls a slot once per
// row of the slot with the same name and the suffix _data.
class TestSheetPages : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void reference_positions_data();
    void reference_positions();
    void page_split_and_shading_data();
    void page_split_and_shading();
    void no_chosen_column_prints_nothing();
    void cells_outside_the_texts_are_refused();
    void column_widths_data();
    void column_widths();
    void measured_widths_are_drawn_widths_data();
    void measured_widths_are_drawn_widths();
    void long_texts_wrap_and_only_huge_ones_are_shortened();
    void wide_sheets_print_column_groups();
    void title_and_footer_keep_clear_of_the_numbers();
    void global_numbers_data();
    void global_numbers();
    void counter_placeholders_by_name();
    void scripts_extract_as_stored_data();
    void scripts_extract_as_stored();
    void missing_characters_fall_back_to_a_face_that_has_them();
    void fonts_are_embedded_subsets();
    void parallel_output_equals_serial();
    void cancel_stops_rendering();
    void merged_ranges_and_mirroring_data();
    void merged_ranges_and_mirroring();

private:
    // Holds the PDFs of all the renderings and is removed with its contents when the test object
    // goes.
    QTemporaryDir m_dir;
};

// If a check fails here, QtTest runs none of the tests. The last one matters to baseline(), which
// uses the pointer to this face without checking it.
void TestSheetPages::initTestCase() {
    QVERIFY(m_dir.isValid());
    register_test_fonts();
    QVERIFY(find_font(u"NotoSans-Regular"_s));
}

void TestSheetPages::reference_positions_data() {
    QTest::addColumn<Orientation>("orientation");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addColumn<int>("rows_per_page");
    QTest::addColumn<double>("header_box");    // lower edge of the header boxes
    QTest::addColumn<double>("first_row_box"); // lower edge of the first body row
    QTest::addColumn<double>("last_row_box");  // lower edge of a full page's last row
    // The table starts 60 below the top edge: 841.8898 - 60 - 25 for the header gives 756.8898,
    // and 20 less for the first row gives 736.8898. Another 34 rows of 20 take 680 and end at
    // 56.8898.
    QTest::newRow("portrait") << Orientation::Portrait << 595.2756 << 841.8898 << 35 << 756.8898 << 736.8898
                              << 56.8898;
    // The same steps from the lower height: 595.2756 - 85 is 510.2756, the first row ends at
    // 490.2756, and 22 more rows end at 50.2756.
    QTest::newRow("landscape") << Orientation::Landscape << 841.8898 << 595.2756 << 23 << 510.2756
                               << 490.2756 << 50.2756;
}

void TestSheetPages::reference_positions() {
    QFETCH(Orientation, orientation);
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(int, rows_per_page);
    QFETCH(double, header_box);
    QFETCH(double, first_row_box);
    QFETCH(double, last_row_box);
    ReportJob job = make_job(orientation);
    // One row more than fits forces a second page, so both the last row of a full page and the
    // first row after a break can be checked.
    job.sections.append(make_section({u"ID"_s, u"Name"_s, u"Amount"_s},
                                     numbered_rows(rows_per_page + 1, 3), u"Title"_s, u"Foot"_s));
    const auto r = render(job, m_dir.path());
    QVERIFY(r->result.ok());
    QCOMPARE(r->result.pages.size(), size_t(2));
    const RenderedPage &page = r->result.pages[0];
    QCOMPARE(page.width, width);
    QCOMPARE(page.height, height);
    // The margins take 20 on each side and the columns share the rest equally: (595.2756 - 40) / 3
    // is about 185.09 in portrait.
    const double cw = (width - 40) / 3;
    const QList<PdfWord> &words = r->words;
    const double tol = 0.01;

    // value(0) gives an empty word when the text is not found, so a missing title fails the
    // comparison below instead of reading past the end of the list.
    const PdfWord title = find_words(words, 0, u"Title"_s).value(0);
    QVERIFY(qAbs(baseline(title, 12) - (height - 30)) < tol);
    QVERIFY(qAbs(title.centre_x() - width / 2) < tol);

    // The title and the counter share one baseline, 30 below the top. The title is a single word
    // and comes first, so mid(1) leaves the counter alone.
    const QList<PdfWord> counter = words_at(words, 0, height - 28);
    QCOMPARE(line_text(counter.mid(1)), u"Page 1 of 2"_s);
    QVERIFY(qAbs(counter.last().x1 - (width - 20)) < tol);
    QVERIFY(qAbs(baseline(counter.last(), 10) - (height - 30)) < tol);

    const QStringList headers = {u"ID"_s, u"Name"_s, u"Amount"_s};
    for (int k = 0; k < 3; ++k) {
        const PdfWord h = find_words(words, 0, headers[k]).value(0);
        // The header's baseline lies 15.5 below the top of its box of 25. Body cells have theirs 7
        // above the lower edge of a box of 20, as checked next.
        QVERIFY2(qAbs(baseline(h, 12) - (height - 60 - 15.5)) < tol, qPrintable(headers[k]));
        QVERIFY(qAbs(h.centre_x() - (20 + k * cw + cw / 2)) < tol);
        const PdfWord cell = find_words(words, 0, u"r0c%1"_s.arg(k)).value(0);
        QVERIFY(qAbs(baseline(cell, 10) - (first_row_box + 7)) < tol);
        QVERIFY(qAbs(cell.centre_x() - (20 + k * cw + cw / 2)) < tol);
    }
    const PdfWord last = find_words(words, 0, u"r%1c0"_s.arg(rows_per_page - 1)).value(0);
    QVERIFY(qAbs(baseline(last, 10) - (last_row_box + 7)) < tol);
    // The row after a full page opens the next page at the first row.
    const PdfWord next = find_words(words, 1, u"r%1c0"_s.arg(rows_per_page)).value(0);
    QVERIFY(qAbs(baseline(next, 10) - (first_row_box + 7)) < tol);

    const PdfWord foot = find_words(words, 0, u"Foot"_s).value(0);
    QVERIFY(qAbs(baseline(foot, 10) - 20) < tol);
    QVERIFY(qAbs(foot.centre_x() - width / 2) < tol);
    // The footer stands on the same line, centred, so the last word from the left is the page
    // number at the right margin.
    const PdfWord number = words_at(words, 0, 22).last();
    QCOMPARE(number.text, u"1"_s);
    QVERIFY(qAbs(baseline(number, 10) - 20) < tol);
    QVERIFY(qAbs(number.x1 - (width - 20)) < tol);

    // The boxes, as stroked.
    const QList<QList<double>> rects = stroked_rects(page_stream(page));
    // Three boxes for each of the 35 body rows and the header make 108 in portrait. The first
    // three boxes are the header, and box 3 starts the first body row.
    QCOMPARE(rects.size(), qsizetype(3 * (rows_per_page + 1)));
    for (int k = 0; k < 3; ++k) {
        QVERIFY(qAbs(rects[k][0] - (20 + k * cw)) < 1e-3);
        QVERIFY(qAbs(rects[k][1] - header_box) < 1e-3);
        QVERIFY(qAbs(rects[k][2] - cw) < 1e-3);
        QCOMPARE(rects[k][3], 25.0);
    }
    QVERIFY(qAbs(rects[3][1] - first_row_box) < 1e-3);
    QVERIFY(qAbs(rects.last()[1] - last_row_box) < 1e-3);
    QCOMPARE(rects.last()[3], 20.0);
}

void TestSheetPages::page_split_and_shading_data() {
    QTest::addColumn<Orientation>("orientation");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QList<int>>("rows_on_pages");
    QTest::newRow("portrait 35") << Orientation::Portrait << 35 << QList<int>{35};
    QTest::newRow("portrait 36") << Orientation::Portrait << 36 << QList<int>{35, 1};
    QTest::newRow("portrait 71") << Orientation::Portrait << 71 << QList<int>{35, 35, 1};
    QTest::newRow("landscape 23") << Orientation::Landscape << 23 << QList<int>{23};
    QTest::newRow("landscape 24") << Orientation::Landscape << 24 << QList<int>{23, 1};
    // A sheet without rows still prints one page, with its title, header and footer.
    QTest::newRow("no rows") << Orientation::Portrait << 0 << QList<int>{0};
}

void TestSheetPages::page_split_and_shading() {
    QFETCH(Orientation, orientation);
    QFETCH(int, rows);
    QFETCH(QList<int>, rows_on_pages);
    ReportJob job = make_job(orientation);
    // The section starts at page 7, so that the global number (7, 8, 9) cannot be mixed up with
    // the page's place in the section.
    job.sections.append(
        make_section({u"A"_s, u"B"_s, u"C"_s}, numbered_rows(rows, 3), u"Title"_s, u"Foot"_s, 7));
    const auto r = render(job, m_dir.path());
    QVERIFY(r->result.ok());
    const int pages = int(rows_on_pages.size());
    QCOMPARE(int(r->result.pages.size()), pages);

    // The trace is compared as a whole: one line for the sheet and one per page, in page order. A
    // line that is missing, repeated or out of place fails the test.
    QStringList trace{u"Arkusz 'Sheet': %1 wierszy, 3 kolumn, %2 stron"_s.arg(rows).arg(pages)};
    for (int p = 1; p <= pages; ++p)
        trace.append(u"Strona arkusza %1/%2 dodana do globalnej kolejki"_s.arg(p).arg(pages));
    QCOMPARE(r->result.trace, trace);

    const double height = r->result.pages[0].height;
    // Lower edge of the first body row, 736.8898 in portrait. The bands start there because the
    // first row of a page is shaded.
    const double first_band = height - 60 - 25 - 20;
    int row = 0;
    for (int p = 0; p < pages; ++p) {
        const RenderedPage &page = r->result.pages[size_t(p)];
        QCOMPARE(page.kind, PageKind::Sheet);
        QCOMPARE(page.section_index, 0);
        QCOMPARE(page.page_in_section, p);
        QCOMPARE(page.global_number, 7 + p);
        // Every page has its title line, header row, footer and number.
        QCOMPARE(find_words(r->words, p, u"Title"_s).size(), qsizetype(1));
        // Starting at the middle of the page drops the centred title, whose left edge lies before
        // it. The footer line below needs 40 more to be clear of its centred text.
        QCOMPARE(line_at(r->words, p, height - 30, page.width / 2),
                 u"Page %1 of %2"_s.arg(p + 1).arg(pages));
        QCOMPARE(find_words(r->words, p, u"A"_s).size(), qsizetype(1));
        QCOMPARE(find_words(r->words, p, u"Foot"_s).size(), qsizetype(1));
        QCOMPARE(line_at(r->words, p, 20, page.width / 2 + 40), QString::number(7 + p));
        // Its rows, in order, and nobody else's.
        int cells = 0;
        // Every row has exactly one cell ending in c0, so counting these words counts the rows on
        // the page.
        for (const PdfWord &w : r->words)
            if (w.page == p && w.text.endsWith(u"c0"_s))
                ++cells;
        QCOMPARE(cells, rows_on_pages[p]);
        if (rows_on_pages[p] > 0)
            QCOMPARE(find_words(r->words, p, u"r%1c0"_s.arg(row)).size(), qsizetype(1));
        // Moves on to the first row expected on the next page: for 71 rows the pages open with
        // rows 0, 35 and 70.
        row += rows_on_pages[p];
        // Shading restarts on each page: rows 1, 3, 5 … of the page.
        const QList<double> bands = band_bottoms(page_stream(page));
        // Every second row is shaded, beginning with the first: 35 rows give 18 bands, 23 give 12,
        // one row gives 1 and no rows give none.
        QCOMPARE(bands.size(), qsizetype((rows_on_pages[p] + 1) / 2));
        // Shaded rows are two rows of 20 apart, so each band lies 40 below the one before it:
        // 736.8898, 696.8898 and so on.
        for (qsizetype b = 0; b < bands.size(); ++b)
            QVERIFY(qAbs(bands[b] - (first_band - 40 * b)) < 1e-3);
        if (!bands.isEmpty())
            QVERIFY(page_stream(page).contains("0.95 0.95 0.95 rg\n"));
    }
}

void TestSheetPages::no_chosen_column_prints_nothing() {
    ReportJob job = make_job();
    ReportSection s = make_section({u"A"_s}, numbered_rows(5, 1), u"T"_s);
    // Having no columns is not an error. The section succeeds with no pages, and only the trace
    // tells that the sheet was passed over.
    s.columns.clear();
    s.headers.clear();
    job.sections.append(s);
    const auto r = render(job, m_dir.path());
    QVERIFY(r->result.ok());
    QVERIFY(r->result.pages.empty());
    QCOMPARE(r->result.trace, QStringList{u"Brak wybranych kolumn w arkuszu Sheet, pomijam"_s});

    // A sheet the job found no texts for prints nothing either.
    job.sections[0] = ReportSection{};
    job.sections[0].sheet_name = u"Gone"_s;
    const auto gone = render(job, m_dir.path());
    QVERIFY(gone->result.ok());
    QVERIFY(gone->result.pages.empty());
    QCOMPARE(gone->result.trace, QStringList{u"Brak wybranych kolumn w arkuszu Gone, pomijam"_s});
}

void TestSheetPages::cells_outside_the_texts_are_refused() {
    ReportJob job = make_job();
    job.sections.append(make_section({u"A"_s, u"B"_s}, numbered_rows(3, 2)));
    // Column index 2 is past the two columns A and B. The message counts from 1 and so speaks of
    // column 3.
    job.sections[0].columns = {0, 2};
    auto r = render(job, m_dir.path());
    QVERIFY(!r->result.ok());
    QVERIFY(r->result.pages.empty());
    QCOMPARE(r->result.error, u"Sheet Sheet has no column 3"_s);
    // The columns are put right first, so that only the row can be refused. Index 3 is the fourth
    // data row, and the message says 5 because the header counts as row 1.
    job.sections[0].columns = {0, 1};
    job.sections[0].rows = {0, 3};
    r = render(job, m_dir.path());
    QVERIFY(r->result.pages.empty());
    QCOMPARE(r->result.error, u"Sheet Sheet has no row 5"_s);
}

void TestSheetPages::column_widths_data() {
    QTest::addColumn<Orientation>("orientation");
    QTest::addColumn<int>("columns");
    QTest::addColumn<double>("width");
    QTest::newRow("1 portrait") << Orientation::Portrait << 1 << 555.2756;
    // Ten columns share 841.8898 - 40 = 801.8898, which gives 80.18898 each.
    QTest::newRow("10 landscape") << Orientation::Landscape << 10 << 80.18898;
    QTest::newRow("7 portrait") << Orientation::Portrait << 7 << 555.2756 / 7;
}

void TestSheetPages::column_widths() {
    QFETCH(Orientation, orientation);
    QFETCH(int, columns);
    QFETCH(double, width);
    QStringList headers;
    for (int c = 0; c < columns; ++c)
        headers.append(u"H%1"_s.arg(c));
    ReportJob job = make_job(orientation);
    job.sections.append(make_section(headers, numbered_rows(3, columns)));
    const auto r = render(job, m_dir.path());
    QVERIFY(r->result.ok());
    const QByteArray stream = page_stream(r->result.pages[0]);
    const QList<QList<double>> rects = stroked_rects(stream);
    // Three body rows and the header make four rows of boxes.
    QCOMPARE(rects.size(), qsizetype(columns * 4));
    for (qsizetype i = 0; i < rects.size(); ++i) {
        QVERIFY(qAbs(rects[i][2] - width) < 1e-4);
        // The boxes come row by row, so i % columns is the column: with 10 columns box 23 is in
        // column 3 and starts at 20 + 3 times the width.
        QVERIFY(qAbs(rects[i][0] - (20 + (i % columns) * width)) < 1e-3);
    }
    // Each band spans all the columns.
    QVERIFY(stream.contains(" 20 re f\n"));
    // Of the three rows the first and third are shaded, hence two bands. The width is written as
    // the stream writes it, with up to four decimals and no trailing zeros, so 555.5000 would read
    // 555.5.
    QCOMPARE(
        count_matches(
            stream,
            u"^20 [\\d.]+ %1 20 re f$"_s.arg(
                QString::number(width * columns, 'f', 4).remove(QRegularExpression(u"\\.?0+$"_s)))),
        2);
    // An empty title leaves only the counter on the top line.
    const double height = r->result.pages[0].height;
    QCOMPARE(line_text(words_at(r->words, 0, height - 28)), u"Page 1 of 1"_s);
}

void TestSheetPages::measured_widths_are_drawn_widths_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("text");
    // The texts aim at what makes shaping differ from adding up letter widths: kerning pairs,
    // ligatures, accents, Han characters and one long run. Each is tried in each language, so that
    // texts foreign to the report's own face are measured as well.
    const QStringList texts = {u"AVAWAY To Ty"_s, u"2020-01-01 08:00"_s, u"$1,234.50"_s,
                               u"fi fl ffi Wave"_s, u"x"_s, u"Zoë Ñúñez"_s,
                               u"東京都 渋谷区"_s, QString(60, u'W')};
    for (const QString &lang : {u"English"_s, u"日本語"_s, u"العربية"_s})
        for (const QString &t : texts)
            QTest::newRow(qPrintable(lang + u": "_s + t.left(16))) << lang << t;
}

void TestSheetPages::measured_widths_are_drawn_widths() {
    // The plan's widths must be the drawn ones, or a text it lets fit would
    // be cut.
    QFETCH(QString, language);
    QFETCH(QString, text);
    // The measure answers for a font size of 1 and the shaper for the size it is given, so the
    // measured width is multiplied by 10 before the two are compared.
    const std::unique_ptr<TextMeasure> measure = make_text_measure(language);
    GlyphUsage usage;
    TextShaper shaper(usage, language);
    // Headers and body text use different weights, and each weight has widths of its own.
    for (bool bold : {false, true}) {
        const auto face = find_font(get_font_for_language(language, bold));
        QVERIFY(face);
        const double drawn = shaper.shape(text, face, 10).width;
        // Twice: the second answer may come from what the measure remembers.
        for (int i = 0; i < 2; ++i)
            QVERIFY2(qAbs(measure->width(text, bold) * 10 - drawn) < 1e-9,
                     qPrintable(QString::number(measure->width(text, bold) * 10 - drawn)));
    }
}

void TestSheetPages::long_texts_wrap_and_only_huge_ones_are_shortened() {
    const QString long_text = u"An extremely long cell text that cannot possibly fit in one box"_s;
    const QString long_header = u"A header much too wide for its column"_s;
    const QString spaced = u"  spaces before a break are dropped from the lines of the text too"_s;
    // Row 0 holds a text that wraps, row 1 one with leading spaces and two huge ones. All other
    // cells stay short, so that a row's height comes from the texts placed here.
    QList<QStringList> rows = numbered_rows(2, 3);
    rows[0][1] = long_text;
    rows[1][2] = spaced;
    // Huge texts, simple and right to left, run past the line limit.
    rows[1][0] = QString(200000, u'x');
    rows[1][1] = QString(50000, QChar(0x0645));
    ReportJob job = make_job();
    job.sections.append(make_section({u"ID"_s, long_header, u"C"_s}, rows));
    const auto r = render(job, m_dir.path());
    QVERIFY(r->result.ok());
    // Only the two huge texts count as shortened; the long cell, the long header and the spaced
    // text wrap and stay whole.
    QCOMPARE(r->result.shortened_cells, 2);
    // The plan is worked out again from the same section and job, which gives the test the box
    // edges and row heights the renderer should have used.
    const auto plan = plan_for_section(job.sections[0], job);
    QCOMPARE(plan->groups.size(), size_t(1));
    const PlanGroup &grp = plan->groups[0];
    const double top = plan->table_top;
    const double body_top = top - plan->header_height;
    // 25 is the height of a header on one line, so a taller one shows that the long header
    // wrapped.
    QVERIFY(plan->header_height > 25);

    // The words whose centre lies in a box, line by line from the top.
    auto box_text = [&](int slot, double y_top, double y_bottom) {
        QList<PdfWord> in;
        for (const PdfWord &w : r->words) {
            const double cy = (w.y0 + w.y1) / 2;
            if (w.page == 0 && w.centre_x() > grp.x[size_t(slot)] &&
                w.centre_x() < grp.x[size_t(slot)] + grp.width[size_t(slot)] && cy < y_top &&
                cy > y_bottom)
                in.append(w);
        }
        // Words whose lower edges differ by more than 1 are on different lines, and the higher one
        // comes first. Within a line the left one comes first, so the joined words read like the
        // original text.
        std::stable_sort(in.begin(), in.end(), [](const PdfWord &a, const PdfWord &b) {
            return qAbs(a.y0 - b.y0) > 1 ? a.y0 > b.y0 : a.x0 < b.x0;
        });
        return line_text(in);
    };
    QCOMPARE(box_text(1, top, body_top), long_header);
    // Rows differ in height here, so each box edge comes from the one above it minus that row's
    // planned height, not from multiples of 20.
    const double row1_top = body_top - plan->row_height(0);
    QCOMPARE(box_text(1, body_top, row1_top), long_text);
    QCOMPARE(box_text(0, body_top, row1_top), u"r0c0"_s);
    const double row1_bottom = row1_top - plan->row_height(1);
    QCOMPARE(box_text(2, row1_top, row1_bottom), spaced.simplified());
    const QString huge = box_text(0, row1_top, row1_bottom);
    // The run of x has no place to break, so it is cut wherever a line is full, and the mark must
    // follow directly on the last letters.
    QVERIFY(huge.endsWith(u"xx…"_s));
    // Each line of the run comes back as one word and the words are joined by single spaces, so
    // LINE_LIMIT lines give one space fewer.
    QCOMPARE(huge.count(u' '), plan_geometry::LINE_LIMIT - 1);
    // Only the mark and the letter are looked for, since the place of the mark among right-to-left
    // words is not fixed here.
    const QString huge_rtl = box_text(1, row1_top, row1_bottom);
    QVERIFY2(huge_rtl.contains(u'…') && huge_rtl.contains(QChar(0x0645)), qPrintable(huge_rtl));

    // Every text stays in its box, and no two texts overlap.
    QList<PdfWord> table;
    // Keeps what lies between the footer line, whose baseline is at 20, and the top of the table,
    // so the title, counter, footer and page number stay out of the box checks.
    for (const PdfWord &w : r->words)
        if (w.y0 > 40 && w.y1 < top)
            table.append(w);
    for (const PdfWord &w : table) {
        // Moves right while the word's centre lies beyond the next column's left edge, which
        // leaves k at the column holding the word. The 1.99 below is an inner margin of 2 with
        // 0.01 of tolerance.
        size_t k = 0;
        while (k + 1 < grp.x.size() && w.centre_x() > grp.x[k + 1])
            ++k;
        QVERIFY2(w.x0 >= grp.x[k] + 1.99 && w.x1 <= grp.x[k] + grp.width[k] - 1.99,
                 qPrintable(w.text));
    }
    // Texts that share horizontal room stand at least a line apart (poppler's
    // boxes reach a face's whole ascent and descent, more than a line pitch,
    // so their bottoms are compared; in a word set in two faces, as the
    // Arabic one with its "…", the bottom does not tell the baseline).
    table.removeIf([](const PdfWord &w) { return w.text.contains(QChar(0x0645)); });
    for (qsizetype i = 0; i < table.size(); ++i)
        for (qsizetype j = i + 1; j < table.size(); ++j) {
            const PdfWord &a = table[i], &b = table[j];
            // Two words are clear of each other when one ends before the other starts, as with
            // neighbours on a line, or when their lower edges are at least one line pitch apart.
            const bool apart = a.x1 <= b.x0 + 0.01 || b.x1 <= a.x0 + 0.01 ||
                               qAbs(a.y0 - b.y0) >= plan->body_line() - 0.01;
            QVERIFY2(apart, qPrintable(a.text + u" / "_s + b.text));
        }
}

void TestSheetPages::wide_sheets_print_column_groups() {
    QStringList headers{u"ID"_s};
    for (int c = 1; c < 10; ++c)
        headers.append(u"C%1"_s.arg(c));
    QList<QStringList> rows;
    for (int r = 0; r < 36; ++r) {
        QStringList row{QString::number(r)};
        // The 36 letters without a space make each cell wide and keep it one word. All ten columns
        // then cannot share a page, and a cell can be found again by its whole text.
        for (int c = 1; c < 10; ++c)
            row.append(u"r%1c%2"_s.arg(r).arg(c) + QString(36, u'w'));
        rows.append(row);
    }
    ReportJob job = make_job();
    job.sections.append(make_section(headers, rows, u"Wide"_s));
    const auto r = render(job, m_dir.path());
    QVERIFY(r->result.ok());
    const auto plan = plan_for_section(job.sections[0], job);
    QCOMPARE(plan->step, 4);
    const int groups = int(plan->groups.size());
    QVERIFY(groups > 1);
    // 36 rows need two pages of rows, 35 and 1, and each of them is printed once per column group.
    QCOMPARE(int(r->result.pages.size()), 2 * groups);
    QCOMPARE(r->result.trace.first(),
             u"Arkusz 'Sheet': 36 wierszy, 10 kolumn, %1 stron"_s.arg(2 * groups));
    for (int p = 0; p < 2 * groups; ++p) {
        // With three groups, for example, pages 0 to 2 would show rows 1 to 35 and pages 3 to 5
        // row 36, so p % groups picks the group.
        const PlanGroup &grp = plan->groups[size_t(p % groups)];
        // Over, then down: every group of rows 1-35, then of row 36.
        QCOMPARE(plan->page_rows(p).size(), qsizetype(p < groups ? 35 : 1));
        // The column group beside the counter; the ID column on every page.
        const QString top = line_text(words_at(r->words, p, 841.8898 - 28));
        const QString label = u"Columns %1-%2 of 10"_s.arg(grp.first_label).arg(grp.last_label);
        QVERIFY2(top.endsWith(label + u" Page %1 of %2"_s.arg(p + 1).arg(2 * groups)),
                 qPrintable(top));
        // The first column is repeated at the start of each group, so that every page shows which
        // row its cells belong to.
        QCOMPARE(grp.slots.front(), 0);
        // Exactly the group's headers and the page's cells, each whole.
        QStringList expected, found;
        // Both lists are sorted, because only the contents matter and not the reading order. A
        // cell that is cut, missing, printed twice or on the wrong page makes the lists differ.
        for (int k : grp.slots) {
            expected.append(headers[k]);
            for (int row : plan->page_rows(p))
                expected.append(rows[row][k]);
        }
        for (const PdfWord &w : r->words)
            if (w.page == p && w.y1 < plan->table_top && w.y0 > 40)
                found.append(w.text);
        expected.sort();
        found.sort();
        QCOMPARE(found, expected);
    }
    // Every column is on some group, in order, and none is split.
    QList<int> seen;
    // Groups after the first begin with the repeated ID column, so their walk starts at slot 1.
    // The first group starts at 0, which makes column 0 count once.
    for (const PlanGroup &grp : plan->groups)
        for (size_t i = grp.slots.front() == 0 && &grp != &plan->groups.front() ? 1 : 0;
             i < grp.slots.size(); ++i)
            seen.append(grp.slots[i]);
    QCOMPARE(seen, (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

void TestSheetPages::title_and_footer_keep_clear_of_the_numbers() {
    QString title, footer;
    // Twelve repeats make both texts far wider than a page in either orientation, so they have to
    // be shortened.
    for (int i = 0; i < 12; ++i) {
        title += u"Quarterly revenue by region "_s;
        footer += u"Confidential footer text "_s;
    }
    for (const Orientation orientation : {Orientation::Portrait, Orientation::Landscape}) {
        ReportJob job = make_job(orientation);
        job.sections.append(make_section({u"A"_s}, numbered_rows(1, 1), title, footer));
        const auto r = render(job, m_dir.path());
        QVERIFY(r->result.ok());
        const double W = r->result.pages[0].width, H = r->result.pages[0].height;
        const QList<PdfWord> top = words_at(r->words, 0, H - 28);
        // "Page 1 of 1" is four words and stands at the right, so the last four words are the
        // counter and the rest is the title.
        const QList<PdfWord> counter = top.mid(top.size() - 4);
        QCOMPARE(line_text(counter), u"Page 1 of 1"_s);
        const QList<PdfWord> title_words = top.mid(0, top.size() - 4);
        QVERIFY(line_text(title_words).endsWith(u'…'));
        QVERIFY(title_words.last().x1 <= counter.first().x0 - TEXT_GAP + 0.01);
        // The shortened title stays centred on the page. It therefore gives up the same room on
        // the left as the counter takes on the right.
        QVERIFY(qAbs((title_words.first().x0 + title_words.last().x1) / 2 - W / 2) < 0.01);

        const QList<PdfWord> foot = words_at(r->words, 0, 22);
        QCOMPARE(foot.last().text, u"1"_s);
        QVERIFY(line_text(foot.mid(0, foot.size() - 1)).endsWith(u'…'));
        // The word before the page number is the last one of the footer, and it must end at least
        // TEXT_GAP before the number.
        QVERIFY(foot[foot.size() - 2].x1 <= foot.last().x0 - TEXT_GAP + 0.01);
    }
}

void TestSheetPages::global_numbers_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("start_from_page");
    QTest::addColumn<QStringList>("numbers"); // bottom right of the 4 pages
    const int dec = int(NumberingKind::Decimal), roman = int(NumberingKind::Roman),
              xofy = int(NumberingKind::PageXOfY);
    QTest::newRow("decimal") << true << dec << 1 << QStringList{u"1"_s, u"2"_s, u"3"_s, u"4"_s};
    // A later start hides the first numbers but does not restart the count: the third page still
    // shows 3, not 1.
    QTest::newRow("decimal from 3") << true << dec << 3 << QStringList{{}, {}, u"3"_s, u"4"_s};
    QTest::newRow("roman") << true << roman << 1 << QStringList{u"i"_s, u"ii"_s, u"iii"_s, u"iv"_s};
    QTest::newRow("roman from 4") << true << roman << 4 << QStringList{{}, {}, {}, u"iv"_s};
    QTest::newRow("page x of y") << true << xofy << 2
                                 << QStringList{
                                        {}, u"Page 2 of 9"_s, u"Page 3 of 9"_s, u"Page 4 of 9"_s};
    QTest::newRow("off") << false << dec << 1 << QStringList{{}, {}, {}, {}};
}

void TestSheetPages::global_numbers() {
    QFETCH(bool, enabled);
    QFETCH(int, kind);
    QFETCH(int, start_from_page);
    QFETCH(QStringList, numbers);
    ReportJob job = make_job();
    job.page_numbering = enabled;
    job.numbering = NumberingKind(kind);
    job.start_from_page = start_from_page;
    // 3 * 35 + 1 is 106 rows, which fill three pages and put a single row on the fourth.
    job.sections.append(make_section({u"A"_s}, numbered_rows(3 * 35 + 1, 1), u"T"_s, u"F"_s));
    // The 9 is passed as the last number of the whole report and appears in "Page 2 of 9", while
    // the section's own counter keeps to its 4 pages.
    const auto r = render(job, m_dir.path(), 0, 9);
    QVERIFY(r->result.ok());
    QCOMPARE(r->result.pages.size(), size_t(4));
    for (int p = 0; p < 4; ++p) {
        const double W = r->result.pages[size_t(p)].width;
        // The section's own counter is always there.
        QCOMPARE(line_at(r->words, p, 841.8898 - 30, W / 2), u"Page %1 of 4"_s.arg(p + 1));
        // Starting 20 right of the middle skips the centred footer "F". Where no number is due the
        // line must be empty, although the footer is still printed.
        QCOMPARE(line_at(r->words, p, 20, W / 2 + 20), numbers[p]);
        QCOMPARE(find_words(r->words, p, u"F"_s).size(), qsizetype(1));
    }
}

void TestSheetPages::counter_placeholders_by_name() {
    ReportJob job = make_job(Orientation::Portrait, u"한국어"_s);
    // 71 rows make pages of 35, 35 and 1. The total 3 then differs from the page number 1, which
    // the check needs to tell them apart.
    job.sections.append(make_section({u"A"_s}, numbered_rows(71, 1)));
    const auto r = render(job, m_dir.path());
    QVERIFY(r->result.ok());
    QCOMPARE(r->result.pages.size(), size_t(3));
    QString line = line_at(r->words, 0, 841.8898 - 30, 300);
    // The Korean wording names the total before the page, so filling the placeholders by position
    // would swap the two numbers. Spaces are removed because extraction may split the words
    // differently.
    QCOMPARE(line.remove(u' '), u"3페이지중1페이지"_s);
}

void TestSheetPages::scripts_extract_as_stored_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("text");
    QTest::newRow("latin") << u"Polski"_s << u"Zażółć gęślą jaźń"_s;
    QTest::newRow("latin ligatures") << u"English"_s << u"office affine"_s;
    QTest::newRow("cyrillic") << u"Русский"_s << u"Дмитрий Иванов"_s;
    QTest::newRow("greek") << u"Ελληνικά"_s << u"Ελένη Παπαδοπούλου"_s;
    QTest::newRow("arabic") << u"العربية"_s << u"مرحبا بالعالم"_s;
    QTest::newRow("devanagari") << u"Hindi"_s << u"संस्कृत हिन्दी किताब"_s;
    QTest::newRow("thai") << u"ภาษาไทย"_s << u"ภาษาไทย สวัสดี"_s;
    QTest::newRow("chinese") << u"中文"_s << u"北京市 王小明"_s;
    QTest::newRow("japanese") << u"日本語"_s << u"東京都 渋谷区 ひらがな カタカナ"_s;
    QTest::newRow("korean") << u"한국어"_s << u"서울 김민준"_s;
}

void TestSheetPages::scripts_extract_as_stored() {
    QFETCH(QString, language);
    QFETCH(QString, text);
    ReportJob job = make_job(Orientation::Portrait, language);
    // The same text serves as header, cell and title, so one rendering tests it in both weights
    // and in all three places.
    job.sections.append(make_section({text}, {{text}}, text));
    const auto r = render(job, m_dir.path());
    QVERIFY(r->result.ok());
    const QString extracted = strip_bidi_marks(
        QString::fromUtf8(run_program(u"pdftotext"_s, {u"-layout"_s, r->pdf, u"-"_s})));
    QStringList lines;
    for (const QString &line : extracted.split(u'\n'))
        if (!line.trimmed().isEmpty())
            lines.append(line.simplified());
    // The title line (with the counter), the header and the cell.
    QVERIFY2(lines.size() >= 3, qPrintable(extracted));
    // The counter is on the same line after the title, so only the start is compared. The header
    // and the cell have their lines to themselves.
    QVERIFY2(lines[0].startsWith(text), qPrintable(lines[0]));
    QCOMPARE(lines[1], text);
    QCOMPARE(lines[2], text);

    // One page per script for a look (set ROWCRAFT_SCREENSHOT_DIR).
    const QString shots = qEnvironmentVariable("ROWCRAFT_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        // Spaces in the row's name become underscores, so "latin ligatures" is saved as
        // script_latin_ligatures, to which pdftoppm adds .png.
        const QString name = shots + u"/script_"_s +
                             QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_');
        bool ok = false;
        // At 72 dots per inch one pixel is one point, so the crop of 596 by 130 is the full width
        // of a portrait page and its top, with the title, header and cell.
        run_program(u"pdftoppm"_s,
                    {u"-png"_s, u"-r"_s, u"72"_s, u"-singlefile"_s, u"-x"_s, u"0"_s, u"-y"_s,
                     u"0"_s, u"-W"_s, u"596"_s, u"-H"_s, u"130"_s, r->pdf, name},
                    &ok);
        QVERIFY(ok);
    }
}

void TestSheetPages::missing_characters_fall_back_to_a_face_that_has_them() {
    // None of these scripts belongs to the report's language, English, and the last name mixes
    // Latin and Han within one text, so a face has to be chosen for parts of a cell as well.
    const QStringList names = {u"北京市 王小明"_s, u"서울 김민준"_s, u"مرحبا بالعالم"_s,
                               u"नमस्ते दुनिया"_s,    u"สวัสดี ชาวโลก"_s, u"Zoë, 东京 and Åsa"_s};
    QList<QStringList> rows;
    for (const QString &name : names)
        rows.append({name});
    ReportJob job = make_job();
    job.sections.append(make_section({u"Name"_s}, rows));
    const auto r = render(job, m_dir.path());
    QVERIFY(r->result.ok());
    const QString extracted = strip_bidi_marks(
        QString::fromUtf8(run_program(u"pdftotext"_s, {u"-layout"_s, r->pdf, u"-"_s})));
    QStringList lines;
    for (const QString &line : extracted.split(u'\n'))
        lines.append(line.simplified());
    // Each name has to come back as a whole line of its own, so a text set in two faces must not
    // fall apart or change its order.
    for (const QString &name : names)
        QVERIFY2(lines.contains(name), qPrintable(name));
    const QString fonts = QString::fromUtf8(run_program(u"pdffonts"_s, {r->pdf}));
    // Han without kana or hangul takes the Chinese face in a report that is
    // not Japanese; hangul takes the Korean one.
    QVERIFY2(fonts.contains(u"NotoSansCJKsc-Regular"_s), qPrintable(fonts));
    QVERIFY(fonts.contains(u"NotoSansCJKkr-Regular"_s));
    QVERIFY(fonts.contains(u"NotoSansArabic"_s));
    QVERIFY(fonts.contains(u"NotoSansDevanagari"_s));
    QVERIFY(fonts.contains(u"NotoSansThai"_s));
    // No missing-glyph boxes: every glyph drawn exists in its face.
    QVERIFY(!page_stream(r->result.pages[0]).contains("(\\000\\000)"));
}

void TestSheetPages::fonts_are_embedded_subsets() {
    ReportJob job = make_job(Orientation::Portrait, u"日本語"_s);
    job.sections.append(
        make_section({u"名前"_s, u"Latin"_s}, {{u"山田太郎"_s, u"abc"_s}}, u"タイトル"_s));
    const auto r = render(job, m_dir.path());
    QVERIFY(r->result.ok());
    const QString fonts = QString::fromUtf8(run_program(u"pdffonts"_s, {r->pdf}));
    // pdffonts prints two heading lines before the list, and mid(2) skips them.
    const QStringList lines = fonts.split(u'\n', Qt::SkipEmptyParts).mid(2);
    QVERIFY(lines.size() >= 2);
    for (const QString &line : lines) {
        // emb, sub and uni are all "yes", and names carry a subset tag.
        QVERIFY2(line.contains(QRegularExpression(u"yes\\s+yes\\s+yes"_s)), qPrintable(line));
        QVERIFY(line.contains(QRegularExpression(u"^[A-Z]{6}\\+"_s)));
    }
    QVERIFY(fonts.contains(u"CID Type 0C"_s)); // the CJK collection's CFF faces
    // A complete CJK face takes megabytes, so a file below 200 KB shows that only the glyphs in
    // use were embedded.
    QVERIFY(QFileInfo(r->pdf).size() < 200 * 1024);
    bool ok = false;
    run_program(u"qpdf"_s, {u"--check"_s, r->pdf}, &ok);
    QVERIFY(ok);
}

void TestSheetPages::parallel_output_equals_serial() {
    QList<QStringList> rows = numbered_rows(35 * 40 + 3, 4);
    // Every seventh row mixes scripts. With 35 rows to a page each full page gets five such rows,
    // so pages rendered at the same time need the same fallback faces.
    for (int i = 0; i < rows.size(); i += 7) {
        rows[i][1] = u"Дмитрий Иванов"_s;
        rows[i][2] = u"東京都 渋谷区 山田太郎 and a long tail that gets shortened"_s;
        rows[i][3] = i % 2 ? u"مرحبا"_s : u"True"_s;
    }
    ReportJob job = make_job();
    job.sections.append(make_section({u"A"_s, u"B"_s, u"C"_s, u"D"_s}, rows, u"T"_s, u"F"_s));
    const auto serial = render(job, m_dir.path(), 1);
    const auto parallel = render(job, m_dir.path(), 8);
    QVERIFY(serial->result.ok() && parallel->result.ok());
    // 1403 rows fill 40 pages of 35 and leave 3 rows for the last, provided that no row grows
    // taller than one line.
    QCOMPARE(serial->result.pages.size(), size_t(41));
    QCOMPARE(parallel->result.pages.size(), serial->result.pages.size());
    for (size_t p = 0; p < serial->result.pages.size(); ++p) {
        QCOMPARE(parallel->result.pages[p].content, serial->result.pages[p].content);
        // Font ids must not depend on which thread meets a face first, or the same page would name
        // its fonts differently from one run to the next.
        QCOMPARE(parallel->result.pages[p].font_ids, serial->result.pages[p].font_ids);
    }
    QCOMPARE(parallel->result.trace, serial->result.trace);
    QFile a(serial->pdf), b(parallel->pdf);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    // The files must match byte for byte, which also covers the embedded subsets and not only the
    // page contents.
    QVERIFY(a.readAll() == b.readAll());
}

void TestSheetPages::cancel_stops_rendering() {
    ReportJob job = make_job();
    job.sections.append(make_section({u"A"_s}, numbered_rows(35 * 50, 1)));
    FontSet fonts;
    // The flag is set before the rendering starts, so the outcome does not depend on timing: no
    // page may come out.
    std::atomic<bool> cancel{true};
    RenderContext ctx;
    ctx.job = &job;
    ctx.fonts = &fonts;
    ctx.cancel = &cancel;
    // Called directly, because render() has no way to pass a cancel flag or a progress callback.
    const RenderResult r = render_sheet_section(job.sections[0], 0, ctx);
    QVERIFY(r.cancelled);
    QVERIFY(!r.ok());
    QVERIFY(r.pages.empty());

    // Progress adds up to the page count.
    cancel = false;
    // The callback receives how many pages were just finished, not a running total, so the calls
    // are summed. The sum is atomic, as worker threads may report at the same time. 1750 rows at
    // 35 to a page make 50.
    std::atomic<int> done{0};
    ctx.pages_done = [&](int n) { done += n; };
    const RenderResult full = render_sheet_section(job.sections[0], 0, ctx);
    QVERIFY(full.ok());
    QCOMPARE(done.load(), 50);
}

void TestSheetPages::merged_ranges_and_mirroring_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("mirrored");
    QTest::newRow("left to right") << u"English"_s << false;
    QTest::newRow("right to left") << u"العربية"_s << true;
}

void TestSheetPages::merged_ranges_and_mirroring() {
    // Five columns; the header "Q1 and Q2" spans Q1:Q2, row 2's long text Q1:Q3.
    QFETCH(QString, language);
    QFETCH(bool, mirrored);
    const QString long_text = u"Total for the year across all three quarters"_s;
    // The cells covered by a merge are empty: the third header here, and the two cells after the
    // long text in the second row.
    const QStringList headers{u"Region"_s, u"Halves"_s, QString(), u"Q3"_s, u"Note"_s};
    ReportJob job = make_job(Orientation::Portrait, language);
    job.sections.append(make_section(
        headers, {{u"North"_s, u"10"_s, u"20"_s, u"30"_s, u"ok"_s},
                  {u"North"_s, long_text, QString(), QString(), u"x"_s}}));
    // The section's texts are copied before they are changed, and the section is then pointed at
    // the copy, which must happen before rendering.
    auto texts = std::make_shared<SheetTexts>(*job.sections[0].texts);
    // Each range reads first row, first column, last row, last column, counted from 0, with -1 for
    // the header row. The first joins columns 1 and 2 of the header, the second columns 1 to 3 of
    // the second data row.
    texts->set_merged({{-1, 1, -1, 2}, {1, 1, 1, 3}});
    job.sections[0].texts = texts;
    const auto r = render(job, m_dir.path());
    QVERIFY(r->result.ok());
    const double W = 595.2756, cw = (W - 40) / 5, tol = 0.05;
    // x measured from the reading side: the left edge, or the right one mirrored.
    auto at = [&](double x) { return mirrored ? W - x : x; };
    const double top = 841.8898 - 60, row2 = top - 25 - 40; // bottom of the second row

    // Every column in reading order, the merged texts centred on their boxes.
    const PdfWord region = find_words(r->words, 0, u"Region"_s).value(0);
    QVERIFY2(qAbs(region.centre_x() - at(20 + cw / 2)) < tol, qPrintable(region.text));
    const PdfWord halves = find_words(r->words, 0, u"Halves"_s).value(0);
    // The merged header runs from 20 + cw to 20 + 3 * cw, so its centre is at 20 + 2 * cw, where
    // the rule between the two columns would otherwise stand.
    QVERIFY(qAbs(halves.centre_x() - at(20 + 2 * cw)) < tol);
    const PdfWord note = find_words(r->words, 0, u"Note"_s).value(0);
    QVERIFY(qAbs(note.centre_x() - at(20 + 4.5 * cw)) < tol);
    QList<PdfWord> line;
    // The second row's baseline is 7 above its lower edge, and 2 more reaches into the words'
    // boxes. The row's two short cells are left out, which leaves the merged text.
    for (const PdfWord &w : words_at(r->words, 0, row2 + 9))
        if (w.text != u"North"_s && w.text != u"x"_s)
            line.append(w);
    QCOMPARE(line_text(line), long_text); // whole, on one line
    // The merged box covers columns 1 to 3, from 20 + cw to 20 + 4 * cw, and its middle is 20 +
    // 2.5 * cw.
    QVERIFY(qAbs((line.first().x0 + line.last().x1) / 2 - at(20 + 2.5 * cw)) < tol);

    // One box each: no rule inside the merged boxes, the outer rules whole.
    const QByteArray stream = page_stream(r->result.pages[0]);
    // Tells whether a vertical rule at x passes height y. A rule may be drawn upwards or
    // downwards, hence min and max, and one that merely ends at y does not count.
    auto vertical_rule_through = [&](double x, double y) {
        const QRegularExpression re(uR"(^([\d.-]+) ([\d.-]+) m ([\d.-]+) ([\d.-]+) l$)"_s,
                                    QRegularExpression::MultilineOption);
        for (auto it = re.globalMatch(QString::fromLatin1(stream)); it.hasNext();) {
            const auto m = it.next();
            const double x0 = m.captured(1).toDouble(), x1 = m.captured(3).toDouble();
            const double y0 = m.captured(2).toDouble(), y1 = m.captured(4).toDouble();
            if (x0 == x1 && qAbs(x0 - x) < 1e-3 && std::min(y0, y1) < y && y < std::max(y0, y1))
                return true;
        }
        return false;
    };
    // Heights halfway down each row, away from the horizontal edges: 12.5 into the header of 25,
    // 10 into the first row and 10 above the lower edge of the second.
    const double header_mid = top - 12.5, row1_mid = top - 35, row2_mid = row2 + 10;
    QVERIFY(!vertical_rule_through(at(20 + 2 * cw), header_mid));
    QVERIFY(vertical_rule_through(at(20 + 3 * cw), header_mid));
    QVERIFY(!vertical_rule_through(at(20 + 2 * cw), row2_mid));
    QVERIFY(!vertical_rule_through(at(20 + 3 * cw), row2_mid));
    // The first data row has no merge, so its rule at this x must remain; a merge may remove rules
    // in its own row only.
    QVERIFY(vertical_rule_through(at(20 + 2 * cw), row1_mid));
    QVERIFY(vertical_rule_through(at(20 + cw), row2_mid));
    QVERIFY(vertical_rule_through(at(20 + 4 * cw), row2_mid));
    // The shading band of the first row stays whole across the table.
    QCOMPARE(band_bottoms(stream), QList<double>{top - 25 - 20});
}

QTEST_GUILESS_MAIN(TestSheetPages)
#include "test_sheet_pages.moc"
