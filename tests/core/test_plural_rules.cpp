/*
 * Checks, language by language, which plural category a whole number falls into and which text
 * counted_text builds from it. The data-driven tests turn a list of counts into one line of
 * category names, matched by position, so the counts, categories and texts of a row must keep the
 * same order. Two further tests look at the texts themselves: that each language holds the forms
 * its numbers need and no others, and that placeholders besides the count are filled.
 */
#include "core/plural_rules.h"
#include "core/preview_state.h"
#include "core/text_tables.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Every counted key of the interface.
const QStringList COUNTED_KEYS = {u"pages_count"_s, u"rows_count"_s, u"columns_count"_s,
                                  u"table_requires_pages"_s, u"generation_progress_count"_s};

// Takes each count to its category and then to the category's name, in the order of the input and
// with repeats kept, so there is one name per count.
QStringList category_names(const QString &language, const QList<qint64> &counts) {
    QStringList out;
    for (qint64 n : counts)
        out.append(plural_category_name(plural_category(language, n)));
    return out;
}

} // namespace

class TestPluralRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each language's category and "N pages" for 0, 1, 2, 5 and 22.
    void per_language_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("categories");
        QTest::addColumn<QStringList>("pages");
    // Polish takes few for 2 and 22 but many for 0 and 5, hence "strony" against "stron"; 22 shows
    // that the last digit still matters above the teens.
    QTest::newRow("Polski") << u"Polski"_s << u"many one few many few"_s
        << QStringList{u"0 stron"_s, u"1 strona"_s, u"2 strony"_s, u"5 stron"_s, u"22 strony"_s};
    QTest::newRow("English") << u"English"_s << u"other one other other other"_s
        << QStringList{u"0 pages"_s, u"1 page"_s, u"2 pages"_s, u"5 pages"_s, u"22 pages"_s};
    QTest::newRow("Deutsch") << u"Deutsch"_s << u"other one other other other"_s
        << QStringList{u"0 Seiten"_s, u"1 Seite"_s, u"2 Seiten"_s, u"5 Seiten"_s, u"22 Seiten"_s};
    QTest::newRow("Español") << u"Español"_s << u"other one other other other"_s
        << QStringList{u"0 páginas"_s, u"1 página"_s, u"2 páginas"_s, u"5 páginas"_s, u"22 páginas"_s};
    // Zero is singular here, unlike in English: 0 and 1 both fall into one and give "page".
    QTest::newRow("Français") << u"Français"_s << u"one one other other other"_s
        << QStringList{u"0 page"_s, u"1 page"_s, u"2 pages"_s, u"5 pages"_s, u"22 pages"_s};
    QTest::newRow("Italiano") << u"Italiano"_s << u"other one other other other"_s
        << QStringList{u"0 pagine"_s, u"1 pagina"_s, u"2 pagine"_s, u"5 pagine"_s, u"22 pagine"_s};
    QTest::newRow("Русский") << u"Русский"_s << u"many one few many few"_s
        << QStringList{u"0 страниц"_s, u"1 страница"_s, u"2 страницы"_s, u"5 страниц"_s, u"22 страницы"_s};
    QTest::newRow("中文") << u"中文"_s << u"other other other other other"_s
        << QStringList{u"0 页"_s, u"1 页"_s, u"2 页"_s, u"5 页"_s, u"22 页"_s};
    QTest::newRow("日本語") << u"日本語"_s << u"other other other other other"_s
        << QStringList{u"0 ページ"_s, u"1 ページ"_s, u"2 ページ"_s, u"5 ページ"_s, u"22 ページ"_s};
    QTest::newRow("한국어") << u"한국어"_s << u"other other other other other"_s
        << QStringList{u"0 페이지"_s, u"1 페이지"_s, u"2 페이지"_s, u"5 페이지"_s, u"22 페이지"_s};
    QTest::newRow("Svenska") << u"Svenska"_s << u"other one other other other"_s
        << QStringList{u"0 sidor"_s, u"1 sida"_s, u"2 sidor"_s, u"5 sidor"_s, u"22 sidor"_s};
    QTest::newRow("Norsk") << u"Norsk"_s << u"other one other other other"_s
        << QStringList{u"0 sider"_s, u"1 side"_s, u"2 sider"_s, u"5 sider"_s, u"22 sider"_s};
    QTest::newRow("Dansk") << u"Dansk"_s << u"other one other other other"_s
        << QStringList{u"0 sider"_s, u"1 side"_s, u"2 sider"_s, u"5 sider"_s, u"22 sider"_s};
    QTest::newRow("Suomi") << u"Suomi"_s << u"other one other other other"_s
        << QStringList{u"0 sivua"_s, u"1 sivu"_s, u"2 sivua"_s, u"5 sivua"_s, u"22 sivua"_s};
    QTest::newRow("Íslenska") << u"Íslenska"_s << u"other one other other other"_s
        << QStringList{u"0 síður"_s, u"1 síða"_s, u"2 síður"_s, u"5 síður"_s, u"22 síður"_s};
    QTest::newRow("Português") << u"Português"_s << u"one one other other other"_s
        << QStringList{u"0 página"_s, u"1 página"_s, u"2 páginas"_s, u"5 páginas"_s, u"22 páginas"_s};
    QTest::newRow("Nederlands") << u"Nederlands"_s << u"other one other other other"_s
        << QStringList{u"0 pagina's"_s, u"1 pagina"_s, u"2 pagina's"_s, u"5 pagina's"_s, u"22 pagina's"_s};
    // The category changes between 1 and 2 though the noun does not, so the table needs two forms
    // with the same wording.
    QTest::newRow("Türkçe") << u"Türkçe"_s << u"other one other other other"_s
        << QStringList{u"0 sayfa"_s, u"1 sayfa"_s, u"2 sayfa"_s, u"5 sayfa"_s, u"22 sayfa"_s};
    QTest::newRow("Ελληνικά") << u"Ελληνικά"_s << u"other one other other other"_s
        << QStringList{u"0 σελίδες"_s, u"1 σελίδα"_s, u"2 σελίδες"_s, u"5 σελίδες"_s, u"22 σελίδες"_s};
    // The forms for 1 and 2 carry the number in the word itself, so no digit appears in them.
    QTest::newRow("العربية") << u"العربية"_s << u"zero one two few many"_s
        << QStringList{u"0 صفحة"_s, u"صفحة واحدة"_s, u"صفحتان"_s, u"5 صفحات"_s, u"22 صفحة"_s};
    QTest::newRow("ภาษาไทย") << u"ภาษาไทย"_s << u"other other other other other"_s
        << QStringList{u"0 หน้า"_s, u"1 หน้า"_s, u"2 หน้า"_s, u"5 หน้า"_s, u"22 หน้า"_s};
    QTest::newRow("Hindi") << u"Hindi"_s << u"one one other other other"_s
        << QStringList{u"0 पृष्ठ"_s, u"1 पृष्ठ"_s, u"2 पृष्ठ"_s, u"5 पृष्ठ"_s, u"22 पृष्ठ"_s};
    QTest::newRow("Indonesian") << u"Indonesian"_s << u"other other other other other"_s
        << QStringList{u"0 halaman"_s, u"1 halaman"_s, u"2 halaman"_s, u"5 halaman"_s, u"22 halaman"_s};
    QTest::newRow("Vietnamese") << u"Vietnamese"_s << u"other other other other other"_s
        << QStringList{u"0 trang"_s, u"1 trang"_s, u"2 trang"_s, u"5 trang"_s, u"22 trang"_s};
    // None of these five counts ends in 4, 6 or 9, so all are one; the edges test covers the
    // endings that give other.
    QTest::newRow("Filipino") << u"Filipino"_s << u"one one one one one"_s
        << QStringList{u"0 pahina"_s, u"1 pahina"_s, u"2 pahina"_s, u"5 pahina"_s, u"22 pahina"_s};
    QTest::newRow("Українська") << u"Українська"_s << u"many one few many few"_s
        << QStringList{u"0 сторінок"_s, u"1 сторінка"_s, u"2 сторінки"_s, u"5 сторінок"_s, u"22 сторінки"_s};
    }
    void per_language() {
        QFETCH(QString, language);
        QFETCH(QString, categories);
        QFETCH(QStringList, pages);
        // Fits the five words and five texts of each row; changing these counts means changing
        // every row.
        const QList<qint64> counts = {0, 1, 2, 5, 22};
        QCOMPARE(category_names(language, counts).join(u' '), categories);
        QStringList texts;
        for (qint64 n : counts)
            texts.append(counted_text(language, u"pages_count"_s, n));
        QCOMPARE(texts, pages);
    }

    // The teens and hundreds, where the last digit alone misleads.
    void edges_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QList<qint64>>("counts");
        QTest::addColumn<QString>("categories");
        // Only 24 and 1002 are few: 12, 14 and 112 end in a teen, and 21 is many because Polish
        // keeps one for the number 1 itself.
        QTest::newRow("Polish teens") << u"Polski"_s << QList<qint64>{12, 14, 21, 24, 112, 1002}
                                      << u"many many many few many few"_s;
        // Unlike in Polish, 21 and 101 are one. The last digit decides unless the last two are a
        // teen: 11, 111 and 13 are many, while 23 is few.
        QTest::newRow("Russian teens") << u"Русский"_s << QList<qint64>{11, 21, 111, 101, 13, 23}
                                       << u"many one many one many few"_s;
        // The last two digits decide here: 103 ends in 03 and is few, 111 ends in 11 and is many,
        // while 100 and 102 end in 00 and 02 and are other, not zero or two.
        QTest::newRow("Arabic hundreds") << u"العربية"_s << QList<qint64>{3, 10, 11, 99, 100, 102, 103, 111}
                                         << u"few few many many other other few many"_s;
        QTest::newRow("Icelandic") << u"Íslenska"_s << QList<qint64>{11, 21, 31, 111}
                                   << u"other one one other"_s;
        QTest::newRow("Filipino") << u"Filipino"_s << QList<qint64>{4, 6, 9, 14, 10}
                                  << u"other other other other one"_s;
        QTest::newRow("negative reads as its size") << u"Polski"_s << QList<qint64>{-1, -3}
                                                    << u"one few"_s;
        QTest::newRow("unknown language is English") << u"Klingon"_s << QList<qint64>{0, 1}
                                                     << u"other one"_s;
    }
    void edges() {
        QFETCH(QString, language);
        QFETCH(QList<qint64>, counts);
        QFETCH(QString, categories);
        QCOMPARE(category_names(language, counts).join(u' '), categories);
    }

    // Every language has a text for exactly the categories its numbers
    // fall into, each with the English placeholders ({count} may be spelled
    // out, as in Arabic "صفحة واحدة").
    void every_counted_key_has_its_forms() {
        const TextTable &english = translations(u"English"_s);
        for (const QString &language : PreviewState::SUPPORTED_LANGUAGES) {
            const TextTable *t = find_translations(language);
            QVERIFY(t);
            const QList<PluralCategory> wanted = plural_categories(language);
            for (const QString &key : COUNTED_KEYS) {
                QSet<QString> en_places;
                // Collects the placeholder names: the part before the first brace is dropped and
                // each further part is cut at its closing brace. "{done} of {count}" would split
                // into "", "done} of " and "count}", giving done and count.
                for (const QString &p : english.text(key + u".other"_s).split(u'{').mid(1))
                    en_places.insert(p.section(u'}', 0, 0));
                // Walks the enum by number, which relies on Other being its last value.
                for (int c = 0; c <= int(PluralCategory::Other); ++c) {
                    const auto category = PluralCategory(c);
                    const QString name = key + u'.' + plural_category_name(category);
                    const QByteArray where = (language + u' ' + name).toUtf8();
                    // Fails both ways: when a needed form is absent and when a form exists that
                    // the language does not list as wanted.
                    QCOMPARE_EQ(t->contains(name), wanted.contains(category));
                    if (!t->contains(name))
                        continue;
                    QSet<QString> places;
                    for (const QString &p : t->text(name).split(u'{').mid(1))
                        places.insert(p.section(u'}', 0, 0));
                    // Added to the form's own names so that a form without {count} still matches.
                    // The English names stay as read, so the English text must contain {count}
                    // itself.
                    places.insert(u"count"_s);
                    QVERIFY2(places == en_places, where.constData());
                }
            }
        }
    }

    void fills_the_other_placeholders() {
        QCOMPARE(counted_text(u"English"_s, u"table_requires_pages"_s, 1, {{u"sheet"_s, u"Q1"_s}}),
                 u"Table 'Q1' requires 1 page (A4)"_s);
        // 3 is few, yet the text has "stron" where pages_count gives "strony" for 2: the wording
        // depends on the sentence, so forms are kept per key and not per noun.
        QCOMPARE(counted_text(u"Polski"_s, u"generation_progress_count"_s, 3, {{u"done"_s, u"2"_s}}),
                 u"2 z 3 stron"_s);
        // The count goes in as plain digits, without grouping.
        QCOMPARE(counted_text(u"日本語"_s, u"generation_progress_count"_s, 17400,
                              {{u"done"_s, u"8700"_s}}),
                 u"8700 / 17400 ページ"_s);
    }
};

QTEST_GUILESS_MAIN(TestPluralRules)
#include "test_plural_rules.moc"
