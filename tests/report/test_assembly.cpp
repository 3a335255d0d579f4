// The report as a whole: the walk and its trace, where every number lands,
// the contents pages' place, the outline, links, labels and information.

#include "test_assembly_support.h"
#include "report/font_face.h"
#include "report/font_registry.h"
#include "report_test_support.h"

#include "report/report_assembly.h"
#include "report/pdf_page_counter.h"
#include "core/pagination.h"
#include "core/preview_state.h"
#include "core/text_tables.h"
#include "report/toc_placement.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

// Makes the enums known to Qt's meta-type system, so that they can be test data columns and be
// fetched with QFETCH.
Q_DECLARE_METATYPE(NumberingKind)
Q_DECLARE_METATYPE(Orientation)

static const double A4_W = 595.2756;

// End-to-end tests of report writing. The usual path is to build a job from sections, set its
// options, let number_sections fill in the page ranges, write the PDF with run_job, and then read
// words, sizes, labels or links back from the file. A slot ending in _data supplies the rows for
// the slot of the same name. Only toc_renumbering works without a file, on ranges made by hand.
class TestAssembly : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void queue_examples_data();
    void queue_examples();
    void trace_follows_the_walk();
    void empty_queue_writes_nothing();
    void only_the_contents();

    void user_page_stamp_data();
    void user_page_stamp();

    void numbering_data();
    void numbering();
    void unnumbered_pdfs_and_their_footers();
    void long_pdf_footer_keeps_clear_of_the_number();

    void contents_placement_data();
    void contents_placement();
    void toc_renumbering_data();
    void toc_renumbering();

    void page_labels_data();
    void page_labels();
    void document_info_data();
    void document_info();

    void encrypted_without_password_opens();
    void progress_counts_pages();
    void queue_ranges_are_the_printed_pages_data();
    void queue_ranges_are_the_printed_pages();

private:
    // Data rows of one test often share a file name, so a later row overwrites the PDF of the row
    // before it. Each test reads its file back before the next run.
    QString out_path(const QString &name) const { return m_dir.filePath(name); }
    // The folder and the PDFs in it are removed when the test object is destroyed.
    QTemporaryDir m_dir;
};

// Qt Test calls this once before the other slots. The fonts have to be registered here, because
// the tests render text and also dereference the result of find_font directly.
void TestAssembly::initTestCase() {
    QVERIFY(m_dir.isValid());
    register_test_fonts();
}

// A portrait sheet of 50 rows (2 pages, range 1-2) and a 3-page user PDF
// (range 3-5): numbers from start_from_page on, the PDF's at its own
// bottom right.
void TestAssembly::queue_examples_data() {
    // Page numbers are compared as text, one entry per page, and an empty entry means the page
    // shows none. Starting from page 4 hides the first three numbers but does not restart the
    // count: the fourth page still shows 4.
    QTest::addColumn<int>("start_from_page");
    QTest::addColumn<QStringList>("numbers");
    QTest::newRow("from page 1") << 1 << QStringList{u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s};
    QTest::newRow("from page 4") << 4 << QStringList{u""_s, u""_s, u""_s, u"4"_s, u"5"_s};
}

void TestAssembly::queue_examples() {
    QFETCH(int, start_from_page);
    QFETCH(QStringList, numbers);
    ReportJob job = make_job({sheet_section(50, u"Sales"_s),
                              pdf_section(fixture(u"pdf_three_pages_letter.pdf"_s), u"Letters"_s)});
    job.start_from_page = start_from_page;
    // The ranges are worked out after the options are set and before the run. The sheet's 50 rows
    // fill pages 1-2, so the PDF has to start at 3.
    number_sections(job);
    QCOMPARE(job.sections[0].end_page, 2);
    QCOMPARE(job.sections[1].start_page, 3);

    const QString path = out_path(u"queue_%1.pdf"_s.arg(start_from_page));
    const RunOutput run = run_job(job, path);
    QVERIFY2(run.result.ok(), qPrintable(run.result.error));
    QCOMPARE(run.result.pages_written, 5);

    const QList<PdfWord> words = shown_words(path);
    const QList<std::pair<double, double>> sizes = shown_sizes(path);
    QCOMPARE(sizes.size(), 5);
    QCOMPARE(sizes[0].first, A4_W);
    QCOMPARE(sizes[2].first, 612.0);
    // The expected right edge differs from page to page: the sheet pages are A4 wide and the user
    // pages are 612 pt wide, so each page's own width is passed on.
    for (int p = 0; p < 5; ++p)
        QCOMPARE(bottom_right_text(words, p, sizes[p].first), numbers[p]);

    // The user pages' numbers end 20 pt from the right edge, baseline 20 pt
    // up (the face's box reaches its descent below the baseline at 10 pt).
    const double descent = -find_font(u"NotoSans-Regular"_s)->descent() / 100.0;
    // Height 22 lies just above the 20 pt baseline and so falls inside the number's box. The fifth
    // page is 612 wide, which puts the right end at 612 - 20 = 592.
    for (const PdfWord &w : words_at(words, 4, 22)) {
        QVERIFY(qAbs(w.x1 - 592.0) < 0.05);
        QVERIFY(qAbs(w.y0 - (20 - descent)) < 0.05);
    }
    // Every number is set in the report's embedded face: no standard font
    // (the user file's own Times stays as the file has it).
    const QStringList fonts = font_names(path);
    QVERIFY2(!fonts.contains(u"Helvetica"_s), qPrintable(fonts.join(u',')));
    const QString listed = QString::fromUtf8(run_program(u"pdffonts"_s, {path}));
    // The first two lines of pdffonts output are the column heads and a rule. The three "yes"
    // columns matched below say that a font is embedded, is a subset and has a Unicode map.
    for (const QString &line : listed.split(u'\n', Qt::SkipEmptyParts).mid(2))
        if (!line.startsWith(u"Times-Roman"_s))
            QVERIFY2(line.contains(QRegularExpression(u"yes\\s+yes\\s+yes"_s)), qPrintable(line));
    QVERIFY(words_at(words, 2, 700).size() > 0); // the user page's own text is still there
}

