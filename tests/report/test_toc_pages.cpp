/*
 * Checks the contents pages by rendering them to real PDF files and measuring where the words
 * land. Each rendering test fills a ReportJob; render turns its rows into pages, writes them as a
 * PDF and reads the words back with their positions, and the test then looks lines up by page and
 * baseline. The left-to-right leader test also reads the raw content stream, where each dot has an
 * origin of its own. The choice of listed sections is tested without rendering. Fonts must be
 * registered before the first render, which initTestCase sees to.
 */
#include "report/font_face.h"
#include "report/font_registry.h"
#include "report/font_set.h"
#include "report_test_support.h"
#include "report/sheet_renderer.h"
#include "report/toc_renderer.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
// Upright A4 in points: 210 / 25.4 * 72 = 595.2756 and 297 / 25.4 * 72 = 841.8898. Heights count
// up from the bottom edge, so H - 30 lies 30 points below the top.
constexpr double W = 595.2756, H = 841.8898;

// Made on the heap, so the FontSet that the context points to keeps its address when render
// returns. words stays empty when no page came out or the PDF could not be written.
struct Toc {
    RenderResult result;
    FontSet fonts;
    QList<PdfWord> words;
};

// Title, start page and target differ for each row, so a mix-up shows: the first row is "Section
// 1", page 10, target 1, and the second is "Section 2", page 11, target 2.
std::vector<TocRow> titled_rows(int count) {
    std::vector<TocRow> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back({u"Section %1"_s.arg(i + 1), 10 + i, i + 1});
    return rows;
}

std::unique_ptr<Toc> render(const std::vector<TocRow> &rows, int toc_start, const ReportJob &job,
                            const QString &dir) {
    auto out = std::make_unique<Toc>();
    RenderContext ctx;
    ctx.job = &job;
    ctx.numbering = PageNumbering::from_job(job, 99);
    ctx.fonts = &out->fonts;
    out->result = render_toc_pages(rows, toc_start, 0, ctx);
    // Gives each call in this process its own file name, so a test that renders several times
    // never reads an earlier PDF.
    static int counter = 0;
    const QString pdf = dir + u"/toc_%1.pdf"_s.arg(++counter);
    if (!out->result.pages.empty() && write_test_pdf(out->result.pages, out->fonts, pdf).isEmpty())
        out->words = pdf_words(pdf);
    return out;
}

// A word's y0 is the bottom of its box, which lies below the baseline by the face's descent. The
// descent is negative and in thousandths of the font size, so subtracting it moves up to the
// baseline. The size must be the one the text was drawn with.
double baseline(const PdfWord &w, double size) {
    return w.y0 - find_font(u"NotoSans-Regular"_s)->descent() / 1000.0 * size;
}

// Text positions on baseline y, in stream order: each text starts with a
// move (Td) from the one before, so the origins add up.
QList<double> text_starts(const QByteArray &stream, double y) {
    QList<double> xs;
    const QRegularExpression re(uR"(^([\d.-]+) ([\d.-]+) Td$)"_s,
                                QRegularExpression::MultilineOption);
    // The pen position adds up over the whole stream, including moves on other lines. Moves of "20
    // 700", "30 0" and "0 -20" give the origins (20, 700), (50, 700) and (50, 680), so y = 700
    // returns 20 and 50.
    double x = 0, at = 0;
    for (auto it = re.globalMatch(QString::fromLatin1(stream)); it.hasNext();) {
        const auto m = it.next();
        x += m.captured(1).toDouble();
        at += m.captured(2).toDouble();
        if (qAbs(at - y) < 1e-3)
            xs.append(x);
    }
    return xs;
}

// Probes 2 points above the baseline, at a height that passes through the letters instead of along
// their lower edge.
QList<PdfWord> line_words(const QList<PdfWord> &words, int page, double y) {
    return words_at(words, page, y + 2);
}
} // namespace

class TestTocPages : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void nothing_listed_gives_the_heading_alone();
    void rows_per_page_data();
    void rows_per_page();
    void numbers_leaders_and_unknown_numbers();
    void long_title_is_shortened_before_its_number();
    void page_numbers_follow_the_numbering();
    void heading_text_and_orientation();
    void right_to_left_rows_are_mirrored_data();
    void right_to_left_rows_are_mirrored();
    void listed_rows();

private:
    // Takes one PDF per render call and is deleted with its contents when the test object goes.
    QTemporaryDir m_dir;
};

// Qt Test runs this before the other slots. baseline dereferences the face it looks up without a
// check, so the fonts have to be registered by then.
void TestTocPages::initTestCase() {
    QVERIFY(m_dir.isValid());
    register_test_fonts();
}

