// What a report says about itself: XMP that agrees with the document
// information, the language tag, the title a viewer shows, and the report
// title heading the contents.

#include "test_assembly_support.h"

#include "report/document_metadata.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <qpdf/QPDF.hh>

#include <map>

using namespace Qt::StringLiterals;

// Each test writes its own PDF into m_dir through the shared helpers and then checks the file
// itself, not the job it came from.
class TestDocumentMetadata : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void xmp_matches_info_data();
    void xmp_matches_info();
    void report_title_heads_the_contents();

private:
    // Lives as long as the test object and removes the PDFs with it.
    QTemporaryDir m_dir;
};

// Runs once before the tests, since rendering a sheet needs the fonts to be registered.
void TestDocumentMetadata::initTestCase() {
    QVERIFY(m_dir.isValid());
    register_test_fonts();
}

// The simple values of an XMP packet by qualified name (dc:title's
// x-default text, dc:language's first item).
static std::map<QString, QString> xmp_values(const QByteArray &xml) {
    std::map<QString, QString> out;
    QXmlStreamReader r(xml);
    QString property; // the property element an rdf:li or text belongs to
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            // Wrapper elements such as rdf:li leave property alone, so their text is stored under
            // the element around them, such as dc:title. "xmp:CreateDate" is not caught by the
            // "x:" test, as its second character is not a colon.
            const QString name = r.qualifiedName().toString();
            if (!name.startsWith(u"rdf:"_s) && !name.startsWith(u"x:"_s))
                property = name;
        } else if (r.isCharacters() && !r.isWhitespace() && !property.isEmpty()) {
            // emplace() keeps the first value of a property, so later list items do not replace
            // it. Whitespace between elements has been skipped above.
            out.emplace(property, r.text().toString());
        }
    }
    // A parse error is handed back as an entry of the map, which the test checks before it trusts
    // the other values.
    if (r.hasError())
        out[u"error"_s] = r.errorString();
    return out;
}

// "D:20261221031500+00'00'" and "2026-12-21T03:15:00+00:00" as moments.
static QDateTime from_pdf_date(const QString &d) {
    // Skips "D:" and takes the 14 digits, here 20261221031500. The offset is not read:
    // setTimeZone() keeps the clock time and declares it UTC, which fits dates written with
    // +00'00'.
    QDateTime t = QDateTime::fromString(d.mid(2, 14), u"yyyyMMddHHmmss"_s);
    t.setTimeZone(QTimeZone::utc());
    return t;
}

void TestDocumentMetadata::xmp_matches_info_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("tag");
    QTest::newRow("English") << u"English"_s << u"en"_s;
    QTest::newRow("Arabic") << u"العربية"_s << u"ar"_s;
    QTest::newRow("Japanese") << u"日本語"_s << u"ja"_s;
    QTest::newRow("Portuguese") << u"Português"_s << u"pt-BR"_s;
}

