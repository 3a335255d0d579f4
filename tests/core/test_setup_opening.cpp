/*
 * Checks how a saved setup is opened into the preview, in steps that must keep their order.
 * SetupOpening takes the job and, if given, a test for which files exist; file_list names the
 * workbooks to read, prepare fills the state and queue, the build adds the sheets, and finish
 * applies the choices and returns the problems found. Here preview_build takes the place of the
 * reading, so a test decides which sheets a workbook turns out to have. The last test goes the
 * whole way round, from a state to a job and back.
 */
#include "sheet_texts_support.h"
#include "core/job_state.h"
#include "core/preview_state.h"
#include "core/setup_opening.h"
#include "core/text_tables.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The column choices below count from 0 in this list: Date 0, Amount 1, Note 2.
const QStringList HEADERS{u"Date"_s, u"Amount"_s, u"Note"_s};

// A sheet of std::nullopt stands for every sheet of the workbook, while a value names a single
// one.
JobSection workbook(const QString &path, std::optional<QString> sheet, const QString &title = {}) {
    JobSection s;
    s.kind = JobSectionKind::Workbook;
    s.path = path;
    s.sheet = std::move(sheet);
    s.title = title;
    return s;
}

JobSection pdf(const QString &path, const QString &title = {}) {
    JobSection s;
    s.kind = JobSectionKind::Pdf;
    s.path = path;
    s.title = title;
    return s;
}

JobSection toc() {
    JobSection s;
    s.kind = JobSectionKind::Toc;
    return s;
}

// Does what the preview's build does between prepare and finish: one sheet
// model per sheet of the read workbooks, its pages bound to the queue's
// entries, and an entry appended for every sheet that none names.
void preview_build(PreviewState &state, const QList<std::pair<SheetKey, QStringList>> &sheets) {
    state.sheets.clear();
    for (const auto &[key, headers] : sheets)
        state.sheets.append(
            std::make_shared<SheetPages>(key, make_texts(key.sheet_name, headers, 6)));
    // Keyed by file and sheet, so two entries for one sheet count once and that sheet is not
    // appended again.
    QSet<SheetKey> named;
    for (const QueueEntryPtr &e : std::as_const(state.pdf_queue))
        if (e->is_sheet())
            named.insert({e->file_path(), e->sheet_name()});
    for (const auto &sheet : std::as_const(state.sheets))
        if (!named.contains(sheet->key()))
            state.pdf_queue.append(
                QueueEntry::make_sheet(sheet->key().file_path, sheet->key().sheet_name));
    // finish runs with the variables in place, so what it sets must show in them and not only in
    // the plain fields.
    for (const QueueEntryPtr &e : std::as_const(state.pdf_queue))
        e->ensure_vars();
}

QStringList queue_names(const PreviewState &state) {
    QStringList out;
    for (const QueueEntryPtr &e : state.pdf_queue) {
        if (e->is_toc())
            out.append(u"TOC"_s);
        else if (e->is_user_pdf())
            out.append(u"PDF "_s + e->file_path());
        else
            out.append(e->sheet_name() + u'=' + e->title);
    }
    return out;
}

} // namespace

