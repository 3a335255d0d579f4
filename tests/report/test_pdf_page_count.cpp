/*
 * Checks how many pages a user PDF is said to have, first by direct counting and then through
 * PdfPageCountCache. The cache tests compare both the counts and files_opened(), since a right
 * count alone would not show whether the file was read again. One test rewrites a temporary file
 * step by step, and each step relies on the cache state left by the one before. The last test
 * shares a single cache between threads.
 */
#include "test_data.h"
#include "report/pdf_page_counter.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <vector>

using namespace Qt::StringLiterals;

namespace {


// The QFile closes when the function returns, so the bytes and the new modification time are on
// disk before the caller counts again. Truncate matters when a shorter PDF replaces a longer one.
bool write_file(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// A file that cannot be opened gives an empty array, which the caller has to check before using
// the bytes.
QByteArray read_file(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The queue counts user PDF pages at every renumbering (each typed key of a
// title), so the count is cached by path, size and modification time.
class TestPdfPageCount : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void counts_data();
    void counts();
    void cache_reads_a_file_once();
    void cache_notices_a_changed_file();
    void cache_from_several_threads();
};

void TestPdfPageCount::counts_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("pages");
    QTest::newRow("three pages") << u"pdf_three_pages_letter.pdf"_s << 3;
    // A readable PDF without pages counts 0, while a file that cannot be read as a PDF counts 1,
    // so the two cases must stay apart.
    QTest::newRow("no pages") << u"pdf_no_pages.pdf"_s << 0;
    QTest::newRow("empty user password") << u"pdf_encrypted_empty_password.pdf"_s << 3;
    QTest::newRow("needs a password") << u"pdf_password_protected.pdf"_s << 1;
    QTest::newRow("cut in half") << u"pdf_cut_in_half.pdf"_s << 1;
    QTest::newRow("a workbook, not a PDF") << u"display_sheets.xlsx"_s << 1;
    QTest::newRow("missing") << u"no_such_file.pdf"_s << 1;
    QTest::newRow("a folder") << QString() << 1;
}

void TestPdfPageCount::counts() {
    QFETCH(QString, file);
    QFETCH(int, pages);
    QCOMPARE(count_pdf_pages(fixture(file)), pages);
    PdfPageCountCache cache;
    QCOMPARE(cache.count(fixture(file)), pages);
    QCOMPARE(cache.count(fixture(file)), pages); // the cached answer is the same
}

void TestPdfPageCount::cache_reads_a_file_once() {
    PdfPageCountCache cache;
    const QString three = fixture(u"pdf_three_pages_letter.pdf"_s);
    const QString none = fixture(u"pdf_no_pages.pdf"_s);
    // The PDF with 0 pages is asked for as often as the other one, which shows that a count of 0
    // is remembered too and not taken for a missing entry.
    for (int i = 0; i < 50; ++i) {
        QCOMPARE(cache.count(three), 3);
        QCOMPARE(cache.count(none), 0);
    }
    QCOMPARE(cache.files_opened(), 2);
    // The same file by another spelling of its path is the same entry.
    QCOMPARE(cache.count(fixture(u"../data/pdf_three_pages_letter.pdf"_s)), 3);
    QCOMPARE(cache.files_opened(), 2);
    cache.clear();
    QCOMPARE(cache.count(three), 3);
    // Clearing drops the entries but not the tally of opened files: two opens before it and one
    // after make 3.
    QCOMPARE(cache.files_opened(), 3);
}

void TestPdfPageCount::cache_notices_a_changed_file() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"user.pdf"_s);
    const QByteArray three = read_file(fixture(u"pdf_three_pages_letter.pdf"_s));
    const QByteArray none = read_file(fixture(u"pdf_no_pages.pdf"_s));
    QVERIFY(!three.isEmpty() && !none.isEmpty());

    PdfPageCountCache cache;
    QVERIFY(write_file(path, three));
    QCOMPARE(cache.count(path), 3);

    // Replaced by another PDF (another size): counted anew.
    QVERIFY(write_file(path, none));
    QCOMPARE(cache.count(path), 0);
    QCOMPARE(cache.files_opened(), 2);

    // Same size, another modification time: counted anew too.
    QVERIFY(write_file(path, three));
    QCOMPARE(cache.count(path), 3);
    // The tally is saved here so that the next check can ask for exactly one more open, whatever
    // the earlier steps cost.
    const int opened = cache.files_opened();
    {
        // ReadWrite opens the file without truncating it, so the size stays the same. The inner
        // scope closes the file before the next count.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // A whole hour back differs from the old time even where the file system stores times
        // coarsely.
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                 QFileDevice::FileModificationTime));
    }
    QCOMPARE(cache.count(path), 3);
    QCOMPARE(cache.files_opened(), opened + 1);

    // Damaged in place, then gone: 1, never the old count.
    QVERIFY(write_file(path, three.left(three.size() / 2)));
    QCOMPARE(cache.count(path), 1);
    QVERIFY(QFile::remove(path));
    QCOMPARE(cache.count(path), 1);
}

void TestPdfPageCount::cache_from_several_threads() {
    PdfPageCountCache cache;
    const QString three = fixture(u"pdf_three_pages_letter.pdf"_s);
    const QString none = fixture(u"pdf_no_pages.pdf"_s);
    std::atomic<int> wrong{0};
    // The workers tally mismatches in an atomic, because QVERIFY would only return from the
    // lambda. The 16 allowed opens below are 8 threads times 2 files.
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back(QThread::create([&cache, &wrong, three, none] {
            for (int i = 0; i < 200; ++i) {
                if (cache.count(three) != 3)
                    ++wrong;
                if (cache.count(none) != 0)
                    ++wrong;
            }
        }));
        threads.back()->start();
    }
    for (auto &thread : threads)
        QVERIFY(thread->wait(60000));
    QCOMPARE(wrong.load(), 0);
    // Racing first counts may each open the file; later ones use the cache.
    QVERIFY(cache.files_opened() <= 16);
}

QTEST_GUILESS_MAIN(TestPdfPageCount)
#include "test_pdf_page_count.moc"
