/*
 * Checks the interface text tables of the supported languages against the English ones. The
 * helpers reduce a table or a text to what must agree across languages: sorted base keys, sorted
 * placeholders, the leading symbol and the closing colon. The tables test runs the comparison
 * twice, for the main tables and for the menu tables, while the other slots pin a few exact texts,
 * the fallback to English and the filling of placeholders.
 */
#include "core/preview_state.h"
#include "core/text_tables.h"

#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Sorted, so that a translation may put its placeholders in another order; one used twice counts
// twice. "{total} 中 {current}" gives {current}, {total}.
QStringList placeholders(const QString &text) {
    static const QRegularExpression re(u"\\{[a-z_]+\\}"_s);
    QStringList out;
    for (auto it = re.globalMatch(text); it.hasNext();)
        out.append(it.next().captured());
    out.sort();
    return out;
}

const QStringList LEADING_SYMBOLS = {u"➕"_s, u"🗑"_s, u"➡"_s, u"⬅"_s, u"⏳"_s};

// A counted key ("pages_count.few") stands for its base; which forms each
// language has is the plural rules' test.
QStringList plain_keys(const TextTable &t) {
    // The pattern is anchored at the end, so only the last part of a key goes. The forms of a
    // counted key then fall together, and the contains check keeps one: "pages_count.one" and
    // "pages_count.few" both become "pages_count".
    static const QRegularExpression counted(u"\\.(zero|one|two|few|many|other)$"_s);
    QStringList out;
    for (const QString &key : t.keys()) {
        const QString base = QString(key).remove(counted);
        if (!out.contains(base))
            out.append(base);
    }
    out.sort();
    return out;
}

// Next and Back point the way the language reads.
QString mirrored_for(const QString &language, const QString &symbol) {
    if (!is_right_to_left_language(language))
        return symbol;
    // Both arrows are swapped in a single expression, since replacing one after the other would
    // turn an arrow back. Other symbols stay as they are.
    return symbol == u"➡"_s ? u"⬅"_s : symbol == u"⬅"_s ? u"➡"_s : symbol;
}

bool ends_with_colon(const QString &t) {
    return t.endsWith(u':') || t.endsWith(u'：');
}

} // namespace

class TestTextTables : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tables_data() {
        QTest::addColumn<bool>("menu");
        QTest::newRow("translations") << false;
        QTest::newRow("translations_menu") << true;
    }

    // Every language carries exactly the English keys, with the same
    // placeholders, leading symbol and closing colon.
    void tables() {
        QFETCH(bool, menu);
        const QList<QString> languages =
            menu ? translation_menu_languages() : translation_languages();
        // Sorted copies are compared, so the order of the languages does not matter, but a missing
        // or additional one fails.
        QStringList names(languages), expected = PreviewState::SUPPORTED_LANGUAGES;
        names.sort();
        expected.sort();
        QCOMPARE(names, expected);
        const TextTable *english =
            menu ? find_translations_menu(u"English"_s) : find_translations(u"English"_s);
        QVERIFY(english);
        const QStringList keys = plain_keys(*english);
        for (const QString &lang : languages) {
            const TextTable *t = menu ? find_translations_menu(lang) : find_translations(lang);
            QVERIFY(t);
            QCOMPARE(plain_keys(*t), keys);
            for (const QString &key : keys) {
                // plain_keys gives a base such as "pages_count" that the English table may hold
                // only in its counted forms, so there is no text to compare.
                if (!english->contains(key))
                    continue; // counted
                const QString en = english->text(key);
                const QString text = t->text(key);
                const QByteArray where = (lang + u' ' + key).toUtf8();
                QVERIFY2(!text.trimmed().isEmpty(), where.constData());
                QVERIFY2(placeholders(text) == placeholders(en), where.constData());
                for (const QString &sym : LEADING_SYMBOLS)
                    if (en.startsWith(sym))
                        QVERIFY2(text.startsWith(mirrored_for(lang, sym)), where.constData());
                // Works one way only: a translation may end in a colon where English does not.
                if (en.endsWith(u':'))
                    QVERIFY2(ends_with_colon(text), where.constData());
            }
        }
    }

    void fixed_texts() {
        QCOMPARE(translations(u"English"_s).text(u"toc"_s), u"Table of Contents"_s);
        QCOMPARE(translations(u"English"_s).text(u"add_toc"_s), u"Add Table of Contents"_s);
        QCOMPARE(translations(u"العربية"_s).text(u"format_123"_s), u"1،2،3"_s);
        QCOMPARE(translations(u"العربية"_s).text(u"format_roman"_s), u"i،ii،iii"_s);
        QCOMPARE(translations(u"Deutsch"_s).text(u"format_123"_s), u"1,2,3"_s);
        QCOMPARE(translations(u"日本語"_s).text(u"page_x_of_y"_s),
                 u"{current} / {total} ページ"_s);
        QCOMPARE(translations(u"Polski"_s).text(u"format_page_x_of_y"_s), u"Strona x z y"_s);
        QVERIFY(translations(u"Vietnamese"_s).text(u"generating_pdf"_s).startsWith(u"⏳"_s));
        QVERIFY(translations(u"Polski"_s).text(u"next"_s) !=
                translations(u"English"_s).text(u"next"_s));
    }

    void fallback_is_per_table() {
        QVERIFY(!find_translations(u"Klingon"_s));
        // Addresses are compared, not texts: an unknown language must yield the very English
        // table, whereas find_translations gives null for it.
        QCOMPARE(&translations(u"Klingon"_s), find_translations(u"English"_s));
        QCOMPARE(&translations_menu(u""_s), find_translations_menu(u"English"_s));
        QCOMPARE(&translations(u"Hindi"_s), find_translations(u"Hindi"_s));
    }

    void fill_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("in order") << u"Page {current} of {total}"_s << u"Page 2 of 9"_s;
        QTest::newRow("reversed") << u"{total} 中 {current} ページ"_s << u"9 中 2 ページ"_s;
        // The value for {changelog} is "fixed {version} {total}"; replacing name after name could
        // fill these too and give "fixed 1.1 9".
        QTest::newRow("value with braces is not read again")
            << u"v{version}: {changelog}"_s << u"v1.1: fixed {version} {total}"_s;
        QTest::newRow("unknown stays") << u"{nothing} {current}"_s << u"{nothing} 2"_s;
        QTest::newRow("lone brace") << u"a { b"_s << u"a { b"_s;
    }
    void fill() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(fill_placeholders(text, {{u"current"_s, u"2"_s},
                                          {u"total"_s, u"9"_s},
                                          {u"version"_s, u"1.1"_s},
                                          {u"changelog"_s, u"fixed {version} {total}"_s}}),
                 expected);
    }
};

QTEST_GUILESS_MAIN(TestTextTables)
#include "test_text_tables.moc"
