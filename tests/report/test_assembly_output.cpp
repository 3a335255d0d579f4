// How the report fails and stops: unreadable inputs, paths that cannot be
// written, a write that breaks off, cancel. None of them may leave a new
// file or harm an existing one.

#include "test_assembly_support.h"

#include "report/font_registry.h"
#include "report/report_assembly.h"
#include "report/pdf_page_counter.h"
#include "report/render_ahead.h"
#include "report/report_writer.h"
#include "report/sheet_renderer.h"
#include "core/job_state.h"
#include "core/preview_state.h"
#include "sheet_texts_support.h"
#include "core/resource_paths.h"
#include "report/user_pdf.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <tuple>
#include <utility>

using namespace Qt::StringLiterals;

// Runs whole reports into a temporary folder and judges them from outside: by the returned result,
// the trace lines, the entries left in the folder and the bytes of the file. The failure tests
// take a small queue, break one thing (an input, the output path, the write, the fonts) and end in
// the shared check that the target is as it was. The other tests build the same report in two
// ways, such as serial and threaded, early and late, lent and handed over, and ask for equal
// bytes, or have other PDF tools read the result. Functions ending in _data supply the rows for
// the test of the same name. Font registration is state shared by the whole program, so a test
// that changes it must put it back.
Q_DECLARE_METATYPE(JobSettings)

static const QByteArray OLD_CONTENT = "the report from last week\n";

// Qt Test runs the private slots as tests, in the order they are declared, apart from
// initTestCase, init and the _data functions, which it calls by their names. Helpers such as
// path() and small_job() therefore stand in the plain private section; moved up among the slots, a
// helper could be taken for a test.
class TestAssemblyOutput : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once, before the first test. missing_fonts() points the registry elsewhere and calls
    // the same function again to restore what is set up here.
    void initTestCase() { register_test_fonts(); }
    // Runs before each test and again before each data row, so every row starts with an empty
    // folder. Tests that compare the complete folder listing depend on this.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void unreadable_user_pdf_data();
    void unreadable_user_pdf();
    void unwritable_output_path_data();
    void unwritable_output_path();
    void failing_write_data();
    void failing_write();
    void cancel_data();
    void cancel();
    void missing_fonts_data();
    void missing_fonts();

    void replaces_existing_file();
    void replaces_one_of_its_inputs();
    void file_name_at_the_length_limit();
    void deterministic_output();
    void sections_rendered_together_match_a_serial_run();
    void reports_read_back_data();
    void reports_read_back();
    void rendered_while_reading_matches_a_serial_run_data();
    void rendered_while_reading_matches_a_serial_run();
    void rendered_ahead_for_another_job_is_not_used_data();
    void rendered_ahead_for_another_job_is_not_used();
    void handed_over_job_lets_its_texts_go_data();
    void handed_over_job_lets_its_texts_go();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    // A small queue of a sheet and a user PDF.
    ReportJob small_job(int rows = 50) const;
    // Held by pointer so that init() can swap in a new folder. Assigning a new one destroys the
    // old QTemporaryDir, which removes its folder and the files in it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// With the default 50 rows this makes 6 pages: 1 of contents, 2 of the sheet and 3 of the user
// PDF. Other tests check for that 6, so a change to the sections or the default row count must be
// carried over to them.
ReportJob TestAssemblyOutput::small_job(int rows) const {
    ReportJob job = make_job({toc_section(), sheet_section(rows, u"Sales"_s),
                              pdf_section(fixture(u"pdf_three_pages_letter.pdf"_s), u"Letters"_s)});
    // Numbering comes after the list of sections is complete, because it works on the job as a
    // whole.
    number_sections(job);
    return job;
}

// Checks what every failed or cancelled run must leave: the existing file
// as it was (or none) and no partial file.
static void check_nothing_written(const QString &folder, const QString &output, bool existed) {
    // A failed check in here returns from this helper alone. The test is marked as failed, but its
    // caller carries on with the next statement.
    if (existed)
        QCOMPARE(read_all(output), OLD_CONTENT);
    else
        QVERIFY(!QFileInfo::exists(output));
    const QStringList entries = folder_entries(folder);
    // Looks at the ending and not at the whole listing, because a test may have put files of its
    // own in the folder, such as input.pdf or plain.txt.
    for (const QString &e : entries)
        QVERIFY2(!e.endsWith(u".part"_s), qPrintable(e));
}

// The expected message is split around the input's path, which is known only at run time:
// error_start comes before the path and error_detail after it. Two tags, "deleted after it was
// queued" and "image cannot be decoded", are also compared in the test itself, so renaming one of
// them here means changing it there too.
void TestAssemblyOutput::unreadable_user_pdf_data() {
    QTest::addColumn<QString>("file"); // fixture copied into the run's folder
    QTest::addColumn<QString>("error_start");
    QTest::addColumn<QString>("error_detail");

    QTest::newRow("deleted after it was queued")
        << u"pdf_three_pages_letter.pdf"_s << u"The PDF file \""_s << u"\" does not exist."_s;
    QTest::newRow("needs a password") << u"pdf_password_protected.pdf"_s << u"The PDF file \""_s
                                      << u"\" is protected by a password."_s;
    QTest::newRow("cut in half") << u"pdf_cut_in_half.pdf"_s << u"The PDF file \""_s
                                 << u"\" cannot be read: unable to find trailer dictionary"_s;
    QTest::newRow("page tree points nowhere")
        << u"pdf_damaged_page_tree.pdf"_s << u"The PDF file \""_s
        << u"\" is damaged: page 2 is missing."_s;
    // The detail stops after "page 1: ", so the wording of the decoding error that follows is left
    // open.
    QTest::newRow("content cannot be decoded")
        << u"pdf_damaged_content.pdf"_s << u"The PDF file \""_s << u"\" is damaged: page 1: "_s;
    // Found only while the report is written: the file must still not appear.
    QTest::newRow("image cannot be decoded")
        << u"pdf_damaged_image.pdf"_s << u"The PDF file \""_s
        << u"\" is damaged: error decoding stream data for object 3 0"_s;
}