class TestSetupOpening : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void opens_what_is_there_and_lists_the_rest() {
        using Kind = SetupProblem::Kind;
        JobFile job;
        job.language = u"Deutsch"_s;
        job.orientation = Orientation::Landscape;
        job.settings.start_page = 3;
        job.settings.numbering = NumberingKind::Roman;
        job.settings.cell_text = CellTextMode::AsShown;
        JobSection q1 = workbook(u"/w/a.xlsx"_s, u"Q1"_s, u"Sales"_s);
        q1.footer = u"f1"_s;
        // Amount resolves to column 1, while index 7 is past the three headers: it becomes a
        // problem, and the rest of the choice still applies.
        q1.columns = QList<JobColumn>{JobColumn::by_header(u"Amount"_s), JobColumn::by_index(7)};
        JobSection q1_again = workbook(u"/w/a.xlsx"_s, u"Q1"_s, u"Again"_s);
        // Chooses column 0 where q1 chose column 1; this difference makes the repeat a problem.
        q1_again.columns = QList<JobColumn>{JobColumn::by_header(u"Date"_s)};
        JobSection q2 = workbook(u"/w/a.xlsx"_s, u"Q2"_s, u"Second"_s);
        q2.columns =
            QList<JobColumn>{JobColumn::by_header(u"Vanished"_s), JobColumn::by_header(u"Note"_s)};
        q2.rows = QList<int>{1, 3};
        // /w/gone.xlsx comes twice but is to be reported once, and the section without a sheet
        // name can have no entry until /w/b.xlsx is read.
        job.sections = {toc(),
                        q1,
                        pdf(u"/w/cover.pdf"_s, u" Cover "_s),
                        workbook(u"/w/gone.xlsx"_s, u"S"_s),
                        workbook(u"/w/b.xlsx"_s, std::nullopt, u"Every"_s),
                        workbook(u"/w/a.xlsx"_s, u"Nope"_s),
                        q1_again,
                        pdf(u"/w/lost.pdf"_s),
                        q2,
                        workbook(u"/w/gone.xlsx"_s, u"T"_s)};
        const QStringList absent{u"/w/gone.xlsx"_s, u"/w/lost.pdf"_s};
        SetupOpening opening(job, [&](const QString &p) { return !absent.contains(p); });
        // Holds workbooks only, without the absent one and without repeats: /w/a.xlsx has four
        // sections but is listed once.
        QCOMPARE(opening.file_list(), (QStringList{u"/w/a.xlsx"_s, u"/w/b.xlsx"_s}));

        PreviewState state;
        state.set_language(u"Polski"_s);
        // Leftovers of an earlier queue, which prepare must drop; an old entry on the undo stack
        // could otherwise be brought back into the new queue.
        state.removed_stack = QList<QueueEntryPtr>{QueueEntry::make_sheet(u"/old"_s, u"X"_s)};
        state.pdf_queue = {QueueEntry::make_sheet(u"/old"_s, u"Y"_s)};
        opening.prepare(state);
        QCOMPARE(state.orientation, Orientation::Landscape);
        QCOMPARE(state.orientation_var->get(), Orientation::Landscape);
        // The preview reads the setup's workbooks in the setup's mode.
        QCOMPARE(state.report_settings.cell_text, CellTextMode::AsShown);
        QVERIFY(state.removed_stack && state.removed_stack->isEmpty());
        // Before the read: every section whose entry can be made already.
        QCOMPARE(queue_names(state), (QStringList{u"TOC"_s, u"Q1=Sales"_s, u"PDF /w/cover.pdf"_s,
                                                  u"Nope="_s, u"Q1=Again"_s, u"Q2=Second"_s}));
        const QueueEntryPtr prepared_q1 = state.pdf_queue[1];

        preview_build(state, {{{u"/w/a.xlsx"_s, u"Q1"_s}, HEADERS},
                              {{u"/w/a.xlsx"_s, u"Q2"_s}, HEADERS},
                              {{u"/w/b.xlsx"_s, u"X"_s}, HEADERS},
                              {{u"/w/b.xlsx"_s, u"Y"_s}, HEADERS}});
        // The prepared queue holds six entries, 0 to 5, and names Q1 and Q2, so the build appends
        // X at 6 and Y at 7.
        const QueueEntryPtr appended_x = state.pdf_queue[6];
        QCOMPARE(appended_x->sheet_name(), u"X"_s);
        const QList<SetupProblem> problems = opening.finish(state);

        // finish drops Nope, which the read workbook does not have, and moves X and Y from the end
        // to the place of the section for all of /w/b.xlsx, each with that section's title.
        QCOMPARE(queue_names(state),
                 (QStringList{u"TOC"_s, u"Q1=Sales"_s, u"PDF /w/cover.pdf"_s, u"X=Every"_s,
                              u"Y=Every"_s, u"Q1=Again"_s, u"Q2=Second"_s}));
        // The entries the preview's pages are bound to stay, with live texts.
        QCOMPARE(state.pdf_queue[1], prepared_q1);
        QCOMPARE(state.pdf_queue[3], appended_x);
        QCOMPARE(appended_x->title_var->get(), u"Every"_s);
        QCOMPARE(prepared_q1->footer_var->get(), u"f1"_s);
        // The section's title had a space on either side, which is trimmed on the way in.
        QCOMPARE(state.pdf_queue[2]->title, u"Cover"_s);
        QVERIFY(state.removed_stack->isEmpty());

