/*
 * Checks how a ReportJob is built from the preview's state, and how numbering kinds map to fixed
 * names and to translated option texts. The job test fills a state with a contents entry, a sheet
 * with a hidden row and column, and a PDF, then runs recalc_pages and make_report_job. The
 * sections follow the queue's order and carry the titles, choices and page ranges found there.
 */
#include "core/pagination.h"
#include "core/preview_state.h"
#include "core/report_job.h"
#include "core/text_tables.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestReportJob : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The kinds' names in job files and their option texts in the settings
    // window, where the text depends on the language and the kind does not.
    void numbering_names_and_options_data() {
        QTest::addColumn<NumberingKind>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("option");
        QTest::newRow("default") << NumberingKind::Decimal << u"decimal"_s << u"English"_s
                                 << u"1,2,3"_s;
        QTest::newRow("roman") << NumberingKind::Roman << u"roman"_s << u"Deutsch"_s
                               << u"i,ii,iii"_s;
        QTest::newRow("polish x of y")
            << NumberingKind::PageXOfY << u"page-x-of-y"_s << u"Polski"_s << u"Strona x z y"_s;
        QTest::newRow("arabic roman")
            << NumberingKind::Roman << u"roman"_s << u"العربية"_s << u"i،ii،iii"_s;
        QTest::newRow("arabic default")
            << NumberingKind::Decimal << u"decimal"_s << u"العربية"_s << u"1،2،3"_s;
    }
    void numbering_names_and_options() {
        QFETCH(NumberingKind, kind);
        QFETCH(QString, name);
        QFETCH(QString, language);
        QFETCH(QString, option);
        QCOMPARE(numbering_name(kind), name);
        QCOMPARE(numbering_from_name(name), std::optional<NumberingKind>(kind));
        QCOMPARE(translations(language).text(numbering_option_key(kind)), option);
        // The text shown to the user must not pass as a name, or a translated option would be read
        // as a kind.
        QCOMPARE(numbering_from_name(option), std::nullopt);
    }

    void job_from_state() {
        PreviewState s;
        s.language = u"Deutsch"_s;
        s.orientation = Orientation::Landscape;
        s.report_settings.start_from_page = 3;
        s.report_settings.page_numbering = false;
        s.report_settings.numbering = NumberingKind::Roman;
        SheetTextsBuilder b(u"S"_s, {u"A"_s, u"B"_s, u"C"_s});
        // Each cell names its own place: row 1, column 2 holds 1c.
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 3; ++c)
                b.add(QString(QString::number(r) + QChar(u'a' + c)));
        auto pages = std::make_shared<SheetPages>(SheetKey{u"/w.xlsx"_s, u"S"_s},
                                                  std::make_shared<SheetTexts>(b.finish()));
        // Hides column B and row 0, which leaves columns 0 and 2 and rows 1 to 4.
        pages->col_vars()[1].flag->set(false);
        pages->set_row_shown(0, false);
        s.sheets.append(pages);
        auto sheet = QueueEntry::make_sheet(u"/w.xlsx"_s, u"S"_s);
        sheet->title = u"Sales"_s;
        auto pdf = QueueEntry::make_user_pdf(u"/x.pdf"_s);
        s.pdf_queue = {QueueEntry::make_toc(), sheet, pdf};
        // Has to run before the job is made, since only this call learns the PDF's page count.
        // With 3 pages for the PDF, the contents take page 1, the sheet page 2 and the PDF pages 3
        // to 5.
        recalc_pages(s, [](const QString &) { return 3; });

        const ReportJob job = make_report_job(s);
        QCOMPARE(job.language, u"Deutsch"_s);
        QCOMPARE(job.orientation, Orientation::Landscape);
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
        // Rows and columns keep the numbers of the full table: rows[0] is 1 and columns[1] is 2,
        // so the texts are read without shifting.
        QCOMPARE(sec.texts->text(sec.rows[0], sec.columns[1]), u"1c");
        QCOMPARE(std::make_pair(sec.start_page, sec.end_page), std::make_pair(2, 2));
        QCOMPARE(std::make_pair(job.sections[2].start_page, job.sections[2].end_page),
                 std::make_pair(3, 5));
        // The section refers back to its queue entry weakly, so the job alone does not keep the
        // entry alive.
        QCOMPARE(job.sections[2].entry.lock(), pdf);
    }
};

QTEST_GUILESS_MAIN(TestReportJob)
#include "test_report_job.moc"
