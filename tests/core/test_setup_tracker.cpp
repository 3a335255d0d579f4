/*
 * Checks when a tracker reports a preview setup as changed. Seeded builds a PreviewState with
 * three sheets from two workbooks; a test alters that state through the queue functions or its
 * variables and then asks has_changes. The answer is measured against the seed until
 * mark_unchanged takes the current state as the new baseline, and against the seed again after
 * forget.
 */
#include "sheet_texts_support.h"
#include "core/pagination.h"
#include "core/preview_state.h"
#include "core/queue_operations.h"
#include "core/setup_tracker.h"

#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

const QStringList HEADERS{u"Date"_s, u"Amount"_s, u"Note"_s};

// A state as the preview leaves it for two workbooks: every sheet seeded
// into the queue, every column chosen.
struct Seeded {
    PreviewState state;
    // The sheets go into the state before follow_file_list, which fills the queue from them.
    // ensure_vars then runs on the entries because the tests use title_var and footer_var straight
    // away.
    Seeded() {
        state.set_language(u"English"_s);
        add_sheet(u"/w/a.xlsx"_s, u"Q1"_s);
        add_sheet(u"/w/a.xlsx"_s, u"Q2"_s);
        add_sheet(u"/w/b.xlsx"_s, u"Costs"_s);
        follow_file_list(state, {u"/w/a.xlsx"_s, u"/w/b.xlsx"_s});
        for (const QueueEntryPtr &e : state.pdf_queue)
            e->ensure_vars();
    }
    // Appends to state.sheets only. The queue learns of the sheet at the next follow_file_list
    // call, which takes the whole file list and not just the new path.
    void add_sheet(const QString &path, const QString &name) {
        state.sheets.append(
            std::make_shared<SheetPages>(SheetKey{path, name}, make_texts(name, HEADERS, 5)));
    }
    // Non-owning pointer to the entry now at position i, which must be in range. After a move or
    // removal the same i can give another entry.
    QueueEntry *entry(int i) { return state.pdf_queue[i].get(); }
};

using Change = std::function<void(Seeded &)>;

// Page counter handed to sync_toc and recalc_pages; it answers 1 for any path and opens no file.
int one_page(const QString &) {
    return 1;
}

} // namespace

// Makes Change usable as a column type of the data table. The macro has to stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Change)