// Checks the run's log line by line, which fixes the order of the work: sections in queue order,
// with the contents only noted as postponed, then the contents, then the numbering steps, then the
// save.
void TestAssembly::trace_follows_the_walk() {
    const QString pdf = fixture(u"pdf_three_pages_letter.pdf"_s);
    ReportJob job = make_job({toc_section(), sheet_section(50, u"Sales"_s),
                              pdf_section(pdf, u"Letters"_s), no_column_section(u"Empty"_s)});
    number_sections(job);
    const QString path = out_path(u"trace.pdf"_s);
    const RunOutput run = run_job(job, path);
    QVERIFY2(run.result.ok(), qPrintable(run.result.error));
    // The comparison is on the whole list, so an added, missing or reordered message fails the
    // test. Of the three user pages only the last is logged, and the contents entry shows an empty
    // title and sheet name.
    const QStringList expected = {
        u"=== START GENEROWANIA PDF ==="_s,
        u"Liczba elementów w kolejce PDF: 4"_s,
        u"[0] Generowanie elementu: '' / "_s,
        u"TOC będzie wygenerowany później..."_s,
        u"[1] Generowanie elementu: 'Sales' / Sheet"_s,
        u"Arkusz 'Sheet': 50 wierszy, 2 kolumn, 2 stron"_s,
        u"Strona arkusza 1/2 dodana do globalnej kolejki"_s,
        u"Strona arkusza 2/2 dodana do globalnej kolejki"_s,
        u"[2] Generowanie elementu: 'Letters' / PDF"_s,
        u"Wczytywanie pliku PDF: "_s + pdf,
        u"Dodano stronę PDF 3 z 3 do globalnej kolejki"_s,
        u"[3] Generowanie elementu: 'Empty' / Sheet"_s,
        u"Brak wybranych kolumn w arkuszu Sheet, pomijam"_s,
        u"Generowanie TOC..."_s,
        u"Dodawanie numeracji globalnej stron..."_s,
        u"=== START DODAWANIA NUMERACJI – WYŁĄCZENIE DLA WSZYSTKICH STRON ==="_s,
        u"=== KONIEC – NUMERACJA POMINIĘTA DLA WSZYSTKICH STRON ==="_s,
        u"Numeracja globalna zakończona."_s,
        u"=== NUMEROWANIE PDF (FINALNE) ==="_s,
        u"=== KONIEC NUMEROWANIA PDF ==="_s,
        u"Zapis końcowego PDF do: "_s + path,
        u"PDF zapisany pomyślnie."_s,
        u"=== KONIEC GENEROWANIA PDF ==="_s,
    };
    QCOMPARE(run.trace, expected);
    // One contents page, two sheet pages and three user pages make 6. The sheet without columns is
    // logged as skipped and adds none.
    QCOMPARE(run.result.pages_written, 6);
}

void TestAssembly::empty_queue_writes_nothing() {
    const QString path = out_path(u"empty.pdf"_s);
    // The error text follows the job's language, while the trace is the same for both languages.
    for (const QString &lang : {u"English"_s, u"Polski"_s}) {
        const RunOutput run = run_job(make_job({}, lang), path);
        QVERIFY(!run.result.ok());
        // An empty queue must count as a failure and not as a cancelled run, and it must leave no
        // file behind.
        QVERIFY(!run.result.cancelled);
        QCOMPARE(run.result.error, translations(lang).text(u"pdf_queue_empty"_s));
        QCOMPARE(run.trace, (QStringList{u"=== START GENEROWANIA PDF ==="_s,
                                         u"Błąd: kolejka PDF jest pusta!"_s}));
        QVERIFY(!QFile::exists(path));
    }
    // The loop compares the error with the translation table itself, so a wrong entry in the table
    // would go unnoticed there. This line pins the English wording.
    QCOMPARE(translations(u"English"_s).text(u"pdf_queue_empty"_s), u"No data in PDF queue!"_s);
}

// A queue holding nothing but the contents is still a valid report: one page with a heading and no
// rows.
void TestAssembly::only_the_contents() {
    ReportJob job = make_job({toc_section()});
    number_sections(job);
    const QString path = out_path(u"only_toc.pdf"_s);
    const RunOutput run = run_job(job, path);
    QVERIFY2(run.result.ok(), qPrintable(run.result.error));
    const QList<PdfWord> words = shown_words(path);
    QCOMPARE(pdf_structure(path).pages, 1);
    QCOMPARE(line_text(words_at(words, 0, 815)), u"Table of Contents"_s);
    QCOMPARE(words.size(), 3); // the heading alone: no rows, no page number
    // The contents step reports the contents' own range even when no section follows it. One page
    // starting at 1 ends at 1.
    QCOMPARE(run.result.rewritten_ranges.size(), size_t(1));
    QCOMPARE(run.result.rewritten_ranges[0].end_page, 1);
}

// The user-PDF number stands upright at the shown bottom-right corner: 20 pt
// from the crop box's right edge, baseline 20 pt above its bottom, whatever
// the rotation, the boxes' offset or the state the page's content leaves.
void TestAssembly::user_page_stamp_data() {
    // The sizes are those a viewer shows, after rotation. A quarter turn swaps the sides, so a 612
    // x 792 page rotated by 90 or 270 is expected as 792 x 612, while 180 leaves the sides as they
    // are.
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("page");
    QTest::addColumn<double>("shown_width");
    QTest::addColumn<double>("shown_height");
    QTest::addColumn<QString>("own_text"); // the page's own first word

    QTest::newRow("letter") << u"pdf_three_pages_letter.pdf"_s << 0 << 612.0 << 792.0
                            << u"Letter"_s;
    QTest::newRow("rotate 0") << u"pdf_rotated_pages.pdf"_s << 0 << 612.0 << 792.0 << u"Rotated"_s;
    QTest::newRow("rotate 90") << u"pdf_rotated_pages.pdf"_s << 1 << 792.0 << 612.0 << u"Rotated"_s;
    QTest::newRow("rotate 180") << u"pdf_rotated_pages.pdf"_s << 2 << 612.0 << 792.0
                                << u"Rotated"_s;
    QTest::newRow("rotate 270") << u"pdf_rotated_pages.pdf"_s << 3 << 792.0 << 612.0
                                << u"Rotated"_s;
    // These pages have boxes that do not start at zero. A position measured from the coordinate
    // origin instead of the box's corner would miss the expected margins.
    QTest::newRow("boxes off the origin")
        << u"pdf_offset_boxes.pdf"_s << 0 << 500.0 << 700.0 << u"Offset"_s;
    QTest::newRow("boxes off the origin, rotated")
        << u"pdf_offset_boxes.pdf"_s << 1 << 700.0 << 500.0 << u"Offset"_s;
    // Here the expected size depends on attributes the page takes from its parent in the page
    // tree, so reading the page's own dictionary alone would not be enough.
    QTest::newRow("inherited box and rotation")
        << u"pdf_inherited_attributes.pdf"_s << 0 << 300.0 << 400.0 << u"Inherited"_s;
    QTest::newRow("rotate -90") << u"pdf_inherited_attributes.pdf"_s << 1 << 300.0 << 400.0
                                << u"Inherited"_s;
    // The page's own content changes the graphics state and does not restore it. The stamp has to
    // come out at its normal size and place all the same.
    QTest::newRow("content leaves a scaled state")
        << u"pdf_unbalanced_state.pdf"_s << 0 << 612.0 << 792.0 << u"Unbalanced"_s;
}

