// Reading user PDF files: page counts and their cache, the reader's failure
// texts, and where a page's shown corner lies in its own coordinates.

#include "test_data.h"
#include "report/page_stamp.h"
#include "report/pdf_page_counter.h"
#include "report/user_pdf.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <qpdf/QPDF.hh>

#include <atomic>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

// The tests share no state, so each can run alone. Fixtures are only read; the one test that
// changes a file works on a copy in its own temporary folder.
class TestUserPdf : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void page_count_data();
    void page_count();
    void count_cache_follows_the_file();
    void count_cache_from_many_threads();

    void open_data();
    void open();

    void visible_frame_corners_data();
    void visible_frame_corners();
};

// A file that cannot be read counts as one page, while a readable file without pages counts as 0.
// The two must stay apart, so both kinds are listed.
void TestUserPdf::page_count_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("pages");
    QTest::newRow("three pages") << fixture(u"pdf_three_pages_letter.pdf"_s) << 3;
    QTest::newRow("rotated pages") << fixture(u"pdf_rotated_pages.pdf"_s) << 4;
    QTest::newRow("no pages") << fixture(u"pdf_no_pages.pdf"_s) << 0;
    QTest::newRow("empty user password") << fixture(u"pdf_encrypted_empty_password.pdf"_s) << 3;
    QTest::newRow("needs a password: unreadable") << fixture(u"pdf_password_protected.pdf"_s) << 1;
    QTest::newRow("cut in half: unreadable") << fixture(u"pdf_cut_in_half.pdf"_s) << 1;
    QTest::newRow("missing: unreadable") << fixture(u"no_such_file.pdf"_s) << 1;
    QTest::newRow("a folder: unreadable") << test_data_dir() << 1;
    QTest::newRow("not a PDF: unreadable") << fixture(u"pdf_make_fixtures.py"_s) << 1;
    QTest::newRow("empty path: unreadable") << QString() << 1;
}

// The direct count and the cache must agree. The cache is asked twice, so that both a first count
// and a repeated one are compared, for unreadable files too.
void TestUserPdf::page_count() {
    QFETCH(QString, file);
    QFETCH(int, pages);
    QCOMPARE(count_pdf_pages(file), pages);
    PdfPageCountCache cache;
    QCOMPARE(cache.count(file), pages);
    QCOMPARE(cache.count(file), pages);
}

// files_opened shows whether an answer came from the cache: it stays at 1 for the repeated call
// and grows by one after each change to the file. The steps build on each other, so their order
// matters.
void TestUserPdf::count_cache_follows_the_file() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"changing.pdf"_s);
    QVERIFY(QFile::copy(fixture(u"pdf_three_pages_letter.pdf"_s), path));

    PdfPageCountCache cache;
    QCOMPARE(cache.count(path), 3);
    QCOMPARE(cache.count(path), 3);
    QCOMPARE(cache.files_opened(), 1);

    // Replaced by a file of another size: counted again.
    QVERIFY(QFile::remove(path));
    QVERIFY(QFile::copy(fixture(u"pdf_rotated_pages.pdf"_s), path));
    QCOMPARE(cache.count(path), 4);
    QCOMPARE(cache.files_opened(), 2);

    // Same size, other modification time: counted again.
    QFile f(path);
    // setFileTime works only on an open file. The time goes back an hour, so the cache has to
    // react to a different time and not just to a newer one.
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                          QFileDevice::FileModificationTime));
    // The file is closed before the cache looks at it again, so this handle cannot get in the way
    // of the read or the later removal.
    f.close();
    QCOMPARE(cache.count(path), 4);
    QCOMPARE(cache.files_opened(), 3);

    // Deleted: unreadable, and not remembered.
    QVERIFY(QFile::remove(path));
    // The 1 given for the deleted file must not be kept: once a three-page file stands at the same
    // path, the answer has to be 3 again.
    QCOMPARE(cache.count(path), 1);
    QVERIFY(QFile::copy(fixture(u"pdf_three_pages_letter.pdf"_s), path));
    QCOMPARE(cache.count(path), 3);

    // The shared counter that the queue and the command line get.
    const PdfPageCounter counter = pdf_page_counter();
    QCOMPARE(counter(path), 3);
    QCOMPARE(counter(fixture(u"pdf_no_pages.pdf"_s)), 0);
}

