#include "core/pagination.h"
#include "core/preview_state.h"
#include "core/report_job.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestReportJob : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void numbering_kind_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("kind");
        QTest::newRow("default") << u"1,2,3"_s << u"English"_s << int(NumberingKind::Decimal);
        QTest::newRow("roman") << u"i,ii,iii"_s << u"Deutsch"_s << int(NumberingKind::Roman);
        QTest::newRow("polish x of y")
            << u"Strona x z y"_s << u"Polski"_s << int(NumberingKind::PageXOfY);
        QTest::newRow("english text in another language")
            << u"Page x of y"_s << u"Polski"_s << int(NumberingKind::PageXOfY);
        QTest::newRow("arabic roman") << u"i،ii،iii"_s << u"العربية"_s << int(NumberingKind::Roman);
        QTest::newRow("default is not an arabic option")
            << u"1,2,3"_s << u"العربية"_s << int(NumberingKind::Decimal);
        QTest::newRow("unknown") << u"weird"_s << u"English"_s << int(NumberingKind::Decimal);
    }
    void numbering_kind() {
        QFETCH(QString, format);
        QFETCH(QString, language);
        QFETCH(int, kind);
        QCOMPARE(int(::numbering_kind(format, language)), kind);
    }

    void job_from_state() {
        PreviewState s;
        s.language = u"Deutsch"_s;
        s.orientation = u"landscape"_s;
        s.report_settings.start_from_page = 3;
        s.report_settings.page_numbering = false;
        s.report_settings.format = u"i,ii,iii"_s;
        SheetTextsBuilder b(u"S"_s, {u"A"_s, u"B"_s, u"C"_s});
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 3; ++c)
                b.add(QString(QString::number(r) + QChar(u'a' + c)));
        auto pages = std::make_shared<SheetPages>(SheetKey{u"/w.xlsx"_s, u"S"_s},
                                                  std::make_shared<SheetTexts>(b.finish()));
        pages->col_vars()[1].flag->set(false);
        pages->set_row_shown(0, false);
        s.sheets.append(pages);
        auto sheet = QueueEntry::make_sheet(u"/w.xlsx"_s, u"S"_s);
        sheet->title = u"Sales"_s;
        auto pdf = QueueEntry::make_user_pdf(u"/x.pdf"_s);
        s.pdf_queue = {QueueEntry::make_toc(), sheet, pdf};
        recalc_pages(s, [](const QString &) { return 3; });

        const ReportJob job = make_report_job(s);
        QCOMPARE(job.language, u"Deutsch"_s);
        QCOMPARE(job.orientation, u"landscape"_s);
        QCOMPARE(job.page_numbering, false);
        QCOMPARE(int(job.numbering), int(NumberingKind::Roman));
        QCOMPARE(job.start_from_page, 3);
        QCOMPARE(job.sections.size(), 3);
        QCOMPARE(int(job.sections[0].kind), int(EntryKind::Toc));
        const ReportSection &sec = job.sections[1];
        QCOMPARE(sec.title, u"Sales"_s);
        QCOMPARE(sec.columns, (QList<int>{0, 2}));
        QCOMPARE(sec.headers, (QStringList{u"A"_s, u"C"_s}));
        QCOMPARE(sec.rows, (QList<int>{1, 2, 3, 4}));
        QCOMPARE(sec.texts->text(sec.rows[0], sec.columns[1]), u"1c");
        QCOMPARE(std::make_pair(sec.start_page, sec.end_page), std::make_pair(2, 2));
        QCOMPARE(std::make_pair(job.sections[2].start_page, job.sections[2].end_page),
                 std::make_pair(3, 5));
        QCOMPARE(job.sections[2].entry.lock(), pdf);
    }
};

QTEST_GUILESS_MAIN(TestReportJob)
#include "test_report_job.moc"