void TestAssembly::user_page_stamp() {
    QFETCH(QString, file);
    QFETCH(int, page);
    QFETCH(double, shown_width);
    QFETCH(double, shown_height);
    QFETCH(QString, own_text);

    ReportJob job = make_job({pdf_section(fixture(file))});
    job.numbering = NumberingKind::PageXOfY; // several words show whether the line is upright
    number_sections(job);
    // The job has a single section starting at page 1, so its last page is also the total in "Page
    // x of y".
    const int last = job.sections[0].end_page;
    const QString path = out_path(u"stamp.pdf"_s);
    const RunOutput run = run_job(job, path);
    QVERIFY2(run.result.ok(), qPrintable(run.result.error));

    const QList<std::pair<double, double>> sizes = shown_sizes(path);
    QCOMPARE(sizes[page].first, shown_width);
    // Checked before the positions, because the right margin below is measured from this width.
    QCOMPARE(sizes[page].second, shown_height);
    const QList<PdfWord> words = shown_words(path);
    const QList<PdfWord> line = words_at(words, page, 22);
    // The page column counts from 0 while the printed number counts from 1, hence the + 1.
    QCOMPARE(line_text(line), u"Page %1 of %2"_s.arg(page + 1).arg(last));
    // The report face's box reaches its descent below the baseline.
    const double descent = -find_font(u"NotoSans-Regular"_s)->descent() / 100.0;
    for (const PdfWord &w : line) {
        QVERIFY2(qAbs(w.y0 - (20 - descent)) < 0.05, qPrintable(QString::number(w.y0)));
        QVERIFY(w.x1 - w.x0 < 30); // upright: words are wider than tall only when upright
    }
    // The last word has to end 20 pt before the shown right edge: at 592 on a page 612 wide, at
    // 772 on one shown 792 wide.
    QVERIFY2(qAbs(line.last().x1 - (shown_width - 20)) < 0.05,
             qPrintable(QString::number(line.last().x1)));
    // The first word is "Page", which is wider than tall only when it reads horizontally. A
    // sideways line would have the proportions reversed.
    QVERIFY(line.first().x1 - line.first().x0 > line.first().y1 - line.first().y0);

    // Looks for the page's own text as well, since stamping must add to the content and not
    // replace it.
    bool own = false;
    for (const PdfWord &w : words)
        own = own || (w.page == page && w.text == own_text);
    QVERIFY(own);
}

// Sheet pages 1-2, user pages 3-5: every kind of number, on both kinds of
// page; a text that is not plain ASCII is set in the language's face on
// user pages too.
void TestAssembly::numbering_data() {
    // The five entries in numbers belong to two sheet pages and three user pages, so each row
    // tests a number format on both kinds of page at once.
    QTest::addColumn<QString>("language");
    QTest::addColumn<NumberingKind>("kind");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("start_page");
    QTest::addColumn<QStringList>("numbers");

    const QString en = u"English"_s;
    QTest::newRow("decimal") << en << NumberingKind::Decimal << true << 1
                             << QStringList{u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s};
    // The start page shifts the whole sequence: page p shows p + 3 - 1, so five pages run from 3
    // to 7.
    QTest::newRow("decimal from 3") << en << NumberingKind::Decimal << true << 3
                                    << QStringList{u"3"_s, u"4"_s, u"5"_s, u"6"_s, u"7"_s};
    QTest::newRow("roman") << en << NumberingKind::Roman << true << 1
                           << QStringList{u"i"_s, u"ii"_s, u"iii"_s, u"iv"_s, u"v"_s};
    QStringList page_x;
    for (int p = 1; p <= 5; ++p)
        page_x.append(u"Page %1 of 5"_s.arg(p));
    QTest::newRow("page x of y") << en << NumberingKind::PageXOfY << true << 1 << page_x;
    // With numbering off the chosen format must not matter, so both a decimal and a Roman job are
    // expected to be blank throughout.
    QTest::newRow("numbering off") << en << NumberingKind::Decimal << false << 1
                                   << QStringList{u""_s, u""_s, u""_s, u""_s, u""_s};
    QTest::newRow("roman off") << en << NumberingKind::Roman << false << 1
                               << QStringList{u""_s, u""_s, u""_s, u""_s, u""_s};
    QStringList es;
    for (int p = 1; p <= 5; ++p)
        es.append(u"Página %1 de 5"_s.arg(p));
    // This row and the next take the line's wording from the job's language and need letters
    // outside ASCII. A missing translation or a face without these glyphs would show up in the
    // words read back.
    QTest::newRow("accented text")
        << u"Español"_s << NumberingKind::PageXOfY << true << 1 << es;
    QStringList ja;
    for (int p = 1; p <= 5; ++p)
        ja.append(u"%1 / 5 ページ"_s.arg(p));
    QTest::newRow("total first, CJK")
        << u"日本語"_s << NumberingKind::PageXOfY << true << 1 << ja;
}

