/*
 * Pins down the state behind the preview: its defaults, the language and orientation names it
 * accepts, the titles and pages of queue entries, and the choice of rows and columns of a sheet. A
 * queue entry can hold a text twice, as a plain field and as an observable variable made later by
 * ensure_vars, and the tests check which of them counts and how writes travel between them. The
 * sheet test also checks that one user action sends one signal, however many columns it changes.
 */
#include "core/preview_state.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

class TestPreviewState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void new_state_has_defaults() {
        PreviewState s;
        QVERIFY(s.pdf_queue.isEmpty());
        QCOMPARE(s.report_settings.toc, false);
        QCOMPARE(s.report_settings.start_page, 1);
        QCOMPARE(s.report_settings.start_from_page, 1);
        QCOMPARE(s.report_settings.page_numbering, true);
        QCOMPARE(s.report_settings.numbering, NumberingKind::Decimal);
        QCOMPARE(s.orientation, Orientation::Portrait);
        QCOMPARE(s.language, u"Polski"_s);
        QVERIFY(!s.removed_stack);
        QVERIFY(!s.orientation_var);
        QVERIFY(!s.current_file_tab && !s.current_sheet_tab);
        // Adding a supported language means changing this number.
        QCOMPARE(PreviewState::SUPPORTED_LANGUAGES.size(), 26);
    }

    void set_language_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("stored");
        QTest::newRow("known") << u"Deutsch"_s << u"Deutsch"_s;
        QTest::newRow("non-latin") << u"日本語"_s << u"日本語"_s;
        // The fallback is English, not the Polski a new state starts with. Names must match
        // exactly, so a different case counts as unknown.
        QTest::newRow("unknown") << u"Klingon"_s << u"English"_s;
        QTest::newRow("empty") << QString() << u"English"_s;
        QTest::newRow("wrong case") << u"polski"_s << u"English"_s;
    }
    void set_language() {
        QFETCH(QString, input);
        QFETCH(QString, stored);
        PreviewState s;
        s.set_language(input);
        QCOMPARE(s.get_language(), stored);
    }

    void orientation_names_are_exact() {
        PreviewState s;
        s.set_orientation(Orientation::Landscape);
        QCOMPARE(s.get_orientation(), Orientation::Landscape);
        QCOMPARE(orientation_name(s.get_orientation()), u"landscape"_s);
        QCOMPARE(orientation_from_name(u"portrait"_s), std::optional(Orientation::Portrait));
        QCOMPARE(orientation_from_name(u"Portrait"_s), std::nullopt);
        QCOMPARE(orientation_from_name(u"landscape "_s), std::nullopt);
    }

    void title_operations() {
        PreviewState s;
        s.pdf_queue.append(QueueEntry::make_sheet(u"/a.xlsx"_s, u"S"_s));
        QCOMPARE(s.get_pdf_start_page(0), 1);
        QCOMPARE(s.get_pdf_end_page(0), 1);
        s.set_pdf_title(0, u"Plain"_s);
        QCOMPARE(s.get_pdf_title(0), u"Plain"_s);

        QueueEntry &e = *s.pdf_queue[0];
        e.ensure_vars();
        QCOMPARE(e.title_var->get(), u"Plain"_s);
        // The variable's untrimmed text wins over a trimmed stored title.
        e.title_var->set(u"  Sales  "_s);
        QCOMPARE(e.title, u"  Sales  "_s);
        // Writing the field does not reach the variable, which get_pdf_title prefers once it
        // exists; set_pdf_title below updates the variable too.
        e.title = u"Sales"_s;
        QCOMPARE(s.get_pdf_title(0), u"  Sales  "_s);
        s.set_pdf_title(0, u"New"_s);
        QCOMPARE(e.title_var->get(), u"New"_s);
        s.set_pdf_pages(0, 4, 6);
        QCOMPARE(s.get_pdf_start_page(0), 4);
        QCOMPARE(s.get_pdf_end_page(0), 6);
    }

    void vars_are_created_once_and_write_through() {
        auto e = QueueEntry::make_sheet(u"/a.xlsx"_s, u"S"_s);
        e->footer = u"f"_s;
        e->ensure_vars();
        ObservableText *title = e->title_var.get();
        // A second call must keep the object, since connections made to the first one would be
        // lost with it.
        e->ensure_vars();
        QCOMPARE(e->title_var.get(), title);
        QCOMPARE(e->footer_var->get(), u"f"_s);
        e->footer_var->set(u"g"_s);
        QCOMPARE(e->footer, u"g"_s);
    }

    void observers_follow_their_context() {
        ObservableText text;
        int calls = 0;
        {
            QObject context;
            connect(&text, &ObservableText::changed, &context, [&] { ++calls; });
            text.set(u"a"_s);
            text.set(u"a"_s); // every write notifies, as a typed edit does
            QCOMPARE(calls, 2);
        }
        // The context is gone and Qt has cut the connection with it, so the lambda no longer
        // counts this write.
        text.set(u"b"_s);
        QCOMPARE(calls, 2);
    }

    void sheet_pages_choice() {
        SheetTextsBuilder b(u"S"_s, {u"A"_s, u"B"_s, u"C"_s});
        // Cells are added row by row, three to a row, with the value r * 10 + c, so row 2, column
        // 1 reads 21.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                b.add(QString::number(r * 10 + c));
        SheetPages pages({u"/a.xlsx"_s, u"S"_s}, std::make_shared<SheetTexts>(b.finish()));
        QCOMPARE(pages.texts()->text(2, 1), u"21");
        QSignalSpy spy(&pages, &SheetPages::choice_changed);
        pages.col_vars()[1].flag->set(false);
        QCOMPARE(pages.chosen_columns(), (QList<int>{0, 2}));
        QCOMPARE(pages.chosen_headers(), (QStringList{u"A"_s, u"C"_s}));
        pages.set_all_columns(false);
        // With no column chosen there are no pages at all, even though the rows are still shown.
        QCOMPARE(pages.page_count(Orientation::Portrait), 0);
        pages.set_all_columns(true);
        QCOMPARE(spy.count(), 3); // one per action, also for select-all
        pages.set_row_shown(1, false);
        QCOMPARE(pages.shown_rows(), (QList<int>{0, 2}));
        // Page rows are numbers of the full table, not positions among the shown ones; a page past
        // the last is empty.
        QCOMPARE(pages.page_rows(0, Orientation::Portrait), (QList<int>{0, 2}));
        QCOMPARE(pages.page_rows(1, Orientation::Portrait), QList<int>());
    }
};

QTEST_GUILESS_MAIN(TestPreviewState)
#include "test_preview_state.moc"
