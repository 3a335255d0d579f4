// Archival reports: what the archival checker (PDFBox Preflight, PDF/A-1b)
// says of reports made of sheet pages, contents and conformant user PDFs,
// and the refusal of user PDFs that cannot be made conformant. Preflight
// starts slowly, so one run checks every report.

#include "test_assembly_support.h"

#include "report/pdfa.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <qpdf/QPDF.hh>

#include <map>

using namespace Qt::StringLiterals;

class TestPdfa : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void preflight_passes();
    void refuses_what_cannot_conform_data();
    void refuses_what_cannot_conform();
    void safe_changes_only_on_the_copies();

private:
    QString write_report(const QString &name, ReportJob job);
    QTemporaryDir m_dir;
};

void TestPdfa::initTestCase() {
    QVERIFY(m_dir.isValid());
    register_test_fonts();
    QVERIFY2(!srgb_profile_path().isEmpty(), "the sRGB profile (icc-profiles-free) is missing");
}

QString TestPdfa::write_report(const QString &name, ReportJob job) {
    job.pdfa = true;
    number_sections(job);
    const QString path = m_dir.filePath(name);
    const RunOutput run = run_job(job, path);
    if (!run.result.ok())
        qWarning("%s", qPrintable(run.result.error));
    return run.result.ok() ? path : QString();
}

// Preflight's verdict per file name: "valid", or the error details.
static std::map<QString, QStringList> preflight(const QStringList &files, const QString &folder) {
    const QString list = folder + u"/preflight-list.txt"_s;
    QFile f(list);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(files.join(u'\n').toUtf8() + '\n');
    f.close();
    const QStringList jars = {u"preflight"_s,       u"pdfbox2"_s,          u"fontbox2"_s,
                              u"xmpbox"_s,          u"commons-logging"_s, u"javax.activation"_s,
                              u"jaxb-api"_s};
    QStringList classpath;
    for (const QString &jar : jars)
        classpath.append(u"/usr/share/java/"_s + jar + u".jar"_s);
    bool ok = false;
    run_program(u"java"_s,
                {u"-Dpdfbox.fontcache="_s + folder, u"-cp"_s, classpath.join(u':'),
                 u"org.apache.pdfbox.preflight.Validator_A1b"_s, u"xml"_s, u"group"_s, list},
                &ok);
    std::map<QString, QStringList> out;
    QFile result(list + u".preflight.xml"_s);
    if (!result.open(QIODevice::ReadOnly))
        return out;
    QXmlStreamReader r(&result);
    QString name;
    while (!r.atEnd()) {
        r.readNext();
        if (!r.isStartElement())
            continue;
        if (r.name() == u"preflight"_s) {
            name = r.attributes().value(u"name"_s).toString();
        } else if (r.name() == u"isValid"_s) {
            if (r.readElementText() == u"true"_s)
                out[name].append(u"valid"_s);
        } else if (r.name() == u"details"_s) {
            out[name].append(r.readElementText());
        }
    }
    return out;
}

// Sheet pages (a long one and a right-to-left one), the contents with the
// report title, user PDFs with stamped numbers and links, in two
// languages (glyf and CFF faces) and every numbering style.
void TestPdfa::preflight_passes() {
    ReportJob english = make_job({toc_section(), sheet_section(60, u"Sales"_s, 4),
                                  pdf_section(fixture(u"pdf_shapes.pdf"_s), u"Shapes"_s),
                                  pdf_section(fixture(u"pdf_archival_changes.pdf"_s))});
    english.report_title = u"Quarterly Report"_s;
    english.numbering = NumberingKind::Roman;
    ReportJob arabic = make_job({toc_section(),
                                 make_section({u"المنطقة"_s, u"المبيعات"_s},
                                              {{u"الشمال"_s, u"١٢٣"_s}, {u"الجنوب"_s, u"٤٥٦"_s}},
                                              u"المبيعات"_s),
                                 pdf_section(fixture(u"pdf_shapes.pdf"_s), u"أشكال"_s)},
                                u"العربية"_s);
    arabic.numbering = NumberingKind::PageXOfY;
    ReportJob japanese = make_job({sheet_section(5, u"売上"_s),
                                   pdf_section(fixture(u"pdf_shapes.pdf"_s), u"図形"_s)},
                                  u"日本語"_s);
    japanese.numbering = NumberingKind::PageXOfY;
    const QStringList files = {write_report(u"english.pdf"_s, english),
                               write_report(u"arabic.pdf"_s, arabic),
                               write_report(u"japanese.pdf"_s, japanese)};
    QVERIFY(!files.contains(QString()));

    const std::map<QString, QStringList> verdicts = preflight(files, m_dir.path());
    for (const QString &file : files) {
        const QString name = QFileInfo(file).fileName();
        const auto it = verdicts.find(name);
        QVERIFY2(it != verdicts.end(), qPrintable(u"Preflight gave no verdict on "_s + name));
        QVERIFY2(it->second == QStringList{u"valid"_s},
                 qPrintable(name + u": "_s + it->second.join(u"; "_s)));
    }
}

