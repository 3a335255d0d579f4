#include "font_registry.h"
#include "font_set.h"
#include "report_test_support.h"
#include "sheet_renderer.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

class TestSheetPages : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { register_test_fonts(); }
    void scratch();
};

void TestSheetPages::scratch() {
    ReportJob job;
    job.language = u"English"_s;
    ReportSection s = make_section({u"ID"_s, u"Name"_s, u"Amount"_s}, numbered_rows(36, 3),
                                   u"My title"_s, u"My footer"_s);
    job.sections.append(s);
    FontSet fonts;
    RenderContext ctx;
    ctx.job = &job;
    ctx.numbering = PageNumbering::from_job(job, 2);
    ctx.fonts = &fonts;
    RenderResult r = render_sheet_section(job.sections[0], 0, ctx);
    QVERIFY(r.ok());
    qDebug().noquote() << r.trace.join(u'\n');
    qDebug().noquote() << QString::fromLatin1(page_stream(r.pages[0]).left(1500));
    QCOMPARE(write_test_pdf(r.pages, fonts, u"/tmp/scratch.pdf"_s), QString());
}

QTEST_GUILESS_MAIN(TestSheetPages)
#include "test_sheet_pages.moc"
