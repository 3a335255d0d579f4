#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "zip_test_support.h"

#include <sys/stat.h>

using namespace Qt::StringLiterals;

// A report killed with SIGKILL at any moment leaves no partial output: the
// output path holds nothing, the old report byte for byte, or - once the
// report took its place - the whole new report. Only the temporary file
// beside it (".report.pdf.part", or with a unique middle part
// ".report.pdf.<x>.part", named so a user recognises it) may be left.
// The kills are spread evenly over one run's length; what is checked holds
// at every moment, so no outcome depends on where a kill lands.

static constexpr int ROWS = 20'000;
static constexpr int KILLS = 20;

// 20,000 rows of six columns (texts inline, numbers, a header row), made here
// so that the test needs no tool.
static QByteArray big_workbook() {
    QByteArray xml = sheet_part_head();
    xml.reserve(ROWS * 200);
    const auto text = [](const QByteArray &cell, const QByteArray &value) -> QByteArray {
        return "<c r=\"" + cell + "\" t=\"inlineStr\"><is><t>" + value + "</t></is></c>";
    };
    const auto number = [](const QByteArray &cell, const QByteArray &value) -> QByteArray {
        return "<c r=\"" + cell + "\"><v>" + value + "</v></c>";
    };
    xml += "<row r=\"1\">" + text("A1", "Item") + text("B1", "Region") + text("C1", "Units") +
           text("D1", "Price") + text("E1", "Total") + text("F1", "Note") + "</row>";
    for (int r = 2; r <= ROWS + 1; ++r) {
        const QByteArray n = QByteArray::number(r);
        xml += "<row r=\"" + n + "\">";
        xml += text("A" + n, "Item number " + n);
        xml += text("B" + n, "Region " + QByteArray::number(r % 17));
        xml += number("C" + n, QByteArray::number(r % 250));
        xml += number("D" + n, QByteArray::number(r % 1000) + ".25");
        xml += number("E" + n, QByteArray::number((r % 250) * (r % 1000)));
        xml += text("F" + n, r % 3 ? "regular" : "checked twice by the night shift");
        xml += "</row>";
    }
    xml += sheet_part_tail();
    return one_sheet_workbook(deflated_entry("xl/worksheets/sheet1.xml", xml));
}

static bool write_bytes(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}

static QByteArray read_bytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

static QString tool_output(const QString &tool, const QStringList &args) {
    QProcess p;
    p.start(tool, args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput()) +
           QString::fromUtf8(p.readAllStandardError());
}

static int page_count(const QString &pdf) {
    bool ok = false;
    const int n = tool_output(u"qpdf"_s, {u"--show-npages"_s, pdf}).trimmed().toInt(&ok);
    return ok ? n : -1;
}

class TestKilledReport : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void killed_at_every_moment();
};

void TestKilledReport::killed_at_every_moment() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString workbook = dir.filePath(u"big.xlsx"_s);
    QVERIFY(write_bytes(workbook, big_workbook()));
    const QString output = dir.filePath(u"report.pdf"_s);
    const auto is_partial = [](const QString &name) {
        return name.startsWith(u".report.pdf."_s) && name.endsWith(u".part"_s);
    };
    const QStringList args{u"-o"_s, output, workbook};

    // Two whole runs (the first warms the caches): how long one takes, and
    // the report it makes.
    qint64 run_ms = 0;
    for (int round = 0; round < 2; ++round) {
        QProcess whole;
        QElapsedTimer clock;
        clock.start();
        whole.start(QStringLiteral(ROWCRAFT_REPORT_BIN), args);
        QVERIFY(whole.waitForFinished(280000));
        run_ms = round == 0 ? clock.elapsed() : std::min(run_ms, clock.elapsed());
        QCOMPARE(whole.exitStatus(), QProcess::NormalExit);
        QVERIFY2(whole.exitCode() == 0, whole.readAllStandardError().constData());
    }
    const int pages = page_count(output);
    QCOMPARE(pages, (ROWS + 34) / 35);
    const QString new_report = dir.filePath(u"new.pdf"_s);
    QVERIFY(QFile::rename(output, new_report));
    qInfo("one run: %lld ms, %d pages", run_ms, pages);

    const QByteArray old_bytes = read_bytes(new_report).left(4096) + "\n% the old report\n";
    int killed = 0;
    int finished = 0;
    int mid_write = 0; // kills that left the temporary file: the report was being written
    for (int i = 0; i < KILLS; ++i) {
        const bool with_old = i % 2 == 1;
        QFile::remove(output);
        if (with_old)
            QVERIFY(write_bytes(output, old_bytes));
        struct stat old_stat {};
        if (with_old)
            QCOMPARE(::stat(QFile::encodeName(output).constData(), &old_stat), 0);
        const QByteArray context = "kill " + QByteArray::number(i) +
                                   (with_old ? " over an old report" : " with no old report");

        // The moments: the middles of twenty equal slices of one run.
        const qint64 at = run_ms * (2 * i + 1) / (2 * KILLS);
        QProcess p;
        p.start(QStringLiteral(ROWCRAFT_REPORT_BIN), args);
        QVERIFY(p.waitForStarted());
        const bool ended_early = p.waitForFinished(int(std::max<qint64>(at, 1)));
        if (!ended_early) {
            p.kill(); // SIGKILL: no handler runs, nothing is cleaned up
            QVERIFY(p.waitForFinished(60000));
        }
        const bool was_killed = p.exitStatus() == QProcess::CrashExit;
        if (was_killed)
            ++killed;
        else
            ++finished;

        // What the output path holds.
        struct stat now {};
        const bool exists = ::stat(QFile::encodeName(output).constData(), &now) == 0;
        const bool is_old =
            exists && with_old && now.st_ino == old_stat.st_ino && read_bytes(output) == old_bytes;
        if (exists && !is_old) {
            // Only the whole new report may have taken the old one's place
            // (its /ID and date differ from run to run, so not its bytes).
            QVERIFY2(page_count(output) == pages, context.constData());
            QVERIFY2(tool_output(u"qpdf"_s, {u"--check"_s, output})
                         .contains(u"No syntax or stream encoding errors"_s),
                     context.constData());
        } else if (!was_killed) {
            QVERIFY2(
                false,
                QByteArray(context + ": the report ran to its end but is not there").constData());
        }
        if (!exists)
            QVERIFY2(!with_old, QByteArray(context + ": the old report is gone").constData());

        // Nothing else appeared but the recognisable temporary file.
        const QStringList names =
            QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        bool left_partial = false;
        for (const QString &name : names) {
            QVERIFY2(name == u"big.xlsx"_s || name == u"new.pdf"_s || name == u"report.pdf"_s ||
                         is_partial(name),
                     qPrintable(QString::fromUtf8(context) + u": left "_s + name));
            if (is_partial(name)) {
                left_partial = true;
                QFile::remove(dir.filePath(name));
            }
        }
        if (left_partial)
            ++mid_write;
    }
    qInfo("%d runs killed (%d while writing the file), %d ran to their end first", killed,
          mid_write, finished);
    // The moments lie inside one run, so many runs are really cut short.
    QVERIFY2(killed >= KILLS / 4, qPrintable(QString::number(killed)));
}

QTEST_GUILESS_MAIN(TestKilledReport)
#include "test_killed_report.moc"