// Eight threads make 200 calls each on one shared cache, 1600 in all. The four files have four
// different counts, so an answer given for the wrong file is noticed.
void TestUserPdf::count_cache_from_many_threads() {
    const QList<std::pair<QString, int>> files = {
        {fixture(u"pdf_three_pages_letter.pdf"_s), 3},
        {fixture(u"pdf_rotated_pages.pdf"_s), 4},
        {fixture(u"pdf_no_pages.pdf"_s), 0},
        {fixture(u"pdf_cut_in_half.pdf"_s), 1},
    };
    PdfPageCountCache cache;
    // Workers only count mismatches, and the one comparison happens on the main thread after they
    // end, since a failing QCOMPARE would merely return from the lambda.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread's number is captured by value because the loop goes on changing it; the
        // cache, the file list and the counter are shared by reference.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Each thread starts at another file: thread 5 begins at index 5 % 4 = 1, so
                // different files are asked for at the same time.
                const auto &[file, pages] = files[(i + t) % files.size()];
                if (cache.count(file) != pages)
                    ++wrong;
                // Clears at i = 0, 50, 100 and 150 in each thread, so entries vanish while other
                // threads are looking them up.
                if (i % 50 == 0)
                    cache.clear();
            }
        });
    }
    // Joining comes before the result is read, and before the vector goes: destroying a thread
    // that is still joinable ends the program.
    for (std::thread &t : threads)
        t.join();
    QCOMPARE(wrong.load(), 0);
}

// Opening is stricter than counting: a file that cannot be used gives 0 pages and an error text
// here, where page_count expects 1. An empty error means the file must open, even with no pages.
void TestUserPdf::open_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QString>("error"); // the whole text; "*" ends a prefix

    QTest::newRow("three pages") << fixture(u"pdf_three_pages_letter.pdf"_s) << 3 << QString();
    QTest::newRow("no pages") << fixture(u"pdf_no_pages.pdf"_s) << 0 << QString();
    QTest::newRow("page listed twice, repaired")
        << fixture(u"pdf_page_listed_twice.pdf"_s) << 2 << QString();
    QTest::newRow("empty user password")
        << fixture(u"pdf_encrypted_empty_password.pdf"_s) << 3 << QString();
    const QString missing = fixture(u"no_such_file.pdf"_s);
    QTest::newRow("missing") << missing << 0 << user_pdf_missing_text(missing);
    const QString locked = fixture(u"pdf_password_protected.pdf"_s);
    QTest::newRow("needs a password") << locked << 0 << user_pdf_password_text(locked);
    // The row before takes its text from the same function family as the reader, so this one
    // spells the sentence out and notices a change in the wording.
    QTest::newRow("password text") << locked << 0
                                   << u"The PDF file \""_s + locked +
                                          u"\" is protected by a password. Save it without the "
                                          u"password and add it again."_s;
    const QString cut = fixture(u"pdf_cut_in_half.pdf"_s);
    QTest::newRow("cut in half")
        << cut << 0
        << u"The PDF file \""_s + cut +
               u"\" cannot be read: unable to find trailer dictionary while recovering damaged "
               u"file."_s;
    const QString tree = fixture(u"pdf_damaged_page_tree.pdf"_s);
    QTest::newRow("page tree points nowhere")
        << tree << 0 << u"The PDF file \""_s + tree + u"\" is damaged: page 2 is missing."_s;
    // The star leaves the end of the message open, so only the file name, the page and the kind of
    // damage are fixed.
    const QString content = fixture(u"pdf_damaged_content.pdf"_s);
    QTest::newRow("content cannot be decoded")
        << content << 0 << u"The PDF file \""_s + content + u"\" is damaged: page 1: *"_s;
    const QString folder = test_data_dir();
    QTest::newRow("a folder") << folder << 0
                              << u"The PDF file \""_s + folder +
                                     u"\" cannot be read: it is a folder."_s;
    const QString text = fixture(u"pdf_make_fixtures.py"_s);
    QTest::newRow("not a PDF") << text << 0
                               << u"The PDF file \""_s + text + u"\" cannot be read: *"_s;
}