// Each row runs the same job twice, first with no report at the output path and then with an old
// one there. Both runs must give the same message and leave the target untouched.
void TestAssemblyOutput::unreadable_user_pdf() {
    QFETCH(QString, file);
    QFETCH(QString, error_start);
    QFETCH(QString, error_detail);

    const QString input = path(u"input.pdf"_s);
    // Works on a copy, since one row deletes its input and the fixture must survive.
    QVERIFY(QFile::copy(fixture(file), input));
    ReportJob job = make_job({sheet_section(50, u"Sales"_s), pdf_section(input, u"Input"_s)});
    number_sections(job);
    // The job is built while the file is still there and the file goes afterwards, so it is the
    // run that meets the gap. Comparing with a QByteArray compares the characters; two plain char
    // pointers would be compared by address.
    if (QTest::currentDataTag() == QByteArray("deleted after it was queued"))
        QVERIFY(QFile::remove(input));

    // The order matters, as both passes use one output path: the pass without a file must come
    // first, because the second one leaves the old report in place.
    for (bool existed : {false, true}) {
        const QString output = path(u"report.pdf"_s);
        if (existed)
            write_all(output, OLD_CONTENT);
        const RunOutput run = run_job(job, output);
        QVERIFY(!run.result.ok());
        QVERIFY(!run.result.cancelled);
        // The closing quote after the path belongs to both checks. For a deleted input the message
        // starts with The PDF file "<input>" and contains the detail " does not exist., which
        // begins with that same quote.
        QVERIFY2(run.result.error.startsWith(error_start + input + u'"'),
                 qPrintable(run.result.error));
        QVERIFY2(run.result.error.contains(error_detail), qPrintable(run.result.error));
        QCOMPARE(run.trace.last(), u"Błąd podczas generowania PDF: "_s + run.result.error);
        const bool at_write = QTest::currentDataTag() == QByteArray("image cannot be decoded");
        // The line before the error names the step that was under way. A damaged image passes the
        // reading step, so there the trace has already announced the write; in the other rows it
        // still names the input being read.
        QCOMPARE(run.trace[run.trace.size() - 2], at_write ? u"Zapis końcowego PDF do: "_s + output
                                                           : u"Wczytywanie pliku PDF: "_s + input);
        check_nothing_written(m_dir->path(), output, existed);
    }
}

// Tests run as root, so permission bits prove nothing; these paths fail
// for everyone.
void TestAssemblyOutput::unwritable_output_path_data() {
    // The reason is a fragment looked for inside the message, while the test builds the fixed
    // beginning of the message from the path.
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("reason");
    QTest::newRow("folder does not exist") << u"missing/report.pdf"_s << u"does not exist"_s;
    QTest::newRow("under a regular file") << u"plain.txt/report.pdf"_s << u"is not a folder"_s;
    QTest::newRow("a folder has the name") << u"sub"_s << u"a folder has that name"_s;
    QTest::newRow("no name") << u""_s << u"no file name was given"_s;
}

// Sets up a plain file and an empty folder for the rows to run into, then checks that the refused
// run changed neither of them and added nothing beside them.
void TestAssemblyOutput::unwritable_output_path() {
    QFETCH(QString, relative);
    QFETCH(QString, reason);
    write_all(path(u"plain.txt"_s), "text");
    QVERIFY(QDir(m_dir->path()).mkdir(u"sub"_s));
    // Taken after the setup and before the run, so the later comparison finds a stray temporary
    // file as well as a folder "missing" created on the way.
    const QStringList before = folder_entries(m_dir->path());

    // The row without a name must reach the run as an empty string. Joined to the folder by
    // path(), it would name the folder instead and end in a different error. The message then
    // shows an empty pair of quotes.
    const QString output = relative.isEmpty() ? QString() : path(relative);
    const RunOutput run = run_job(small_job(), output);
    QVERIFY(!run.result.ok());
    QVERIFY2(run.result.error.startsWith(u"Cannot write the report \""_s + output + u"\": "_s),
             qPrintable(run.result.error));
    QVERIFY2(run.result.error.contains(reason), qPrintable(run.result.error));
    QCOMPARE(run.trace.last(), u"Błąd podczas generowania PDF: "_s + run.result.error);
    QCOMPARE(folder_entries(m_dir->path()), before);
    QCOMPARE(read_all(path(u"plain.txt"_s)), QByteArray("text"));
    QVERIFY(folder_entries(path(u"sub"_s)).isEmpty());
}

// The writer's seam fails like a full disk after N bytes.
void TestAssemblyOutput::failing_write_data() {
    // Zero and above are byte counts. The negative values are codes which the test turns into
    // counts, since the size of the finished file is not known when the rows are made.
    QTest::addColumn<qint64>("fail_after");
    QTest::addColumn<bool>("existed");
    for (bool existed : {false, true}) {
        const char *suffix = existed ? ", existing file" : ", new file";
        QTest::newRow(QByteArray("at once").append(suffix)) << qint64(0) << existed;
        QTest::newRow(QByteArray("after the header").append(suffix)) << qint64(20) << existed;
        QTest::newRow(QByteArray("midway").append(suffix)) << qint64(-3) << existed;
        QTest::newRow(QByteArray("last byte").append(suffix)) << qint64(-2) << existed;
    }
}

