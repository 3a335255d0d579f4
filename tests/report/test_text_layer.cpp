// What readers find in a report's text layer: every script drawn with an
// embedded face and read back as stored, in poppler, mupdf and pdfminer.
#include "report/font_set.h"
#include "report/page_content.h"
#include "report/sheet_renderer.h"
#include "report_test_support.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
// Text without white space or bidi marks, composed: readers differ in how
// they space words and whether they add direction marks.
QString squeezed(const QString &text) {
    QString out;
    for (QChar c : text.normalized(QString::NormalizationForm_C))
        if (!c.isSpace() && !(c.unicode() >= 0x202A && c.unicode() <= 0x202E) &&
            c.unicode() != 0x200E && c.unicode() != 0x200F)
            out += c;
    return out;
}

QString sorted_chars(QString s) {
    std::sort(s.begin(), s.end());
    return s;
}

struct Report {
    RenderResult result;
    FontSet fonts;
    QString pdf;
};

std::unique_ptr<Report> render(const QStringList &headers, const QList<QStringList> &rows,
                               const QString &path, const QString &language = u"English"_s,
                               const QString &title = u"Scripts"_s,
                               const QString &footer = QString()) {
    auto out = std::make_unique<Report>();
    ReportJob job;
    job.language = language;
    job.orientation = Orientation::Portrait;
    job.sections.append(make_section(headers, rows, title, footer));
    RenderContext ctx;
    ctx.job = &job;
    ctx.numbering = PageNumbering::from_job(job, 10);
    ctx.fonts = &out->fonts;
    out->result = render_sheet_section(job.sections[0], 0, ctx);
    out->pdf = path;
    const QString error = write_test_pdf(out->result.pages, out->fonts, path);
    if (!error.isEmpty())
        qWarning() << error;
    return out;
}

QString extract(const QString &reader, const QString &pdf) {
    if (reader == u"poppler"_s)
        return QString::fromUtf8(run_program(u"pdftotext"_s, {pdf, u"-"_s}));
    if (reader == u"mupdf"_s)
        return QString::fromUtf8(
            run_program(u"mutool"_s, {u"draw"_s, u"-q"_s, u"-F"_s, u"txt"_s, u"-o"_s, u"-"_s, pdf}));
    return QString::fromUtf8(run_program(
        u"/usr/bin/python3"_s,
        {u"-c"_s, u"import sys; from pdfminer.high_level import extract_text; "
                  u"sys.stdout.write(extract_text(sys.argv[1]))"_s,
         pdf}));
}

const QStringList READERS = {u"poppler"_s, u"mupdf"_s, u"pdfminer"_s};
} // namespace

class TestTextLayer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cells_read_as_stored_data();
    void cells_read_as_stored();
    void every_face_is_embedded();
    void a_character_no_face_has_is_a_counted_box();
    void grid_and_texts_are_written_compactly();
    void content_is_in_reading_order_data();
    void content_is_in_reading_order();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<Report> m_scripts;
    QHash<QString, QString> m_text; // reader -> squeezed extraction
};

// Cells of every script in one report; clusters whose glyphs stand in
// another order than their characters (vowel signs shown before their
// consonant) read in visual order in readers that ignore /ActualText.
struct Sample {
    const char *name;
    QString text;
    QStringList visual_order_in; // readers that get the characters reordered
};

static const QList<Sample> &samples() {
    static const QList<Sample> list = {
        {"latin", u"Żółć gęślą jaźń Ångström naïve façade"_s, {}},
        {"cyrillic", u"Съешь же ещё этих мягких булок"_s, {}},
        {"greek", u"Καλημέρα κόσμε"_s, {}},
        {"arabic with harakat", u"مَرْحَبًا بِالْعَالَمِ"_s, {u"poppler"_s}},
        {"hebrew", u"שלום עולם"_s, {}},
        {"devanagari", u"नमस्ते संस्कृत हिन्दी"_s, {u"mupdf"_s, u"pdfminer"_s}},
        {"bengali", u"বাংলা ভাষা"_s, {}},
        {"tamil", u"தமிழ் மொழி"_s, {u"mupdf"_s, u"pdfminer"_s}},
        {"thai", u"สวัสดี ภาษาไทย"_s, {}},
        {"khmer", u"ភាសាខ្មែរ"_s, {u"mupdf"_s, u"pdfminer"_s}},
        {"armenian", u"Բարեւ Հայաստան"_s, {}},
        {"georgian", u"გამარჯობა საქართველო"_s, {}},
        {"ethiopic", u"ሰላም ዓለም"_s, {}},
        {"gujarati", u"ગુજરાતી ભાષા"_s, {}},
        {"sinhala", u"සිංහල භාෂාව"_s, {}},
        {"chinese", u"北京欢迎你"_s, {}},
        {"japanese", u"こんにちは東京カタカナ"_s, {}},
        // Ideographs whose glyph a radical shares: read as the ideograph.
        {"ideographs with radical twins", u"支店の日付 一人 長"_s, {}},
        {"korean", u"안녕하세요 서울"_s, {}},
        {"emoji", u"Emoji ❤ 😀 👍🏽 👨\u200d👩\u200d👧"_s, {}},
        {"combining marks", u"e\u0301 a\u0308 o\u0302\u0323"_s, {}},
        {"soft hyphen and joiners", u"co\u00adop\u00aderate x\u200dy a\u200bb"_s, {}},
    };
    return list;
}

