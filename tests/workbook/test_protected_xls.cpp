#include "workbook/read_options.h"
#include "workbook/workbook.h"
#include "workbook_test_support.h"

#include <QTest>

using namespace Qt::StringLiterals;

// .xls workbooks with a password to open: RC4, RC4 CryptoAPI and XOR
// obfuscation, each saved with the default password (opens without asking)
// and with a user's password; fixtures from
// tests/data/encrypted_xls_make_fixtures.py.
class TestProtectedXls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void opening_data();
    void opening();
    void refused_headers_data();
    void refused_headers();
};

namespace {

// Sheet names and sizes, then cells from each 1024-byte block of the stream
// (the key changes from one to the next) and from both sheets.
QString summary(const Workbook &workbook) {
    QStringList lines{describe_sheets(workbook)};
    for (const Sheet &sheet : workbook.sheets)
        for (const auto &[row, column] : {std::pair{0, 0}, {0, 1}, {1, 1}, {40, 2}, {60, 0}})
            if (row < sheet.row_count() && column < sheet.column_count())
                lines << u"%1!%2,%3 "_s.arg(sheet.name()).arg(row).arg(column) +
                             describe(sheet.cell(row, column));
    return lines.join(u'\n');
}

const QString WORKBOOK = uR"(Data 61x3|Notes 1x2
Data!0,0 text "Item" | General
Data!0,1 text "Amount" | General
Data!1,1 number 1.5 | 0.0
Data!40,2 text "shared 39" | General
Data!60,0 text "item 60" | General
Notes!0,0 text "Grüße" | General
Notes!0,1 boolean true | General)"_s;

const QString BIFF4_SHEET = uR"(xls_protected_xor_biff4 4x2
xls_protected_xor_biff4!0,0 text "Größe" | General
xls_protected_xor_biff4!0,1 number 1234.5 | 0.00
xls_protected_xor_biff4!1,1 number 37438 whole | d-mmm-yy)"_s;

const QString MISSING = u"the workbook is password-protected."_s;
const QString WRONG = u"the password does not open the workbook."_s;

} // namespace

// Each kind of protection with the default password (no password given, or
// another one), and with a user's password: right, wrong, none.
void TestProtectedXls::opening_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("expected"); // the summary, or the failure reason
    QTest::addColumn<bool>("needs_password");

    const auto reads = [](const char *name, const char *file, const QString &password,
                          const QString &expected = WORKBOOK) {
        QTest::newRow(name) << QString::fromLatin1(file) << password << expected << false;
    };
    const auto refused = [](const char *name, const char *file, const QString &password,
                            const QString &reason) {
        QTest::newRow(name) << QString::fromLatin1(file) << password << reason << true;
    };
    struct Kind {
        const char *name;
        const char *default_file; // nullptr: no such fixture
        const char *user_file;
        QString password;
        QString expected;
    };
    const Kind kinds[] = {
        {"RC4", "xls_protected_rc4_default.xls", "xls_protected_rc4_user.xls", u"Grüße 2024"_s,
         WORKBOOK},
        {"CryptoAPI", "xls_protected_cryptoapi_default.xls", "xls_protected_cryptoapi_user.xls",
         u"Пароль"_s, WORKBOOK},
        {"CryptoAPI 40-bit", nullptr, "xls_protected_cryptoapi_40bit.xls", u"Rowcraft7"_s,
         WORKBOOK},
        {"XOR", "xls_protected_xor_default.xls", "xls_protected_xor_user.xls", u"Rowcraft7"_s,
         WORKBOOK},
        {"XOR BIFF5", nullptr, "xls_protected_xor_biff5.xls", u"secret"_s, WORKBOOK},
        {"XOR BIFF4", nullptr, "xls_protected_xor_biff4.xls", u"abcdefghij"_s, BIFF4_SHEET},
    };
    for (const Kind &kind : kinds) {
        const auto row = [&kind](const char *what) {
            static QList<QByteArray> names; // newRow keeps the pointer
            names << QByteArray(kind.name) + ", " + what;
            return names.last().constData();
        };
        if (kind.default_file) {
            reads(row("default password, none given"), kind.default_file, {}, kind.expected);
            reads(row("default password, another given"), kind.default_file, u"other"_s,
                  kind.expected);
        }
        reads(row("right password"), kind.user_file, kind.password, kind.expected);
        refused(row("wrong password"), kind.user_file, kind.password + u'x', WRONG);
        refused(row("no password"), kind.user_file, {}, MISSING);
    }
    // XOR compares the password's bytes, RC4 its UTF-16: the case counts.
    refused("XOR, password in other case", "xls_protected_xor_user.xls", u"rowcraft7"_s, WRONG);
    refused("RC4, password without the accents", "xls_protected_rc4_user.xls", u"Gruse 2024"_s,
            WRONG);
}

void TestProtectedXls::opening() {
    QFETCH(QString, file);
    QFETCH(QString, password);
    QFETCH(QString, expected);
    QFETCH(bool, needs_password);
    ReadOptions options;
    options.password = password;
    const QString path = fixture(file);
    const WorkbookResult result = read_workbook(path, options);
    QCOMPARE(result.needs_password, needs_password);
    if (needs_password) {
        QVERIFY(!result.workbook);
        QCOMPARE(result.error, u"Cannot read "_s + path + u": "_s + expected);
        return;
    }
    QVERIFY2(result.workbook, qPrintable(result.error));
    QCOMPARE(summary(*result.workbook), expected);
}

// A header no password can open is a plain refusal: asking for a password
// would not help.
void TestProtectedXls::refused_headers_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason");
    QTest::newRow("CryptoAPI header larger than its record")
        << u"xls_protected_bad_header_size.xls"_s
        << u"the file is damaged (the encryption record is cut short)."_s;
    QTest::newRow("RC4 header of an unknown version")
        << u"xls_protected_unknown_version.xls"_s
        << u"the workbook is encrypted in a way that cannot be read (RC4 header version 9.9)."_s;
}

void TestProtectedXls::refused_headers() {
    QFETCH(QString, file);
    QFETCH(QString, reason);
    for (const QString &password : {QString(), u"secret"_s}) {
        ReadOptions options;
        options.password = password;
        const QString path = fixture(file);
        const WorkbookResult result = read_workbook(path, options);
        QVERIFY(!result.workbook);
        QVERIFY(!result.needs_password);
        QCOMPARE(result.error, u"Cannot read "_s + path + u": "_s + reason);
    }
}

QTEST_GUILESS_MAIN(TestProtectedXls)
#include "test_protected_xls.moc"
