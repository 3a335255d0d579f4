/*
 * Holds parse_number against std::from_chars: both must accept and refuse the same texts, and an
 * accepted text must give the same double down to the last bit. The comparison sits in check. A
 * fixed list feeds it border cases and malformed texts, and random_texts feeds it up to 200,000
 * generated ones.
 */
#include "workbook/number_text.h"

#include <QRandomGenerator>
#include <QTest>

#include <charconv>
#include <cstring>
#include <string>

// The reader's quick number path must give bit for bit what from_chars gives.
class TestNumberText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void same_as_from_chars_data();
    void same_as_from_chars();
    void random_texts();
};

static void check(const std::string &text) {
    double quick = 0, reference = 0;
    const bool quick_ok = parse_number(text, quick);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), reference);
    // from_chars succeeds as soon as the start of the text is a number, so the end is checked too:
    // "1,5" gives 1 and stops at the comma, which counts as refused here.
    const bool reference_ok = error == std::errc() && end == text.data() + text.size();
    QVERIFY2(quick_ok == reference_ok, text.c_str());
    // Bytes are compared because == would take -0 for 0 and would find a NaN unequal to itself.
    if (quick_ok)
        QVERIFY2(std::memcmp(&quick, &reference, sizeof quick) == 0, text.c_str());
}

void TestNumberText::same_as_from_chars_data() {
    QTest::addColumn<QByteArray>("text");
    // Among the texts are 9007199254740993, which is 2^53 + 1 and has no double of its own, so it
    // must round to ...992, and texts with more digits than a double keeps. from_chars accepts
    // "inf" and "nan", so parse_number has to as well; the empty text, a lone sign or point and
    // outer spaces are refused by both.
    for (const char *text : {"0",
                             "-0",
                             "42",
                             "-7",
                             "2.5",
                             "0.1",
                             "0.3",
                             "44141.30277777778",
                             "9244.757100000001",
                             "123456789012345",
                             "1234567890123456",
                             "12345678901234567890",
                             "0.000000000000000000001",
                             "1e-22",
                             "1E3",
                             "1.5E+20",
                             "5.",
                             ".5",
                             "-.5",
                             "007",
                             "1.0000000000000002",
                             "9007199254740993",
                             "0.30000000000000004",
                             "",
                             ".",
                             "-",
                             "1.2.3",
                             "1,5",
                             "abc",
                             "inf",
                             "nan",
                             " 1",
                             "1 "})
        QTest::newRow(text) << QByteArray(text);
}

void TestNumberText::same_as_from_chars() {
    QFETCH(QByteArray, text);
    check(text.toStdString());
}

void TestNumberText::random_texts() {
    // The fixed seed gives the same texts in each run, so a failure can be repeated.
    QRandomGenerator random(53);
    for (int round = 0; round < 200000; ++round) {
        std::string text;
        if (random.bounded(4) == 0)
            text += '-';
        // From 0 to 17 digits. With none, and no digits after the point either, the text can be
        // empty, "-", "." or "-.", which covers refusals too.
        const int before = random.bounded(18);
        for (int i = 0; i < before; ++i)
            text += char('0' + random.bounded(10));
        if (random.bounded(3) > 0) {
            text += '.';
            // Up to 23 more digits, so a text can have 40, far beyond the 17 that pin down a
            // double.
            const int after = random.bounded(24);
            for (int i = 0; i < after; ++i)
                text += char('0' + random.bounded(10));
        }
        check(text);
        // A failed check inside the helper only leaves the helper; without this test the loop
        // would run on and report further failures.
        if (QTest::currentTestFailed())
            return;
    }
}

QTEST_GUILESS_MAIN(TestNumberText)
#include "test_number_text.moc"