void TestPdfa::refuses_what_cannot_conform_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason");
    QTest::newRow("font not embedded")
        << u"pdf_three_pages_letter.pdf"_s
        << u"page 1 uses the font Times-Roman, which is not embedded."_s;
    QTest::newRow("transparency") << u"pdf_transparent.pdf"_s
                                  << u"page 1 draws with transparency (an opacity below 1)."_s;
    // The links are fine; the text is not embedded.
    QTest::newRow("tagged, linked, fonts not embedded")
        << u"pdf_linked_pages.pdf"_s << u"uses the font Times-Roman, which is not embedded."_s;
}

// The report fails with the file and the reason, and nothing is written.
void TestPdfa::refuses_what_cannot_conform() {
    QFETCH(QString, file);
    QFETCH(QString, reason);
    ReportJob job = make_job({sheet_section(10, u"Sales"_s), pdf_section(fixture(file), u"In"_s)});
    job.pdfa = true;
    number_sections(job);
    const QString path = m_dir.filePath(u"refused.pdf"_s);
    const RunOutput run = run_job(job, path);
    QVERIFY(!run.result.ok());
    const QString expected = u"The PDF file \""_s + fixture(file) +
                             u"\" cannot go into a PDF/A report: "_s;
    QVERIFY2(run.result.error.startsWith(expected), qPrintable(run.result.error));
    QVERIFY2(run.result.error.endsWith(reason), qPrintable(run.result.error));
    QVERIFY(!QFile::exists(path));
    QCOMPARE(folder_entries(m_dir.path()).filter(u"refused"_s), QStringList());

    // Without the archival option the same file goes in.
    job.pdfa = false;
    QVERIFY(run_job(job, path).result.ok());
    QFile::remove(path);
}

// What the archival copy changed (the script link and the pop-up are gone,
// the other link prints, no transparency group), and the user's file
// itself is untouched.
void TestPdfa::safe_changes_only_on_the_copies() {
    const QByteArray before = read_all(fixture(u"pdf_archival_changes.pdf"_s));
    const QString path = write_report(
        u"changes.pdf"_s, make_job({pdf_section(fixture(u"pdf_archival_changes.pdf"_s))}));
    QVERIFY(!path.isEmpty());
    QPDF pdf;
    pdf.processFile(QFile::encodeName(path).constData());
    std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
    QCOMPARE(pages.size(), size_t(1));
    QVERIFY(!pages[0].hasKey("/Group"));
    QVERIFY(!pages[0].hasKey("/AA"));
    QPDFObjectHandle annots = pages[0].getKey("/Annots");
    QCOMPARE(annots.getArrayNItems(), 1);
    QCOMPARE(annots.getArrayItem(0).getKey("/F").getIntValue(), 4LL);
    QVERIFY(annots.getArrayItem(0).getKey("/Dest").getArrayItem(0).isSameObjectAs(pages[0]));
    QCOMPARE(read_all(fixture(u"pdf_archival_changes.pdf"_s)), before);
}

QTEST_GUILESS_MAIN(TestPdfa)
#include "test_pdfa.moc"