// Makes the write break off at a chosen byte and checks that the caller gets the plain disk error,
// a page count of zero and an untouched target, wherever the break comes.
void TestAssemblyOutput::failing_write() {
    QFETCH(qint64, fail_after);
    QFETCH(bool, existed);
    const ReportJob job = small_job();
    if (fail_after < 0) {
        // -2: one byte short of the whole file; -3: half of it.
        const QString probe = path(u"probe.pdf"_s);
        // A complete run comes first just to learn the size of the file. It must succeed, or the
        // limit worked out from it would mean nothing.
        QVERIFY(run_job(job, probe).result.ok());
        const qint64 size = QFileInfo(probe).size();
        // For a file of 10001 bytes, -2 gives 10000 and -3 gives 5000, as the division drops the
        // remainder.
        fail_after = fail_after == -2 ? size - 1 : size / 2;
        QVERIFY(QFile::remove(probe));
    }
    const QString output = path(u"report.pdf"_s);
    if (existed)
        write_all(output, OLD_CONTENT);
    ReportOptions options = deterministic_options();
    options.fail_write_after_bytes = fail_after;
    const RunOutput run = run_job(job, output, options);
    QVERIFY(!run.result.ok());
    QCOMPARE(run.result.error,
             u"Cannot write the report \""_s + output + u"\": No space left on device."_s);
    QCOMPARE(run.trace.last(), u"Błąd podczas generowania PDF: "_s + run.result.error);
    // Pages were drawn before the write broke off, but the result reports none, because no
    // finished file holds them.
    QCOMPARE(run.result.pages_written, 0);
    check_nothing_written(m_dir->path(), output, existed);
}

void TestAssemblyOutput::cancel_data() {
    // "before" sets the flag ahead of the run, while "first" and "writing" set it from the
    // progress callback once the run is far enough along.
    QTest::addColumn<QString>("when");
    QTest::addColumn<bool>("existed");
    for (bool existed : {false, true}) {
        const char *suffix = existed ? ", existing file" : ", new file";
        QTest::newRow(QByteArray("before it starts").append(suffix)) << u"before"_s << existed;
        QTest::newRow(QByteArray("after the first page").append(suffix)) << u"first"_s << existed;
        QTest::newRow(QByteArray("while writing").append(suffix)) << u"writing"_s << existed;
    }
}

// A cancelled run is a third outcome beside success and failure: ok() is false, cancelled is true
// and the error text is empty. A caller that looks at the error text alone would miss it.
void TestAssemblyOutput::cancel() {
    QFETCH(QString, when);
    QFETCH(bool, existed);
    const ReportJob job = small_job(400); // 12 sheet pages
    const QString output = path(u"report.pdf"_s);
    if (existed)
        write_all(output, OLD_CONTENT);

    ReportProgress progress;
    QStringList trace;
    progress.trace = [&trace](const QString &line) { trace.append(line); };
    // Set before run_report() is called, so the run finds the request waiting for it. In the other
    // rows the flag starts out false.
    progress.cancel = when == u"before"_s;
    // The callback changes the same progress object that it belongs to, so it captures by
    // reference and that object has to live until the run returns. With a total of 32, for
    // example, the "writing" row cancels at the first call where done is 17 or more.
    progress.on_progress = [&](int done, int total) {
        if (when == u"first"_s && done >= 1)
            progress.cancel = true;
        // Past half of the total every page is made: the file is being written.
        if (when == u"writing"_s && done > total / 2)
            progress.cancel = true;
    };
    const ReportResult result = run_report(job, output, progress, deterministic_options());
    QVERIFY(!result.ok());
    QVERIFY(result.cancelled);
    QCOMPARE(result.error, QString());
    QVERIFY(!trace.contains(u"PDF zapisany pomyślnie."_s));
    // Proves that the cancel came during the write. If it had come too early, the remaining checks
    // would still pass and the row would test the wrong stage.
    if (when == u"writing"_s)
        QVERIFY(trace.contains(u"Zapis końcowego PDF do: "_s + output));
    check_nothing_written(m_dir->path(), output, existed);
}

// Without the font files, whatever needs the language's face fails with
// the font's name: user pages' numbers too, as every text of a report is
// set in an embedded face.
void TestAssemblyOutput::missing_fonts_data() {
    // One row has a sheet; the two others have just a user PDF, where the page number is the text
    // that needs a font.
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("with_sheet");
    QTest::addColumn<QString>("error");
    QTest::newRow("sheet pages") << u"English"_s << true
                                 << u"Font NotoSans is not available: its font files are "
                                    u"missing"_s;
    QTest::newRow("user pages, accented number")
        << u"Español"_s << false << u"Font NotoSans is not available: its font files are missing"_s;
    QTest::newRow("user pages, plain number")
        << u"English"_s << false << u"Font NotoSans is not available: its font files are missing"_s;
}