void TestTocPages::nothing_listed_gives_the_heading_alone() {
    ReportJob job;
    job.language = u"English"_s;
    const auto t = render({}, 1, job, m_dir.path());
    QVERIFY(t->result.ok());
    QCOMPARE(t->result.pages.size(), size_t(1));
    const RenderedPage &page = t->result.pages[0];
    QCOMPARE(page.kind, PageKind::Toc);
    QCOMPARE(page.width, W);
    QCOMPARE(page.height, H);
    QVERIFY(page.links.empty());
    QCOMPARE(t->words.size(), qsizetype(3));
    QCOMPARE(line_text(t->words), u"Table of Contents"_s);
    QVERIFY(qAbs(baseline(t->words[0], 16) - (H - 30)) < 0.01);
    // The heading is centred: the middle between its first word's left edge and its last word's
    // right edge is W / 2 = 297.6378.
    QVERIFY(qAbs((t->words.first().x0 + t->words.last().x1) / 2 - W / 2) < 0.01);
}

// A page holds 35 rows, so the cases sit on both sides of that limit: 35 rows fill one page, and
// the 36th opens a second.
void TestTocPages::rows_per_page_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<QList<int>>("rows_on_pages");
    QTest::newRow("1") << 1 << QList<int>{1};
    QTest::newRow("35") << 35 << QList<int>{35};
    QTest::newRow("36") << 36 << QList<int>{35, 1};
    QTest::newRow("71") << 71 << QList<int>{35, 35, 1};
}

void TestTocPages::rows_per_page() {
    QFETCH(int, rows);
    QFETCH(QList<int>, rows_on_pages);
    ReportJob job;
    job.language = u"English"_s;
    const auto t = render(titled_rows(rows), 3, job, m_dir.path());
    QVERIFY(t->result.ok());
    QCOMPARE(int(t->result.pages.size()), int(rows_on_pages.size()));
    // Counts on across pages while r restarts on each, because titles, numbers and link targets
    // continue but baselines begin again at H - 60.
    int row = 0;
    for (int q = 0; q < rows_on_pages.size(); ++q) {
        const RenderedPage &page = t->result.pages[size_t(q)];
        QCOMPARE(page.page_in_section, q);
        QCOMPARE(page.global_number, 3 + q);
        // The heading stands on the first page only.
        QCOMPARE(line_text(line_words(t->words, q, H - 30)),
                 q == 0 ? u"Table of Contents"_s : QString());
        QCOMPARE(int(page.links.size()), rows_on_pages[q]);
        for (int r = 0; r < rows_on_pages[q]; ++r, ++row) {
            const double y = H - 60 - 20 * r;
            const QList<PdfWord> line = line_words(t->words, q, y);
            QVERIFY(line.size() >= 3);
            QCOMPARE(line_text(line.mid(0, 2)), u"Section %1"_s.arg(row + 1));
            QVERIFY(qAbs(baseline(line[0], 10) - y) < 0.01);
            QVERIFY(qAbs(line[0].x0 - 20) < 0.01);
            QCOMPARE(line.last().text, QString::number(10 + row));
            QVERIFY(qAbs(line.last().x1 - (W - 20)) < 0.01);
            const PageLink &link = page.links[size_t(r)];
            QCOMPARE(link.target_section, row + 1);
            // The link area must reach below the baseline and more than 10 points above it, which
            // covers the height of the 10 point text.
            QVERIFY(link.y0 < y && y + 10 < link.y1);
            QCOMPARE(link.x0, 20.0);
            QCOMPARE(link.x1, W - 20);
        }
        // The 35th row stands at H - 60 - 20 * 34 = 101.8898. The counter is already one past it,
        // hence the - 1: after the first page row is 35 and the number is 44.
        if (rows_on_pages[q] == 35)
            QCOMPARE(line_words(t->words, q, 101.8898).last().text, QString::number(10 + row - 1));
        // Each TOC page carries its own global number.
        QCOMPARE(line_text(line_words(t->words, q, 20)), QString::number(3 + q));
    }
}