void TestAssembly::numbering() {
    QFETCH(QString, language);
    QFETCH(NumberingKind, kind);
    QFETCH(bool, enabled);
    QFETCH(int, start_page);
    QFETCH(QStringList, numbers);

    ReportJob job = make_job(
        {sheet_section(50, u"Sales"_s), pdf_section(fixture(u"pdf_three_pages_letter.pdf"_s))},
        language);
    job.numbering = kind;
    job.page_numbering = enabled;
    job.start_page = start_page;
    // Has to follow the settings above and come before the run, which takes its page ranges from
    // the sections.
    number_sections(job);
    const QString path = out_path(u"numbering.pdf"_s);
    const RunOutput run = run_job(job, path);
    QVERIFY2(run.result.ok(), qPrintable(run.result.error));

    const QList<PdfWord> words = shown_words(path);
    const QList<std::pair<double, double>> sizes = shown_sizes(path);
    for (int p = 0; p < 5; ++p) {
        QCOMPARE(bottom_right_text(words, p, sizes[p].first), numbers[p]);
        const QList<PdfWord> line = words_at(words, p, 22);
        // A page without a number has no last word to measure, and calling last() on an empty list
        // is not allowed.
        if (!numbers[p].isEmpty())
            QVERIFY(qAbs(line.last().x1 - (sizes[p].first - 20)) < 0.3);
    }
    // Every number, the user pages' too, is set in an embedded report face.
    QVERIFY(!font_names(path).contains(u"Helvetica"_s));
}

// Sheet pages 1-2, an unnumbered PDF on pages 3-5, a numbered one on 6-8:
// the unnumbered pages carry no number but keep their places (the next PDF
// starts at 6, "of 8" counts them; their labels are empty, as they print
// no number), and each PDF's footer prints centred at the foot of each of
// its pages in the report face.
void TestAssembly::unnumbered_pdfs_and_their_footers() {
    const QString letter = fixture(u"pdf_three_pages_letter.pdf"_s);
    // Both PDF sections use the same file, so any difference between their pages comes from the
    // numbered flag and the footer text.
    ReportSection quiet = pdf_section(letter, u"Scan"_s);
    quiet.numbered = false;
    quiet.footer = u"Scanned copy"_s;
    ReportSection appendix = pdf_section(letter, u"Appendix"_s);
    appendix.footer = u"Anhang ✓ für Prüfer"_s;
    // Decimal shows that the unnumbered pages keep their places. The "of 8" form shows in addition
    // that they count towards the total.
    for (const NumberingKind kind : {NumberingKind::Decimal, NumberingKind::PageXOfY}) {
        ReportJob job = make_job({sheet_section(50, u"Sales"_s), quiet, appendix});
        job.numbering = kind;
        number_sections(job);
        QCOMPARE(job.sections[2].start_page, 6);
        const QString path = out_path(u"unnumbered.pdf"_s);
        const RunOutput run = run_job(job, path);
        QVERIFY2(run.result.ok(), qPrintable(run.result.error));
        // The second footer contains a check mark and umlauts. Zero missing characters means a
        // glyph was found for each of them.
        QCOMPARE(run.result.missing_characters, 0);

        const QList<PdfWord> words = shown_words(path);
        const QList<std::pair<double, double>> sizes = shown_sizes(path);
        auto number = [&](int g) {
            return kind == NumberingKind::Decimal ? QString::number(g)
                                                  : u"Page %1 of 8"_s.arg(g);
        };
        for (int p = 0; p < 8; ++p) {
            const double w = sizes[p].first;
            // Indices 2 to 4 are the unnumbered PDF's pages, 3 to 5 in the report. Index 5 is the
            // first page of the numbered PDF and shows 6.
            const QString expected = p >= 2 && p <= 4 ? QString() : number(p + 1);
            // The two sheet pages carry neither PDF footer, so only their number is checked.
            if (p < 2) {
                QCOMPARE(bottom_right_text(words, p, w), expected);
                continue;
            }
            // The footer centred on the shown page, then the number at the
            // right margin.
            const QString footer = p <= 4 ? quiet.footer : appendix.footer;
            const QList<PdfWord> line = words_at(words, p, 22);
            // The line is read from left to right, so the footer's words come first and the
            // number, if there is one, follows them.
            QCOMPARE(line_text(line),
                     expected.isEmpty() ? footer : footer + u' ' + expected);
            // A footer has one word more than it has spaces: "Scanned copy" gives 2 and the second
            // footer 4. The count splits the footer from the number on the same line.
            const qsizetype in_footer = footer.count(u' ') + 1;
            const QList<PdfWord> foot = line.mid(0, in_footer);
            // Centring is measured on the footer words alone, from the left edge of the first to
            // the right edge of the last. On a 612 pt page the middle has to be near 306.
            QVERIFY(qAbs((foot.first().x0 + foot.last().x1) / 2 - w / 2) < 0.5);
            if (!expected.isEmpty())
                QVERIFY(qAbs(line.last().x1 - (w - 20)) < 0.3);
        }
        // The labels are plain digits for both formats, and the three unnumbered pages have empty
        // ones. The count goes on beneath them, so the next label is 6.
        QCOMPARE(pdf_structure(path).labels,
                 (QStringList{u"1"_s, u"2"_s, u""_s, u""_s, u""_s, u"6"_s, u"7"_s, u"8"_s}));
        QVERIFY(!font_names(path).contains(u"Helvetica"_s));
    }
}

// A footer wider than the page is cut with "…" and ends at least 10 pt
// before the number; without a number it may use the whole line.
void TestAssembly::long_pdf_footer_keeps_clear_of_the_number() {
    ReportSection numbered = pdf_section(fixture(u"pdf_three_pages_letter.pdf"_s));
    // Twenty copies of a 19-character phrase make 380 characters, far more than fit on one line of
    // a 612 pt page.
    numbered.footer = QString(u"Confidential draft "_s).repeated(20);
    // Copied after the footer is set, so both sections carry the same long text and differ only in
    // whether their pages are numbered.
    ReportSection quiet = numbered;
    quiet.numbered = false;
    ReportJob job = make_job({numbered, quiet});
    job.numbering = NumberingKind::PageXOfY;
    number_sections(job);
    const QString path = out_path(u"long_footer.pdf"_s);
    const RunOutput run = run_job(job, path);
    QVERIFY2(run.result.ok(), qPrintable(run.result.error));
    const QList<PdfWord> words = shown_words(path);
    // Page index 0 is the first numbered page. The unnumbered section begins at index 3, and the
    // two sections together give the total of 6.
    const QList<PdfWord> numbered_line = words_at(words, 0, 22);
    const qsizetype n = numbered_line.size();
    // The checks below use index n - 5, so the line needs at least five words: one of the footer
    // and the four of "Page 1 of 6".
    QVERIFY(n > 4);
    QCOMPARE(line_text(numbered_line.mid(n - 4)), u"Page 1 of 6"_s);
    QVERIFY(n > 4);
    QVERIFY(numbered_line[n - 5].text.endsWith(u'…'));
    // Word n - 5 is the last one of the cut footer and word n - 4 is "Page". The gap between them
    // has to be at least 10 pt, less a small rounding tolerance.
    QVERIFY(numbered_line[n - 5].x1 <= numbered_line[n - 4].x0 - 10 + 0.05);
    QVERIFY(numbered_line.first().x0 >= 20 - 0.05);
    const QList<PdfWord> quiet_line = words_at(words, 3, 22);
    QVERIFY(quiet_line.last().text.endsWith(u'…'));
    QVERIFY(quiet_line.first().x0 >= 20 - 0.05);
    // With no number to avoid, the footer may run up to the right margin at 592.
    QVERIFY(quiet_line.last().x1 <= 612 - 20 + 0.05);
    // The unnumbered footer has to reach clearly further right than the numbered one. This fails
    // if room for a number is reserved on pages that show none.
    QVERIFY(quiet_line.last().x1 > numbered_line[n - 5].x1 + 40);
}