// Points the font registry at a folder that does not exist, runs one report and restores the
// registry before looking at the outcome.
void TestAssemblyOutput::missing_fonts() {
    QFETCH(QString, language);
    QFETCH(bool, with_sheet);
    QFETCH(QString, error);
    QList<ReportSection> sections;
    if (with_sheet)
        sections.append(sheet_section(5, u"Sales"_s));
    sections.append(pdf_section(fixture(u"pdf_three_pages_letter.pdf"_s), u"Letters"_s));
    ReportJob job = make_job(sections, language);
    // Gives the user PDF's pages a text to be set, so that the rows without a sheet need the font
    // too.
    job.numbering = NumberingKind::PageXOfY;
    number_sections(job);

    set_resource_base_dir(m_dir->filePath(u"no_fonts"_s));
    register_fonts();
    const QString output = path(u"report.pdf"_s);
    const RunOutput run = run_job(job, output);
    // Must stay ahead of the checks below. A failed QCOMPARE returns from the test at once, and
    // later tests would then run without their fonts.
    register_test_fonts();

    QCOMPARE(run.result.error, error);
    QCOMPARE(run.result.ok(), error.isEmpty());
    if (error.isEmpty()) {
        const QStringList fonts = font_names(output);
        QVERIFY(fonts.contains(u"Helvetica"_s));
        QVERIFY(fonts.filter(u"Noto"_s).isEmpty());
    } else {
        QCOMPARE(run.trace.last(), u"Błąd podczas generowania PDF: "_s + error);
        check_nothing_written(m_dir->path(), output, false);
    }
}