void TestTocPages::numbers_leaders_and_unknown_numbers() {
    ReportJob job;
    job.language = u"English"_s;
    const std::vector<TocRow> rows = {
        {u"Intro"_s, 1, 1}, {u"Sales by region"_s, 250, 2}, {u"Unnumbered"_s, std::nullopt, 3}};
    const auto t = render(rows, 1, job, m_dir.path());
    QVERIFY(t->result.ok());
    const QByteArray stream = page_stream(t->result.pages[0]);
    const QStringList numbers = {u"1"_s, u"250"_s, u"?"_s};
    for (int r = 0; r < 3; ++r) {
        const double y = H - 60 - 20 * r;
        const QList<PdfWord> line = line_words(t->words, 0, y);
        QCOMPARE(line.last().text, numbers[r]);
        const double nw = line.last().x1 - line.last().x0;
        QVERIFY(qAbs(line.last().x1 - (W - 20)) < 0.01);
        // Stream order on the line, as it reads: the title, the dots, then
        // the number.
        const QList<double> xs = text_starts(stream, y);
        // The title's width is found from the word that ends it, "region" in "Sales by region",
        // less the left margin of 20. It is -1 if no word matches, which the next check catches.
        const double tw = [&] {
            for (const PdfWord &w : line)
                if (rows[size_t(r)].title.endsWith(w.text))
                    return w.x1 - 20;
            return -1.0;
        }();
        QVERIFY(tw > 0);
        QCOMPARE(xs[0], 20.0);
        QVERIFY(qAbs(xs.last() - (W - 20 - nw)) < 0.01);
        // The title and the number are one text each, so dropping the first and last origin leaves
        // the dots.
        const QList<double> dots = xs.mid(1, xs.size() - 2);
        QVERIFY(!dots.isEmpty());
        QVERIFY(qAbs(dots.first() - (20 + tw + 5)) < 0.01);
        for (qsizetype d = 1; d < dots.size(); ++d)
            QVERIFY(qAbs(dots[d] - dots[d - 1] - 4) < 1e-3);
        // The last dot starts no later than 5 points before the number, and one more step of 4
        // would reach that limit. For a number 16 points wide the limit is 595.2756 - 20 - 16 - 5
        // = 554.2756, so the last dot starts between 550.2756 and 554.2756.
        QVERIFY(dots.last() < W - 20 - nw - 5 + 0.01);
        QVERIFY(dots.last() + 4 >= W - 20 - nw - 5 - 0.01);
    }
}

void TestTocPages::long_title_is_shortened_before_its_number() {
    ReportJob job;
    job.language = u"English"_s;
    QString title;
    for (int i = 0; i < 10; ++i)
        title += u"A very long section title "_s;
    const auto t = render({{title, 1234, 1}}, 1, job, m_dir.path());
    QVERIFY(t->result.ok());
    QList<PdfWord> line = line_words(t->words, 0, H - 60);
    // Room left after the shortened title may still hold a leader dot.
    line.removeIf([](const PdfWord &w) { return w.text.count(u'.') == w.text.size(); });
    QCOMPARE(line.last().text, u"1234"_s);
    const QString shown = line_text(line.mid(0, line.size() - 1));
    QVERIFY2(shown.endsWith(u'…'), qPrintable(shown));
    // Without its ellipsis, the shown text must be an unchanged beginning of the title.
    QVERIFY(title.startsWith(shown.chopped(1)));
    QVERIFY(line[line.size() - 2].x1 <= line.last().x0 - 10 + 0.01);
}

// The same job is changed and rendered again, so settings carry over from one step to the next
// unless they are reset.
void TestTocPages::page_numbers_follow_the_numbering() {
    ReportJob job;
    job.language = u"English"_s;
    job.start_from_page = 2;
    // A TOC at 1-2 with start_from_page 2: its first page has no number.
    auto t = render(titled_rows(36), 1, job, m_dir.path());
    QCOMPARE(line_text(line_words(t->words, 0, 20)), QString());
    QCOMPARE(line_text(line_words(t->words, 1, 20)), u"2"_s);
    // The rows still list every start page.
    QCOMPARE(line_words(t->words, 0, H - 60).last().text, u"10"_s);

    // In Roman numbering both the foot of the page and the listed numbers change: pages 4 and 5
    // read iv and v, and the first row's page 10 reads x.
    job.start_from_page = 1;
    job.numbering = NumberingKind::Roman;
    t = render(titled_rows(36), 4, job, m_dir.path());
    QCOMPARE(line_text(line_words(t->words, 0, 20)), u"iv"_s);
    QCOMPARE(line_text(line_words(t->words, 1, 20)), u"v"_s);
    QCOMPARE(line_words(t->words, 0, H - 60).last().text, u"x"_s);

    // Turning page numbers off clears the foot of the page but not the list. Roman numbering is
    // still set, so the second row's page 11 reads xi.
    job.page_numbering = false;
    t = render(titled_rows(2), 4, job, m_dir.path());
    QCOMPARE(line_text(line_words(t->words, 0, 20)), QString());
    QCOMPARE(line_words(t->words, 0, H - 80).last().text, u"xi"_s);
}