// Sections by letter: S a 50-row sheet (2 pages), P the 3-page PDF, T the
// contents, E a sheet without columns, N a PDF without pages, U an untitled
// sheet of one page. Titles are the letters' names.
static ReportSection section_for(QChar c) {
    switch (c.unicode()) {
    case 'S':
        return sheet_section(50, u"Sales"_s);
    case 'P':
        return pdf_section(fixture(u"pdf_three_pages_letter.pdf"_s), u"Letters"_s);
    case 'T':
        return toc_section();
    case 'E':
        return no_column_section(u"Empty"_s);
    case 'N':
        return pdf_section(fixture(u"pdf_no_pages.pdf"_s), u"Nothing"_s);
    // The letter U ends up here, as does any letter without a case of its own. No title is passed,
    // which keeps the section out of the contents and the outline.
    default:
        return sheet_section(10);
    }
}

void TestAssembly::contents_placement_data() {
    QTest::addColumn<QString>("queue");
    QTest::addColumn<int>("toc_page");        // where the contents page lands
    QTest::addColumn<QStringList>("rows");    // "title number" per contents row
    QTest::addColumn<QList<int>>("links");    // pages the rows open
    QTest::addColumn<QStringList>("outline"); // "title@page"
    QTest::addColumn<int>("pages");

    // Letters takes page indices 0-2 and Sales 3-4, so the contents land on 5. Printed numbers
    // count from 1 and link targets from 0, which is why "Sales 4" opens page 3.
    QTest::newRow("after a 3-page PDF and a sheet")
        << u"PST"_s << 5 << QStringList{u"Letters 1"_s, u"Sales 4"_s} << QList<int>{0, 3}
        << QStringList{u"Letters@0"_s, u"Sales@3"_s, u"Table of Contents@5"_s} << 6;
    QTest::newRow("sections before and after")
        << u"STP"_s << 2 << QStringList{u"Sales 1"_s, u"Letters 4"_s} << QList<int>{0, 3}
        << QStringList{u"Sales@0"_s, u"Table of Contents@2"_s, u"Letters@3"_s} << 6;
    // With the contents first, the sections after it move on by one page: Sales prints as 2 and
    // opens index 1, Letters prints as 4 and opens index 3.
    QTest::newRow("first") << u"TSP"_s << 0 << QStringList{u"Sales 2"_s, u"Letters 4"_s}
                           << QList<int>{1, 3}
                           << QStringList{u"Table of Contents@0"_s, u"Sales@1"_s, u"Letters@3"_s}
                           << 6;
    // E and N have no pages and U has no title, so Letters is the only row. U is still printed: 1
    // + 3 + 1 gives 5 pages.
    QTest::newRow("sections without pages left out")
        << u"TENPU"_s << 0 << QStringList{u"Letters 2"_s} << QList<int>{1}
        << QStringList{u"Table of Contents@0"_s, u"Letters@1"_s} << 5;
    // The contents page is made even when it has no row to show, and it still gets its own outline
    // entry.
    QTest::newRow("nothing listed") << u"TU"_s << 0 << QStringList{} << QList<int>{}
                                    << QStringList{u"Table of Contents@0"_s} << 2;
}

void TestAssembly::contents_placement() {
    QFETCH(QString, queue);
    QFETCH(int, toc_page);
    QFETCH(QStringList, rows);
    QFETCH(QList<int>, links);
    QFETCH(QStringList, outline);
    QFETCH(int, pages);

    QList<ReportSection> sections;
    for (QChar c : queue)
        sections.append(section_for(c));
    ReportJob job = make_job(sections);
    number_sections(job);
    const QString path = out_path(u"toc.pdf"_s);
    const RunOutput run = run_job(job, path);
    QVERIFY2(run.result.ok(), qPrintable(run.result.error));

    const PdfStructure s = pdf_structure(path);
    QCOMPARE(s.pages, pages);
    const QList<PdfWord> words = shown_words(path);
    QCOMPARE(line_text(words_at(words, toc_page, 815)), u"Table of Contents"_s);
    for (int r = 0; r < rows.size(); ++r) {
        // Rows are 20 pt apart, and the probe lies 3 pt above each row's reference height. Row 0
        // is probed at 784.89 and row 1 at 764.89.
        const QList<PdfWord> line = words_at(words, toc_page, 781.8898 - 20 * r + 3);
        QVERIFY(line.size() >= 2);
        // Only the title at the left end and the number at the right end are compared. Anything
        // printed between them is ignored, which also limits the expected titles to one word.
        QCOMPARE(line.first().text + u' ' + line.last().text, rows[r]);
    }
    // Probes the place where one more row would stand, so a section listed by mistake is caught.
    // With no rows expected, this is the first row's place.
    QVERIFY(words_at(words, toc_page, 781.8898 - 20 * rows.size() + 3).isEmpty());
    QCOMPARE(link_targets(path)[toc_page], links);

    // Each outline entry is flattened to "title@page", so one list comparison covers the titles,
    // the targets and their order.
    QStringList got;
    for (const OutlineItem &o : s.outline)
        got.append(o.title + u'@' + QString::number(o.page));
    QCOMPARE(got, outline);

    // With true ranges the contents step leaves every range as it was.
    const int toc = int(queue.indexOf(u'T'));
    QVERIFY(!run.result.rewritten_ranges.empty());
    for (const SectionRange &r : run.result.rewritten_ranges) {
        // Sections in front of the contents must not be rewritten, since the contents cannot move
        // them.
        QVERIFY(r.section_index >= toc);
        QCOMPARE(r.start_page, job.sections[r.section_index].start_page);
        QCOMPARE(r.end_page, job.sections[r.section_index].end_page);
    }
}