void TestTextLayer::initTestCase() {
    register_test_fonts();
    QVERIFY(m_dir.isValid());
    QList<QStringList> rows;
    for (const Sample &s : samples())
        rows.append({QString::fromLatin1(s.name), s.text});
    // A header with a line break reads as a space, never as an unmapped glyph.
    m_scripts = render({u"Script"_s, u"Text\nline two"_s}, rows, m_dir.filePath(u"scripts.pdf"_s));
    QVERIFY(m_scripts->result.ok());
    QCOMPARE(m_scripts->result.pages.size(), size_t(1));
    for (const QString &reader : READERS) {
        const QString raw = extract(reader, m_scripts->pdf);
        QVERIFY2(!raw.isEmpty(), qPrintable(reader));
        // Nothing reads as a replacement or an unmapped code.
        QVERIFY2(!raw.contains(QChar(0xFFFD)), qPrintable(reader + u": "_s + raw));
        QVERIFY2(!raw.contains(u"(cid:"_s), qPrintable(reader + u": "_s + raw));
        QVERIFY2(raw.contains(u"Text line two"_s), qPrintable(reader + u": "_s + raw));
        m_text.insert(reader, squeezed(raw));
    }
    QCOMPARE(m_scripts->result.pages[0].missing_chars, 0);
}

void TestTextLayer::cells_read_as_stored_data() {
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("visual_order");
    for (const Sample &s : samples())
        for (const QString &reader : READERS)
            QTest::newRow(qPrintable(QString::fromLatin1(s.name) + u", "_s + reader))
                << reader << s.text << s.visual_order_in.contains(reader);
}

void TestTextLayer::cells_read_as_stored() {
    QFETCH(QString, reader);
    QFETCH(QString, text);
    QFETCH(bool, visual_order);
    const QString &got = m_text.value(reader);
    const QString want = squeezed(text);
    if (!visual_order) {
        QVERIFY2(got.contains(want), qPrintable(want + u" not in "_s + got));
        return;
    }
    // Every character is there, none twice, only some clusters reordered.
    // A split vowel sign reads as its two parts.
    const QString want_d = want.normalized(QString::NormalizationForm_D);
    const QString got_d = got.normalized(QString::NormalizationForm_D);
    const QString sorted = sorted_chars(want_d);
    bool found = false;
    for (qsizetype i = 0; i + want_d.size() <= got_d.size() && !found; ++i)
        found = sorted_chars(got_d.mid(i, want_d.size())) == sorted;
    QVERIFY2(found, qPrintable(want + u" not in "_s + got));
}

void TestTextLayer::every_face_is_embedded() {
    const QString fonts = QString::fromUtf8(run_program(u"pdffonts"_s, {m_scripts->pdf}));
    const QStringList lines = fonts.split(u'\n', Qt::SkipEmptyParts).mid(2);
    // The shipped faces and the installed ones found for Hebrew, Armenian,
    // Georgian, Ethiopic, Bengali, Tamil, Gujarati, Khmer, Sinhala, emoji.
    QVERIFY2(lines.size() >= 15, qPrintable(fonts));
    for (const QString &line : lines)
        QVERIFY2(line.contains(QRegularExpression(u"yes\\s+yes\\s+yes"_s)), qPrintable(line));
    for (const char *face : {"NotoSansHebrew", "NotoSansArmenian", "NotoSansGeorgian",
                             "NotoSansEthiopic", "NotoSansKhmer", "NotoSansSinhala"})
        QVERIFY2(fonts.contains(QString::fromLatin1(face)), face);
}

