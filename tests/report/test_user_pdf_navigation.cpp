// A user PDF's own links, named destinations and bookmarks survive its
// copy into the report, pointing at the copied pages; what would point
// nowhere is dropped; references into a structure tree that is not carried
// are gone.

#include "test_assembly_support.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <qpdf/QPDF.hh>

#include <map>

using namespace Qt::StringLiterals;

class TestUserPdfNavigation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void links_open_the_copied_pages();
    void outline_nests_under_the_section();
    void named_destinations_per_section();
    void no_dangling_structure_references();

private:
    QString m_path;
    QTemporaryDir m_dir;
};

// A sheet page, then the linked file twice: once titled, once without a
// title, so that its names could collide and its outline goes to the top.
void TestUserPdfNavigation::initTestCase() {
    QVERIFY(m_dir.isValid());
    register_test_fonts();
    ReportJob job = make_job({sheet_section(10, u"Sheet"_s),
                              pdf_section(fixture(u"pdf_linked_pages.pdf"_s), u"Linked"_s),
                              pdf_section(fixture(u"pdf_linked_pages.pdf"_s))});
    number_sections(job);
    m_path = m_dir.filePath(u"linked.pdf"_s);
    const RunOutput run = run_job(job, m_path);
    QVERIFY2(run.result.ok(), qPrintable(run.result.error));
}

void TestUserPdfNavigation::links_open_the_copied_pages() {
    // Forward, through a GoTo action, by name, back; the link to a page the
    // file lacks is gone.
    const QList<QList<int>> expected = {{}, {3, 2, 3}, {1}, {1}, {6, 5, 6}, {4}, {4}};
    QCOMPARE(link_targets(m_path), expected);

    // The web link stays; no annotation is left with a null destination.
    QPDF pdf;
    pdf.processFile(QFile::encodeName(m_path).constData());
    std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
    QPDFObjectHandle annots = pages[1].getKey("/Annots");
    QCOMPARE(annots.getArrayNItems(), 4);
    QCOMPARE(annots.getArrayItem(3).getKey("/A").getKey("/URI").getStringValue(),
             std::string("https://example.org/"));
    // The view of a destination comes along.
    QPDFObjectHandle dest = annots.getArrayItem(1).getKey("/Dest");
    QVERIFY(dest.getArrayItem(0).isSameObjectAs(pages[2]));
    QCOMPARE(dest.getArrayNItems(), 5);
    QCOMPARE(dest.getArrayItem(1).getName(), std::string("/XYZ"));
    QCOMPARE(dest.getArrayItem(3).getNumericValue(), 792.0);
}

struct Bookmark {
    QString title;
    int page = -1;
    QList<Bookmark> kids;
    bool operator==(const Bookmark &o) const {
        return title == o.title && page == o.page && kids == o.kids;
    }
};

static QList<Bookmark> bookmarks(const QJsonArray &items) {
    QList<Bookmark> out;
    for (const QJsonValue &v : items) {
        const QJsonObject o = v.toObject();
        out.append({o.value(u"title"_s).toString(), o.value(u"destpageposfrom1"_s).toInt(0) - 1,
                    bookmarks(o.value(u"kids"_s).toArray())});
    }
    return out;
}

void TestUserPdfNavigation::outline_nests_under_the_section() {
    bool ok = false;
    const QByteArray json = run_program(u"qpdf"_s, {u"--json"_s, u"--json-key=outlines"_s, m_path}, &ok);
    QVERIFY(ok);
    const QList<Bookmark> got =
        bookmarks(QJsonDocument::fromJson(json).object().value(u"outlines"_s).toArray());
    const QList<Bookmark> file_at_1 = {{u"Chapter 1"_s, 1, {{u"Section 1.1"_s, 2, {}}}},
                                       {u"Chapter 2"_s, 3, {}}};
    const QList<Bookmark> expected = {{u"Sheet"_s, 0, {}},
                                      {u"Linked"_s, 1, file_at_1},
                                      {u"Chapter 1"_s, 4, {{u"Section 1.1"_s, 5, {}}}},
                                      {u"Chapter 2"_s, 6, {}}};
    QCOMPARE(got, expected);
}

// Both copies keep their names, each under its section's prefix, and
// poppler finds every one on the copied page.
void TestUserPdfNavigation::named_destinations_per_section() {
    bool ok = false;
    const QString out = QString::fromUtf8(run_program(u"pdfinfo"_s, {u"-dests"_s, m_path}, &ok));
    QVERIFY(ok);
    std::map<QString, int> pages;
    static const QRegularExpression line(uR"re(^\s*(\d+)\s+\[.*\]\s+"(.*)"\s*$)re"_s);
    for (const QString &l : out.split(u'\n')) {
        const QRegularExpressionMatch m = line.match(l);
        if (m.hasMatch())
            pages[m.captured(2)] = m.captured(1).toInt();
    }
    const std::map<QString, int> expected = {{u"section2/chapter2"_s, 4},
                                             {u"section2/intro"_s, 2},
                                             {u"section3/chapter2"_s, 7},
                                             {u"section3/intro"_s, 5}};
    QCOMPARE(pages, expected);
}

void TestUserPdfNavigation::no_dangling_structure_references() {
    QPDF pdf;
    pdf.processFile(QFile::encodeName(m_path).constData());
    std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
    for (size_t p = 1; p < pages.size(); ++p) {
        QPDFObjectHandle page = pages[p];
        QVERIFY(!page.hasKey("/StructParents"));
        QPDFObjectHandle annots = page.getKey("/Annots");
        for (int i = 0; annots.isArray() && i < annots.getArrayNItems(); ++i)
            QVERIFY(!annots.getArrayItem(i).hasKey("/StructParent"));
    }
}

QTEST_GUILESS_MAIN(TestUserPdfNavigation)
#include "test_user_pdf_navigation.moc"
