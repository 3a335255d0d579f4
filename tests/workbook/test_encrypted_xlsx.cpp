/*
 * Checks reading of encrypted workbooks, first through read_workbook and then one level down
 * through decrypt_office_package. The passwords table crosses three encryption variants with no,
 * right and wrong passwords, and expects either one fixed content or one of two refusal reasons.
 * Damaged packages must fail with their own reason and without asking for a password. The last two
 * tests pass the two streams from agile_streams straight to the decryption, with a lowered round
 * limit or with the cancel flag set.
 */
#include "workbook/office_crypto.h"
#include "workbook/read_options.h"
#include "workbook/workbook.h"
#include "workbook_test_support.h"

#include <QFile>
#include <QTest>

#include <atomic>

using namespace Qt::StringLiterals;

// Encrypted .xlsx packages, Standard and Agile, each saved once with the
// default password and once with a user password. Fixtures from
// tests/data/crypto_make_fixtures.py.
class TestEncryptedXlsx : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void passwords_data();
    void passwords();
    void damaged_data();
    void damaged();
    void bounded_key_rounds();
    void cancelled_during_key_rounds();
};

// The Greek letter is outside Latin-1, so a password narrowed to 8 bits on its way to the key
// would no longer match.
static const QString USER_PASSWORD = u"Geheim-\u03A9 7"_s;

void TestEncryptedXlsx::passwords_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("reason"); // empty: the workbook reads
    const QString needed = QString::fromUtf16(PASSWORD_NEEDED_REASON);
    const QString wrong = QString::fromUtf16(PASSWORD_WRONG_REASON);
    // Each variant adds five rows, 15 in total. The variant is part of the row name, so a failure
    // tells which one broke.
    for (const char *kind : {"standard", "agile", "agile_sha1"}) {
        const QString base = u"crypto_"_s + QString::fromLatin1(kind);
        const QString saved_default = base + u"_default.xlsx"_s;
        const QString saved_user = base + u"_user.xlsx"_s;
        // No password is given and none is asked for: the reader has to try the default one by
        // itself.
        QTest::addRow("%s, default password, none given", kind)
            << saved_default << QString() << QString();
        // A password given for the run must not shut out default-protected files.
        QTest::addRow("%s, default password, another given", kind)
            << saved_default << USER_PASSWORD << QString();
        QTest::addRow("%s, user password, right", kind) << saved_user << USER_PASSWORD << QString();
        // Differs from the right password only in the case of its first letter.
        QTest::addRow("%s, user password, wrong", kind)
            << saved_user << u"geheim-\u03A9 7"_s << wrong;
        QTest::addRow("%s, user password, none given", kind) << saved_user << QString() << needed;
    }
}

void TestEncryptedXlsx::passwords() {
    QFETCH(QString, file);
    QFETCH(QString, password);
    QFETCH(QString, reason);
    ReadOptions options;
    options.password = password;
    const QString path = fixture(file);
    const WorkbookResult result = read_workbook(path, options);
    if (!reason.isEmpty()) {
        QVERIFY(!result.workbook);
        QCOMPARE(result.error, read_failure(path, reason));
        // Set for a missing password and for a wrong one alike, so a caller can ask again in both
        // cases; the reason tells them apart.
        QVERIFY(result.needs_password);
        return;
    }
    QVERIFY2(result.workbook, qPrintable(result.error));
    QVERIFY(!result.needs_password);
    QVERIFY(result.warnings.isEmpty());
    // The fixtures share one content, so a single list serves each variant. "3x2" is rows by
    // columns, matching the six cells below it.
    const QStringList expected{
        u"date1904 0"_s,
        u"sheet Secret 3x2"_s,
        u"0,0 text \"Item\" | General"_s,
        u"0,1 text \"Amount\" | General"_s,
        u"1,0 text \"Kaffee f\u00FCr \u03A9mega\" | General"_s,
        u"1,1 number 42 whole | General"_s,
        u"2,0 text \"Tee\" | General"_s,
        u"2,1 number 7.5 | General"_s,
    };
    QCOMPARE(describe_workbook(*result.workbook), expected);
}

