/*
 * Runs the built rowcraft-report command as a child process and checks what a caller sees of it:
 * the exit code, standard output, standard error and the files left behind. PDFs are examined with
 * qpdf, pdftotext and pdfinfo. Files go into a temporary folder that belongs to one test, so the
 * tests do not depend on each other's order. The tests expect 0 for success, 2 for bad usage or a
 * bad job file, and 1 for a report that could not be made. One test also builds a report inside
 * this process, to compare the two ways.
 */
#include "process_run.h"
#include "test_data.h"
#include "report/font_registry.h"
#include "core/job_file.h"
#include "core/job_state.h"
#include "core/pagination.h"
#include "report/pdf_page_counter.h"
#include "core/preview_state.h"
#include "report/report_assembly.h"
#include "core/report_job.h"
#include "core/sheet_loader.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "zip_test_support.h"

using namespace Qt::StringLiterals;

// Page counts below rest on these two files: Items takes two pages, with or without --landscape,
// Summary one and LETTER three, so both files together make 6 pages without a table of contents.
static const QString ITEMS = fixture(u"cli_items_two_sheets.xlsx"_s);   // Items 40 rows, Summary 3
static const QString LETTER = fixture(u"pdf_three_pages_letter.pdf"_s); // "Letter page 1".."3"

using Run = ProcessRun;

// ROWCRAFT_REPORT_BIN has to be defined by the build as a string literal, the path of the command.
// Without cwd the choice of folder is left to run_process.
static Run run(const QStringList &args, const QString &cwd = QString()) {
    return run_process(QStringLiteral(ROWCRAFT_REPORT_BIN), args, cwd);
}

// Anything but a number from qpdf gives -1, which no expected count equals, so a missing or
// unreadable PDF fails the comparison instead of passing as 0 pages.
static int page_count(const QString &pdf) {
    bool ok = false;
    const int n = tool_output(u"qpdf"_s, {u"--show-npages"_s, pdf}).trimmed().toInt(&ok);
    return ok ? n : -1;
}

// The text of pages first..last (1-based; 0 for all), laid out as on the page.
static QString pdf_text(const QString &pdf, int first = 0, int last = 0) {
    // -layout keeps columns side by side, so that the cells of one row stay on one line of text.
    QStringList args{u"-layout"_s};
    // Without a first page no range is passed and pdftotext prints the whole document; last counts
    // only together with first.
    if (first > 0)
        args << u"-f"_s << QString::number(first) << u"-l"_s << QString::number(last);
    return tool_output(u"pdftotext"_s, args << pdf << u"-"_s);
}

// The words of one page's text, for checks that do not care about spacing.
static QStringList page_lines(const QString &pdf, int page) {
    // simplified() shrinks the gaps between columns to one space, so a table row can be compared
    // as "item-03 blank-03 tagA-03 tagB-03". Blank lines are dropped, which makes index 0 the
    // first printed line.
    QStringList lines;
    for (const QString &l : pdf_text(pdf, page, page).split(u'\n'))
        if (!l.trimmed().isEmpty() && l.trimmed() != u"\f"_s)
            lines.append(l.simplified());
    return lines;
}

// Writes the page ranges of the queue as one string, such as "3-3 4-4 5-7 8-8", so that a mismatch
// shows them all at once. A page that is not set appears as -99 and cannot pass for a real one.
static QString ranges(const PreviewState &s) {
    QStringList out;
    for (const QueueEntryPtr &e : s.pdf_queue)
        out.append(u"%1-%2"_s.arg(e->start_page.value_or(-99)).arg(e->end_page.value_or(-99)));
    return out.join(u' ');
}