// Checks what a replacement keeps of the old file: its permission bits, and the link through which
// it was reached.
void TestAssemblyOutput::replaces_existing_file() {
    const QString output = path(u"report.pdf"_s);
    write_all(output, OLD_CONTENT);
    // 0640 lets the owner read and write and the group read. It serves as a pattern to recognise
    // afterwards, since a newly created file would commonly get other bits.
    QVERIFY(::chmod(QFile::encodeName(output).constData(), 0640) == 0);
    // A link to the report stays a link; the file it names is replaced.
    const QString link = path(u"latest.pdf"_s);
    // The first argument is the file that exists and the second is the name of the new link. The
    // run below is given the link and not the file.
    QVERIFY(QFile::link(output, link));

    const RunOutput run = run_job(small_job(), link);
    QVERIFY2(run.result.ok(), qPrintable(run.result.error));
    // The 6 pages of small_job(): 1 + 2 + 3. The count is then read back from the real file and
    // not through the link, which shows where the report went.
    QCOMPARE(run.result.pages_written, 6);
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(pdf_structure(output).pages, 6);
    // Qt also reports what the current user may do, and that depends on who runs the test. The
    // mask keeps the read and write bits of owner, group and others, so the result can be compared
    // with 0640.
    QCOMPARE(QFileInfo(output).permissions() &
                 (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup |
                  QFile::ReadOther | QFile::WriteOther),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    QCOMPARE(folder_entries(m_dir->path()), (QStringList{u"latest.pdf"_s, u"report.pdf"_s}));
}

// Saving the report over a PDF that the queue holds: the input is read
// while the report is written, so it must stay whole until the end.
void TestAssemblyOutput::replaces_one_of_its_inputs() {
    // The output path doubles as the input of the second section, so damage to the input would
    // show up as missing or wrong letter pages.
    const QString output = path(u"letters.pdf"_s);
    QVERIFY(QFile::copy(fixture(u"pdf_three_pages_letter.pdf"_s), output));
    ReportJob job = make_job({sheet_section(50, u"Sales"_s), pdf_section(output, u"Letters"_s)});
    number_sections(job);
    const RunOutput run = run_job(job, output);
    QVERIFY2(run.result.ok(), qPrintable(run.result.error));
    const QList<PdfWord> words = shown_words(output);
    // The sheet's 2 pages and the 3 letter pages make 5. Page indexes start at 0, so index 4 is
    // the last page: it must show the third letter page's own text and the report's number 5.
    QCOMPARE(pdf_structure(output).pages, 5);
    QCOMPARE(line_text(words_at(words, 4, 702)), u"Letter page 3"_s);
    QCOMPARE(bottom_right_text(words, 4, 612), u"5"_s);
}

// A name of 254 bytes leaves no room for ".NAME.part"; the report is still
// written, through a shorter temporary name, and nothing is left behind.
void TestAssemblyOutput::file_name_at_the_length_limit() {
    // 250 letters and ".pdf" make 254 bytes, where common Linux file systems allow 255.
    // ".NAME.part" adds 6 more and would come to 260.
    const QString output = path(QString(250, u'r') + u".pdf"_s);
    for (bool existed : {false, true}) {
        if (existed)
            write_all(output, OLD_CONTENT);
        const RunOutput run = run_job(small_job(), output);
        QVERIFY2(run.result.ok(), qPrintable(run.result.error));
        QCOMPARE(pdf_structure(output).pages, 6);
        // Compares the complete listing, so a leftover is found whatever the shorter temporary
        // name looks like.
        QCOMPARE(folder_entries(m_dir->path()), QStringList{QFileInfo(output).fileName()});
    }
    // The fallback name has to be cleaned up after a failure too, so the write is broken off after
    // 100 bytes with an old report in place.
    ReportOptions failing = deterministic_options();
    failing.fail_write_after_bytes = 100;
    write_all(output, OLD_CONTENT);
    QVERIFY(!run_job(small_job(), output, failing).result.ok());
    check_nothing_written(m_dir->path(), output, true);
}

// Two runs with equal settings must agree byte for byte, and so must a run on one thread. Tests
// that compare whole files rest on this, since anything that varied from run to run would make
// them fail by chance.
void TestAssemblyOutput::deterministic_output() {
    const ReportJob job = small_job();
    QVERIFY(run_job(job, path(u"a.pdf"_s)).result.ok());
    QVERIFY(run_job(job, path(u"b.pdf"_s)).result.ok());
    QCOMPARE(read_all(path(u"a.pdf"_s)), read_all(path(u"b.pdf"_s)));
    ReportOptions serial = deterministic_options();
    serial.threads = 1;
    QVERIFY(run_job(job, path(u"c.pdf"_s), serial).result.ok());
    QCOMPARE(read_all(path(u"c.pdf"_s)), read_all(path(u"a.pdf"_s)));

    // Without the option the file carries a creation date.
    QVERIFY(run_job(job, path(u"d.pdf"_s), ReportOptions()).result.ok());
    QVERIFY(info_entry(path(u"d.pdf"_s), "/CreationDate").startsWith(u"D:"_s));
}

// Takes the run on one thread as the reference and repeats it with other thread counts, comparing
// page count, bytes and trace.
void TestAssemblyOutput::sections_rendered_together_match_a_serial_run() {
    // Sections of one page, of less than one chunk of pages and of several,
    // a skipped one and a user PDF between them: rendered side by side on
    // one pool, the file is byte for byte the serial one, and so is the
    // trace.
    ReportJob job = make_job({toc_section(), sheet_section(3, u"Tiny"_s),
                              sheet_section(700, u"Long"_s, 4), no_column_section(u"None"_s),
                              pdf_section(fixture(u"pdf_three_pages_letter.pdf"_s), u"Letters"_s),
                              sheet_section(40, u"Short"_s, 3), sheet_section(400, u"Middle"_s)});
    number_sections(job);
    ReportOptions serial = deterministic_options();
    serial.threads = 1;
    const RunOutput one = run_job(job, path(u"serial.pdf"_s), serial);
    QVERIFY(one.result.ok());
    // 0 stands for all cores and 3 is a fixed small pool, so pages are shared out in more than one
    // way.
    for (int threads : {0, 3}) {
        ReportOptions parallel = deterministic_options();
        parallel.threads = threads;
        const QString name = u"parallel%1.pdf"_s.arg(threads);
        // The same file name: it titles the document.
        QDir(m_dir->path()).mkdir(name);
        const QString out = path(name + u"/serial.pdf"_s);
        const RunOutput many = run_job(job, out, parallel);
        QVERIFY(many.result.ok());
        QCOMPARE(many.result.pages_written, one.result.pages_written);
        QVERIFY2(read_all(out) == read_all(path(u"serial.pdf"_s)), qPrintable(name));
        QStringList trace = many.trace;
        // The trace names the output path, which differs between the runs. It is rewritten to the
        // serial run's path so that the remaining text can be compared line by line.
        trace.replaceInStrings(out, path(u"serial.pdf"_s));
        QCOMPARE(trace, one.trace);
    }
}

// Workbooks by path, each a list of sheets (name, rows, columns).
using Books = QList<std::pair<QString, QList<std::tuple<QString, int, int>>>>;

static JobSection workbook_section(const QString &path, const QString &sheet = QString(),
                                   const QString &title = QString()) {
    // Without a sheet name the field keeps its default and is not set to an empty name. The footer
    // is made from the title, so "A" gives "Footer of A" and an untitled section gets none.
    JobSection s;
    s.path = path;
    if (!sheet.isEmpty())
        s.sheet = sheet;
    s.title = title;
    s.footer = title.isEmpty() ? QString() : u"Footer of "_s + title;
    return s;
}

// The rows vary how the sections refer to the workbooks: in order, interleaved, the same sheet
// twice, or a part of one. Each says in "ahead" whether at least one section is expected to be
// taken from the early rendering.
void TestAssemblyOutput::rendered_while_reading_matches_a_serial_run_data() {
    QTest::addColumn<Books>("books");
    QTest::addColumn<QList<JobSection>>("sections");
    QTest::addColumn<JobSettings>("settings");
    QTest::addColumn<bool>("ahead"); // some sections render while later books are read

    const Books two{{u"/books/a.xlsx"_s, {{u"Small"_s, 40, 3}, {u"Long"_s, 700, 4}}},
                    {u"/books/b.xlsx"_s, {{u"Only"_s, 300, 2}}}};
    // Adds a third book to the first two, with a sheet of no rows to cover the empty case.
    const Books three = two + Books{{u"/books/c.xlsx"_s, {{u"Last"_s, 90, 5}, {u"Empty"_s, 0, 2}}}};
    JobSection pdf;
    pdf.kind = JobSectionKind::Pdf;
    pdf.path = fixture(u"pdf_three_pages_letter.pdf"_s);
    pdf.title = u"Letters"_s;
    JobSection some_columns = workbook_section(u"/books/b.xlsx"_s, u"Only"_s, u"Some"_s);
    some_columns.columns = QList<JobColumn>{JobColumn::by_index(1)};
    // Rows count from 0, so 299 is the last of the 300 in this sheet. The choice mixes the two
    // ends with a neighbouring pair.
    some_columns.rows = QList<int>{0, 5, 6, 299};
    JobSection toc;
    toc.kind = JobSectionKind::Toc;

    JobSettings plain;
    JobSettings roman;
    roman.numbering = NumberingKind::Roman;
    roman.start_page = 7;
    roman.start_from_page = 9;
    JobSettings x_of_y;
    x_of_y.numbering = NumberingKind::PageXOfY;

    QTest::newRow("two books")
        << two << QList<JobSection>{workbook_section(u"/books/a.xlsx"_s), workbook_section(u"/books/b.xlsx"_s)}
        << plain << true;
    QTest::newRow("books interleaved, a PDF between")
        << three
        << QList<JobSection>{workbook_section(u"/books/a.xlsx"_s, u"Long"_s, u"Long one"_s), pdf,
                             workbook_section(u"/books/b.xlsx"_s),
                             workbook_section(u"/books/a.xlsx"_s, u"Small"_s, u"Small one"_s),
                             workbook_section(u"/books/c.xlsx"_s)}
        << roman << true;
    QTest::newRow("a chosen part of a sheet, the same sheet twice")
        << three
        << QList<JobSection>{workbook_section(u"/books/a.xlsx"_s), some_columns,
                             workbook_section(u"/books/c.xlsx"_s, u"Last"_s),
                             workbook_section(u"/books/b.xlsx"_s, u"Only"_s, u"Again"_s)}
        << plain << true;
    QTest::newRow("contents: numbers wait for the whole job")
        << two << QList<JobSection>{toc, workbook_section(u"/books/a.xlsx"_s, {}, u"A"_s),
                                    workbook_section(u"/books/b.xlsx"_s, {}, u"B"_s)}
        << plain << false;
    QTest::newRow("page x of y: numbers wait for the whole job")
        << two << QList<JobSection>{workbook_section(u"/books/a.xlsx"_s), workbook_section(u"/books/b.xlsx"_s)}
        << x_of_y << false;
}

// First makes the reference from workbooks that are all read, then for each thread count plays the
// reading of one book after another, giving the renderer whatever is already known in between.
void TestAssemblyOutput::rendered_while_reading_matches_a_serial_run() {
    // Sections rendered while the later workbooks are still being read, as
    // the command line does, give the file and trace of a serial run that
    // read everything first.
    QFETCH(Books, books);
    QFETCH(QList<JobSection>, sections);
    QFETCH(JobSettings, settings);
    QFETCH(bool, ahead);
    JobFile job;
    job.settings = settings;
    job.sections = sections;
    // The texts are made once and shared by both ways of running, so a difference in the output
    // cannot come from the input.
    QHash<QString, QList<std::shared_ptr<const SheetTexts>>> sheets_of;
    for (const auto &[path, sheets] : books)
        for (const auto &[name, rows, columns] : sheets)
            sheets_of[path].append(make_texts(name, letters(columns), rows));
    const PdfPageCounter count_pdf = pdf_page_counter();

    JobWorkbooks all;
    for (const auto &[path, sheets] : books)
        all.insert(path, sheets_of.value(path));
    PreviewState serial_state;
    QVERIFY(job_to_preview_state(job, all, serial_state, count_pdf).missing.isEmpty());
    ReportOptions serial = deterministic_options();
    serial.threads = 1;
    // The runs write to folders of their own under the same file name, because the name can end up
    // in the document as its title.
    QDir(m_dir->path()).mkdir(u"serial"_s);
    const RunOutput one = run_job(make_report_job(serial_state), path(u"serial/report.pdf"_s), serial);
    QVERIFY2(one.result.ok(), qPrintable(one.result.error));

    for (int threads : {1, 0}) {
        // The run gets a pointer to this object through options.ahead, so it has to live until
        // run_report() returns.
        RenderAhead early(threads);
        JobWorkbooks read;
        PreviewState state;
        int known = 0;
        const QStringList paths = job_workbook_paths(job);
        for (const QString &p : paths) {
            read.insert(p, sheets_of.value(p));
            const int now = job_known_sections(job, read);
            // Rendering early makes sense only if the known beginning of the job has grown and
            // another book is still to be read. After the last book the complete job is prepared
            // below. With two books, that leaves one chance to start early: after the first.
            if (p == paths.back() || now <= known)
                continue;
            known = now;
            JobFile part = job;
            // Takes the sections from the start up to the known count, so the part is always a
            // beginning of the final job and its sections keep their places.
            part.sections = job.sections.mid(0, known);
            early.add(part, read, state, count_pdf);
        }
        // The same state has gone through each add() and now receives the whole job; the report is
        // then made from it.
        QVERIFY(job_to_preview_state(job, read, state, count_pdf).missing.isEmpty());
        ReportOptions options = deterministic_options();
        options.threads = threads;
        options.ahead = &early;
        const QString name = u"threads%1"_s.arg(threads);
        QDir(m_dir->path()).mkdir(name);
        const QString out = path(name + u"/report.pdf"_s);
        RunOutput many;
        ReportProgress progress;
        progress.trace = [&many](const QString &line) { many.trace.append(line); };
        many.result = run_report(make_report_job(state), out, progress, options);
        QVERIFY2(many.result.ok(), qPrintable(many.result.error));
        // Equal bytes alone would not show that early pages were used, because a run that rendered
        // everything again would pass as well. The count settles it in both directions.
        QCOMPARE(early.taken() > 0, ahead);
        QVERIFY2(read_all(out) == read_all(path(u"serial/report.pdf"_s)), qPrintable(name));
        many.trace.replaceInStrings(out, path(u"serial/report.pdf"_s));
        QCOMPARE(many.trace, one.trace);
    }
}

// Each row names one thing to change between the early rendering and the final job. The test maps
// these words to assignments, and its last branch, for the language, also catches a word it does
// not know.
void TestAssemblyOutput::rendered_ahead_for_another_job_is_not_used_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("start page") << u"start page"_s;
    QTest::newRow("title") << u"title"_s;
    QTest::newRow("rows") << u"rows"_s;
    QTest::newRow("language") << u"language"_s;
}

