#include "test_data.h"
#include "report/font_registry.h"
#include "core/job_file.h"
#include "core/job_state.h"
#include "report/pdf_page_counter.h"
#include "core/preview_state.h"
#include "report/report_assembly.h"
#include "core/report_job.h"
#include "core/sheet_loader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "folder_state.h"
#include "zip_test_support.h"

#include <sys/resource.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

// Damaged inputs and unwritable outputs, through the command and through the
// library calls behind it: each gives its own message, and nothing else
// changes - no output file appears, an old one stays byte for byte and inode
// for inode, no temporary file is left, the inputs stay as they were. The
// tests run as root, so nothing here relies on permission bits.

static const QString SOUND = u"cli_items_two_sheets.xlsx"_s; // a workbook that reads

// A one-sheet workbook whose sheet part unpacks to 1 GiB and 1 MiB of blanks
// around one cell, in about 1 MB: the same deflated megabyte repeated. With
// `hide_size` the headers claim 4 KiB, so only counting while inflating can
// find out.
static QByteArray zip_bomb(bool hide_size) {
    const QByteArray head = sheet_part_head() + "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
    const QByteArray tail = sheet_part_tail();
    const QByteArray blanks(1 << 20, ' ');
    const int repeats = 1025;

    QByteArray sheet = deflate_piece(head, false);
    const QByteArray blank_piece = deflate_piece(blanks, false);
    for (int i = 0; i < repeats; ++i)
        sheet += blank_piece;
    sheet += deflate_piece(tail, true);
    const auto crc_of = [](const QByteArray &b) {
        return crc32(0, reinterpret_cast<const Bytef *>(b.constData()), uInt(b.size()));
    };
    uLong crc = crc_of(head);
    const uLong blank_crc = crc_of(blanks);
    for (int i = 0; i < repeats; ++i)
        crc = crc32_combine(crc, blank_crc, z_off_t(blanks.size()));
    crc = crc32_combine(crc, crc_of(tail), z_off_t(tail.size()));
    const qint64 size = head.size() + qint64(repeats) * blanks.size() + tail.size();

    return one_sheet_workbook(
        {"xl/worksheets/sheet1.xml", sheet, 8, quint32(crc), hide_size ? 4096u : quint32(size)});
}

static bool write_bytes(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}

// ------------------------------------------------------------ the two roads

struct RunOutcome {
    int code = -1;   // the command's exit status; -1 when it crashed or hung
    QString message; // the command's standard error, or the library's error text
    QString out;     // the command's standard output
};

static RunOutcome run_command(const QStringList &args, const QString &cwd) {
    QProcess p;
    p.setProgram(QStringLiteral(ROWCRAFT_REPORT_BIN));
    p.setArguments(args);
    p.setWorkingDirectory(cwd);
    p.start();
    RunOutcome r;
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.message = QString::fromUtf8(p.readAllStandardError());
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    if (p.exitStatus() == QProcess::NormalExit)
        r.code = p.exitCode();
    return r;
}

// What the command does, as library calls: load each workbook, queue its
// sheets and the PDFs in order, build the job, then (after `between`, which
// may damage an input already queued) run the report.
static RunOutcome run_library(const QStringList &inputs, const QString &output, qint64 fail_after,
                           const std::function<void()> &between) {
    RunOutcome r;
    JobFile job;
    JobWorkbooks workbooks;
    for (const QString &path : inputs) {
        JobSection section;
        section.path = path;
        if (path.endsWith(u".pdf"_s)) {
            section.kind = JobSectionKind::Pdf;
        } else {
            SheetLoadResult loaded = load_sheet_pages(path);
            if (!loaded.error.isEmpty()) {
                r.message = loaded.error;
                return r;
            }
            workbooks.insert(path, loaded.sheets);
        }
        job.sections.append(section);
    }
    PreviewState state;
    const JobStateResult built = job_to_preview_state(job, workbooks, state, pdf_page_counter());
    if (!built.missing.isEmpty()) {
        r.message = built.missing.join(u'\n');
        return r;
    }
    const ReportJob report_job = make_report_job(state);
    if (between)
        between();
    ReportProgress progress;
    ReportOptions options;
    options.deterministic = true;
    options.fail_write_after_bytes = fail_after;
    const ReportResult result = run_report(report_job, output, progress, options);
    r.code = result.ok() ? 0 : 1;
    r.message = result.error;
    return r;
}

// ---------------------------------------------------------------- the table

class TestDamagedInputs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void refused_data();
    void refused();
};

void TestDamagedInputs::initTestCase() {
    register_fonts();
}

enum Road { Command = 1, Library = 2, Both = Command | Library, Once = 4 };