// A failing QVERIFY leaves only this helper: the test is marked as failed, but its next lines
// still run. The file is closed when f goes out of scope, so a child started afterwards finds the
// bytes.
static void write_file(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Gives an empty array when the file cannot be opened, so a startsWith check on it fails. 16 bytes
// are enough for the version line of a PDF.
static QByteArray read_file_start(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(16) : QByteArray();
}

// QtTest runs the private slots one after another. A slot with a partner whose name ends in _data
// runs once per row of that table, and QFETCH brings in the row's columns by name, so names and
// types must match those given to addColumn.
class TestCli : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void help() {
        // Asking for help is a success: it goes to standard output, needs no -o and leaves
        // standard error empty.
        const Run r = run({u"--help"_s});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.startsWith(u"Usage: rowcraft-report -o OUT.pdf"_s));
        QVERIFY(r.out.contains(u"--numbering KIND"_s));
        QVERIFY(r.out.contains(u"Українська"_s)); // every language name is listed
        QCOMPARE(r.err, QString());
    }

    void usage_errors_data() {
        // expected is a part of the message, not the whole, so the wording around it may change
        // without breaking a row.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");
        const QString out = u"OUT"_s; // replaced by a path in the test's folder
        // With nothing given at all, the message has to mention the missing output, as in the next
        // row, where only the input is present.
        QTest::newRow("nothing") << QStringList{} << u"no output file"_s;
        QTest::newRow("no output") << QStringList{ITEMS} << u"no output file"_s;
        QTest::newRow("no input") << QStringList{u"-o"_s, out} << u"no input files"_s;
        QTest::newRow("unknown option")
            << QStringList{u"-o"_s, out, u"--frobnicate"_s, ITEMS} << u"frobnicate"_s;
        // No j.json exists in the test's folder, so the rows with --job pass only if the conflict
        // itself is told, whatever becomes of the file.
        QTest::newRow("job and inputs")
            << QStringList{u"-o"_s, out, u"--job"_s, u"j.json"_s, ITEMS} << u"not both"_s;
        QTest::newRow("job and a layout option")
            << QStringList{u"-o"_s, out, u"--job"_s, u"j.json"_s, u"--landscape"_s}
            << u"--landscape cannot be combined with --job"_s;
        QTest::newRow("job and a report title")
            << QStringList{u"-o"_s, out, u"--job"_s, u"j.json"_s, u"--report-title"_s, u"T"_s}
            << u"--report-title cannot be combined with --job"_s;
        QTest::newRow("unknown language")
            << QStringList{u"-o"_s, out, u"--language"_s, u"Klingon"_s, ITEMS}
            << u"unknown language \"Klingon\""_s;
        QTest::newRow("unknown numbering")
            << QStringList{u"-o"_s, out, u"--numbering"_s, u"arabic"_s, ITEMS}
            << u"--numbering is one of"_s;
        QTest::newRow("start page not a number")
            << QStringList{u"-o"_s, out, u"--start-page"_s, u"x"_s, ITEMS}
            << u"--start-page needs a whole number"_s;
        // A fraction is refused, not rounded: 2.5 becomes neither 2 nor 3.
        QTest::newRow("number from a fraction")
            << QStringList{u"-o"_s, out, u"--number-from"_s, u"2.5"_s, ITEMS}
            << u"--number-from needs a whole number"_s;
        // Here -o stands last and has no value; only the option's name is looked for in the
        // message.
        QTest::newRow("option without its value") << QStringList{ITEMS, u"-o"_s} << u"-o"_s;
        QTest::newRow("unknown cell text mode")
            << QStringList{u"-o"_s, out, u"--cell-text"_s, u"shown"_s, ITEMS}
            << u"--cell-text is as-shown or simple; not \"shown\""_s;
        QTest::newRow("job and cell text")
            << QStringList{u"-o"_s, out, u"--job"_s, u"j.json"_s, u"--cell-text"_s, u"simple"_s}
            << u"--cell-text cannot be combined with --job"_s;
    }
    void usage_errors() {
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        // The pattern is anchored, so only an argument that is exactly OUT is replaced. It happens
        // here because the folder does not exist yet while the table is built.
        args.replaceInStrings(QRegularExpression(u"^OUT$"_s), dir.filePath(u"out.pdf"_s));
        const Run r = run(args, dir.path());
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(expected), qPrintable(r.err));
        QCOMPARE(r.out, QString());
        // The folder is also the working folder of the run, so anything written there, by full or
        // relative path and hidden files too, makes this fail.
        QVERIFY(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }

    // A text that needs more lines than a cell holds is the only one cut, and
    // the command says so, in the report's language.
    void shortened_cells_are_reported_data() {
        // warning is the whole of standard error, line end included, so any further message fails
        // the row. Wording and quotation marks both follow --language.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("warning");
        QTest::newRow("English")
            << u"English"_s
            << u"rowcraft-report: warning: Cell texts shortened with \"…\" because they do not "
               "fit their boxes: 1\n"_s;
        QTest::newRow("Deutsch") << u"Deutsch"_s
                                 << u"rowcraft-report: warning: Zelltexte, die nicht in ihr Feld "
                                    "passen und mit „…“ gekürzt wurden: 1\n"_s;
    }
    void shortened_cells_are_reported() {
        QFETCH(QString, language);
        QFETCH(QString, warning);
        QTemporaryDir dir;
        // 600 times "word " makes 3000 characters, more than one cell can show.
        QByteArray words;
        for (int i = 0; i < 600; ++i)
            words += "word ";
        // Two data rows, one with a long note and one with a short one: the 1 in the warning shows
        // that the short cell is not counted.
        const QByteArray part = sheet_part_head() +
                                "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>ID</t></is></c>"
                                "<c r=\"B1\" t=\"inlineStr\"><is><t>Notes</t></is></c></row>"
                                "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\" "
                                "t=\"inlineStr\"><is><t>" +
                                words +
                                "</t></is></c></row>"
                                "<row r=\"3\"><c r=\"A3\"><v>2</v></c><c r=\"B3\" "
                                "t=\"inlineStr\"><is><t>short</t></is></c></row>" +
                                sheet_part_tail();
        const QString book = dir.filePath(u"long.xlsx"_s);
        write_file(book,
                   one_sheet_workbook(ZipEntry::stored("xl/worksheets/sheet1.xml", part)));
        const QString out = dir.filePath(u"r.pdf"_s);
        const Run r = run({u"-o"_s, out, u"--language"_s, language, book});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.err, warning);
        // The long text must not spill onto a second page. The cut falls after a whole word, with
        // the ellipsis directly behind it.
        QCOMPARE(page_count(out), 1);
        QVERIFY(pdf_text(out).contains(u"word…"_s));
    }

    // A character that no installed font has prints as a box, and the
    // warning counts them in the report's language.
    void characters_drawn_as_boxes_are_reported_data() {
        // Again the complete standard error. The 2 counts places where a box is drawn, not
        // distinct characters: the cell holds the same character twice.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("warning");
        QTest::newRow("English") << u"English"_s
                                 << u"rowcraft-report: warning: Characters drawn as boxes because "
                                    "no installed font has them: 2\n"_s;
        QTest::newRow("Polski") << u"Polski"_s
                                << u"rowcraft-report: warning: Znaki narysowane jako prostokąty, "
                                   "bo żadna zainstalowana czcionka ich nie ma: 2\n"_s;
    }
    void characters_drawn_as_boxes_are_reported() {
        QFETCH(QString, language);
        QFETCH(QString, warning);
        QTemporaryDir dir;
        // U+0378 is unassigned: no font has it.
        const QByteArray part = sheet_part_head() +
                                "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Name</t></is>"
                                "</c></row><row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>"
                                "\xCD\xB8\xCD\xB8</t></is></c></row>" +
                                sheet_part_tail();
        // CD B8 is U+0378 in UTF-8. In hexadecimal, the low five bits of CD are 0D, times 40 is
        // 340, and the low six bits of B8, 38, make it 378.
        const QString book = dir.filePath(u"boxes.xlsx"_s);
        write_file(book,
                   one_sheet_workbook(ZipEntry::stored("xl/worksheets/sheet1.xml", part)));
        const QString out = dir.filePath(u"r.pdf"_s);
        const Run r = run({u"-o"_s, out, u"--language"_s, language, book});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.err, warning);
    }

    void positional_inputs_in_order() {
        // Sections follow the order of the arguments, not their kind: LETTER comes first and fills
        // pages 1 to 3, then Items pages 4 and 5, then Summary page 6.
        QTemporaryDir dir;
        const QString out = dir.filePath(u"r.pdf"_s);
        const Run r = run({u"-o"_s, out, LETTER, ITEMS});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QString()); // quiet on success
        QCOMPARE(r.err, QString());
        QCOMPARE(page_count(out), 6); // PDF 3, Items 2, Summary 1
        QVERIFY(page_lines(out, 1).contains(u"Letter page 1"_s));
        // The 40 rows are numbered from 0, so item-00 on page 4 and item-39 on page 5 are the
        // first and the last.
        QVERIFY(pdf_text(out, 4, 4).contains(u"item-00"_s));
        QVERIFY(pdf_text(out, 5, 5).contains(u"item-39"_s));
        QVERIFY(pdf_text(out, 6, 6).contains(u"fixture"_s));
        // Every column is printed, also the one without a header.
        QVERIFY(pdf_text(out, 4, 4).contains(u"blank-00"_s));
    }

    // Numbers are checked on the user PDF pages, whose only other text is
    // "Letter page N": the stamped number is the page's remaining line.
    // What a reader steps over is told on stderr, one line each, and the
    // report is made from the rest.
    void reader_warnings() {
        // The fixture names two sheets, Module and Lost, that have no part in the archive. Each
        // needs its own warning line with the workbook's path, and the exit code stays 0.
        QTemporaryDir dir;
        const QString in = fixture(u"xlsx_tolerant_sheet_without_part.xlsx"_s);
        const QString out = dir.filePath(u"r.pdf"_s);
        const Run r = run({u"-o"_s, out, in});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        for (const QString &sheet : {u"Module"_s, u"Lost"_s})
            QVERIFY2(r.err.contains(u"warning: "_s + in + u": sheet \""_s + sheet +
                                    u"\" has no part in the file; it is left out.\n"_s),
                     qPrintable(r.err));
        // The one page shows that the rest of the workbook is still printed.
        QCOMPARE(page_count(out), 1);
    }

    // Workbooks are read several at once, but what is told is what reading
    // them one after another tells: the warnings of the workbooks before the
    // first that cannot be read, its message, and nothing of those after it.
    void first_unreadable_workbook_is_told() {
        QTemporaryDir dir;
        const QString tolerant = fixture(u"xlsx_tolerant_sheet_without_part.xlsx"_s);
        const QString junk = dir.filePath(u"junk.xlsx"_s);
        // Starts with the signature of a zip entry, so it looks like a workbook at first glance,
        // but no archive follows.
        write_file(junk, "PK\x03\x04 this is no zip archive");
        const QString text = dir.filePath(u"notes.xlsx"_s);
        write_file(text, "Shopping list\nmilk\nbread\n");
        const QString out = dir.filePath(u"r.pdf"_s);
        // The reference run: a workbook that warns, one that reads well and the one that cannot be
        // read.
        const Run alone = run({u"-o"_s, out, tolerant, ITEMS, junk});
        QCOMPARE(alone.code, 1);
        QVERIFY2(alone.err.contains(u"warning: "_s + tolerant) && alone.err.contains(junk),
                 qPrintable(alone.err));
        // The same start, followed by files that could have messages of their own: one that is no
        // workbook, one that warns and the unreadable one again. None of them may add to the
        // output, so both runs must match to the letter.
        const Run more = run({u"-o"_s, out, tolerant, ITEMS, junk, text,
                              fixture(u"xlsx_sheets_xlsxwriter.xlsx"_s), tolerant, junk});
        QCOMPARE(more.code, 1);
        QCOMPARE(more.err, alone.err);
        // Neither run may leave a report, not even one made of the workbooks before the unreadable
        // one.
        QVERIFY(!QFile::exists(out));
    }

    // Hidden sheets stay out unless asked for, from the options and from a job.
    void hidden_sheets_data() {
        // job chooses the way of asking, by job file or by options; titles are the sheets expected
        // in the report.
        QTest::addColumn<bool>("job");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("inputs") << false << false << QStringList{u"Shown"_s};
        QTest::newRow("inputs --hidden-sheets")
            << false << true << QStringList{u"Shown"_s, u"Hidden"_s, u"Secret"_s};
        QTest::newRow("job") << true << false << QStringList{u"Shown"_s};
        QTest::newRow("job hidden_sheets")
            << true << true << QStringList{u"Shown"_s, u"Hidden"_s, u"Secret"_s};
    }
    void hidden_sheets() {
        QFETCH(bool, job);
        QFETCH(bool, hidden);
        QFETCH(QStringList, titles);
        QTemporaryDir dir;
        const QString in = fixture(u"xlsx_tolerant_sheet_kinds.xlsx"_s);
        const QString out = dir.filePath(u"r.pdf"_s);
        QStringList args{u"-o"_s, out};
        // The job is put together as text, so the boolean is spliced in as the bare word true or
        // false, without quotes.
        if (job) {
            const QString file = dir.filePath(u"job.json"_s);
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write((uR"({"settings": {"toc": true}, "sections": [{"workbook": ")"_s + in +
                     uR"(", "hidden_sheets": )"_s + (hidden ? u"true"_s : u"false"_s) + u"}]}"_s)
                        .toUtf8());
            f.close();
            args << u"--job"_s << file;
        } else {
            if (hidden)
                args << u"--hidden-sheets"_s;
            // --titles takes the sheet names as titles and --toc lists them, which lets the check
            // below read from page 1 which sheets are in.
            args << u"--toc"_s << u"--titles"_s << in;
        }
        const Run r = run(args);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // One page of contents and one per sheet: 1 + 1 = 2 without the hidden sheets, 1 + 3 = 4
        // with them.
        QCOMPARE(page_count(out), 1 + int(titles.size()));
        for (const QString &title : {u"Shown"_s, u"Hidden"_s, u"Secret"_s}) {
            // The warning about the chart sheet is expected in all four rows, whether hidden
            // sheets are included or not.
            QCOMPARE(r.err.contains(u"Chart\" is a chart sheet"_s), true);
            // The job gives its section no title, so for the job rows the page count alone tells
            // which sheets are in.
            if (!job)
                QCOMPARE(pdf_text(out, 1, 1).contains(title), titles.contains(title));
        }
    }

    // Encrypted workbooks open with the password from --password-file or a
    // section's "password_file"; a missing or wrong one writes nothing, and
    // the password is never printed.
    void passwords_data() {
        QTest::addColumn<bool>("job");
        QTest::addColumn<QString>("workbook");
        QTest::addColumn<QString>("password"); // the file's content; "-" for no file
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("error"); // after "rowcraft-report: Cannot read <workbook>: "
        const QString user = u"crypto_agile_user.xlsx"_s;
        // The password holds a non-ASCII letter and a space, and the file ends with a line end
        // that is not part of it.
        const QString right = u"Geheim-\u03A9 7\n"_s;
        QTest::newRow("right password") << false << user << right << 0 << QString();
        // Only the first line counts, and the carriage return before its line end is dropped too.
        QTest::newRow("right password, CRLF line end, more lines")
            << false << user << u"Geheim-\u03A9 7\r\nsecond line\n"_s << 0 << QString();
        QTest::newRow("job: right password") << true << user << right << 0 << QString();
        QTest::newRow("Standard, right password")
            << false << u"crypto_standard_user.xlsx"_s << right << 0 << QString();
        QTest::newRow("default password, a password file for the run")
            << false << u"crypto_standard_default.xlsx"_s << right << 0 << QString();
        QTest::newRow("default password, none given")
            << false << u"crypto_agile_default.xlsx"_s << u"-"_s << 0 << QString();
        // A wrong password gives another message than none at all: the first says that it does not
        // open the workbook, the second how to give one.
        QTest::newRow("wrong password") << false << user << u"geheim\n"_s << 1
                                        << u"the password does not open the workbook."_s;
        QTest::newRow("job: wrong password") << true << user << u"geheim\n"_s << 1
                                             << u"the password does not open the workbook."_s;
        QTest::newRow("no password")
            << false << user << u"-"_s << 1
            << u"the workbook is password-protected. Give its password with "
               u"--password-file FILE."_s;
        // With a job the hint also names the section's key, since there are then two ways to give
        // a password.
        QTest::newRow("job: no password")
            << true << user << u"-"_s << 1
            << u"the workbook is password-protected. Give its password with "
               u"--password-file FILE or the section's \"password_file\"."_s;
    }
    void passwords() {
        QFETCH(bool, job);
        QFETCH(QString, workbook);
        QFETCH(QString, password);
        QFETCH(int, code);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString in = fixture(workbook);
        const QString out = dir.filePath(u"r.pdf"_s);
        // --trace adds output, so the search for the password at the end covers the trace as well.
        QStringList args{u"--trace"_s, u"-o"_s, out};
        const bool has_file = password != u"-"_s;
        if (has_file)
            write_file(dir.filePath(u"secret.pw"_s), password.toUtf8());
        if (job) {
            // The password file is named without a folder and lies beside the job file, which is
            // where a job's relative paths start.
            QJsonObject section{{u"workbook"_s, in}};
            if (has_file)
                section.insert(u"password_file"_s, u"secret.pw"_s);
            const QJsonObject root{{u"sections"_s, QJsonArray{section}}};
            write_file(dir.filePath(u"job.json"_s), QJsonDocument(root).toJson());
            args << u"--job"_s << dir.filePath(u"job.json"_s);
        } else {
            if (has_file)
                args << u"--password-file"_s << dir.filePath(u"secret.pw"_s);
            args << in;
        }
        const Run r = run(args);
        QCOMPARE(r.code, code);
        if (code == 0) {
            // Trace lines go to standard output, so success means an empty standard error even
            // with --trace.
            QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
            QVERIFY(pdf_text(out).contains(u"Kaffee f\u00FCr \u03A9mega"_s));
        } else {
            // The complete message is compared, so nothing may come before or after it.
            QCOMPARE(r.err, u"rowcraft-report: Cannot read "_s + in + u": "_s + error + u'\n');
            QVERIFY(!QFile::exists(out));
        }
        // "Geheim" begins the right password and "geheim" is the wrong one; looking for the word
        // alone also finds a password printed in part.
        for (const QString &secret : {u"Geheim"_s, u"geheim"_s}) {
            QVERIFY(!r.out.contains(secret));
            QVERIFY(!r.err.contains(secret));
        }
    }

    void password_file_problems_data() {
        // PW in the error stands for the path of the password file, which is known only once the
        // test has its folder.
        QTest::addColumn<QString>("content"); // "-": no such file
        QTest::addColumn<QString>("error");   // after "rowcraft-report: "
        QTest::newRow("missing") << u"-"_s << u"the password file PW: no such file"_s;
        // The text on the second line must not be taken as the password instead.
        QTest::newRow("empty first line")
            << u"\nGeheim\n"_s << u"the password file PW holds no password on its first line"_s;
    }
    void password_file_problems() {
        QFETCH(QString, content);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString pw = dir.filePath(u"secret.pw"_s);
        if (content != u"-"_s)
            write_file(pw, content.toUtf8());
        const QString out = dir.filePath(u"r.pdf"_s);
        const Run r = run({u"-o"_s, out, u"--password-file"_s, pw,
                           fixture(u"crypto_agile_user.xlsx"_s)});
        // 1, as for an input that cannot be read, and not 2: the command line itself was correct.
        QCOMPARE(r.code, 1);
        QCOMPARE(r.err, u"rowcraft-report: "_s + QString(error).replace(u"PW"_s, pw) + u'\n');
        QVERIFY(!QFile::exists(out));
    }

    void numbering_options_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("stamps"); // per page; "" for none
        QTest::newRow("default") << QStringList{} << QStringList{u"1"_s, u"2"_s, u"3"_s};
        // --start-page sets the number of the first page, and the others count on from it.
        QTest::newRow("start page")
            << QStringList{u"--start-page"_s, u"5"_s} << QStringList{u"5"_s, u"6"_s, u"7"_s};
        // --number-from leaves the pages before it blank but still counts them: page 3 shows 3,
        // not 1.
        QTest::newRow("number from")
            << QStringList{u"--number-from"_s, u"3"_s} << QStringList{u""_s, u""_s, u"3"_s};
        // The numerals follow the shifted numbers: starting at 4 gives IV, V, VI.
        QTest::newRow("roman") << QStringList{u"--numbering"_s, u"roman"_s, u"--start-page"_s,
                                              u"4"_s}
                               << QStringList{u"IV"_s, u"V"_s, u"VI"_s};
        QTest::newRow("page x of y")
            << QStringList{u"--numbering"_s, u"page-x-of-y"_s}
            << QStringList{u"Page 1 of 3"_s, u"Page 2 of 3"_s, u"Page 3 of 3"_s};
        QTest::newRow("none") << QStringList{u"--numbering"_s, u"none"_s}
                              << QStringList{u""_s, u""_s, u""_s};
    }
    void numbering_options() {
        QFETCH(QStringList, options);
        QFETCH(QStringList, stamps);
        QTemporaryDir dir;
        const QString out = dir.filePath(u"r.pdf"_s);
        const Run r = run(QStringList{u"-o"_s, out} + options + QStringList{LETTER});
        QCOMPARE(r.code, 0);
        for (int page = 1; page <= 3; ++page) {
            QStringList lines = page_lines(out, page);
            lines.removeAll(u"Letter page %1"_s.arg(page));
            // Without a stamp no line is left and join() gives an empty string, which is what ""
            // in the table stands for.
            const QString stamp = lines.join(u' ');
            // Case is ignored, so the test does not settle whether roman numerals are printed as
            // IV or iv.
            QVERIFY2(stamp.compare(stamps[page - 1], Qt::CaseInsensitive) == 0,
                     qPrintable(u"page %1: \"%2\""_s.arg(page).arg(stamp)));
        }
    }

    // The cell texts of the report: the simple rules by default, the
    // workbook's own display by --cell-text as-shown or the job file.
    void cell_text_modes_data() {
        // The last row asks for the same as the third, but through the settings of a job file
        // instead of an option.
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("job_mode"); // empty: no job file
        QTest::addColumn<bool>("simple");
        QTest::newRow("default") << QStringList{} << QString() << true;
        QTest::newRow("simple") << QStringList{u"--cell-text"_s, u"simple"_s} << QString() << true;
        QTest::newRow("as shown") << QStringList{u"--cell-text"_s, u"as-shown"_s} << QString()
                                  << false;
        QTest::newRow("job file") << QStringList{} << u"as-shown"_s << false;
    }
    void cell_text_modes() {
        QFETCH(QStringList, options);
        QFETCH(QString, job_mode);
        QFETCH(bool, simple);
        // The sheet's other columns hold the texts the workbook shows; these
        // only the simple rules make (a boolean, a grouped number kept whole).
        const QStringList simple_only = {u"True"_s, u"2576.156"_s};
        QTemporaryDir dir;
        const QString out = dir.filePath(u"r.pdf"_s);
        const QString book = fixture(u"shown_formats.xlsx"_s);
        QStringList args = QStringList{u"-o"_s, out} + options;
        if (job_mode.isEmpty()) {
            args.append(book);
        } else {
            write_file(dir.filePath(u"job.json"_s),
                       (u"{\"settings\": {\"cell_text\": \""_s + job_mode +
                        u"\"}, \"sections\": [{\"workbook\": \""_s + book + u"\"}]}"_s)
                           .toUtf8());
            args += {u"--job"_s, dir.filePath(u"job.json"_s)};
        }
        const Run r = run(args);
        QCOMPARE(r.code, 0);
        const QString text = pdf_text(out);
        // Compared both ways: the texts must be there under the simple rules and must be missing
        // when the workbook's own display is asked for. A check for presence alone would not
        // notice a mode that is ignored.
        for (const QString &t : simple_only)
            QVERIFY2(text.contains(t) == simple, qPrintable(t));
    }

    void layout_options() {
        QTemporaryDir dir;
        const QString out = dir.filePath(u"r.pdf"_s);
        const Run r = run({u"-o"_s, out, u"--landscape"_s, u"--toc"_s, u"--titles"_s,
                           u"--language"_s, u"Deutsch"_s, ITEMS, LETTER});
        QCOMPARE(r.code, 0);
        // TOC 1 + Items 2 (40 rows, 23 a landscape page) + Summary 1 + PDF 3.
        QCOMPARE(page_count(out), 7);
        // Page 2 is the first page of Items. 841.89 points are the 297 mm of an A4 sheet, here the
        // width, so the page lies on its side.
        const QString info = tool_output(u"pdfinfo"_s, {u"-f"_s, u"2"_s, u"-l"_s, u"2"_s, out});
        QVERIFY2(info.contains(u"841.89 x 595.2"_s), qPrintable(info));
        const QStringList toc = page_lines(out, 1);
        // The starting pages add up from the page counts: contents on 1, Items on 2 and 3, Summary
        // on 4, the PDF from 5. The patterns match a whole line each and allow dots and spaces
        // between title and number.
        const QString toc_text = toc.join(u'\n');
        // Titles from sheet names and the PDF's file name, listed with their pages.
        QVERIFY2(toc_text.contains(
                     QRegularExpression(u"^Items[ .]+2$"_s, QRegularExpression::MultilineOption)),
                 qPrintable(toc_text));
        QVERIFY(toc_text.contains(
            QRegularExpression(u"^Summary[ .]+4$"_s, QRegularExpression::MultilineOption)));
        QVERIFY(toc_text.contains(QRegularExpression(u"^pdf_three_pages_letter.pdf[ .]+5$"_s,
                                                     QRegularExpression::MultilineOption)));
        // The heading of the contents follows --language.
        QVERIFY2(toc.constFirst().contains(u"Inhalt"_s), qPrintable(toc.constFirst()));
        // --titles also prints the title at the top of the section's page, above the table.
        QCOMPARE(page_lines(out, 2).constFirst().split(u' ').constFirst(), u"Items"_s);
    }

    void trace_and_progress() {
        QTemporaryDir dir;
        const QString out = dir.filePath(u"r.pdf"_s);
        // The trace goes to standard output and leaves standard error empty; with --progress below
        // it is the other way round.
        Run r = run({u"-o"_s, out, u"--trace"_s, ITEMS});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.startsWith(u"=== START GENEROWANIA PDF ===\n"_s), qPrintable(r.out));
        QVERIFY(r.out.contains(u"=== KONIEC GENEROWANIA PDF ===\n"_s));
        QCOMPARE(r.err, QString());

        r = run({u"-o"_s, out, u"--progress"_s, ITEMS, LETTER});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QString());
        const QStringList lines = r.err.split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(!lines.isEmpty());
        const QRegularExpression form(u"^PAGES (\\d+)/(\\d+)$"_s);
        // -1 lets the first line report 0 pages. From then on the count may stand still but not go
        // back.
        int last = -1;
        for (const QString &line : lines) {
            const auto m = form.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            QVERIFY(m.captured(1).toInt() >= last);
            QVERIFY(m.captured(1).toInt() <= m.captured(2).toInt());
            last = m.captured(1).toInt();
        }
        // Items 2, Summary 1 and LETTER 3 make the 6, and the last line must have reached the
        // total.
        QCOMPARE(lines.constLast(), u"PAGES 6/6"_s);
    }

    void generation_failures_data() {
        // The row's name is repeated as data because the test chooses its set-up by it.
        QTest::addColumn<QString>("case_name");
        QTest::newRow("missing workbook") << u"missing workbook"_s;
        QTest::newRow("missing pdf") << u"missing pdf"_s;
        QTest::newRow("damaged workbook") << u"damaged workbook"_s;
        QTest::newRow("damaged pdf") << u"damaged pdf"_s;
        QTest::newRow("folder as input") << u"folder as input"_s;
        QTest::newRow("output under a file") << u"output under a file"_s;
        QTest::newRow("output folder missing") << u"output folder missing"_s;
        QTest::newRow("missing file in a job") << u"missing file in a job"_s;
        QTest::newRow("missing sheet in a job") << u"missing sheet in a job"_s;
    }
    void generation_failures() {
        QFETCH(QString, case_name);
        QTemporaryDir dir;
        const QString out = dir.filePath(u"report.pdf"_s);
        write_file(out, "the previous report"); // must survive every failure
        // Left as they are, these would make a good report. Each case below spoils the input, the
        // target or the job, and sets named to what the message must contain.
        QString input = ITEMS;
        QString target = out;
        QString named; // the file the message must name
        QStringList args;
        if (case_name == u"missing workbook"_s) {
            input = named = dir.filePath(u"gone.xlsx"_s);
        } else if (case_name == u"missing pdf"_s) {
            input = named = dir.filePath(u"gone.pdf"_s);
        } else if (case_name == u"damaged workbook"_s) {
            input = named = dir.filePath(u"junk.xlsx"_s);
            write_file(input, "PK\x03\x04 this is no zip archive");
        } else if (case_name == u"damaged pdf"_s) {
            input = named = fixture(u"pdf_cut_in_half.pdf"_s);
        } else if (case_name == u"folder as input"_s) {
            input = named = dir.path();
        } else if (case_name == u"output under a file"_s) {
            // A path below a regular file: out exists as a file and so cannot serve as a folder.
            target = named = out + u"/inside.pdf"_s;
        } else if (case_name == u"output folder missing"_s) {
            target = named = dir.filePath(u"no/such/folder/r.pdf"_s);
        } else if (case_name == u"missing file in a job"_s) {
            // The job names the workbook without a folder; the message is expected to give the
            // full path beside the job file.
            write_file(dir.filePath(u"job.json"_s),
                       R"({"sections": [{"workbook": "missing.xlsx"}]})");
            named = dir.filePath(u"missing.xlsx"_s);
            args = {u"--job"_s, dir.filePath(u"job.json"_s)};
        } else if (case_name == u"missing sheet in a job"_s) {
            // The workbook is there but the sheet is not, so the message has to name the sheet
            // instead of a file.
            write_file(dir.filePath(u"job.json"_s), (uR"({"sections": [{"workbook": ")"_s + ITEMS +
                                                     uR"(", "sheet": "Nope"}]})"_s)
                                                        .toUtf8());
            named = u"no sheet \"Nope\""_s;
            args = {u"--job"_s, dir.filePath(u"job.json"_s)};
        }
        // Only the job cases have filled args; the others pass their single input.
        if (args.isEmpty())
            args = {input};
        const Run r = run(QStringList{u"-o"_s, target} + args, dir.path());
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(named), qPrintable(r.err));
        QCOMPARE(r.out, QString());
        // Checked in each case, also where the target is another path: for the target below a
        // file, out is the very file in its way.
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("the previous report"));
        // No partial file is left beside the output either.
        const QStringList left =
            QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        // Hidden files are in the list too, so a temporary name with a leading dot would be
        // noticed.
        for (const QString &name : left)
            QVERIFY2(!name.contains(u".part"_s), qPrintable(name));
    }

    void output_that_is_an_input() {
        QTemporaryDir dir;
        // Works on a copy, so that the fixture keeps its contents whatever the command does.
        const QString copy = dir.filePath(u"letter.pdf"_s);
        QVERIFY(QFile::copy(LETTER, copy));
        const Run r = run({u"-o"_s, copy, ITEMS, copy});
        // Refused as bad usage, and the three pages still counted in the copy show that no report
        // took its place.
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(u"also an input"_s), qPrintable(r.err));
        QCOMPARE(page_count(copy), 3);
    }

    void job_errors_data() {
        // key is what follows the job's path in the message: the place in the file, then the
        // problem. Sections count from 0, so sections[1] is the second.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("key");
        QTest::newRow("unknown key")
            << QByteArray(R"({"sections": [], "colour": 1})") << u"colour: unknown key"_s;
        // A string is not taken for a boolean, not even "yes".
        QTest::newRow("wrong type") << QByteArray(R"({"settings": {"toc": "yes"}})")
                                    << u"settings.toc: expected true or false"_s;
        // 2.9 is neither cut to 2 nor rounded to 3.
        QTest::newRow("fraction") << QByteArray(R"({"settings": {"start_page": 2.9}})")
                                  << u"settings.start_page: expected a whole number"_s;
        QTest::newRow("two toc sections")
            << QByteArray(R"({"sections": [{"toc": true}, {"toc": true}]})")
            << u"sections[1].toc: a second TOC section"_s;
        QTest::newRow("workbook and pdf")
            << QByteArray(R"({"sections": [{"workbook": "a.xlsx", "pdf": "b.pdf"}]})")
            << u"sections[0]: a section has either"_s;
        // A TOC section is asked for with true; false is an error and not a section left out.
        QTest::newRow("toc false") << QByteArray(R"({"sections": [{"toc": false}]})")
                                   << u"sections[0].toc: must be true"_s;
        QTest::newRow("version") << QByteArray(R"({"version": 2})") << u"version:"_s;
        // The text breaks off inside the array, so reading the JSON fails before any key can be
        // judged.
        QTest::newRow("not json") << QByteArray("{\"sections\": [") << u"not valid JSON"_s;
    }
    void job_errors() {
        QFETCH(QByteArray, json);
        QFETCH(QString, key);
        QTemporaryDir dir;
        const QString job = dir.filePath(u"job.json"_s);
        write_file(job, json);
        const Run r = run({u"-o"_s, dir.filePath(u"r.pdf"_s), u"--job"_s, job});
        // A bad job file counts as bad usage, 2; a workbook that a good job file names but that
        // does not exist gives 1, as in generation_failures.
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(job + u": "_s + key), qPrintable(r.err));
        QVERIFY(!QFile::exists(dir.filePath(u"r.pdf"_s)));
    }

    void missing_job_file_is_bad_usage() {
        QTemporaryDir dir;
        const Run r =
            run({u"-o"_s, dir.filePath(u"r.pdf"_s), u"--job"_s, dir.filePath(u"x.json"_s)});
        // A job file that is not there gives 2 as well, unlike a missing input file, which gives
        // 1.
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(dir.filePath(u"x.json"_s)), qPrintable(r.err));
    }

    void job_paths_are_relative_to_the_job() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(u"books"_s));
        QVERIFY(QDir(dir.path()).mkpath(u"jobs"_s));
        QVERIFY(QFile::copy(ITEMS, dir.filePath(u"books/items.xlsx"_s)));
        QVERIFY(QFile::copy(LETTER, dir.filePath(u"books/letter.pdf"_s)));
        write_file(dir.filePath(u"jobs/job.json"_s),
                   R"({"sections": [{"workbook": "../books/items.xlsx", "sheet": "Summary"},
                                    {"pdf": "../books/letter.pdf"}]})");
        // Run from elsewhere, with a relative job path.
        const Run r = run({u"-o"_s, u"out.pdf"_s, u"--job"_s, u"../jobs/job.json"_s},
                          dir.filePath(u"books"_s));
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // Summary 1 page and the PDF 3. The output path was given relative to the folder of the
        // run, so the report appears in books and not beside the job.
        QCOMPARE(page_count(dir.filePath(u"books/out.pdf"_s)), 4);
    }

    void job_columns_and_rows() {
        QTemporaryDir dir;
        const QString job = dir.filePath(u"job.json"_s);
        // Columns are given by header or by index from 0, in any order. "Tag" stands for both
        // columns with that header, and 2, listed twice, is the one with the empty header; "Nope"
        // and 9 do not exist. Of the rows, 3 comes twice and 400 lies past the last one, 39.
        write_file(job, (uR"({"sections": [{"workbook": ")"_s + ITEMS + uR"(", "sheet": "Items",
            "columns": ["Tag", 2, "Name", "Nope", 9, 2], "rows": [38, 3, 3, 400]}]})"_s)
                            .toUtf8());
        const QString out = dir.filePath(u"r.pdf"_s);
        const Run r = run({u"-o"_s, out, u"--job"_s, job});
        QCOMPARE(r.code, 0);
        // Warnings for what the sheet lacks, and the report is made anyway.
        QVERIFY2(r.err.contains(u"warning: sections[0]"_s), qPrintable(r.err));
        QVERIFY2(r.err.contains(u"\"Nope\""_s), qPrintable(r.err));
        QVERIFY2(r.err.contains(u"no column 9"_s), qPrintable(r.err));
        QVERIFY2(r.err.contains(u"1 row index past the last data row"_s), qPrintable(r.err));
        QCOMPARE(page_count(out), 1);
        const QStringList lines = page_lines(out, 1);
        const QString text = lines.join(u'\n');
        // Columns in sheet order: Name, the empty header, both Tag columns.
        QVERIFY2(text.contains(u"item-03 blank-03 tagA-03 tagB-03"_s), qPrintable(text));
        QVERIFY(text.contains(u"item-38 blank-38 tagA-38 tagB-38"_s));
        // Rows come in sheet order, though the job lists 38 before 3.
        QVERIFY(text.indexOf(u"item-03"_s) < text.indexOf(u"item-38"_s));
        // What was not asked for stays out: the price column here and row 0 below.
        QVERIFY(!text.contains(u"price-"_s));
        QVERIFY(!text.contains(u"item-00"_s));
    }

    // A job run by the command and the same queue arranged in the program
    // (preview choices, queue order, TOC moved) give the same report.
    void job_and_queue_give_the_same_report() {
        QTemporaryDir dir;
        const QString job = dir.filePath(u"job.json"_s);
        // The job that the state below has to match. arg() with two values fills both places of %1
        // and the one of %2 in a single pass, so a percent sign inside a path is not taken for a
        // place.
        write_file(job, (uR"({"language": "Polski", "orientation": "landscape",
            "settings": {"start_page": 3, "start_from_page": 4, "numbering": "page-x-of-y"},
            "sections": [
              {"workbook": "%1", "sheet": "Summary", "title": " Podsumowanie ", "footer": "F1"},
              {"toc": true},
              {"pdf": "%2", "title": "List"},
              {"workbook": "%1", "sheet": "Items", "title": "Pozycje", "columns": ["Name", 3],
               "rows": [0, 1, 2, 5, 8, 13, 21, 34, 35, 36, 37, 38, 39, 30, 31, 32, 33, 20,
                        22, 23, 24, 25, 26]}]})"_s)
                            .arg(ITEMS, LETTER)
                            .toUtf8());
        const QString from_job = dir.filePath(u"job.pdf"_s);
        const Run r = run({u"-o"_s, from_job, u"--job"_s, job});
        QVERIFY2(r.code == 0, qPrintable(r.err));

        // The same, the way the program's screens leave the state.
        const SheetLoadResult loaded = load_sheet_pages(ITEMS);
        QVERIFY2(loaded.error.isEmpty(), qPrintable(loaded.error));
        PreviewState state;
        state.set_language(u"Polski"_s);
        state.set_orientation(Orientation::Landscape);
        // Each sheet is stored under its path and name, the key that find_sheet looks for next.
        for (const auto &texts : loaded.sheets)
            state.sheets.append(
                std::make_shared<SheetPages>(SheetKey{ITEMS, texts->sheet_name()}, texts));
        SheetPages *items = state.find_sheet({ITEMS, u"Items"_s});
        QVERIFY(items);
        // Columns are hidden here, where the job names those to keep: without 1, 2 and 4 there
        // remain 0, which is Name, and 3.
        for (int c : {1, 2, 4})
            items->col_vars()[c].flag->set(false);
        // The same 23 rows as in the job, here in sheet order. The loop below sets each row of the
        // sheet, so rows that are not listed are switched off.
        const QList<int> shown{0,  1,  2,  5,  8,  13, 20, 21, 22, 23, 24, 25,
                               26, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39};
        for (int row = 0; row < items->row_count(); ++row)
            items->set_row_shown(row, shown.contains(row));
        // The spaces around the title are the same as in the job, so both ways have to treat them
        // alike.
        auto summary = QueueEntry::make_sheet(ITEMS, u"Summary"_s);
        summary->title = u" Podsumowanie "_s;
        summary->footer = u"F1"_s;
        auto pdf = QueueEntry::make_user_pdf(LETTER);
        pdf->title = u"List"_s;
        auto item_entry = QueueEntry::make_sheet(ITEMS, u"Items"_s);
        item_entry->title = u"Pozycje"_s;
        // The queue starts without an entry for the TOC; sync_toc adds it once the toc setting is
        // on.
        state.pdf_queue = {summary, pdf, item_entry};
        state.report_settings.toc = true;
        state.report_settings.start_page = 3;
        state.report_settings.start_from_page = 4;
        state.report_settings.numbering = NumberingKind::PageXOfY;
        const PdfPageCounter counter = pdf_page_counter();
        sync_toc(state, counter);   // puts the TOC first
        state.pdf_queue.move(0, 1); // the user moves it after the first section
        // Moving an entry changes which pages the sections get, so the ranges are worked out again
        // after it.
        recalc_pages(state, counter);
        // This report is drawn in the test's own process, so the fonts have to be registered here
        // before run_report.
        register_fonts();
        ReportProgress progress;
        const QString from_queue = dir.filePath(u"queue.pdf"_s);
        const ReportResult result = run_report(make_report_job(state), from_queue, progress);
        QVERIFY2(result.ok(), qPrintable(result.error));

        // The job's queue, as the command builds it, holds the same ranges.
        const JobFileResult parsed = read_job_file(job);
        QVERIFY2(parsed.job, qPrintable(parsed.error));
        PreviewState from_file;
        JobWorkbooks books;
        // The sheets loaded above are used again, under the path by which the job names the
        // workbook.
        books.insert(ITEMS, loaded.sheets);
        QVERIFY(job_to_preview_state(*parsed.job, books, from_file, counter).missing.isEmpty());
        QCOMPARE(ranges(from_file), ranges(state));
        // start_page 3 puts Summary on 3; the TOC follows on 4, the three PDF pages on 5 to 7 and
        // Items on 8, where its 23 rows fit on one landscape page.
        QCOMPARE(ranges(state), u"3-3 4-4 5-7 8-8"_s);

        QCOMPARE(page_count(from_job), page_count(from_queue));
        QCOMPARE(page_count(from_job), 1 + 1 + 3 + 1); // Summary, TOC, PDF, 23 rows
        // The laid-out text is compared and not the bytes, so data such as a creation time cannot
        // make two equal reports differ.
        QCOMPARE(pdf_text(from_job), pdf_text(from_queue));
        // Guards the comparison above: two empty texts would be equal too.
        QVERIFY(pdf_text(from_job).contains(u"Pozycje"_s));
    }

    // The options and a job file that says the same give the same report.
    // The title names the document and heads the contents, from the option
    // or from the job file.
    void report_title() {
        QTemporaryDir dir;
        const QString a = dir.filePath(u"a.pdf"_s);
        Run r = run({u"-o"_s, a, u"--toc"_s, u"--titles"_s, u"--report-title"_s,
                     u"Quarterly Report"_s, LETTER});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        const QString job = dir.filePath(u"job.json"_s);
        // The section's title is the file name, the same that --titles takes from the PDF, so both
        // ways list the section alike.
        write_file(job, (uR"({"title": "Quarterly Report", "settings": {"toc": true},
            "sections": [{"pdf": "%1", "title": "pdf_three_pages_letter.pdf"}]})"_s)
                            .arg(LETTER)
                            .toUtf8());
        const QString b = dir.filePath(u"b.pdf"_s);
        r = run({u"-o"_s, b, u"--job"_s, job});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        for (const QString &path : {a, b}) {
            // pdfinfo prints the title from the document's properties; the contents page is
            // checked separately below, where the report title stands above the heading.
            const QString info = tool_output(u"pdfinfo"_s, {path});
            QVERIFY2(info.contains(QRegularExpression(u"^Title: +Quarterly Report$"_s,
                                                      QRegularExpression::MultilineOption)),
                     qPrintable(info));
            const QStringList toc = page_lines(path, 1);
            // value() gives an empty string when a line is missing, so a page with too few lines
            // fails the comparison instead of reading past the end of the list.
            QCOMPARE(toc.value(0).trimmed(), u"Quarterly Report"_s);
            QCOMPARE(toc.value(1).trimmed(), u"Table of Contents"_s);
        }
    }

    // --pdfa and the job's "pdfa" both ask for an archival file: a user PDF
    // with fonts that are not embedded is refused, nothing is written.
    void pdfa_option() {
        QTemporaryDir dir;
        const QString a = dir.filePath(u"a.pdf"_s);
        // LETTER uses Times-Roman without embedding it, which PDF/A does not allow. The message
        // has to name both the page and the font.
        Run r = run({u"-o"_s, a, u"--pdfa"_s, LETTER});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(u"cannot go into a PDF/A report: page 1 uses the font Times-Roman"_s),
                 qPrintable(r.err));
        QVERIFY(!QFile::exists(a));
        const QString job = dir.filePath(u"job.json"_s);
        write_file(job, (uR"({"settings": {"pdfa": true}, "sections": [{"pdf": "%1"}]})"_s)
                            .arg(LETTER)
                            .toUtf8());
        r = run({u"-o"_s, a, u"--job"_s, job});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(u"cannot go into a PDF/A report"_s), qPrintable(r.err));
        QVERIFY(!QFile::exists(a));
        // With the workbook alone the same option makes a report, at the path that was refused
        // twice. Its first line must give version 1.4, the one PDF/A-1 builds on.
        r = run({u"-o"_s, a, u"--pdfa"_s, ITEMS});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY(read_file_start(a).startsWith("%PDF-1.4\n"));
    }

    void options_and_job_agree() {
        QTemporaryDir dir;
        const QString a = dir.filePath(u"a.pdf"_s);
        // A workbook given as an input brings in both its sheets, whereas the job lists them one
        // by one, with the titles that --titles takes from the sheet names and the PDF's file
        // name.
        Run r = run({u"-o"_s, a, u"--landscape"_s, u"--toc"_s, u"--titles"_s, u"--start-page"_s,
                     u"2"_s, u"--numbering"_s, u"roman"_s, ITEMS, LETTER});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        const QString job = dir.filePath(u"job.json"_s);
        write_file(job, (uR"({"orientation": "landscape",
            "settings": {"toc": true, "start_page": 2, "numbering": "roman"},
            "sections": [{"workbook": "%1", "sheet": "Items", "title": "Items"},
                         {"workbook": "%1", "sheet": "Summary", "title": "Summary"},
                         {"pdf": "%2", "title": "pdf_three_pages_letter.pdf"}]})"_s)
                            .arg(ITEMS, LETTER)
                            .toUtf8());
        const QString b = dir.filePath(u"b.pdf"_s);
        r = run({u"-o"_s, b, u"--job"_s, job});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // Contents 1, Items 2, Summary 1 and LETTER 3. Without a fixed count, two reports that
        // lack the same section would still compare equal.
        QCOMPARE(page_count(a), 7);
        QCOMPARE(pdf_text(a), pdf_text(b));
    }
};

// Runs the tests with a QCoreApplication only, so no display is needed. The .moc file below holds
// the code moc makes for a Q_OBJECT class defined in a .cpp file, and has to be included after the
// class.
QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