void TestEncryptedXlsx::damaged_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason");
    QTest::newRow("package changed after encryption")
        << u"crypto_agile_tampered.xlsx"_s
        << u"the file is damaged (the encrypted package does not match its checksum)."_s;
    QTest::newRow("package shorter than its size")
        << u"crypto_standard_cut.xlsx"_s
        << u"the file is damaged (the encrypted package is shorter than it says)."_s;
}

void TestEncryptedXlsx::damaged() {
    QFETCH(QString, file);
    QFETCH(QString, reason);
    const QString path = fixture(file);
    const WorkbookResult result = read_workbook(path, ReadOptions{});
    QVERIFY(!result.workbook);
    QCOMPARE(result.error, read_failure(path, reason));
    // Damage must not look like a password problem, or a caller would ask for a password that
    // cannot help.
    QVERIFY(!result.needs_password);
}

// The two streams of crypto_agile_default.xlsx, as the fuzz target takes them.
static std::pair<QByteArray, QByteArray> agile_streams() {
    // The file starts with the length of the first stream in 4 bytes, lowest byte first, then come
    // the first stream and the second. Length bytes 00 02 00 00 would mean 512: the first stream
    // from offset 4, the second from 516.
    QFile file(fixture(u"crypto_agile_streams.bin"_s));
    // The empty pair makes the isEmpty check in bounded_key_rounds fail there, before anything is
    // decrypted.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    // The casts to quint8 come first because char may be signed: a byte from 0x80 up would
    // otherwise spread its sign over the higher bits.
    const quint32 size = quint32(quint8(data[0])) | quint32(quint8(data[1])) << 8 |
                         quint32(quint8(data[2])) << 16 | quint32(quint8(data[3])) << 24;
    return {data.mid(4, size), data.mid(4 + size)};
}

void TestEncryptedXlsx::bounded_key_rounds() {
    const auto [info, package] = agile_streams();
    QVERIFY(!info.isEmpty());
    const QStringList passwords{QString::fromUtf16(DEFAULT_PASSWORD)};
    const OfficeDecryption opened = decrypt_office_package(info, package, passwords, {});
    QCOMPARE(opened.status, OfficeDecryption::Status::Opened);
    // These four bytes open a zip file, which is what a decrypted .xlsx is.
    QVERIFY(opened.package.startsWith("PK\x03\x04"));
    // The file asks for 10,000 rounds.
    const OfficeDecryption refused = decrypt_office_package(info, package, passwords, {}, 9'999);
    // The limit is one below what the file asks for, with the same streams and password that have
    // just opened, so the limit alone causes the failure.
    QCOMPARE(refused.status, OfficeDecryption::Status::Failed);
    QCOMPARE(refused.reason, u"the workbook is encrypted in a way that cannot be read "
                             u"(10,000 hashing rounds, more than 9,999)."_s);
    QVERIFY(refused.package.isEmpty());
}

void TestEncryptedXlsx::cancelled_during_key_rounds() {
    const auto [info, package] = agile_streams();
    // The flag is set before the call, so the outcome depends on no timing and needs no second
    // thread. The limits hold only a pointer to it, so it must outlive the call.
    std::atomic<bool> cancel{true};
    ReadLimits limits;
    limits.cancel = &cancel;
    const OfficeDecryption opened =
        decrypt_office_package(info, package, {QString::fromUtf16(DEFAULT_PASSWORD)}, limits);
    // The default password is the right one, so cancelling is what stops the work, and it is
    // reported as Failed with its own reason.
    QCOMPARE(opened.status, OfficeDecryption::Status::Failed);
    QCOMPARE(opened.reason, QString::fromUtf16(CANCELLED_REASON));
}

QTEST_GUILESS_MAIN(TestEncryptedXlsx)
#include "test_encrypted_xlsx.moc"