        // The first section of a sheet chooses; a sheet not named keeps all.
        QCOMPARE(state.find_sheet({u"/w/a.xlsx"_s, u"Q1"_s})->chosen_columns(), QList<int>{1});
        const SheetPages *sheet_q2 = state.find_sheet({u"/w/a.xlsx"_s, u"Q2"_s});
        QCOMPARE(sheet_q2->chosen_columns(), QList<int>{2});
        QCOMPARE(sheet_q2->shown_rows(), (QList<int>{1, 3}));
        QCOMPARE(state.find_sheet({u"/w/b.xlsx"_s, u"Y"_s})->chosen_columns(),
                 (QList<int>{0, 1, 2}));
        QCOMPARE(state.find_sheet({u"/w/b.xlsx"_s, u"Y"_s})->shown_rows().size(), 6);

        // A TOC section turns the contents on; the format text is the
        // interface language's, which stays.
        QCOMPARE(state.language, u"Polski"_s);
        QVERIFY(state.report_settings.toc);
        QCOMPARE(state.report_settings.start_page, 3);
        QCOMPARE(state.report_settings.numbering, NumberingKind::Roman);

        // The order follows the sections, not the kind of problem: the missing PDF comes after
        // Q1's missing column, though a column can only be checked once the workbook is read.
        const QList<SetupProblem> expected{
            {Kind::ColumnMissing, u"/w/a.xlsx"_s, u"Q1"_s, u"7"_s},
            {Kind::WorkbookMissing, u"/w/gone.xlsx"_s, {}, {}},
            {Kind::SheetMissing, u"/w/a.xlsx"_s, u"Nope"_s, {}},
            {Kind::DuplicateSheet, u"/w/a.xlsx"_s, u"Q1"_s, {}},
            {Kind::PdfMissing, u"/w/lost.pdf"_s, {}, {}},
            {Kind::ColumnMissing, u"/w/a.xlsx"_s, u"Q2"_s, u"Vanished"_s},
        };
        QCOMPARE(problems.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i)
            QVERIFY2(problems[i] == expected[i], qPrintable(u"problem %1"_s.arg(i)));
    }

    void files_are_looked_for_on_disk() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString here = dir.filePath(u"here.xlsx"_s);
        QFile f(here);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY(QDir(dir.path()).mkdir(u"folder.xlsx"_s)); // a folder is no workbook
        JobFile job;
        job.sections = {workbook(dir.filePath(u"gone.xlsx"_s), u"S"_s), workbook(here, u"S"_s),
                        workbook(dir.filePath(u"folder.xlsx"_s), u"S"_s),
                        pdf(dir.filePath(u"gone.pdf"_s))};
        // With no test passed in, the opening looks on the disk. The empty file is enough, as its
        // content plays no part before the read.
        SetupOpening opening(job);
        QCOMPARE(opening.file_list(), QStringList{here});
        PreviewState state;
        opening.prepare(state);
        QCOMPARE(queue_names(state), QStringList{u"S="_s});
    }

    void unread_workbook_leaves_its_sections_out_quietly() {
        JobFile job;
        job.sections = {workbook(u"/w/damaged.xlsx"_s, u"S"_s), workbook(u"/w/a.xlsx"_s, u"Q1"_s),
                        workbook(u"/w/damaged.xlsx"_s, std::nullopt)};
        SetupOpening opening(job, [](const QString &) { return true; });
        PreviewState state;
        opening.prepare(state);
        // No sheet of damaged.xlsx arrives, so both its sections, the named one and the one for
        // every sheet, leave the queue without a problem. This differs from Nope in the first
        // test, where the workbook was read and only the sheet was absent.
        preview_build(state, {{{u"/w/a.xlsx"_s, u"Q1"_s}, HEADERS}});
        QVERIFY(opening.finish(state).isEmpty());
        QCOMPARE(queue_names(state), QStringList{u"Q1="_s});
    }

    void same_sheet_twice_with_the_same_choice_is_no_problem() {
        JobFile job;
        JobSection a = workbook(u"/w/a.xlsx"_s, u"Q1"_s, u"One"_s);
        a.columns = QList<JobColumn>{JobColumn::by_header(u"Note"_s)};
        JobSection b = a;
        b.title = u"Two"_s;
        b.columns = QList<JobColumn>{JobColumn::by_index(2)}; // the same column, named otherwise
        job.sections = {a, b};
        SetupOpening opening(job, [](const QString &) { return true; });
        PreviewState state;
        opening.prepare(state);
        preview_build(state, {{{u"/w/a.xlsx"_s, u"Q1"_s}, HEADERS}});
        // Choices are compared as resolved columns: the header Note and the index 2 both give
        // column 2, so nothing conflicts and both entries stay.
        QVERIFY(opening.finish(state).isEmpty());
        QCOMPARE(queue_names(state), (QStringList{u"Q1=One"_s, u"Q1=Two"_s}));
    }

    // What job_from_preview_state writes comes back as the same setup.
    void saved_state_opens_as_saved() {
        PreviewState saved;
        saved.set_language(u"English"_s);
        saved.set_orientation(Orientation::Landscape);
        saved.report_settings.toc = true;
        saved.report_settings.start_page = 4;
        saved.report_settings.start_from_page = 2;
        saved.report_settings.page_numbering = false;
        saved.report_settings.numbering = NumberingKind::PageXOfY;
        const QList<std::pair<SheetKey, QStringList>> sheets{
            {{u"/w/a.xlsx"_s, u"Q1"_s}, HEADERS},
            {{u"/w/a.xlsx"_s, u"Dup"_s}, {u"X"_s, u"X"_s, QString()}},
            {{u"/w/b.xlsx"_s, u"Only"_s}, HEADERS}};
        // The queue starts empty, so the build appends Q1, Dup and Only in that order, which the
        // indices below rely on.
        preview_build(saved, sheets);
        saved.sheets[0]->col_vars()[0].flag->set(false);
        saved.sheets[1]->col_vars()[1].flag->set(false); // repeated header: saved by index
        saved.sheets[2]->set_row_shown(4, false);
        saved.pdf_queue[0]->title_var->set(u"Sales"_s);
        saved.pdf_queue[2]->footer_var->set(u"Last"_s);
        // Gives Only, Dup, Q1; with the contents put in at 1 and the PDF at the end it becomes
        // Only, TOC, Dup, Q1, PDF. A queue that differs from the order of the sheets shows that
        // its order is saved too.
        std::swap(saved.pdf_queue[0], saved.pdf_queue[2]);
        saved.pdf_queue.insert(1, QueueEntry::make_toc());
        saved.pdf_queue.append(QueueEntry::make_user_pdf(u"/w/cover.pdf"_s));
        saved.password_files.insert(u"/w/b.xlsx"_s, u"/w/keys/b.pw"_s);
        const JobFile job = job_from_preview_state(saved);
        // Only a section of /w/b.xlsx carries the password file; for the others, the contents and
        // the PDF among them, the field stays empty.
        for (const JobSection &sec : job.sections)
            QCOMPARE(sec.password_file, sec.path == u"/w/b.xlsx"_s ? u"/w/keys/b.pw"_s : QString());

        SetupOpening opening(job, [](const QString &) { return true; });
        PreviewState opened;
        // prepare keeps the interface language and a new state starts with Polski, so the saved
        // language is set by hand.
        opened.set_language(u"English"_s);
        opening.prepare(opened);
        preview_build(opened, sheets);
        QVERIFY(opening.finish(opened).isEmpty());
        QVERIFY(job_from_preview_state(opened) == job);
        // Dup has the header X twice, so a name could not tell column 0 from column 1. With column
        // 1 off, 0 and 2 remain, the latter with an empty header.
        QCOMPARE(opened.find_sheet({u"/w/a.xlsx"_s, u"Dup"_s})->chosen_columns(),
                 (QList<int>{0, 2}));
    }
};

QTEST_GUILESS_MAIN(TestSetupOpening)
#include "test_setup_opening.moc"