// Columns:
// - inputs: after the sound workbook, what to put in the test's folder:
//   "copy:NAME" (a fixture), "text:NAME" (a few lines of text), "empty:NAME",
//   "bomb:NAME" / "hidden-bomb:NAME" (zip_bomb), "gone:NAME" (a copy of a
//   sound PDF, deleted after the report was queued; library only);
// - output: the report's path in the folder; "blocker/..." puts a regular
//   file named blocker there first, "folder:NAME" makes NAME a folder;
// - fail_after: the writer's seam, bytes written before the disk is "full"
//   (library only), -1 when off, -2 for one byte less than the report;
// - message: the whole text, %IN% standing for the damaged input's path,
//   %OUT% for the output path and %DIR% for the test's folder; with a
//   trailing "…" it is the text's start.
void TestDamagedInputs::refused_data() {
    QTest::addColumn<QStringList>("inputs");
    QTest::addColumn<QString>("output");
    QTest::addColumn<qint64>("fail_after");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("roads");

    const QString out = u"report.pdf"_s;
    const auto row = [](const char *name, const QStringList &inputs, const QString &output,
                        qint64 fail_after, const QString &message, int roads) {
        QTest::newRow(name) << inputs << output << fail_after << message << roads;
    };
    row("truncated .xlsx", {u"copy:xlsx_bad_truncated.xlsx"_s}, out, -1,
        u"Cannot read %IN%: the file is damaged (the archive cannot be opened: Not a zip "
        u"archive)."_s,
        Both);
    row(".xlsx with a broken sharedStrings.xml",
        {u"copy:damaged_xlsx_broken_shared_strings.xlsx"_s}, out, -1,
        u"Cannot read %IN%: the file is damaged (xl/sharedStrings.xml is not well-formed XML "
        u"…"_s,
        Both);
    row("zip bomb, sizes declared", {u"bomb:bomb.xlsx"_s}, out, -1,
        u"Cannot read %IN%: the file is too large (xl/worksheets/sheet1.xml unpacks to more "
        u"than 1 GiB)."_s,
        Both);
    // Inflating the whole gigabyte takes a while: once, by the command.
    row("zip bomb, sizes hidden", {u"hidden-bomb:bomb.xlsx"_s}, out, -1,
        u"Cannot read %IN%: the file is too large (xl/worksheets/sheet1.xml unpacks to more "
        u"than 1 GiB)."_s,
        Command | Once);
    row(".xls with a broken SST", {u"copy:damaged_xls_broken_sst.xls"_s}, out, -1,
        u"Cannot read %IN%: the file is damaged (the shared text table is cut short)."_s, Both);
    row("text file renamed .xlsx", {u"text:notes.xlsx"_s}, out, -1,
        u"Cannot read %IN%: the file is not an .xlsx or .xls workbook."_s, Both);
    row("text file renamed .xls", {u"text:notes.xls"_s}, out, -1,
        u"Cannot read %IN%: the file is not an .xlsx or .xls workbook."_s, Both);
    row("text file renamed .pdf", {u"text:notes.pdf"_s}, out, -1,
        u"The PDF file \"%IN%\" cannot be read: …"_s, Both);
    row("empty .xlsx", {u"empty:empty.xlsx"_s}, out, -1, u"Cannot read %IN%: the file is empty."_s,
        Both);
    row("empty .pdf", {u"empty:empty.pdf"_s}, out, -1, u"The PDF file \"%IN%\" cannot be read: …"_s,
        Both);
    row("PDF cut in half", {u"copy:pdf_cut_in_half.pdf"_s}, out, -1,
        u"The PDF file \"%IN%\" cannot be read: unable to find trailer dictionary while "
        u"recovering damaged file."_s,
        Both);
    row("PDF with a damaged page tree", {u"copy:pdf_damaged_page_tree.pdf"_s}, out, -1,
        u"The PDF file \"%IN%\" is damaged: page 2 is missing."_s, Both);
    row("password-protected PDF", {u"copy:pdf_password_protected.pdf"_s}, out, -1,
        u"The PDF file \"%IN%\" is protected by a password. Save it without the password and "
        u"add it again."_s,
        Both);
    row("user PDF deleted after it was queued", {u"gone:letter.pdf"_s}, out, -1,
        u"The PDF file \"%IN%\" does not exist."_s, Library);
    row("output folder that does not exist", {}, u"missing/report.pdf"_s, -1,
        u"Cannot write the report \"%OUT%\": the folder \"%DIR%/missing\" does not exist."_s, Both);
    row("output path under a regular file", {}, u"blocker/report.pdf"_s, -1,
        u"Cannot write the report \"%OUT%\": \"%DIR%/blocker\" is not a folder."_s, Both);
    row("output path is a folder", {}, u"folder:report.pdf"_s, -1,
        u"Cannot write the report \"%OUT%\": …"_s, Both);
    // -2: all of the report but its last byte.
    for (const qint64 n : {qint64(0), qint64(1), qint64(4096), qint64(-2)}) {
        const QByteArray name = n == -2 ? QByteArray("write fails at the last byte")
                                        : "write fails after " + QByteArray::number(n) + " bytes";
        row(name.constData(), {}, out, n,
            u"Cannot write the report \"%OUT%\": No space left on device."_s, Library);
    }
}

