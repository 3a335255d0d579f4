/*
 * Exercises the job file from both ends: JSON text parsed into a JobFile or an error, a JobFile
 * written to disk and read back, a JobFile applied to a PreviewState, and a state turned back into
 * a JobFile. Parse tests pass bytes straight in, while disk tests work in temporary folders. State
 * tests supply made-up sheet texts keyed by workbook path and a page-counting function, so the
 * expected page ranges can be worked out by hand. Some go on into make_report_job to see that a
 * value reaches the end of the chain. The tests share nothing but the process's current folder,
 * which one of them changes and puts back.
 */
#include "sheet_texts_support.h"
#include "core/job_file.h"
#include "core/job_state.h"
#include "core/preview_state.h"
#include "core/report_job.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// The base folder is what relative paths in the JSON are joined to, and the last argument is the
// name that leads each error text. No disk access is needed for either: "books/a.xlsx" simply
// becomes "/jobs/books/a.xlsx".
static JobFileResult parse(const QByteArray &json, const QString &base = u"/jobs"_s) {
    return parse_job_file(json, base, u"job.json"_s);
}

// Stands in for counting the pages of a real PDF, so paths such as /w/three.pdf need not exist.
// The result depends on the name alone: 3 for a path ending in three.pdf, 1 for the rest.
static int pdf_pages(const QString &path) {
    return path.endsWith(u"three.pdf"_s) ? 3 : 1;
}

// Flattens the queue into one text, so a single compare covers the order, the number of entries
// and each range. Two entries on pages 1 to 2 and 3 to 3 give "1-2 3-3". An entry whose pages were
// not computed shows as "-99--99", which cannot be mistaken for a real range.
static QString ranges(const PreviewState &s) {
    QStringList out;
    for (const QueueEntryPtr &e : s.pdf_queue)
        out.append(u"%1-%2"_s.arg(e->start_page.value_or(-99)).arg(e->end_page.value_or(-99)));
    return out.join(u' ');
}