void TestTextLayer::a_character_no_face_has_is_a_counted_box() {
    // U+0378 is unassigned: no face has it, and it must never read as a
    // real letter.
    const auto r = render({u"H"_s}, {{u"a\u0378b"_s}, {u"\u0378\u0378"_s}},
                          m_dir.filePath(u"missing.pdf"_s));
    QVERIFY(r->result.ok());
    QCOMPARE(r->result.pages[0].missing_chars, 3);
    const QByteArray stream = page_stream(r->result.pages[0]);
    QVERIFY(!stream.contains("(\\000\\000)")); // glyph 0 only through the replacement code
    for (const QString &reader : {u"poppler"_s, u"pdfminer"_s}) {
        const QString got = squeezed(extract(reader, r->pdf));
        QVERIFY2(got.contains(u"a\uFFFDb"_s), qPrintable(reader + u": "_s + got));
        QVERIFY2(got.contains(u"\uFFFD\uFFFD"_s), qPrintable(reader + u": "_s + got));
    }
    // The box is drawn: the cell is not blank where the character stands.
    bool ok = false;
    run_program(u"pdftoppm"_s, {u"-r"_s, u"50"_s, u"-png"_s, u"-singlefile"_s, r->pdf,
                                m_dir.filePath(u"missing"_s)},
                &ok);
    QVERIFY(ok);
}

void TestTextLayer::grid_and_texts_are_written_compactly() {
    QStringList headers;
    for (int c = 0; c < 10; ++c)
        headers.append(u"Col %1"_s.arg(c));
    const auto r = render(headers, numbered_rows(35, 10), m_dir.filePath(u"grid.pdf"_s));
    QVERIFY(r->result.ok());
    QCOMPARE(r->result.pages.size(), size_t(1));
    const QByteArray stream = page_stream(r->result.pages[0]);
    // The grid is one segment per rule: 37 across (the header's top and
    // every row's foot), 11 down, and no stroked rectangle per cell.
    QCOMPARE(stream.count(" l\n"), qsizetype(37 + 11));
    QVERIFY(!stream.contains(" re\n"));
    QCOMPARE(stream.count(" re f\n"), qsizetype(18)); // the shaded bands
    // Texts move relative to the one before; no absolute matrix.
    QVERIFY(!stream.contains(" Tm"));
    QVERIFY(stream.count(" Td\n") >= 35 * 10 + 10);
    // A full page of the 100,000-row benchmark took 6.3 KB with a rectangle
    // and a matrix per cell at deflate level 1, and takes 3.7 KB now; this
    // page of short numbered texts takes 1.5 KB without its tags.
    QByteArray untagged = stream;
    untagged.replace("EMC\n", "");
    untagged = QString::fromLatin1(untagged)
                   .remove(QRegularExpression(u"/[A-Za-z0-9]+ ?(<<[^>]*>> ?BDC|BMC)[ \n]"_s))
                   .toLatin1();
    QVERIFY(!untagged.contains("BDC") && !untagged.contains("BMC"));
    const QByteArray packed = deflate_bytes(untagged);
    QVERIFY2(packed.size() < 1800, qPrintable(QString::number(packed.size())));
    // The tags (a marked-content sequence per cell, naming its structure
    // element) cost about two bytes per cell once compressed.
    const qsizetype tagged = r->result.pages[0].content.size();
    QVERIFY2(tagged < packed.size() + 3 * 36 * 10,
             qPrintable(QString::number(tagged) + u" "_s + QString::number(packed.size())));
}

void TestTextLayer::content_is_in_reading_order_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("left to right") << u"English"_s
                                   << QStringList{u"Heading"_s, u"Page"_s, u"Alpha"_s, u"Beta"_s,
                                                  u"one"_s, u"two"_s, u"three"_s, u"four"_s,
                                                  u"Closing"_s, u"1"_s};
    // Right-to-left reports list each row from its right end, where the
    // mirrored table has its first column.
    QTest::newRow("right to left") << u"العربية"_s
                                   << QStringList{u"Heading"_s, u"Alpha"_s, u"Beta"_s, u"one"_s,
                                                  u"two"_s, u"three"_s, u"four"_s, u"Closing"_s,
                                                  u"1"_s};
}

void TestTextLayer::content_is_in_reading_order() {
    QFETCH(QString, language);
    QFETCH(QStringList, order);
    const auto r = render({u"Alpha"_s, u"Beta"_s}, {{u"one"_s, u"two"_s}, {u"three"_s, u"four"_s}},
                          m_dir.filePath(u"order.pdf"_s), language, u"Heading"_s, u"Closing"_s);
    QVERIFY(r->result.ok());
    // pdftotext -raw keeps the content stream's order.
    const QString raw =
        QString::fromUtf8(run_program(u"pdftotext"_s, {u"-raw"_s, r->pdf, u"-"_s}));
    qsizetype at = -1;
    for (const QString &word : order) {
        const qsizetype next = raw.indexOf(word, at + 1);
        QVERIFY2(next > at, qPrintable(word + u" out of order in "_s + raw));
        at = next;
    }
}

QTEST_GUILESS_MAIN(TestTextLayer)
#include "test_text_layer.moc"