// Renders the first section early, changes the job, and then compares the report with one made
// from a state that never saw the early version.
void TestAssemblyOutput::rendered_ahead_for_another_job_is_not_used() {
    // Pages rendered ahead for sections that the job, once read, does not
    // have as they were (a changed setting, title or choice) are not used:
    // the report renders its own.
    QFETCH(QString, change);
    const QString a = u"/books/a.xlsx"_s, b = u"/books/b.xlsx"_s;
    JobFile job;
    job.sections = {workbook_section(a, {}, u"A"_s), workbook_section(b)};
    JobWorkbooks read;
    read.insert(a, {make_texts(u"One"_s, letters(3), 120)});
    RenderAhead early(0);
    PreviewState state;
    JobFile part = job;
    part.sections = job.sections.mid(0, job_known_sections(job, read));
    // Workbook b has not been read yet, so one of the two sections is known: the one from a.
    QCOMPARE(part.sections.size(), 1);
    early.add(part, read, state, pdf_page_counter());
    read.insert(b, {make_texts(u"Two"_s, letters(2), 30)});
    // The change must come after early.add(), so that the early pages are made from the old
    // values, for example title "A" where the final job says "Another".
    if (change == u"start page"_s)
        job.settings.start_page = 3;
    else if (change == u"title"_s)
        job.sections[0].title = u"Another"_s;
    else if (change == u"rows"_s)
        job.sections[0].rows = QList<int>{1, 2, 3};
    else
        job.language = u"Polski"_s;
    QVERIFY(job_to_preview_state(job, read, state, pdf_page_counter()).missing.isEmpty());
    // A new state, filled straight from the changed job, gives the expected file without any
    // influence from the early part.
    PreviewState fresh;
    QVERIFY(job_to_preview_state(job, read, fresh, pdf_page_counter()).missing.isEmpty());
    QDir(m_dir->path()).mkdir(u"fresh"_s);
    const RunOutput expected = run_job(make_report_job(fresh), path(u"fresh/report.pdf"_s));
    QVERIFY(expected.result.ok());
    ReportOptions options = deterministic_options();
    options.ahead = &early;
    const RunOutput run = run_job(make_report_job(state), path(u"report.pdf"_s), options);
    QVERIFY2(run.result.ok(), qPrintable(run.result.error));
    // Checked along with the bytes: the count shows that the early pages were refused, and the
    // comparison shows that the pages drawn in their place are right.
    QCOMPARE(early.taken(), 0);
    QVERIFY(read_all(path(u"report.pdf"_s)) == read_all(path(u"fresh/report.pdf"_s)));
}