// The contents page stays upright although the job is landscape, and its heading follows the job's
// language.
void TestTocPages::heading_text_and_orientation() {
    ReportJob job;
    job.language = u"Polski"_s;
    job.orientation = Orientation::Landscape;
    const auto t = render(titled_rows(1), 1, job, m_dir.path());
    QCOMPARE(t->result.pages[0].width, W);
    QCOMPARE(t->result.pages[0].height, H);
    QCOMPARE(line_text(line_words(t->words, 0, H - 30)), u"Spis treści"_s);
}

void TestTocPages::right_to_left_rows_are_mirrored_data() {
    QTest::addColumn<QString>("title");
    QTest::newRow("arabic title") << u"المبيعات حسب المنطقة"_s;
    QTest::newRow("latin title") << u"Sales 2024"_s;
}

// An Arabic report's contents read from the right: the title ends at the
// right margin, the number starts at the left one, the leader runs between.
void TestTocPages::right_to_left_rows_are_mirrored() {
    QFETCH(QString, title);
    ReportJob job;
    job.language = u"العربية"_s;
    const auto t = render({{title, 250, 1}}, 1, job, m_dir.path());
    QVERIFY(t->result.ok());
    const QList<PdfWord> line = line_words(t->words, 0, H - 60);
    QVERIFY(line.size() >= 3);
    auto is_leader = [](const PdfWord &w) { return w.text.count(u'.') == w.text.size(); };
    const PdfWord *number = nullptr;
    // Each range starts inside out, so the first word sets both ends. If no dots are found,
    // dots_x0 stays above dots_x1 and the check below fails.
    double title_x0 = W, title_x1 = 0, dots_x0 = W, dots_x1 = 0;
    for (const PdfWord &w : line) {
        if (w.text == u"250"_s) {
            number = &w;
        } else if (is_leader(w)) {
            dots_x0 = std::min(dots_x0, w.x0);
            dots_x1 = std::max(dots_x1, w.x1);
        } else {
            title_x0 = std::min(title_x0, w.x0);
            title_x1 = std::max(title_x1, w.x1);
        }
    }
    QVERIFY(number);
    QVERIFY2(qAbs(number->x0 - 20) < 0.01, qPrintable(QString::number(number->x0)));
    QVERIFY2(qAbs(title_x1 - (W - 20)) < 0.5, qPrintable(QString::number(title_x1)));
    QVERIFY(dots_x0 < dots_x1);
    QVERIFY(dots_x0 >= number->x1 + 5 - 0.01);
    QVERIFY(dots_x1 <= title_x0 - 5 + 0.01);
    // Only the gap of one dot spacing is left on either side.
    QVERIFY(dots_x0 - (number->x1 + 5) < 4 + 0.01);
    // The dots are set from the title's side, so the spare space of up to one 4 point step
    // collects beside the number, as it does in left-to-right rows.
    QVERIFY(title_x0 - 5 - dots_x1 < 0.5);
}

void TestTocPages::listed_rows() {
    ReportJob job;
    auto add = [&](EntryKind kind, const QString &title, int start) {
        ReportSection s;
        s.kind = kind;
        s.title = title;
        s.start_page = start;
        job.sections.append(s);
    };
    add(EntryKind::Sheet, u"Before"_s, 1);
    add(EntryKind::Toc, u"Contents"_s, 2);
    add(EntryKind::UserPdf, u"Scan"_s, 3);
    add(EntryKind::Sheet, QString(), 6);
    add(EntryKind::Sheet, u"Empty sheet"_s, 7);
    add(EntryKind::Sheet, u"Last"_s, 7);
    // The callback gets the section's index and here refuses index 4. The contents entry at 1 and
    // the untitled sheet at 3 drop out as well, which leaves 0, 2 and 5. Targets are positions in
    // job.sections, not in the shortened list.
    const std::vector<TocRow> rows = toc_rows(job, [](int i) { return i != 4; });
    QCOMPARE(rows.size(), size_t(3));
    QCOMPARE(rows[0].title, u"Before"_s);
    QCOMPARE(rows[0].target_section, 0);
    QCOMPARE(*rows[0].start_page, 1);
    QCOMPARE(rows[1].title, u"Scan"_s);
    QCOMPARE(rows[1].target_section, 2);
    QCOMPARE(rows[2].title, u"Last"_s);
    QCOMPARE(rows[2].target_section, 5);
}

// Starts without a GUI application, so the test needs no display.
QTEST_GUILESS_MAIN(TestTocPages)
#include "test_toc_pages.moc"