class TestSetupTracker : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void seeded_queue_has_no_changes() {
        Seeded s;
        SetupTracker tracker;
        QVERIFY(!tracker.has_changes(s.state));
        // Renumbering and the queue screen's TOC sync change nothing saved.
        sync_toc(s.state, one_page);
        recalc_pages(s.state, one_page);
        QVERIFY(!tracker.has_changes(s.state));
        // The program seeds the sheets of a workbook added later the same way.
        s.add_sheet(u"/w/c.xlsx"_s, u"New"_s);
        follow_file_list(s.state, {u"/w/a.xlsx"_s, u"/w/b.xlsx"_s, u"/w/c.xlsx"_s});
        QVERIFY(!tracker.has_changes(s.state));
        // Nothing previewed yet at all.
        QVERIFY(!tracker.has_changes(PreviewState()));
    }

    // The lambdas run later, in every_change_counts. The bool tells whether the final state
    // differs from the baseline, not whether something was touched on the way.
    void every_change_counts_data() {
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("changed");
        QTest::newRow("typed title")
            << Change([](Seeded &s) { s.entry(0)->title_var->set(u"Sales"_s); }) << true;
        QTest::newRow("typed footer")
            << Change([](Seeded &s) { s.entry(2)->footer_var->set(u"Confidential"_s); }) << true;
        QTest::newRow("title typed and erased again") << Change([](Seeded &s) {
            const QString before = s.entry(0)->title_var->get();
            s.entry(0)->title_var->set(before + u"S"_s);
            s.entry(0)->title_var->set(before);
        }) << false;
        // Order alone counts: Q1, Q2, Costs becomes Q2, Q1, Costs.
        QTest::newRow("moved") << Change([](Seeded &s) { move_down(s.state, s.entry(0)); }) << true;
        QTest::newRow("moved to top while first")
            << Change([](Seeded &s) { move_top(s.state, s.entry(0)); }) << false;
        QTest::newRow("removed") << Change([](Seeded &s) { remove_entry(s.state, s.entry(1)); })
                                 << true;
        // The entry comes back behind the others, so the order ends as Q2, Costs, Q1 and still
        // differs.
        QTest::newRow("removed and restored at the end") << Change([](Seeded &s) {
            remove_entry(s.state, s.entry(0));
            undo_remove(s.state);
        }) << true;
        QTest::newRow("added PDF")
            << Change([](Seeded &s) { add_pdf_entries(s.state, {u"/w/cover.pdf"_s}); }) << true;
        QTest::newRow("column deselected")
            << Change([](Seeded &s) { s.state.sheets[1]->col_vars()[2].flag->set(false); }) << true;
        QTest::newRow("column deselected and chosen again") << Change([](Seeded &s) {
            s.state.sheets[1]->col_vars()[2].flag->set(false);
            s.state.sheets[1]->col_vars()[2].flag->set(true);
        }) << false;
        QTest::newRow("TOC saved on") << Change([](Seeded &s) {
            s.state.report_settings.toc = true;
            sync_toc(s.state, one_page);
        }) << true;
        QTest::newRow("start page saved")
            << Change([](Seeded &s) { s.state.report_settings.start_page = 5; }) << true;
        QTest::newRow("numbering off")
            << Change([](Seeded &s) { s.state.report_settings.page_numbering = false; }) << true;
        QTest::newRow("roman numbering")
            << Change([](Seeded &s) { s.state.report_settings.numbering = NumberingKind::Roman; }) << true;
        QTest::newRow("landscape")
            << Change([](Seeded &s) { s.state.set_orientation(Orientation::Landscape); }) << true;
    }

    void every_change_counts() {
        QFETCH(Change, change);
        QFETCH(bool, changed);
        // From the seeded queue, and from a saved or opened setup alike.
        for (const bool saved : {false, true}) {
            // A fresh state and tracker for each pass, so the change made in the first cannot leak
            // into the second.
            Seeded s;
            SetupTracker tracker;
            if (saved) {
                // The seed has no such title. The rows expecting false thus prove that the saved
                // setup is the baseline: measured against the seed, "Kept" itself would show up as
                // a change.
                s.entry(0)->title_var->set(u"Kept"_s);
                tracker.mark_unchanged(s.state);
                QVERIFY(!tracker.has_changes(s.state));
            }
            change(s);
            QCOMPARE(tracker.has_changes(s.state), changed);
        }
    }

    void save_resets_and_forget_goes_back_to_the_seed() {
        Seeded s;
        SetupTracker tracker;
        // Costs is the last entry, so undo_remove puts it back in its old place and the queue
        // equals the seed again. With entry 0 the order would stay changed and the final check
        // would fail.
        remove_entry(s.state, s.entry(2));
        QVERIFY(tracker.has_changes(s.state));
        tracker.mark_unchanged(s.state);
        QVERIFY(!tracker.has_changes(s.state));
        // What the seed would give is now a change against the saved setup.
        undo_remove(s.state);
        QVERIFY(tracker.has_changes(s.state));
        tracker.forget();
        QVERIFY(!tracker.has_changes(s.state));
    }

    void seeded_setup_is_every_sheet_plain() {
        Seeded s;
        // Three departures from the seed, in a title, a column choice and the settings; none of
        // them may reach the result of seeded_setup.
        s.entry(0)->title_var->set(u"Sales"_s);
        s.state.sheets[0]->col_vars()[0].flag->set(false);
        s.state.report_settings.toc = true;
        const JobFile seed = seeded_setup(s.state);
        QCOMPARE(seed.sections.size(), 3);
        for (const JobSection &sec : seed.sections) {
            QCOMPARE(sec.title, QString());
            QVERIFY(!sec.columns && !sec.rows);
        }
        // Sections follow the order of state.sheets, so the third one is the sheet of the second
        // workbook.
        QCOMPARE(seed.sections[2].sheet, std::optional<QString>(u"Costs"_s));
        QVERIFY(!seed.settings.toc);
        QCOMPARE(seed.language, u"English"_s);
        // The state's own sheets keep their choice.
        QCOMPARE(s.state.sheets[0]->chosen_columns(), (QList<int>{1, 2}));
    }
};

QTEST_GUILESS_MAIN(TestSetupTracker)
#include "test_setup_tracker.moc"
