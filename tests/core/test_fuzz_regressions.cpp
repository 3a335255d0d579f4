#include "test_data.h"
#include "fuzz_entries.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;

// Replays through the fuzz targets' own checks every input the fuzzers found
// (tests/data/fuzz_<target>_<n>.<ext>) and the seed inputs they start from
// (fuzz/corpus/<target>/). Each must pass without a crash, a sanitizer report
// or a broken promise; the sanitized build of the suite runs them too.
class TestFuzzRegressions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void replay_data();
    void replay();
};

enum class Entry { Workbook, CellFormat, JobFile };
Q_DECLARE_METATYPE(Entry)

void TestFuzzRegressions::replay_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<Entry>("entry");

    const QDir data(test_data_dir());
    const QDir corpus(QStringLiteral(ROWCRAFT_FUZZ_CORPUS));
    const auto add = [](const QDir &dir, const QStringList &patterns, Entry entry) {
        for (const QString &name : dir.entryList(patterns, QDir::Files, QDir::Name))
            QTest::newRow(qPrintable(dir.dirName() + u'/' + name)) << dir.filePath(name) << entry;
    };
    add(data, {u"fuzz_xlsx_*"_s, u"fuzz_xls_*"_s, u"fuzz_old_xls_*"_s}, Entry::Workbook);
    add(data, {u"fuzz_cell_format_*"_s}, Entry::CellFormat);
    add(data, {u"fuzz_job_file_*"_s}, Entry::JobFile);
    // The .xlsx seeds that are parts of an archive (parts_*.bin) and the
    // .xls seeds that are bare streams (stream_*.bin) need the fuzzers' file
    // builders; whole files go through the reader as they are.
    add(QDir(corpus.filePath(u"fuzz_xlsx"_s)), {u"*.xlsx"_s}, Entry::Workbook);
    add(QDir(corpus.filePath(u"fuzz_xls"_s)), {u"*.xls"_s}, Entry::Workbook);
    add(QDir(corpus.filePath(u"fuzz_old_xls"_s)), {u"*.xls"_s}, Entry::Workbook);
    add(QDir(corpus.filePath(u"fuzz_ods"_s)), {u"*.ods"_s, u"*.fods"_s}, Entry::Workbook);
    add(QDir(corpus.filePath(u"fuzz_csv"_s)), {u"*.csv"_s}, Entry::Workbook);
    add(QDir(corpus.filePath(u"fuzz_cell_format"_s)), {u"*"_s}, Entry::CellFormat);
    add(QDir(corpus.filePath(u"fuzz_job_file"_s)), {u"*"_s}, Entry::JobFile);
}

void TestFuzzRegressions::replay() {
    QFETCH(QString, path);
    QFETCH(Entry, entry);
    QString problem;
    if (entry == Entry::Workbook) {
        problem = check_workbook_file(path);
    } else {
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        const QByteArray bytes = file.readAll();
        const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.constData());
        problem = entry == Entry::CellFormat
                      ? check_cell_format_input(data, std::size_t(bytes.size()))
                      : check_job_file_input(data, std::size_t(bytes.size()));
    }
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

QTEST_GUILESS_MAIN(TestFuzzRegressions)
#include "test_fuzz_regressions.moc"