void TestDocumentMetadata::xmp_matches_info() {
    QFETCH(QString, language);
    QFETCH(QString, tag);
    ReportJob job = make_job({sheet_section(10, u"Sales"_s)}, language);
    // The markup characters and quotes must be escaped in the XMP and come back unchanged when it
    // is parsed.
    job.report_title = u"Q3 <Sales> & \"Costs\""_s;
    number_sections(job);
    const QString path = m_dir.filePath(u"meta.pdf"_s);
    ReportOptions dated; // not deterministic: the dates are written
    // PDF dates hold whole seconds. A file made at 12:00:05.7 says 12:00:05, which would lie
    // before an exact start time of 12:00:05.6, hence the second of slack.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const RunOutput run = run_job(job, path, dated);
    QVERIFY2(run.result.ok(), qPrintable(run.result.error));

    QPDF pdf;
    pdf.processFile(QFile::encodeName(path).constData());
    QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
    QPDFObjectHandle root = pdf.getRoot();
    QPDFObjectHandle metadata = root.getKey("/Metadata");
    QVERIFY(metadata.isStream());
    QVERIFY(!metadata.getDict().hasKey("/Filter")); // readable without decoding
    QCOMPARE(metadata.getDict().getKey("/Subtype").getName(), std::string("/XML"));
    const std::shared_ptr<Buffer> data = metadata.getStreamData();
    const std::map<QString, QString> xmp = xmp_values(
        QByteArray(reinterpret_cast<const char *>(data->getBuffer()), qsizetype(data->getSize())));
    // Looks up without adding to the map, and a missing property gives a null string instead.
    auto value = [&xmp](const QString &key) {
        const auto it = xmp.find(key);
        return it == xmp.end() ? QString() : it->second;
    };
    QVERIFY2(!xmp.contains(u"error"_s), qPrintable(value(u"error"_s)));

    auto info_text = [&](const char *key) {
        return QString::fromStdString(info.getKey(key).getUTF8Value());
    };
    // The information entry is checked against the job first, then the XMP against the entry, so a
    // failure shows which of the two went wrong.
    QCOMPARE(info_text("/Title"), job.report_title);
    QCOMPARE(value(u"dc:title"_s), info_text("/Title"));
    QCOMPARE(info_text("/Producer"), u"Rowcraft 1.0.0"_s);
    QCOMPARE(value(u"pdf:Producer"_s), info_text("/Producer"));
    QCOMPARE(value(u"xmp:CreatorTool"_s), info_text("/Creator"));
    const QDateTime created = from_pdf_date(info_text("/CreationDate"));
    QVERIFY(created >= before && created <= QDateTime::currentDateTimeUtc());
    // QDateTime compares moments, so the ISO text and the PDF date may spell the same time
    // differently.
    QCOMPARE(QDateTime::fromString(value(u"xmp:CreateDate"_s), Qt::ISODate), created);
    QCOMPARE(QDateTime::fromString(value(u"xmp:ModifyDate"_s), Qt::ISODate),
             from_pdf_date(info_text("/ModDate")));
    QVERIFY(!xmp.contains(u"pdfaid:part"_s)); // only an archival file says it is one

    QCOMPARE(value(u"dc:language"_s), tag);
    QCOMPARE(QString::fromStdString(root.getKey("/Lang").getUTF8Value()), tag);
    QVERIFY(root.getKey("/ViewerPreferences").getKey("/DisplayDocTitle").getBoolValue());
}

// The title on top, the contents heading below it, the rows moved down one
// step; later contents pages as before.
void TestDocumentMetadata::report_title_heads_the_contents() {
    QList<ReportSection> sections = {toc_section()};
    // With 36 titles the list runs one row past the first contents page, so both pages can be
    // checked.
    for (int i = 0; i < 36; ++i)
        sections.append(sheet_section(3, u"Part %1"_s.arg(i + 1)));
    ReportJob job = make_job(sections);
    job.report_title = u"Quarterly Report"_s;
    number_sections(job);
    const QString path = m_dir.filePath(u"titled.pdf"_s);
    const RunOutput run = run_job(job, path);
    QVERIFY2(run.result.ok(), qPrintable(run.result.error));

    const QList<PdfWord> words = pdf_words(path);
    // Page height in points; the lines below are given as distances down from the top edge.
    const double H = 841.8898;
    QCOMPARE(line_text(words_at(words, 0, H - 28)), u"Quarterly Report"_s);
    QCOMPARE(line_text(words_at(words, 0, H - 50)), u"Table of Contents"_s);
    // The space after the number keeps "Part 1" from matching "Part 10".
    QVERIFY(line_text(words_at(words, 0, H - 78)).startsWith(u"Part 1 "_s));
    // Rows are 20 apart, so the 35th lies 34 steps below the first, at 78 + 680 = 758 from the
    // top. Part 36 then opens the second page at 58, where no title pushes the rows down.
    QVERIFY(line_text(words_at(words, 0, H - 78 - 34 * 20)).startsWith(u"Part 35 "_s));
    QVERIFY(line_text(words_at(words, 1, H - 58)).startsWith(u"Part 36 "_s));
    QCOMPARE(info_entry(path, "/Title"), u"Quarterly Report"_s);
}

QTEST_GUILESS_MAIN(TestDocumentMetadata)
#include "test_document_metadata.moc"