// The contents' insertion point and the renumbering after it, on ranges
// that the contents pages do not match.
void TestAssembly::toc_renumbering_data() {
    // The sizes are what the queue claims and section_pages is what was really put into the list.
    // Keeping the two apart lets a row make them disagree.
    QTest::addColumn<QList<int>>("sizes");         // queue range size per section; -1 the contents
    QTest::addColumn<QList<int>>("section_pages"); // pages each section put into the list
    QTest::addColumn<int>("toc_pages");
    QTest::addColumn<int>("insertion_point");
    QTest::addColumn<QList<int>>("ranges"); // start, end per rewritten section, in order

    QTest::newRow("contents as counted")
        << QList<int>{2, -1, 3} << QList<int>{2, 0, 3} << 1 << 2 << QList<int>{3, 3, 4, 6};
    // The contents claim one page but take two, so they cover 3-4 and everything after them moves
    // by one: 5-7 instead of 4-6, then 8-8 instead of 7-7.
    QTest::newRow("contents one page longer") << QList<int>{2, -1, 3, 1} << QList<int>{2, 0, 3, 1}
                                              << 2 << 2 << QList<int>{3, 4, 5, 7, 8, 8};
    // A section of no pages keeps its place as a range whose end is one below its start, here 2 to
    // 1. The next section then starts at 2 as well.
    QTest::newRow("empty section after the contents")
        << QList<int>{-1, 0, 2} << QList<int>{0, 0, 2} << 1 << 0 << QList<int>{1, 1, 2, 1, 2, 3};
    // The first section claims one page but produced two. The insertion point counts the real
    // pages and is 2, while the ranges go on from the claimed ones: 2-2 for the contents, then
    // 3-4.
    QTest::newRow("stale range before the contents")
        << QList<int>{1, -1, 2} << QList<int>{2, 0, 2} << 1 << 2 << QList<int>{2, 2, 3, 4};
}

void TestAssembly::toc_renumbering() {
    QFETCH(QList<int>, sizes);
    QFETCH(QList<int>, section_pages);
    QFETCH(int, toc_pages);
    QFETCH(int, insertion_point);
    QFETCH(QList<int>, ranges);

    ReportJob job;
    int current = 1;
    int toc = -1;
    for (int i = 0; i < sizes.size(); ++i) {
        ReportSection s;
        // The -1 that marks the contents counts as one page, the size the queue assumes for it
        // before the real number is known.
        const int size = sizes[i] < 0 ? 1 : sizes[i];
        if (sizes[i] < 0) {
            s.kind = EntryKind::Toc;
            toc = i;
        }
        s.start_page = current;
        // Both ends are inclusive, so a size of 0 gives an end just before the start and leaves
        // current where it was.
        s.end_page = current + size - 1;
        current += size;
        job.sections.append(s);
    }
    const TocPlacement p = place_toc(job, toc, toc_pages,
                                     std::vector<int>(section_pages.begin(), section_pages.end()));
    QCOMPARE(p.insertion_point, insertion_point);
    QList<int> got;
    for (size_t i = 0; i < p.ranges.size(); ++i) {
        // The ranges have to begin with the contents section and continue without gaps, so entry i
        // belongs to section toc + i.
        QCOMPARE(p.ranges[i].section_index, toc + int(i));
        got << p.ranges[i].start_page << p.ranges[i].end_page;
    }
    QCOMPARE(got, ranges);
}

// Labels show the printed numbers: offset by the start page, Roman when
// Roman is chosen (decimal past the numeral limit, as printed), empty on
// pages that print no number, none at all when no page prints one; the
// outline points at the sections.
void TestAssembly::page_labels_data() {
    // The report behind these rows has six pages: one of contents, two of the sheet and three of
    // the user PDF. Each row therefore lists six labels.
    QTest::addColumn<NumberingKind>("kind");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("start_page");
    QTest::addColumn<int>("number_from");
    QTest::addColumn<QStringList>("labels");

    QTest::newRow("decimal") << NumberingKind::Decimal << true << 1 << 1
                             << QStringList{u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s, u"6"_s};
    QTest::newRow("offset") << NumberingKind::Decimal << true << 7 << 1
                            << QStringList{u"7"_s, u"8"_s, u"9"_s, u"10"_s, u"11"_s, u"12"_s};
    QTest::newRow("roman") << NumberingKind::Roman << true << 1 << 1
                           << QStringList{u"i"_s, u"ii"_s, u"iii"_s, u"iv"_s, u"v"_s, u"vi"_s};
    // A label holds the page's number only, so the words and the total of the printed line do not
    // appear in it.
    QTest::newRow("page x of y in digits")
        << NumberingKind::PageXOfY << true << 1 << 1
        << QStringList{u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s, u"6"_s};
    // No page prints a number, so no label claims one: viewers count pages.
    QTest::newRow("numbering off: no labels")
        << NumberingKind::Decimal << false << 1 << 1
        << QStringList{u""_s, u""_s, u""_s, u""_s, u""_s, u""_s};
    // Starting at -1 would number the pages -1, 0, 1, 2, 3, 4. The two values below 1 are not
    // printed, so their labels are empty and the third page is 1.
    QTest::newRow("below 1") << NumberingKind::Decimal << true << -1 << 1
                             << QStringList{u""_s, u""_s, u"1"_s, u"2"_s, u"3"_s, u"4"_s};
    QTest::newRow("roman from 0") << NumberingKind::Roman << true << 0 << 1
                                  << QStringList{u""_s, u"i"_s, u"ii"_s, u"iii"_s, u"iv"_s, u"v"_s};
    QTest::newRow("numbers from page 3") << NumberingKind::Decimal << true << 1 << 3
                                         << QStringList{u""_s, u""_s, u"3"_s, u"4"_s, u"5"_s, u"6"_s};
    // Numbers would begin on page 7 of a report of six, so no page prints one. The result is the
    // same as with numbering switched off.
    QTest::newRow("numbers from past the end: no labels")
        << NumberingKind::Roman << true << 1 << 7
        << QStringList{u""_s, u""_s, u""_s, u""_s, u""_s, u""_s};
    // 9999 is the last value written as a numeral. The pages run from 9998 to 10003, so the change
    // to digits falls between the second and the third.
    QTest::newRow("roman past the numeral limit")
        << NumberingKind::Roman << true << 9998 << 1
        << QStringList{u"mmmmmmmmmcmxcviii"_s, u"mmmmmmmmmcmxcix"_s, u"10000"_s, u"10001"_s,
                       u"10002"_s, u"10003"_s};
}