void TestDamagedInputs::refused() {
    QFETCH(QStringList, inputs);
    QFETCH(QString, output);
    QFETCH(qint64, fail_after);
    QFETCH(QString, message);
    QFETCH(int, roads);

    for (const Road road : {Command, Library}) {
        if (!(roads & road))
            continue;
        // Once into a folder without a report, once over an old report.
        for (const bool old_report : {false, true}) {
            if (old_report && (roads & Once))
                continue;
            const QByteArray context =
                QByteArray(road == Command ? "rowcraft-report" : "run_report") +
                (old_report ? ", over an old report" : ", no old report");
            QTemporaryDir dir;
            QVERIFY(dir.isValid());
            const QString root = dir.path();
            QVERIFY(QFile::copy(fixture(SOUND), dir.filePath(SOUND)));
            QStringList paths{dir.filePath(SOUND)};
            QString damaged;
            QString doomed;
            for (const QString &input : std::as_const(inputs)) {
                const QString kind = input.section(u':', 0, 0);
                const QString name = input.section(u':', 1);
                const QString path = dir.filePath(name);
                if (kind == u"copy"_s) {
                    QVERIFY(QFile::copy(fixture(name), path));
                } else if (kind == u"text"_s) {
                    QVERIFY(write_bytes(path, "Shopping list\nmilk\nbread\n"));
                } else if (kind == u"empty"_s) {
                    QVERIFY(write_bytes(path, QByteArray()));
                } else if (kind == u"bomb"_s || kind == u"hidden-bomb"_s) {
                    QVERIFY(write_bytes(path, zip_bomb(kind == u"hidden-bomb"_s)));
                } else if (kind == u"gone"_s) {
                    QVERIFY(QFile::copy(fixture(u"pdf_three_pages_letter.pdf"_s), path));
                    doomed = path;
                } else {
                    QFAIL(qPrintable(u"unknown input kind "_s + kind));
                }
                paths.append(path);
                damaged = path;
            }
            const bool output_is_folder = output.startsWith(u"folder:"_s);
            const QString target = dir.filePath(output.section(u':', -1));
            if (output.startsWith(u"blocker/"_s))
                QVERIFY(write_bytes(dir.filePath(u"blocker"_s), "a file, not a folder"));
            if (output_is_folder)
                QVERIFY(QDir().mkdir(target));
            if (old_report) {
                if (!QFileInfo(target).absoluteDir().exists() || output_is_folder)
                    continue; // no old report can be there
                QVERIFY(write_bytes(target, "%PDF-1.7 the old report, kept\n"));
            }

            QStringList before = folder_state(root);
            RunOutcome outcome;
            if (road == Command) {
                outcome = run_command(QStringList{u"-o"_s, target} + paths, root);
                QCOMPARE(outcome.code, 1);
                QCOMPARE(outcome.out, QString());
                QVERIFY2(outcome.message.startsWith(u"rowcraft-report: "_s) &&
                             outcome.message.endsWith(u'\n') && outcome.message.count(u'\n') == 1,
                         qPrintable(outcome.message));
                outcome.message = outcome.message.mid(17).chopped(1);
            } else {
                const auto remove_queued = [&] {
                    if (!doomed.isEmpty())
                        QFile::remove(doomed);
                };
                qint64 fail_at = fail_after;
                if (fail_after == -2) {
                    const QString whole = dir.filePath(u"whole/report.pdf"_s);
                    QVERIFY(QDir(root).mkdir(u"whole"_s));
                    QCOMPARE(run_library(paths, whole, -1, {}).code, 0);
                    fail_at = QFileInfo(whole).size() - 1;
                    QVERIFY(QDir(root + u"/whole"_s).removeRecursively());
                }
                outcome = run_library(paths, target, fail_at, remove_queued);
                if (!doomed.isEmpty()) {
                    before.removeIf([&](const QString &line) {
                        return line.startsWith(QDir(root).relativeFilePath(doomed) + u' ');
                    });
                }
                QVERIFY2(outcome.code != 0, context.constData());
            }

            QString expected = message;
            expected.replace(u"%IN%"_s, damaged)
                .replace(u"%OUT%"_s, target)
                .replace(u"%DIR%"_s, root);
            if (expected.endsWith(u'…')) {
                expected.chop(1);
                QVERIFY2(outcome.message.startsWith(expected),
                         qPrintable(QString::fromUtf8(context) + u": "_s + outcome.message));
                QVERIFY2(outcome.message.endsWith(u'.'), qPrintable(outcome.message));
            } else {
                QVERIFY2(outcome.message == expected,
                         qPrintable(QString::fromUtf8(context) + u": "_s + outcome.message));
            }
            // Nothing else changed: no report, the old one as it was, no
            // temporary file, the inputs untouched.
            QCOMPARE(folder_state(root), before);
        }
    }
    // Refusing a bomb must not mean holding it: the command stayed small.
    if (inputs.value(0).contains(u"bomb:"_s) && (roads & Command)) {
        struct rusage usage;
        QCOMPARE(getrusage(RUSAGE_CHILDREN, &usage), 0);
        QVERIFY2(usage.ru_maxrss < 768 * 1024, qPrintable(QString::number(usage.ru_maxrss)));
    }
}

QTEST_GUILESS_MAIN(TestDamagedInputs)
#include "test_damaged_inputs.moc"