void TestUserPdf::open() {
    QFETCH(QString, file);
    QFETCH(int, pages);
    QFETCH(QString, error);
    UserPdf pdf = open_user_pdf(file);
    if (error.endsWith(u'*'))
        QVERIFY2(pdf.error.startsWith(error.chopped(1)), qPrintable(pdf.error));
    else
        QCOMPARE(pdf.error, error);
    // An empty error and ok() must mean the same thing. pages and open_states stay the same
    // length, and both are empty after a failure.
    QCOMPARE(pdf.ok(), error.isEmpty());
    QCOMPARE(int(pdf.pages.size()), pages);
    QCOMPARE(int(pdf.open_states.size()), pages);
    // The later damage check is asked only of files that opened, and it must find nothing in them.
    if (pdf.ok())
        QCOMPARE(user_pdf_late_damage(pdf), QString());
}

// The frame maps the shown bottom-right number point (width - 20, 20) to
// the page's own coordinates; each row names where it must land.
void TestUserPdf::visible_frame_corners_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("page");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addColumn<int>("rotate");
    QTest::addColumn<QPointF>("corner"); // user-space point of the shown (width - 20, 20)

    const QString rotated = fixture(u"pdf_rotated_pages.pdf"_s);
    QTest::newRow("letter") << rotated << 0 << 612.0 << 792.0 << 0 << QPointF(592, 20);
    // A quarter turn clockwise puts the page's top right corner at the shown bottom right. The
    // shown point (772, 20) therefore lies at x = 612 - 20 = 592 and y = 772.
    QTest::newRow("rotate 90") << rotated << 1 << 792.0 << 612.0 << 90 << QPointF(592, 772);
    QTest::newRow("rotate 180") << rotated << 2 << 612.0 << 792.0 << 180 << QPointF(20, 772);
    // Here the page's lower left corner is shown at the bottom right, so the shown (772, 20)
    // becomes x = 20 and y = 792 - 772 = 20.
    QTest::newRow("rotate 270") << rotated << 3 << 792.0 << 612.0 << 270 << QPointF(20, 20);
    const QString offset = fixture(u"pdf_offset_boxes.pdf"_s);
    // Crop box [150 250 650 950] inside media box [100 200 712 992].
    QTest::newRow("crop box") << offset << 0 << 500.0 << 700.0 << 0 << QPointF(630, 270);
    // The crop box gives both the shown size and the origin: x = 650 - 20 = 630 and y = 250 + 680
    // = 930. Measuring from the media box would miss both.
    QTest::newRow("crop box, rotate 90")
        << offset << 1 << 700.0 << 500.0 << 90 << QPointF(630, 930);
    const QString inherited = fixture(u"pdf_inherited_attributes.pdf"_s);
    // Media box [0 0 400 300] and /Rotate 90 from the page tree; -90 on the page.
    QTest::newRow("inherited") << inherited << 0 << 300.0 << 400.0 << 90 << QPointF(380, 280);
    // A rotation of -90 is reported as 270, so callers get a value from 0 to 270.
    QTest::newRow("rotate -90") << inherited << 1 << 300.0 << 400.0 << 270 << QPointF(20, 20);
}

void TestUserPdf::visible_frame_corners() {
    QFETCH(QString, file);
    QFETCH(int, page);
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(int, rotate);
    QFETCH(QPointF, corner);
    UserPdf pdf = open_user_pdf(file);
    // Stops here if the file did not open, since the page index below needs a filled list.
    QVERIFY2(pdf.ok(), qPrintable(pdf.error));
    const VisibleFrame f = visible_frame(pdf.pages[size_t(page)]);
    QCOMPARE(f.width, width);
    QCOMPARE(f.height, height);
    QCOMPARE(f.rotate, rotate);
    const double x = width - 20, y = 20;
    // Applies the frame as a PDF matrix, x' = a*x + c*y + e and y' = b*x + d*y + f. For the page
    // turned by 90, the values 0, 1, -1, 0, 612, 0 take (772, 20) to (592, 772).
    QCOMPARE(QPointF(f.a * x + f.c * y + f.e, f.b * x + f.d * y + f.f), corner);
}

QTEST_GUILESS_MAIN(TestUserPdf)
#include "test_user_pdf.moc"