void TestAssemblyOutput::handed_over_job_lets_its_texts_go_data() {
    QTest::addColumn<int>("threads");
    QTest::newRow("one thread") << 1;
    QTest::newRow("all cores") << 0;
}

// Lends the job to one run for the reference file, then sets weak pointers on its texts and plans
// and moves it into a second run, looking at those pointers when the write is announced.
void TestAssemblyOutput::handed_over_job_lets_its_texts_go() {
    // A job given to the run to keep writes the same file as one lent to it,
    // and its sheets' texts and plans are gone before the write begins; the
    // texts kept in runs of rows (a big sheet's) go run by run as their pages
    // are drawn, and a sheet printed twice keeps its texts for both.
    QFETCH(int, threads);
    ReportSection in_runs = sheet_section(900, u"In runs"_s, 3);
    in_runs.texts = make_texts_in_runs(u"In runs"_s, in_runs.headers, 900, 4);
    ReportSection twice = sheet_section(500, u"Twice"_s, 2);
    twice.texts = make_texts_in_runs(u"Twice"_s, twice.headers, 500, 3);
    // Copying the section shares its texts, so two sections now hold one object. The chosen rows
    // lie near both ends of the 500 (499 is the last), so the second printing still needs early
    // and late runs of rows after the first is done.
    ReportSection twice_again = twice;
    twice_again.title = u"Again"_s;
    twice_again.rows = {1, 2, 3, 450, 499};
    ReportJob job = make_job({sheet_section(3, u"Tiny"_s), toc_section(),
                              sheet_section(700, u"Long"_s, 4), in_runs,
                              pdf_section(fixture(u"pdf_three_pages_letter.pdf"_s), u"Letters"_s),
                              twice, sheet_section(40, u"Short"_s, 3), twice_again});
    in_runs = twice = twice_again = ReportSection(); // the job holds the texts alone
    number_sections(job);
    ReportOptions options = deterministic_options();
    options.threads = threads;
    QDir(m_dir->path()).mkdir(u"lent"_s);
    // Has to come before the job is moved away further down. This run borrows the job and leaves
    // it complete for the second one.
    const RunOutput lent = run_job(job, path(u"lent/report.pdf"_s), options);
    QVERIFY(lent.result.ok());

    // Weak pointers watch the objects without keeping them alive. Shared pointers here would
    // themselves hold on to what is meant to be released.
    std::vector<std::weak_ptr<const SheetTexts>> texts;
    std::vector<std::weak_ptr<const PagePlan>> plans;
    for (ReportSection &s : job.sections) {
        if (s.kind != EntryKind::Sheet)
            continue;
        // Makes sure there is a plan to watch. A weak pointer taken from an empty one counts as
        // expired from the start and would prove nothing.
        if (!s.plan)
            s.plan = plan_for_section(s, job);
        texts.push_back(s.texts);
        plans.push_back(s.plan);
    }
    QVERIFY(!texts.empty());
    ReportProgress progress;
    QStringList still_held;
    // Waits for the line that announces the write and collects what is still alive at that moment;
    // the list is checked after the run. The index counts sheet sections in queue order: 0 is
    // "Tiny", 1 "Long", 2 "In runs", 3 "Twice", 4 "Short" and 5 "Again".
    progress.trace = [&](const QString &line) {
        if (!line.startsWith(u"Zapis końcowego PDF"_s))
            return;
        for (size_t i = 0; i < texts.size(); ++i) {
            if (!texts[i].expired())
                still_held.append(u"texts of sheet section %1"_s.arg(i));
            if (!plans[i].expired())
                still_held.append(u"plan of sheet section %1"_s.arg(i));
        }
    };
    // The move gives the run sole ownership, so the job must not be used after this call.
    const ReportResult given =
        run_report(std::move(job), path(u"report.pdf"_s), progress, options);
    QVERIFY2(given.ok(), qPrintable(given.error));
    QVERIFY2(still_held.isEmpty(), qPrintable(still_held.join(u", "_s)));
    QVERIFY(read_all(path(u"report.pdf"_s)) == read_all(path(u"lent/report.pdf"_s)));
}