void TestAssembly::page_labels() {
    QFETCH(NumberingKind, kind);
    QFETCH(bool, enabled);
    QFETCH(int, start_page);
    QFETCH(int, number_from);
    QFETCH(QStringList, labels);

    ReportJob job = make_job({toc_section(), sheet_section(50, u"Sales"_s),
                              pdf_section(fixture(u"pdf_three_pages_letter.pdf"_s), u"Letters"_s)});
    job.numbering = kind;
    job.page_numbering = enabled;
    job.start_page = start_page;
    job.start_from_page = number_from;
    number_sections(job);
    const QString path = out_path(u"labels.pdf"_s);
    const RunOutput run = run_job(job, path);
    QVERIFY2(run.result.ok(), qPrintable(run.result.error));
    const PdfStructure s = pdf_structure(path);
    QCOMPARE(s.labels, labels);
    // The outline is the same for every row: numbering options change what pages are called, not
    // where sections start. Its targets are 0-based page indices and not labels.
    QCOMPARE(s.outline,
             (QList<OutlineItem>{{u"Table of Contents"_s, 0}, {u"Sales"_s, 1}, {u"Letters"_s, 3}}));
}

void TestAssembly::document_info_data() {
    QTest::addColumn<QString>("queue");
    QTest::addColumn<QString>("report_title");
    QTest::addColumn<QString>("title");
    // The contents and the untitled sheet come first in this queue but offer no title, so the
    // document takes the title of the third section.
    QTest::newRow("first section title") << u"TUS"_s << QString() << u"Sales"_s;
    // With neither a report title nor a section title, the output file's name is used. Only the
    // last suffix is removed: "quarterly.report.pdf" becomes "quarterly.report".
    QTest::newRow("no titles: file name") << u"U"_s << QString() << u"quarterly.report"_s;
    // A title set for the report wins over the section titles.
    QTest::newRow("report title") << u"TUS"_s << u"Quarterly Report"_s << u"Quarterly Report"_s;
    QTest::newRow("report title, no section titles")
        << u"U"_s << u"Quarterly Report"_s << u"Quarterly Report"_s;
}

void TestAssembly::document_info() {
    QFETCH(QString, queue);
    QFETCH(QString, report_title);
    QFETCH(QString, title);
    QList<ReportSection> sections;
    for (QChar c : queue)
        sections.append(section_for(c));
    ReportJob job = make_job(sections);
    job.report_title = report_title;
    number_sections(job);
    const QString path = out_path(u"quarterly.report.pdf"_s);
    const RunOutput run = run_job(job, path);
    QVERIFY2(run.result.ok(), qPrintable(run.result.error));
    QCOMPARE(info_entry(path, "/Title"), title);
    QCOMPARE(info_entry(path, "/Producer"), u"Rowcraft 1.0.0"_s);
    QCOMPARE(info_entry(path, "/CreationDate"), QString()); // deterministic output
}

void TestAssembly::encrypted_without_password_opens() {
    ReportJob job = make_job({pdf_section(fixture(u"pdf_encrypted_empty_password.pdf"_s))});
    number_sections(job);
    // The page count is needed before the run, so the file already has to be opened without a
    // password when the ranges are worked out.
    QCOMPARE(job.sections[0].end_page, 3);
    const QString path = out_path(u"encrypted.pdf"_s);
    const RunOutput run = run_job(job, path);
    QVERIFY2(run.result.ok(), qPrintable(run.result.error));
    const QList<PdfWord> words = shown_words(path);
    QCOMPARE(bottom_right_text(words, 2, 612), u"3"_s);
    // Reading the page's own text back shows that its content was decrypted on the way into the
    // report and not copied in its encrypted form.
    QCOMPARE(line_text(words_at(words, 2, 702)), u"Letter page 3"_s);
}

void TestAssembly::progress_counts_pages() {
    ReportJob job = make_job({toc_section(), sheet_section(200, u"Big"_s),
                              pdf_section(fixture(u"pdf_three_pages_letter.pdf"_s), u"Letters"_s)});
    number_sections(job);
    const RunOutput run = run_job(job, out_path(u"progress.pdf"_s));
    QVERIFY2(run.result.ok(), qPrintable(run.result.error));
    // One contents page, six pages for the 200 rows and three user pages. The total has to be the
    // same in each progress call, the first included.
    const int total = 1 + 6 + 3;
    // More than two calls are required, so that a run reporting only its start and its end does
    // not pass.
    QVERIFY(run.progress.size() > 2);
    // Starting below zero allows the first call to report 0 pages done.
    int last = -1;
    for (const auto &[done, t] : run.progress) {
        QCOMPARE(t, total);
        QVERIFY(done > last); // never steps back or repeats
        last = done;
    }
    QCOMPARE(run.progress.last().first, total);
}

void TestAssembly::queue_ranges_are_the_printed_pages_data() {
    QTest::addColumn<Orientation>("orientation");
    QTest::newRow("portrait") << Orientation::Portrait;
    QTest::newRow("landscape") << Orientation::Landscape;
}

