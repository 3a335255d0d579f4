/*
 * Picks the plural form for a count and builds the counted text from it. counted_text asks
 * plural_category for the category, turns that into a key suffix with plural_category_name and
 * fills in the text found in the language's table. The rules go by the locale code of the language
 * name, not by the name itself, and nothing is kept between calls.
 */
#include "core/plural_rules.h"

#include "core/text_tables.h"

#include <limits>

using namespace Qt::StringLiterals;

namespace {

using C = PluralCategory;

bool in(qint64 v, qint64 lo, qint64 hi) {
    return v >= lo && v <= hi;
}

// Slavic rules of Polish, Russian and Ukrainian: one, few, many.
C slavic(qint64 n, bool polish) {
    // The last two digits are needed beside the last one because the teens break the pattern: 22
    // is Few, but 12 is Many.
    const qint64 d = n % 10, h = n % 100;
    if (n == 1)
        return C::One;
    // 21 is One in Russian and Ukrainian but Many in Polish, where only 1 itself is One.
    if (!polish && d == 1 && h != 11)
        return C::One;
    if (in(d, 2, 4) && !in(h, 12, 14))
        return C::Few;
    return C::Many;
}

} // namespace

// The lowest qint64 has no positive counterpart, so it becomes the highest one; the rules below
// may then assume that n is not negative.
PluralCategory plural_category(const QString &language, qint64 n) {
    // Negative counts read like their magnitude (the rules speak of n).
    if (n < 0)
        n = n == std::numeric_limits<qint64>::min() ? std::numeric_limits<qint64>::max() : -n;
    const QString code = locale_name_for_language(language);
    if (code == u"pl")
        return slavic(n, true);
    if (code == u"ru" || code == u"uk")
        return slavic(n, false);
    if (code == u"ar") {
        // Zero, One and Two test n itself, the rest its last two digits: 2 is Two, but 102 is
        // Other, 103 is Few and 111 is Many.
        const qint64 h = n % 100;
        if (n == 0)
            return C::Zero;
        if (n == 1)
            return C::One;
        if (n == 2)
            return C::Two;
        if (in(h, 3, 10))
            return C::Few;
        if (in(h, 11, 99))
            return C::Many;
        return C::Other;
    }
    if (code == u"zh_CN" || code == u"ja" || code == u"ko" || code == u"th" || code == u"id" ||
        code == u"vi")
        return C::Other;
    // 0 and 1 take the singular.
    if (code == u"fr" || code == u"pt" || code == u"hi")
        return n <= 1 ? C::One : C::Other;
    if (code == u"is")
        return n % 10 == 1 && n % 100 != 11 ? C::One : C::Other;
    if (code == u"fil") {
        const qint64 d = n % 10;
        return d == 4 || d == 6 || d == 9 ? C::Other : C::One;
    }
    // English, German, Spanish, Italian, the Nordic languages, Dutch,
    // Turkish, Greek: one for 1.
    return n == 1 ? C::One : C::Other;
}

QString plural_category_name(PluralCategory category) {
    switch (category) {
    case C::Zero:
        return u"zero"_s;
    case C::One:
        return u"one"_s;
    case C::Two:
        return u"two"_s;
    case C::Few:
        return u"few"_s;
    case C::Many:
        return u"many"_s;
    case C::Other:
        break;
    }
    return u"other"_s;
}

QList<PluralCategory> plural_categories(const QString &language) {
    const QString code = locale_name_for_language(language);
    if (code == u"ar")
        return {C::Zero, C::One, C::Two, C::Few, C::Many, C::Other};
    // slavic never returns Other; it is listed because counted_text falls back to that key.
    if (code == u"pl")
        return {C::One, C::Few, C::Many, C::Other};
    if (code == u"ru" || code == u"uk")
        return {C::One, C::Few, C::Many, C::Other};
    // A language that puts even 1 into Other has a single form for all counts.
    if (plural_category(language, 1) == C::Other)
        return {C::Other};
    return {C::One, C::Other};
}

QString counted_text(const QString &language, const QString &key, qint64 count,
                     const QList<std::pair<QString, QString>> &more) {
    const TextTable &t = translations(language);
    const QString category = plural_category_name(plural_category(language, count));
    QString text = t.value(key + u'.' + category, QString());
    if (text.isEmpty())
        text = t.text(key + u".other"_s);
    QList<std::pair<QString, QString>> values = more;
    values.append({u"count"_s, QString::number(count)});
    return fill_placeholders(text, values);
}