// The rows differ in length, kinds of section, orientation and the archival setting. Inside this
// function "letters" is the path of a fixture and hides the helper of that name.
void TestAssemblyOutput::reports_read_back_data() {
    QTest::addColumn<QList<ReportSection>>("sections");
    QTest::addColumn<bool>("pdfa");
    QTest::addColumn<bool>("landscape");
    const QString letters = fixture(u"pdf_three_pages_letter.pdf"_s);
    QTest::newRow("one page") << QList<ReportSection>{sheet_section(3)} << false << false;
    // Pages enough for several object streams of structure elements.
    QTest::newRow("long sheet") << QList<ReportSection>{sheet_section(900, u"Long"_s, 5)} << false
                                << false;
    const QList<ReportSection> mixed = {toc_section(), sheet_section(60, u"Sales"_s, 3),
                                        pdf_section(letters, u"Letters"_s),
                                        sheet_section(5, u"Short"_s)};
    QTest::newRow("contents, sheets and a user PDF") << mixed << false << false;
    QTest::newRow("archival") << QList<ReportSection>{toc_section(), sheet_section(60, u"Sales"_s, 3),
                                                      sheet_section(5, u"Short"_s)}
                              << true << false;
    QTest::newRow("landscape") << mixed << false << true;
    QTest::newRow("user PDF only") << QList<ReportSection>{pdf_section(letters)} << false << false;
}

// Needs the programs qpdf, pdfinfo and mutool on the machine. Each reads the file independently of
// the code that wrote it, and the words are then compared with what the sections contain.
void TestAssemblyOutput::reports_read_back() {
    // Our pages' content streams are written after qpdf's part of the file:
    // every reader must still find each page's text, and qpdf none fault.
    QFETCH(QList<ReportSection>, sections);
    QFETCH(bool, pdfa);
    QFETCH(bool, landscape);
    ReportJob job = make_job(sections);
    job.pdfa = pdfa;
    if (landscape)
        job.orientation = Orientation::Landscape;
    number_sections(job);
    const QString out = path(u"read_back.pdf"_s);
    const RunOutput run = run_job(job, out);
    QVERIFY2(run.result.ok(), qPrintable(run.result.error));

    bool ok = false;
    const QByteArray checked = run_program(u"qpdf"_s, {u"--check"_s, out}, &ok);
    // The exit status is not enough here: the report must also have the line that says no errors
    // were found, and no warning.
    QVERIFY2(ok && checked.contains("No syntax or stream encoding errors") &&
                 !checked.contains("WARNING"),
             checked.constData());
    const QByteArray info = run_program(u"pdfinfo"_s, {out}, &ok);
    QVERIFY2(ok, info.constData());
    // Starts at -1, so output without a "Pages:" line fails the comparison. The number follows the
    // 6 characters of that label, and the padding between them is trimmed away.
    int pages = -1;
    for (const QByteArray &line : info.split('\n'))
        if (line.startsWith("Pages:"))
            pages = line.mid(6).trimmed().toInt();
    QCOMPARE(pages, run.result.pages_written);
    QVERIFY2(run_program(u"mutool"_s, {u"info"_s, out}, &ok).contains("Pages: "), "mutool info");
    // Each run_program() call writes to the same flag, so it is checked here for mutool before
    // anything else can overwrite it.
    QVERIFY(ok);

    // Each rendered page's words, as poppler reads them: the sheets' cells
    // and footers, in order.
    const QList<PdfWord> words = pdf_words(out);
    // One entry for each word, so a cell or title containing a space would not be found as a
    // whole. Titles used together with a contents section need to be single words.
    QStringList texts;
    for (const PdfWord &w : words)
        texts.append(w.text);
    for (const ReportSection &s : job.sections) {
        if (s.kind != EntryKind::Sheet)
            continue;
        // Rows count from 0: a sheet of 60 rows is checked for "r0c0" and "r59c0". Finding the
        // first and the last row shows that the sheet was not cut short at either end.
        const int last = s.texts->row_count() - 1;
        for (const QString &cell : {u"r0c0"_s, u"r%1c0"_s.arg(last)})
            QVERIFY2(texts.contains(cell), qPrintable(cell));
    }
    // The contents list every titled section.
    if (job.sections.first().kind == EntryKind::Toc)
        for (const ReportSection &s : job.sections)
            if (!s.title.isEmpty())
                QVERIFY2(texts.contains(s.title), qPrintable(s.title));
}

// Starts the tests with a QCoreApplication, so no display is needed. The generated .moc file has
// to be included below because the Q_OBJECT class is defined in a .cpp file and not in a header.
QTEST_GUILESS_MAIN(TestAssemblyOutput)
#include "test_assembly_output.moc"