// The queue numbers sheets by their page plans: a sheet that fits, one
// whose columns take several pages across and one whose rows wrap, with a
// user PDF and the contents. The tiles' ranges and the contents' numbers
// are the pages the report prints.
void TestAssembly::queue_ranges_are_the_printed_pages() {
    QFETCH(Orientation, orientation);
    PreviewState state;
    state.orientation = orientation;
    state.language = u"English"_s;
    // Asks for a contents page. The queue gets the entry for it later, from sync_toc, and not from
    // this test.
    state.report_settings.toc = true;
    // Adds a sheet in both places the state needs it: its texts among the sheets and an entry in
    // the queue. The two use the same path and name, so the entry refers to that sheet.
    auto add_sheet = [&](const QString &name, const QStringList &headers,
                         const QList<QStringList> &rows) {
        SheetTextsBuilder b(name, headers);
        // The builder receives the cells one by one, row after row and from left to right, so each
        // row has to have as many cells as there are headers.
        for (const QStringList &row : rows)
            for (const QString &t : row)
                b.add(t);
        state.sheets.append(std::make_shared<SheetPages>(
            SheetKey{u"/book.xlsx"_s, name}, std::make_shared<const SheetTexts>(b.finish())));
        auto e = QueueEntry::make_sheet(u"/book.xlsx"_s, name);
        e->title = name;
        state.pdf_queue.append(e);
    };
    add_sheet(u"Fits"_s, {u"A"_s, u"B"_s}, numbered_rows(50, 2));
    QStringList wide_headers;
    QList<QStringList> wide_rows;
    // Twelve columns whose cells each hold thirty wide letters are too much for one page's width,
    // so the sheet has to spread over several pages across.
    for (int c = 0; c < 12; ++c)
        wide_headers.append(u"Column %1"_s.arg(c + 1));
    for (int r = 0; r < 30; ++r) {
        QStringList row;
        for (int c = 0; c < 12; ++c)
            row.append(u"r%1c%2 "_s.arg(r).arg(c) + QString(30, u'm'));
        wide_rows.append(row);
    }
    add_sheet(u"Wide"_s, wide_headers, wide_rows);
    QList<QStringList> prose_rows;
    QString prose;
    // Forty repeats of a 25-character phrase make a text of 1000 characters, which has to wrap
    // inside its cell.
    for (int i = 0; i < 40; ++i)
        prose += u"every cell printed whole "_s;
    // Every third row, 20 of the 60, holds the long text. Short and tall rows are mixed, so a page
    // count based on a fixed row height would be wrong.
    for (int r = 0; r < 60; ++r)
        prose_rows.append({QString::number(r), r % 3 == 0 ? prose : u"short"_s});
    add_sheet(u"Wrapped"_s, {u"ID"_s, u"Notes"_s}, prose_rows);
    auto pdf = QueueEntry::make_user_pdf(fixture(u"pdf_three_pages_letter.pdf"_s));
    pdf->title = u"Letters"_s;
    state.pdf_queue.append(pdf);

    const PdfPageCounter counter = pdf_page_counter();
    // The contents entry has to be in the queue before the pages are counted, because it takes a
    // page itself and moves the sections behind it.
    sync_toc(state, counter);
    recalc_pages(state, counter);
    // The contents entry stands at index 0, so the three sheets are at 1 to 3 and the user PDF at
    // 4. The indices below rely on this.
    QVERIFY(state.pdf_queue[0]->is_toc());
    // The wide sheet takes more pages than its rows alone would, the
    // wrapped one more than 60 one-line rows.
    const auto range = [&](int i) {
        return *state.pdf_queue[i]->end_page - *state.pdf_queue[i]->start_page + 1;
    };
    const int per_page = rows_per_page(orientation);
    // The right side is a division rounded up: the pages the rows would need at one line each.
    // With 25 rows to a page, 30 rows would give 54 / 25 = 2.
    QVERIFY(range(2) > (30 + per_page - 1) / per_page);
    QVERIFY(range(3) > (60 + per_page - 1) / per_page);

    const QString path = out_path(u"ranges_%1.pdf"_s.arg(orientation_name(orientation)));
    const RunOutput run = run_job(make_report_job(state), path);
    QVERIFY2(run.result.ok(), qPrintable(run.result.error));
    // The ranges follow one another without gaps, so the last entry's end page is also the length
    // of the report.
    QCOMPARE(run.result.pages_written, *state.pdf_queue.last()->end_page);
    QVERIFY(run.result.rewritten_ranges.size() > 0);
    // The ranges coming out of the run have to equal those the queue showed beforehand. Had the
    // contents taken another number of pages than planned, the two would differ here.
    for (const SectionRange &r : run.result.rewritten_ranges) {
        QCOMPARE(r.start_page, *state.pdf_queue[r.section_index]->start_page);
        QCOMPARE(r.end_page, *state.pdf_queue[r.section_index]->end_page);
    }
    const QList<PdfWord> words = shown_words(path);
    const QList<std::pair<double, double>> sizes = shown_sizes(path);
    // Covers only the three sheets. The user PDF at index 4 keeps its own page content and has no
    // such heading line to check.
    for (int i = 1; i <= 3; ++i) {
        const QueueEntry &e = *state.pdf_queue[i];
        const int n = range(i);
        // The first and the last page of each sheet are enough: if both carry the right heading,
        // the planned range matches the printed pages at both ends.
        for (int p : {*e.start_page - 1, *e.end_page - 1}) {
            // The heading is looked up 28 pt below the top edge. Using each page's own height
            // makes this work for portrait and landscape alike.
            const QString top = line_text(words_at(words, p, sizes[p].second - 28));
            QVERIFY2(top.startsWith(e.title) &&
                         top.endsWith(u"Page %1 of %2"_s.arg(p - *e.start_page + 2).arg(n)),
                     qPrintable(top));
            // The foot of the page shows the number within the whole report, unlike the heading,
            // which counts within the sheet.
            QCOMPARE(bottom_right_text(words, p, sizes[p].first), QString::number(p + 1));
        }
    }
    // The contents list every section at its first page.
    for (int i = 1; i < state.pdf_queue.size(); ++i) {
        const QueueEntry &e = *state.pdf_queue[i];
        bool listed = false;
        for (const PdfWord &w : words)
            if (w.page == 0 && w.text == e.title) {
                // The middle of the title's box is a height inside its row, so this collects the
                // whole row, whose last word is the page number.
                const QList<PdfWord> line = words_at(words, 0, (w.y0 + w.y1) / 2);
                QCOMPARE(line.last().text, QString::number(*e.start_page));
                listed = true;
            }
        QVERIFY2(listed, qPrintable(e.title));
    }
}

// Runs the tests with a QCoreApplication, so no display or window system is needed.
QTEST_GUILESS_MAIN(TestAssembly)
#include "test_assembly.moc"