// Qt Test runs the private slots as tests. A slot named like another plus "_data" is not a test
// itself: it fills the table that its partner is then run over, once per row.
class TestJobFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Pins what an absent key means. A change of default would silently alter the output of job
    // files that leave the key out, so these values are part of the format.
    void defaults() {
        const JobFileResult r = parse("{}");
        // Must come before the dereference below. On failure QVERIFY2 prints the parser's message
        // and returns from the test, so an empty result is not read.
        QVERIFY2(r.job, qPrintable(r.error));
        const JobFile &j = *r.job;
        QCOMPARE(j.language, u"English"_s);
        QCOMPARE(j.orientation, Orientation::Portrait);
        QCOMPARE(j.settings.toc, false);
        QCOMPARE(j.settings.start_page, 1);
        QCOMPARE(j.settings.start_from_page, 1);
        QCOMPARE(j.settings.page_numbering, true);
        QCOMPARE(int(j.settings.numbering), int(NumberingKind::Decimal));
        QCOMPARE(int(j.settings.cell_text), int(CellTextMode::Simple));
        QVERIFY(j.sections.isEmpty());
        QVERIFY(j.meta.isEmpty());
        // A section's own keys default too.
        const JobFileResult s = parse(R"({"sections": [{"workbook": "a.xlsx"}]})");
        QVERIFY2(s.job, qPrintable(s.error));
        const JobSection &sec = s.job->sections.at(0);
        // Absent is kept apart from empty. No sheet stands for every sheet of the workbook, and no
        // columns or rows stands for all of them, whereas an empty column list chooses none.
        QVERIFY(!sec.sheet && !sec.columns && !sec.rows);
        QCOMPARE(sec.title, QString());
        QCOMPARE(sec.footer, QString());
        const JobFileResult p = parse(R"({"sections": [{"pdf": "a.pdf"}]})");
        QVERIFY2(p.job, qPrintable(p.error));
        QCOMPARE(p.job->sections.at(0).numbered, true);
    }

    void every_key() {
        // Gives nearly all values something other than their default, so a key that was accepted
        // but not stored would show up. Whole numbers written as 1.0 and 2.0 are deliberate: JSON
        // does not tell them from 1 and 2, and the parser has to take them.
        const QByteArray json = R"({
            "version": 1.0, "title": "Quartalsbericht", "language": "Deutsch",
            "orientation": "landscape",
            "settings": {"toc": true, "start_page": 2.0, "start_from_page": -3,
                         "page_numbering": false, "numbering": "page-x-of-y", "pdfa": true,
                         "cell_text": "as-shown"},
            "sections": [
              {"workbook": "books/sales.xlsx", "sheet": "Q1", "title": "Umsatz",
               "footer": "vertraulich", "columns": ["Datum", 3, ""], "rows": [4, 0, 4],
               "password_file": "keys/sales.pw"},
              {"toc": true},
              {"pdf": "/abs/cover.pdf", "title": "Deckblatt", "footer": "f", "numbered": false}
            ],
            "meta": {"note": "monthly", "later": [1, {"x": null}]}
        })";
        const JobFileResult r = parse(json);
        QVERIFY2(r.job, qPrintable(r.error));
        const JobFile &j = *r.job;
        QCOMPARE(j.title, u"Quartalsbericht"_s);
        QCOMPARE(j.settings.pdfa, true);
        QCOMPARE(j.language, u"Deutsch"_s);
        QCOMPARE(j.orientation, Orientation::Landscape);
        QCOMPARE(j.settings.toc, true);
        QCOMPARE(j.settings.start_page, 2);
        // Negative page numbers are allowed here; the range check only cuts in far below, at
        // -1000000000.
        QCOMPARE(j.settings.start_from_page, -3);
        QCOMPARE(j.settings.page_numbering, false);
        QCOMPARE(int(j.settings.numbering), int(NumberingKind::PageXOfY));
        QCOMPARE(int(j.settings.cell_text), int(CellTextMode::AsShown));
        QCOMPARE(j.sections.size(), 3);
        const JobSection &wb = j.sections[0];
        QCOMPARE(int(wb.kind), int(JobSectionKind::Workbook));
        // A relative path is joined to the base folder, so "books/sales.xlsx" under "/jobs" comes
        // out absolute. The password file below follows the same rule.
        QCOMPARE(wb.path, u"/jobs/books/sales.xlsx"_s);
        QCOMPARE(wb.sheet, std::optional<QString>(u"Q1"_s));
        QCOMPARE(wb.title, u"Umsatz"_s);
        QCOMPARE(wb.footer, u"vertraulich"_s);
        QCOMPARE(wb.password_file, u"/jobs/keys/sales.pw"_s);
        // The JSON type decides how a column is addressed: a text is a header, a number is a
        // zero-based index. The empty text is a valid header too, since a sheet can have a column
        // without one; a null QString compares equal to an empty one.
        const QList<JobColumn> cols{JobColumn::by_header(u"Datum"_s), JobColumn::by_index(3),
                                    JobColumn::by_header(QString())};
        // The columns are optional, so this compare also fails when the list is absent, with no
        // separate check needed.
        QVERIFY(wb.columns == cols);
        QCOMPARE(*wb.rows, (QList<int>{4, 0, 4})); // kept as written; applying sorts
        QCOMPARE(int(j.sections[1].kind), int(JobSectionKind::Toc));
        QCOMPARE(int(j.sections[2].kind), int(JobSectionKind::Pdf));
        // An absolute path is taken as it is, without the base folder in front.
        QCOMPARE(j.sections[2].path, u"/abs/cover.pdf"_s);
        QCOMPARE(j.sections[2].title, u"Deckblatt"_s);
        QCOMPARE(j.sections[2].footer, u"f"_s);
        QCOMPARE(j.sections[2].numbered, false);
        // The content of meta is carried along without being interpreted, so its keys are free.
        // Nested values must survive as well: "later" still holds its two elements, a number and
        // an object.
        QCOMPARE(j.meta.value(u"note"_s).toString(), u"monthly"_s);
        QCOMPARE(j.meta.value(u"later"_s).toArray().size(), 2);
    }

    // One row per way a job file can be refused. The expected text starts with the path of the
    // offending key, such as sections[0].columns[1], because that is how a user finds the spot in
    // a long file. Some rows give only the start of the message, leaving the rest of the wording
    // free to change.
    void errors_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected"); // must appear in the error text

        QTest::newRow("not json") << QByteArray("{\n  \"version\": 1,\n  oops\n}")
                                  << u"not valid JSON at line 3, column"_s;
        QTest::newRow("top is a list") << QByteArray("[]") << u"expected a JSON object"_s;
        // Unknown keys are errors and not ignored, so a misspelt key cannot quietly leave its
        // setting at the default.
        QTest::newRow("unknown key")
            << QByteArray(R"({"colour": "red"})") << u"colour: unknown key"_s;
        QTest::newRow("unknown settings key")
            << QByteArray(R"({"settings": {"tocc": true}})") << u"settings.tocc: unknown key"_s;
        // Which keys are allowed depends on the kind of section, and the message names that kind.
        // The same key can be right in one kind and wrong in another, as the password file and
        // sheet rows show.
        QTest::newRow("unknown section key")
            << QByteArray(R"({"sections": [{"workbook": "a.xlsx", "titel": "x"}]})")
            << u"sections[0].titel: unknown key for a workbook section"_s;
        QTest::newRow("password file on a pdf")
            << QByteArray(R"({"sections": [{"pdf": "a.pdf", "password_file": "p"}]})")
            << u"sections[0].password_file: unknown key for a PDF section"_s;
        // An empty path is refused here and not read as "no password file"; leaving the key out is
        // the way to say that.
        QTest::newRow("password file empty")
            << QByteArray(R"({"sections": [{"workbook": "a.xlsx", "password_file": ""}]})")
            << u"sections[0].password_file: expected a file path, found an empty text"_s;
        QTest::newRow("sheet key on a pdf")
            << QByteArray(R"({"sections": [{"pdf": "a.pdf", "sheet": "S"}]})")
            << u"sections[0].sheet: unknown key for a PDF section"_s;
        QTest::newRow("title on a toc")
            << QByteArray(R"({"sections": [{"toc": true, "title": "x"}]})")
            << u"sections[0].title: unknown key for a TOC section"_s;
        QTest::newRow("title not a text") << QByteArray(R"({"title": ["Report"]})")
                                          << u"title: expected a text, found a list"_s;
        QTest::newRow("pdfa not a flag") << QByteArray(R"({"settings": {"pdfa": "yes"}})")
                                         << u"settings.pdfa: expected true or false"_s;
        // A version the parser does not know is refused outright, as reading a newer layout by the
        // old rules could give a wrong report.
        QTest::newRow("version 2")
            << QByteArray(R"({"version": 2})") << u"version: version 2 is not known"_s;
        QTest::newRow("version as text") << QByteArray(R"({"version": "1"})")
                                         << u"version: expected a whole number, found a text"_s;
        // Numbers are not rounded or cut off. 1.5 must not pass as version 1, just as 2.9 must not
        // become start page 2 below.
        QTest::newRow("version fraction") << QByteArray(R"({"version": 1.5})")
                                          << u"version: expected a whole number, found 1.5"_s;
        QTest::newRow("start page fraction")
            << QByteArray(R"({"settings": {"start_page": 2.9}})")
            << u"settings.start_page: expected a whole number, found 2.9"_s;
        QTest::newRow("start page text") << QByteArray(R"({"settings": {"start_page": "3"}})")
                                         << u"settings.start_page: expected a whole number"_s;
        // 1e12 is a whole number but too large for a 32-bit int, so the range has to be checked
        // before converting. Only "the number" is matched, which leaves open how the value is
        // printed.
        QTest::newRow("start page too big") << QByteArray(R"({"settings": {"start_page": 1e12}})")
                                            << u"settings.start_page: the number"_s;
        // 2147483647 still fits a 32-bit int, so this row shows that the limit is narrower than
        // the type. That leaves room to add page counts to a start page without overflow.
        QTest::newRow("start page past the page number limit")
            << QByteArray(R"({"settings": {"start_page": 2147483647}})")
            << u"settings.start_page: the number 2147483647 is out of range (from -1000000000"_s;
        // One below the lowest accepted value, -1000000000, which pins the exact edge.
        QTest::newRow("start from page below the limit")
            << QByteArray(R"({"settings": {"start_from_page": -1000000001}})")
            << u"settings.start_from_page: the number -1000000001 is out of range"_s;
        QTest::newRow("start from page fraction")
            << QByteArray(R"({"settings": {"start_from_page": 0.5}})")
            << u"settings.start_from_page: expected a whole number"_s;
        // Flags take only true and false. Neither "yes" nor the number 1 is converted, as the next
        // row shows.
        QTest::newRow("toc as text") << QByteArray(R"({"settings": {"toc": "yes"}})")
                                     << u"settings.toc: expected true or false, found a text"_s;
        QTest::newRow("page numbering as number")
            << QByteArray(R"({"settings": {"page_numbering": 1}})")
            << u"settings.page_numbering: expected true or false, found 1"_s;
        QTest::newRow("numbering unknown") << QByteArray(R"({"settings": {"numbering": "arabic"}})")
                                           << u"settings.numbering: expected \"decimal\""_s;
        // "none" is not a numbering style; page numbers are switched off with the separate
        // page_numbering key.
        QTest::newRow("numbering none")
            << QByteArray(R"({"settings": {"numbering": "none"}})") << u"settings.numbering"_s;
        QTest::newRow("cell text unknown")
            << QByteArray(R"({"settings": {"cell_text": "shown"}})")
            << u"settings.cell_text: expected \"as-shown\" or \"simple\", found \"shown\""_s;
        QTest::newRow("cell text as flag") << QByteArray(R"({"settings": {"cell_text": true}})")
                                           << u"settings.cell_text: expected a text, found true"_s;
        QTest::newRow("settings as list")
            << QByteArray(R"({"settings": []})") << u"settings: expected an object, found a list"_s;
        QTest::newRow("language unknown")
            << QByteArray(R"({"language": "Klingon"})") << u"language: \"Klingon\" is not one of"_s;
        // Language names are matched with their case, so "english" is not "English". The
        // orientation values are equally strict.
        QTest::newRow("language lower case")
            << QByteArray(R"({"language": "english"})") << u"language:"_s;
        QTest::newRow("language number")
            << QByteArray(R"({"language": 5})") << u"language: expected a text"_s;
        QTest::newRow("orientation case") << QByteArray(R"({"orientation": "Portrait"})")
                                          << u"orientation: expected \"portrait\""_s;
        QTest::newRow("sections object")
            << QByteArray(R"({"sections": {}})") << u"sections: expected a list of sections"_s;
        QTest::newRow("section as text") << QByteArray(R"({"sections": ["a.xlsx"]})")
                                         << u"sections[0]: expected an object, found a text"_s;
        // With both keys present there is no telling which file was meant, so the error belongs to
        // the section as a whole and not to one key.
        QTest::newRow("workbook and pdf")
            << QByteArray(R"({"sections": [{"workbook": "a.xlsx", "pdf": "b.pdf"}]})")
            << u"sections[0]: a section has either \"workbook\" or \"pdf\", not both"_s;
        // The first section is valid on purpose: the index in the message has to be 1, counted
        // from zero, which shows that the position is tracked and not fixed.
        QTest::newRow("neither")
            << QByteArray(R"({"sections": [{"pdf": "b.pdf"}, {"title": "T"}]})")
            << u"sections[1]: a section needs \"workbook\", \"pdf\" or \"toc\""_s;
        // The key only marks the section as a table of contents, so false has no meaning there.
        // Leaving the section out is how to have none.
        QTest::newRow("toc false") << QByteArray(R"({"sections": [{"toc": false}]})")
                                   << u"sections[0].toc: must be true"_s;
        QTest::newRow("toc number") << QByteArray(R"({"sections": [{"toc": 1}]})")
                                    << u"sections[0].toc: expected true or false"_s;
        // A report has room for one table of contents. The message points at both places, so the
        // user can choose which to delete.
        QTest::newRow("two tocs")
            << QByteArray(R"({"sections": [{"toc": true}, {"pdf": "a.pdf"}, {"toc": true}]})")
            << u"sections[2].toc: a second TOC section (the first is sections[0])"_s;
        // The toc key settles the kind first, and workbook is then just a key that kind does not
        // have. That is why the message differs from the one for workbook together with pdf.
        QTest::newRow("toc with workbook")
            << QByteArray(R"({"sections": [{"toc": true, "workbook": "a.xlsx"}]})")
            << u"sections[0].workbook: unknown key for a TOC section"_s;
        QTest::newRow("empty path") << QByteArray(R"({"sections": [{"workbook": ""}]})")
                                    << u"sections[0].workbook: expected a file path"_s;
        QTest::newRow("path number") << QByteArray(R"({"sections": [{"pdf": 3}]})")
                                     << u"sections[0].pdf: expected a text, found 3"_s;
        QTest::newRow("sheet number")
            << QByteArray(R"({"sections": [{"workbook": "a.xlsx", "sheet": 1}]})")
            << u"sections[0].sheet: expected a text"_s;
        // null is a value of the wrong type and not another way of leaving the key out.
        QTest::newRow("title null")
            << QByteArray(R"({"sections": [{"pdf": "a.pdf", "title": null}]})")
            << u"sections[0].title: expected a text, found null"_s;
        QTest::newRow("numbered as text")
            << QByteArray(R"({"sections": [{"pdf": "a.pdf", "numbered": "no"}]})")
            << u"sections[0].numbered: expected true or false"_s;
        QTest::newRow("numbered on a workbook")
            << QByteArray(R"({"sections": [{"workbook": "a.xlsx", "numbered": false}]})")
            << u"sections[0].numbered: unknown key for a workbook section"_s;
        QTest::newRow("footer number")
            << QByteArray(R"({"sections": [{"pdf": "a.pdf", "footer": 7}]})")
            << u"sections[0].footer: expected a text"_s;
        QTest::newRow("columns as text")
            << QByteArray(R"({"sections": [{"workbook": "a.xlsx", "columns": "A"}]})")
            << u"sections[0].columns: expected a list"_s;
        // Mixed lists are allowed, but each element must be a text or a number. The good first
        // element makes sure the index in the message is that of the bad one.
        QTest::newRow("column as bool")
            << QByteArray(R"({"sections": [{"workbook": "a.xlsx", "columns": ["A", true]}]})")
            << u"sections[0].columns[1]: expected a header text or a column index, found true"_s;
        // Indices count from zero, so -1 is the nearest value outside the range. It has no "from
        // the end" meaning.
        QTest::newRow("column negative")
            << QByteArray(R"({"sections": [{"workbook": "a.xlsx", "columns": [-1]}]})")
            << u"sections[0].columns[0]: expected an index of 0 or more"_s;
        QTest::newRow("column fraction")
            << QByteArray(R"({"sections": [{"workbook": "a.xlsx", "columns": [1.5]}]})")
            << u"sections[0].columns[0]: expected a whole number, found 1.5"_s;
        QTest::newRow("rows as number")
            << QByteArray(R"({"sections": [{"workbook": "a.xlsx", "rows": 5}]})")
            << u"sections[0].rows: expected a list of data-row indices"_s;
        QTest::newRow("row negative")
            << QByteArray(R"({"sections": [{"workbook": "a.xlsx", "rows": [0, -2]}]})")
            << u"sections[0].rows[1]: expected an index of 0 or more"_s;
        QTest::newRow("row as text")
            << QByteArray(R"({"sections": [{"workbook": "a.xlsx", "rows": ["1"]}]})")
            << u"sections[0].rows[0]: expected a whole number, found a text"_s;
        QTest::newRow("meta as text")
            << QByteArray(R"({"meta": "note"})") << u"meta: expected an object, found a text"_s;
        // Keeping either of the two values would drop the other without a word, so a repeated key
        // is an error even though the JSON itself can be parsed.
        QTest::newRow("repeated key in a section")
            << QByteArray(R"({"sections": [{"pdf": "a.pdf", "title": "x", "title": "y"}]})")
            << u"sections[0].title: the key appears twice"_s;
        QTest::newRow("repeated key written with an escape")
            << QByteArray(R"({"version": 1, "vers\u0069on": 1})")
            << u"version: the key appears twice"_s;
        // Unknown keys are fine inside meta but repeated ones are not. The check goes down through
        // lists and objects, and its path shows the way: a, then element 0, then b.
        QTest::newRow("repeated key inside meta is still a fault")
            << QByteArray(R"({"meta": {"a": [{"b": 1, "b": 2}]}})")
            << u"meta.a[0].b: the key appears twice"_s;
        // The byte 0xFF cannot occur in UTF-8. An ordinary literal is used because a raw string
        // would hold the escape as four plain characters.
        QTest::newRow("bad utf-8")
            << QByteArray("{\"meta\": {\"a\": \"\xff\"}}") << u"not valid JSON"_s;
    }
    // Runs once for each row above. The names given to QFETCH must match those of the columns, as
    // Qt Test looks them up by text while running.
    void errors() {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        const JobFileResult r = parse(json);
        QVERIFY(!r.job);
        // The name handed to the parser has to come first, so that a message still makes sense
        // when several job files are in play.
        QVERIFY2(r.error.startsWith(u"job.json: "_s), qPrintable(r.error));
        QVERIFY2(r.error.contains(expected), qPrintable(r.error));
    }

    // The counterpart of the repeated-key rows: a key counts as repeated only within one object.
    // Here "title" occurs four times, each in an object of its own.
    void same_keys_in_other_objects_are_fine() {
        const JobFileResult r = parse(
            R"({"sections": [{"pdf": "a.pdf", "title": "x"}, {"pdf": "b.pdf", "title": "y"}],
                "meta": {"title": "z", "more": {"title": "w"}}})");
        QVERIFY2(r.job, qPrintable(r.error));
        QCOMPARE(r.job->sections.size(), 2);
    }

    // Some editors put these three bytes in front of UTF-8 text. They are not part of JSON, so
    // they have to be skipped before parsing.
    void byte_order_mark_is_accepted() {
        const JobFileResult r = parse("\xEF\xBB\xBF{\"orientation\": \"landscape\"}");
        QVERIFY2(r.job, qPrintable(r.error));
        QCOMPARE(r.job->orientation, Orientation::Landscape);
    }

    // Neither the workbooks nor the pdfs folder is created. Reading a job only works out the
    // paths; it does not require the files to exist.
    void paths_resolve_against_the_job_folder() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkpath(u"jobs"_s));
        const QString job_path = dir.filePath(u"jobs/month.json"_s);
        QFile f(job_path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"({"sections": [{"workbook": "sales.xlsx"}, {"pdf": "../pdfs/./cover.pdf"},
                                 {"workbook": "/data/abs.xls"}]})");
        // Closing flushes the buffered text to disk; until then the reader could find the file
        // empty or cut short.
        f.close();
        // The current folder plays no part.
        const QString cwd = QDir::currentPath();
        // Moves away from the folder the test started in, so a path resolved against the current
        // folder would come out wrong and fail the compares below.
        QDir::setCurrent(QDir::rootPath());
        const JobFileResult r = read_job_file(job_path);
        // Put back before the first check, because a failing QVERIFY2 returns at once and would
        // leave later tests running in the root folder.
        QDir::setCurrent(cwd);
        QVERIFY2(r.job, qPrintable(r.error));
        QCOMPARE(r.job->sections[0].path, QDir(dir.path()).absoluteFilePath(u"jobs/sales.xlsx"_s));
        // "../pdfs/./cover.pdf" seen from the jobs folder goes up one level and drops the dot,
        // giving pdfs/cover.pdf beside it. The path is stored in this tidy form, so equal files
        // give equal texts.
        QCOMPARE(r.job->sections[1].path, QDir(dir.path()).absoluteFilePath(u"pdfs/cover.pdf"_s));
        QCOMPARE(r.job->sections[2].path, u"/data/abs.xls"_s);
    }

    void unreadable_job_files() {
        QTemporaryDir dir;
        const QString missing = dir.filePath(u"nope.json"_s);
        JobFileResult r = read_job_file(missing);
        QVERIFY(!r.job);
        QVERIFY2(r.error.contains(missing), qPrintable(r.error));
        // A folder exists but cannot be read as a file, so it gets a message of its own and not
        // the one for a missing file.
        r = read_job_file(dir.path());
        QVERIFY(!r.job);
        QVERIFY2(r.error.contains(u"folder"_s), qPrintable(r.error));
        // An error in a file on disk names that file.
        const QString bad = dir.filePath(u"bad.json"_s);
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"({"version": 3})");
        f.close();
        r = read_job_file(bad);
        QVERIFY2(r.error.startsWith(bad + u": version:"_s), qPrintable(r.error));
    }

    // Writes a job full of awkward values and expects an equal one back. When JobFile or
    // JobSection gains a field, give it a non-default value here, or a writer that forgets it goes
    // unnoticed.
    void round_trip() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(u"setups"_s));
        QVERIFY(QDir(dir.path()).mkpath(u"books"_s));
        JobFile job;
        job.language = u"日本語"_s;
        job.orientation = Orientation::Landscape;
        job.title = u"Monatsbericht \"März\""_s;
        // Filled by position, so the values depend on the order in which the settings are
        // declared. Inserting a field in the middle shifts the ones after it.
        job.settings = {true, 3, 5, false, NumberingKind::Roman, true, CellTextMode::AsShown};
        JobSection wb;
        wb.path = dir.filePath(u"books/sales 2024.xlsx"_s);
        // Quotes, backslashes, line breaks, tabs and the control character U+0001 must all be
        // escaped in JSON. The footer's outer spaces have to survive too, since trimming is not
        // the file's business.
        wb.sheet = u"Q\"1\"\\"_s;
        wb.title = u"売上\n\t\u0001 ünïcode"_s;
        wb.footer = u"  spaced  "_s;
        wb.columns = QList<JobColumn>{JobColumn::by_header(u"Date"_s), JobColumn::by_index(4)};
        wb.rows = QList<int>{0, 2, 9};
        wb.password_file = dir.filePath(u"books/sales.pw"_s);
        JobSection all_sheets;
        all_sheets.path = dir.filePath(u"setups/local.xlsx"_s);
        all_sheets.columns = QList<JobColumn>{}; // none chosen is not "all"
        JobSection toc;
        toc.kind = JobSectionKind::Toc;
        JobSection pdf;
        pdf.kind = JobSectionKind::Pdf;
        pdf.path = u"/elsewhere/cover.pdf"_s;
        pdf.title = u"Cover"_s;
        pdf.footer = u"Scanned ✓"_s;
        pdf.numbered = false;
        // Differs from the section before it only in the flag, so both values of it go through the
        // file.
        JobSection numbered_pdf = pdf;
        numbered_pdf.numbered = true;
        job.sections = {wb, toc, all_sheets, pdf, numbered_pdf};
        job.meta = QJsonObject{{u"note"_s, u"kept"_s},
                               {u"n"_s, 2.5},
                               {u"list"_s, QJsonArray{1, u"two"_s, QJsonObject{}}}};

        const QString path = dir.filePath(u"setups/month.json"_s);
        QCOMPARE(write_job_file(path, job).error, QString());
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        // Fixes the layout as well as the content: version comes first and the indent is two
        // spaces, which keeps the file readable for people who edit it by hand.
        QVERIFY2(text.startsWith("{\n  \"version\": 1,\n  \"title\": \"Monatsbericht"),
                 text.constData());
        QVERIFY(text.contains(R"("pdfa": true)"));
        // Paths are written relative to the job file's own folder: from setups, the books folder
        // is one level up, and local.xlsx beside the job needs no folder at all. A job can then be
        // moved together with its workbooks.
        QVERIFY(text.contains(R"("workbook": "../books/sales 2024.xlsx")"));
        QVERIFY(text.contains(R"("workbook": "local.xlsx")"));
        QVERIFY(text.contains(R"("rows": [0, 2, 9])"));
        QVERIFY(text.contains(R"("numbered": false)"));

        const JobFileResult back = read_job_file(path);
        QVERIFY2(back.job, qPrintable(back.error));
        // Compares the whole job at once, so the relative paths must have become the same absolute
        // ones again.
        QVERIFY(*back.job == job);
    }

    void write_failure_leaves_nothing() {
        QTemporaryDir dir;
        const QString plain = dir.filePath(u"plain.txt"_s);
        QFile f(plain);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.close();
        // A regular file cannot hold other files, so creating this path fails on every platform
        // and for every user, with no need to play with permissions.
        const QString under_file = plain + u"/job.json"_s;
        const QString err = write_job_file(under_file, JobFile()).error;
        QVERIFY2(err.contains(under_file), qPrintable(err));
        // Hidden files are counted too, so that a leftover temporary file with a dotted name is
        // noticed. The one expected file is plain.txt.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
        const QString missing_dir = dir.filePath(u"no/such/job.json"_s);
        // Folders that do not exist are not created on the way; the write fails and says so.
        QVERIFY(!write_job_file(missing_dir, JobFile()).ok());
        QVERIFY(!QFile::exists(missing_dir));
    }

    // ---- applying a job to the state ------------------------------------

    void columns_and_rows_applied() {
        JobFile job;
        JobSection sec;
        sec.path = u"/w/book.xlsx"_s;
        sec.sheet = u"S"_s;
        // Against the headers below, Note is column 4, the indices 2 and 0 exist, and Nope and 9
        // match nothing. The second Note adds nothing and causes no warning.
        sec.columns = QList<JobColumn>{JobColumn::by_header(u"Note"_s), JobColumn::by_index(2),
                                       JobColumn::by_header(u"Nope"_s), JobColumn::by_index(9),
                                       JobColumn::by_header(u"Note"_s), JobColumn::by_index(0)};
        // The sheet has 10 data rows, so 99 and 120 lie outside it. The order and the repeated 1
        // are there to show that rows end up sorted and unique.
        sec.rows = QList<int>{5, 1, 1, 99, 120};
        job.sections = {sec};
        JobWorkbooks books;
        books[sec.path] = {
            make_texts(u"S"_s, {u"Date"_s, u"Amount"_s, u""_s, u"Amount"_s, u"Note"_s}, 10),
            make_texts(u"Other"_s, {u"X"_s}, 3)};
        PreviewState state;
        const JobStateResult r = job_to_preview_state(job, books, state, pdf_pages);
        QVERIFY(r.missing.isEmpty());
        // One warning for the unknown header, one for the bad index, and a single one that covers
        // both bad rows. What can be applied still is; warnings do not stop the job.
        QCOMPARE(r.warnings.size(), 3);
        QVERIFY2(r.warnings[0].contains(u"sections[0]"_s) && r.warnings[0].contains(u"\"Nope\""_s),
                 qPrintable(r.warnings[0]));
        QVERIFY2(r.warnings[1].contains(u"no column 9"_s), qPrintable(r.warnings[1]));
        QVERIFY2(r.warnings[2].contains(u"2 row indices"_s) && r.warnings[2].contains(u"99, 120"_s),
                 qPrintable(r.warnings[2]));
        // Both sheets of the workbook get a page model, as the preview builds them.
        QCOMPARE(state.sheets.size(), 2);
        const SheetPages *pages = state.find_sheet({sec.path, u"S"_s});
        QVERIFY(pages);
        QCOMPARE(pages->chosen_columns(), (QList<int>{0, 2, 4})); // sheet order, once each
        QCOMPARE(pages->shown_rows(), (QList<int>{1, 5}));
        // Only the sheet named in the section is queued, although the workbook's other sheet has a
        // page model as well.
        QCOMPARE(state.pdf_queue.size(), 1);
        QCOMPARE(state.pdf_queue[0]->sheet()->cols, (QStringList{u"Date"_s, u""_s, u"Note"_s}));

        // The report job takes its columns and rows from the state, so the cleaned-up choice has
        // to arrive there and not the raw lists of the job file.
        const ReportJob rj = make_report_job(state);
        QCOMPARE(rj.sections.size(), 1);
        QCOMPARE(rj.sections[0].columns, (QList<int>{0, 2, 4}));
        QCOMPARE(rj.sections[0].rows, (QList<int>{1, 5}));
    }

    // A header text is not unique within a sheet. Choosing only the first match would hide data
    // without notice, so "Amount" selects both columns 1 and 2, with no warning.
    void repeated_header_chooses_every_such_column() {
        JobFile job;
        JobSection sec;
        sec.path = u"/w/book.xlsx"_s;
        sec.columns = QList<JobColumn>{JobColumn::by_header(u"Amount"_s)};
        job.sections = {sec};
        JobWorkbooks books;
        books[sec.path] = {make_texts(u"S"_s, {u"Date"_s, u"Amount"_s, u"Amount"_s}, 2)};
        PreviewState state;
        QVERIFY(job_to_preview_state(job, books, state, pdf_pages).warnings.isEmpty());
        QCOMPARE(state.sheets[0]->chosen_columns(), (QList<int>{1, 2}));
    }

    void no_columns_prints_nothing() {
        JobFile job;
        JobSection sec;
        sec.path = u"/w/book.xlsx"_s;
        sec.columns = QList<JobColumn>{};
        JobSection pdf;
        pdf.kind = JobSectionKind::Pdf;
        pdf.path = u"/w/three.pdf"_s;
        job.sections = {sec, pdf};
        JobWorkbooks books;
        books[sec.path] = {make_texts(u"S"_s, {u"A"_s}, 50)};
        PreviewState state;
        job_to_preview_state(job, books, state, pdf_pages);
        // With no columns chosen the 50 rows take no page. The range 1-0, an end before its start,
        // means zero pages, and the PDF after it therefore starts on page 1 as well.
        QCOMPARE(ranges(state), u"1-0 1-3"_s);
    }

    // A section without a sheet name becomes one queue entry per sheet, in workbook order, each
    // with the section's title and footer. Three sheets and one PDF make four entries.
    void sections_for_every_sheet_and_ranges() {
        JobFile job;
        job.settings.start_page = 5;
        JobSection all;
        all.path = u"/w/book.xlsx"_s;
        all.title = u"  Sales  "_s;
        all.footer = u" f "_s;
        JobSection pdf;
        pdf.kind = JobSectionKind::Pdf;
        pdf.path = u"/w/three.pdf"_s;
        pdf.title = u" Cover "_s;
        job.sections = {all, pdf};
        JobWorkbooks books;
        books[all.path] = {make_texts(u"First"_s, {u"A"_s}, 50),
                           make_texts(u"Second"_s, {u"B"_s}, 0),
                           make_texts(u"Third"_s, {u"C"_s}, 36)};
        PreviewState state;
        const JobStateResult r = job_to_preview_state(job, books, state, pdf_pages);
        QVERIFY(r.missing.isEmpty() && r.warnings.isEmpty());
        QCOMPARE(state.pdf_queue.size(), 4);
        QCOMPARE(state.pdf_queue[0]->sheet_name(), u"First"_s);
        QCOMPARE(state.pdf_queue[1]->sheet_name(), u"Second"_s);
        QCOMPARE(state.pdf_queue[2]->sheet_name(), u"Third"_s);
        QCOMPARE(state.pdf_queue[0]->title, u"Sales"_s); // trimmed, as the queue does
        // Unlike the title, the footer keeps its outer spaces.
        QCOMPARE(state.pdf_queue[2]->footer, u" f "_s);
        QCOMPARE(state.pdf_queue[3]->title, u"Cover"_s);
        // Counting starts at page 5. 50 rows take two pages, the sheet without rows still takes
        // one, 36 rows are already too many for a single page and take two, and the PDF brings
        // three: 5-6, 7, 8-9, 10-12.
        QCOMPARE(ranges(state), u"5-6 7-7 8-9 10-12"_s);
    }

    // A table of contents can come from a section or from the setting. These rows cover each
    // source alone, both at once and neither. In kinds, S is a sheet, T the table of contents and
    // P a PDF.
    void toc_placement_data() {
        QTest::addColumn<QByteArray>("sections");
        QTest::addColumn<bool>("settings_toc");
        QTest::addColumn<QString>("kinds");
        QTest::addColumn<QString>("expected_ranges");
        QTest::newRow("toc section in the middle, setting off")
            << QByteArray(R"([{"workbook": "/w/book.xlsx", "title": "A"}, {"toc": true},
                              {"pdf": "/w/three.pdf"}])")
            << false << u"S T P"_s << u"1-2 3-3 4-6"_s;
        // With no section to give a place, the table goes to the front and pushes the others back
        // by its one page: the sheet moves from 1-2 to 2-3.
        QTest::newRow("setting alone puts it first")
            << QByteArray(R"([{"workbook": "/w/book.xlsx"}, {"pdf": "/w/three.pdf"}])") << true
            << u"T S P"_s << u"1-1 2-3 4-6"_s;
        // The section decides the place and the setting does not add a second table, so the queue
        // holds one T, after the PDF.
        QTest::newRow("section wins over the setting")
            << QByteArray(R"([{"pdf": "/w/three.pdf"}, {"toc": true}])") << true << u"P T"_s
            << u"1-3 4-4"_s;
        QTest::newRow("no toc") << QByteArray(R"([{"pdf": "/w/three.pdf"}])") << false << u"P"_s
                                << u"1-3"_s;
    }
    void toc_placement() {
        QFETCH(QByteArray, sections);
        QFETCH(bool, settings_toc);
        QFETCH(QString, kinds);
        QFETCH(QString, expected_ranges);
        // The middle operand must be a QByteArray, since two plain literals cannot be joined with
        // a plus sign.
        const QByteArray json = R"({"settings": {"toc": )" +
                                QByteArray(settings_toc ? "true" : "false") + R"(}, "sections": )" +
                                sections + '}';
        const JobFileResult r = parse(json);
        QVERIFY2(r.job, qPrintable(r.error));
        JobWorkbooks books;
        books[u"/w/book.xlsx"_s] = {make_texts(u"S"_s, {u"A"_s}, 40)};
        PreviewState state;
        job_to_preview_state(*r.job, books, state, pdf_pages);
        // Afterwards the setting reflects the queue and not the file: in the first row it is off
        // in the JSON, yet on in the state, because a section brought the table in.
        QVERIFY(state.report_settings.toc == kinds.contains(u'T'));
        QStringList got;
        for (const QueueEntryPtr &e : state.pdf_queue)
            got.append(e->kind() == EntryKind::Toc ? u"T"_s : e->is_user_pdf() ? u"P"_s : u"S"_s);
        QCOMPARE(got.join(u' '), kinds);
        QCOMPARE(ranges(state), expected_ranges);
    }

    // A missing sheet or workbook is reported, in section order, but does not stop the others. A
    // workbook counts as missing when it has no entry in the map, which is how a caller passes on
    // that it could not be read.
    void missing_sheets_and_workbooks() {
        JobFile job;
        JobSection gone;
        gone.path = u"/w/book.xlsx"_s;
        gone.sheet = u"Gone"_s;
        JobSection unread;
        unread.path = u"/w/unread.xlsx"_s;
        JobSection ok;
        ok.path = u"/w/book.xlsx"_s;
        ok.sheet = u"S"_s;
        job.sections = {gone, unread, ok};
        JobWorkbooks books;
        books[u"/w/book.xlsx"_s] = {make_texts(u"S"_s, {u"A"_s}, 1)};
        PreviewState state;
        const JobStateResult r = job_to_preview_state(job, books, state, pdf_pages);
        QCOMPARE(r.missing.size(), 2);
        QVERIFY2(r.missing[0].contains(u"no sheet \"Gone\""_s) &&
                     r.missing[0].contains(u"/w/book.xlsx"_s),
                 qPrintable(r.missing[0]));
        QVERIFY2(r.missing[1].contains(u"/w/unread.xlsx"_s), qPrintable(r.missing[1]));
        QCOMPARE(state.pdf_queue.size(), 1); // the rest still opens
    }

    // Column and row choices belong to the sheet, not to the queue entry, so sections for the same
    // sheet cannot differ. The first one wins: a repeat with the same choice passes silently,
    // while a different one gets a warning naming both sections.
    void one_choice_per_sheet() {
        JobFile job;
        JobSection a;
        a.path = u"/w/book.xlsx"_s;
        a.columns = QList<JobColumn>{JobColumn::by_index(0)};
        JobSection same = a;
        JobSection other = a;
        other.columns = QList<JobColumn>{JobColumn::by_index(1)};
        job.sections = {a, same, other};
        JobWorkbooks books;
        books[a.path] = {make_texts(u"S"_s, {u"A"_s, u"B"_s}, 1)};
        PreviewState state;
        const JobStateResult r = job_to_preview_state(job, books, state, pdf_pages);
        QCOMPARE(r.warnings.size(), 1);
        QVERIFY2(r.warnings[0].startsWith(u"sections[2]"_s) &&
                     r.warnings[0].contains(u"sections[0]"_s),
                 qPrintable(r.warnings[0]));
        QCOMPARE(state.pdf_queue.size(), 3);
        // All three sections stay in the queue, and the last one also shows column A, although it
        // asked for B.
        for (const QueueEntryPtr &e : state.pdf_queue)
            QCOMPARE(e->sheet()->cols, QStringList{u"A"_s});
    }

    // Follows the settings all the way from JSON text through the state to the report job, so a
    // value dropped at either step is caught.
    void settings_reach_the_report_job() {
        const JobFileResult r = parse(R"({"language": "Deutsch", "orientation": "landscape",
            "settings": {"start_page": 4, "start_from_page": 6, "page_numbering": false,
                         "numbering": "roman", "cell_text": "as-shown"},
            "sections": [{"workbook": "/w/book.xlsx"}]})");
        QVERIFY2(r.job, qPrintable(r.error));
        JobWorkbooks books;
        books[u"/w/book.xlsx"_s] = {make_texts(u"S"_s, {u"A"_s}, 24)};
        PreviewState state;
        job_to_preview_state(*r.job, books, state, pdf_pages);
        QCOMPARE(int(state.report_settings.cell_text), int(CellTextMode::AsShown));
        const ReportJob rj = make_report_job(state);
        QCOMPARE(rj.language, u"Deutsch"_s);
        QCOMPARE(rj.orientation, Orientation::Landscape);
        QCOMPARE(rj.page_numbering, false);
        QCOMPARE(int(rj.numbering), int(NumberingKind::Roman));
        QCOMPARE(rj.start_page, 4);
        QCOMPARE(rj.start_from_page, 6);
        QCOMPARE(rj.sections.size(), 1);
        QCOMPARE(rj.sections[0].start_page, 4);
        QCOMPARE(rj.sections[0].end_page, 5); // 24 rows, 23 a landscape page
    }

    void keeping_the_interface_language() {
        JobFile job;
        job.language = u"Deutsch"_s;
        job.settings.numbering = NumberingKind::Roman;
        PreviewState state;
        state.set_language(u"Polski"_s);
        // Keep is for callers whose interface language must not change when a job is opened. The
        // rest of the settings are applied as usual, which the numbering check confirms. An empty
        // job with no workbooks is enough here.
        job_to_preview_state(job, {}, state, pdf_pages, JobLanguage::Keep);
        QCOMPARE(state.language, u"Polski"_s);
        QCOMPARE(int(state.report_settings.numbering), int(NumberingKind::Roman));
        // Without the last argument the job's language replaces the one in the state.
        job_to_preview_state(job, {}, state, pdf_pages);
        QCOMPARE(state.language, u"Deutsch"_s);
    }

    // ---- the state back to a job ----------------------------------------

    void state_to_job_and_back() {
        auto texts = make_texts(u"S"_s, {u"Date"_s, u""_s, u"Amount"_s, u"Amount"_s, u"Note"_s}, 6);
        auto plain = make_texts(u"T"_s, {u"A"_s, u"B"_s}, 3);
        PreviewState state;
        state.language = u"Français"_s;
        state.orientation = Orientation::Landscape;
        state.report_settings.toc = true;
        state.report_settings.start_page = 2;
        state.report_settings.numbering = NumberingKind::PageXOfY;
        state.report_settings.cell_text = CellTextMode::AsShown;
        auto sp = std::make_shared<SheetPages>(SheetKey{u"/w/b.xlsx"_s, u"S"_s}, texts);
        auto tp = std::make_shared<SheetPages>(SheetKey{u"/w/b.xlsx"_s, u"T"_s}, plain);
        // The state holds the same objects as sp and tp, so the changes made below through sp are
        // seen by the state.
        state.sheets = {sp, tp};
        // Hides the first and last columns, leaving 1, 2 and 3: one empty header and two named
        // Amount. None of these can be found again by text alone.
        sp->col_vars()[0].flag->set(false);
        sp->col_vars()[4].flag->set(false);
        sp->set_row_shown(3, false);
        auto s_entry = QueueEntry::make_sheet(u"/w/b.xlsx"_s, u"S"_s);
        s_entry->title = u"Sales"_s;
        s_entry->footer = u"foot"_s;
        auto pdf = QueueEntry::make_user_pdf(u"/w/three.pdf"_s);
        pdf->title = u"Cover"_s;
        pdf->footer = u"scan"_s;
        pdf->user_pdf()->numbered = false;
        state.pdf_queue = {pdf, QueueEntry::make_toc(), s_entry,
                           QueueEntry::make_sheet(u"/w/b.xlsx"_s, u"T"_s)};
        // The queue was filled by hand, so its page numbers are not set yet. They are needed for
        // the compare of ranges further down; starting at page 2, the three-page PDF takes 2-4.
        recalc_pages(state, pdf_pages);

        const JobFile job = job_from_preview_state(state);
        QCOMPARE(job.language, u"Français"_s);
        QCOMPARE(job.orientation, Orientation::Landscape);
        QCOMPARE(job.settings.toc, true);
        QCOMPARE(job.settings.start_page, 2);
        QCOMPARE(int(job.settings.numbering), int(NumberingKind::PageXOfY));
        QCOMPARE(int(job.settings.cell_text), int(CellTextMode::AsShown));
        QCOMPARE(job.sections.size(), 4);
        QCOMPARE(int(job.sections[0].kind), int(JobSectionKind::Pdf));
        QCOMPARE(job.sections[0].footer, u"scan"_s);
        QCOMPARE(job.sections[0].numbered, false);
        QCOMPARE(int(job.sections[1].kind), int(JobSectionKind::Toc));
        const JobSection &s = job.sections[2];
        QCOMPARE(s.sheet, std::optional<QString>(u"S"_s));
        QCOMPARE(s.title, u"Sales"_s);
        QCOMPARE(s.footer, u"foot"_s);
        // Empty and repeated headers go by index, the others by text.
        const QList<JobColumn> cols{JobColumn::by_index(1), JobColumn::by_index(2),
                                    JobColumn::by_index(3)};
        QVERIFY(s.columns == cols);
        // Row 3 of the six was hidden, so the five shown ones are listed.
        QCOMPARE(*s.rows, (QList<int>{0, 1, 2, 4, 5}));
        QVERIFY(!job.sections[3].columns); // all chosen: absent, so later columns join
        QVERIFY(!job.sections[3].rows);

        // Through the file and back to an equal state.
        QTemporaryDir dir;
        const QString path = dir.filePath(u"setup.json"_s);
        QCOMPARE(write_job_file(path, job).error, QString());
        const JobFileResult back = read_job_file(path);
        QVERIFY2(back.job, qPrintable(back.error));
        JobWorkbooks books;
        // Supplies the same sheet texts as before. Column indices in the job only mean something
        // against the same column order.
        books[u"/w/b.xlsx"_s] = {texts, plain};
        PreviewState again;
        const JobStateResult r = job_to_preview_state(*back.job, books, again, pdf_pages);
        QVERIFY(r.missing.isEmpty() && r.warnings.isEmpty());
        QCOMPARE(again.find_sheet({u"/w/b.xlsx"_s, u"S"_s})->chosen_columns(),
                 sp->chosen_columns());
        QCOMPARE(again.find_sheet({u"/w/b.xlsx"_s, u"S"_s})->shown_rows(), sp->shown_rows());
        QCOMPARE(again.report_settings.numbering, NumberingKind::PageXOfY);
        QCOMPARE(ranges(again), ranges(state));
        QVERIFY(!again.pdf_queue[0]->user_pdf()->numbered);
        QCOMPARE(again.pdf_queue[0]->footer, u"scan"_s);
        // Closes the circle: a second conversion yields an equal job, so opening and saving a
        // setup again does not slowly change it.
        QVERIFY(job_from_preview_state(again) == job);
        // The report job carries it; other kinds always number.
        const ReportJob report = make_report_job(again);
        QCOMPARE(report.sections[0].numbered, false);
        QCOMPARE(report.sections[0].footer, u"scan"_s);
        QCOMPARE(report.sections[2].numbered, true);
    }
};

// Supplies a main with a QCoreApplication, so the tests run on machines without a display. The moc
// include after it is needed because a class with Q_OBJECT is defined in a source file and not in
// a header.
QTEST_GUILESS_MAIN(TestJobFile)
#include "test_job_file.moc"
