/*
 * Checks page number texts with tables: the roman numerals from to_roman, and the two strings a
 * PageNumbering gives for one page, the one printed on it and the one listed for it. Each data
 * function supplies rows that its test fetches one at a time. The page_text rows go through a
 * ReportJob, so the job's settings are tested together with the formatting.
 */
#include "report/page_numbers.h"

#include <QtTest>

using namespace Qt::StringLiterals;

class TestPageNumbers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void roman_data();
    void roman();
    void page_text_data();
    void page_text();
};

void TestPageNumbers::roman_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("text");
    QTest::newRow("1") << 1 << u"I"_s;
    QTest::newRow("4") << 4 << u"IV"_s;
    QTest::newRow("9") << 9 << u"IX"_s;
    QTest::newRow("14") << 14 << u"XIV"_s;
    QTest::newRow("40") << 40 << u"XL"_s;
    QTest::newRow("90") << 90 << u"XC"_s;
    QTest::newRow("400") << 400 << u"CD"_s;
    QTest::newRow("1994") << 1994 << u"MCMXCIV"_s;
    QTest::newRow("3999") << 3999 << u"MMMCMXCIX"_s;
    // Above 3999 the M simply repeats, so 4000 is four times M. Zero and negative numbers have no
    // roman form and give an empty text.
    QTest::newRow("4000") << 4000 << u"MMMM"_s;
    QTest::newRow("0") << 0 << QString();
    QTest::newRow("negative") << -5 << QString();
}

void TestPageNumbers::roman() {
    QFETCH(int, number);
    QFETCH(QString, text);
    QCOMPARE(to_roman(number), text);
}

void TestPageNumbers::page_text_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("start_from_page");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("printed");
    QTest::addColumn<QString>("listed");
    const int dec = int(NumberingKind::Decimal), roman = int(NumberingKind::Roman),
              xofy = int(NumberingKind::PageXOfY);
    QTest::newRow("decimal") << u"English"_s << true << dec << 1 << 12 << u"12"_s << u"12"_s;
    // Page 12 comes before the start page 13, so nothing is printed on it, but the list still
    // shows its number.
    QTest::newRow("below start") << u"English"_s << true << dec << 13 << 12 << QString() << u"12"_s;
    QTest::newRow("off") << u"English"_s << false << dec << 1 << 12 << QString() << u"12"_s;
    QTest::newRow("roman") << u"English"_s << true << roman << 1 << 14 << u"xiv"_s << u"xiv"_s;
    QTest::newRow("roman at its limit")
        << u"English"_s << true << roman << 1 << 9999 << u"mmmmmmmmmcmxcix"_s
        << u"mmmmmmmmmcmxcix"_s;
    QTest::newRow("roman past its limit: decimal")
        << u"English"_s << true << roman << 1 << 2000000000 << u"2000000000"_s << u"2000000000"_s;
    // Page 0 is not below a start of -3, so the blank here comes from the missing roman form, and
    // the list falls back to decimal.
    QTest::newRow("roman zero") << u"English"_s << true << roman << -3 << 0 << QString() << u"0"_s;
    QTest::newRow("x of y") << u"English"_s << true << xofy << 1 << 3 << u"Page 3 of 40"_s
                            << u"3"_s;
    QTest::newRow("x of y, total first")
        << u"日本語"_s << true << xofy << 1 << 3 << u"3 / 40 ページ"_s << u"3"_s;
    // A language with no wording of its own gets the English one.
    QTest::newRow("x of y, no table")
        << u"Klingon"_s << true << xofy << 1 << 3 << u"Page 3 of 40"_s << u"3"_s;
}

void TestPageNumbers::page_text() {
    QFETCH(QString, language);
    QFETCH(bool, enabled);
    QFETCH(int, kind);
    QFETCH(int, start_from_page);
    QFETCH(int, page);
    QFETCH(QString, printed);
    QFETCH(QString, listed);
    ReportJob job;
    job.language = language;
    job.page_numbering = enabled;
    job.numbering = NumberingKind(kind);
    job.start_from_page = start_from_page;
    // The second argument is the total, the 40 in "Page 3 of 40".
    const PageNumbering n = PageNumbering::from_job(job, 40);
    QCOMPARE(n.page_text(page), printed);
    QCOMPARE(n.listed_text(page), listed);
}

QTEST_GUILESS_MAIN(TestPageNumbers)
#include "test_page_numbers.moc"
