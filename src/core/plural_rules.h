#pragma once

#include <QList>
#include <QString>

#include <utility>

// How a language chooses the form of a word after a whole number: the
// cardinal plural categories of the Unicode common locale data, for the
// interface languages of the text tables. Counts are whole numbers, so the
// rules' fraction clauses never apply.
enum class PluralCategory { Zero, One, Two, Few, Many, Other };

// The category of `n` in `language` (a text table's language name); a
// language without rules of its own takes English's.
PluralCategory plural_category(const QString &language, qint64 n);
// "zero", "one", "two", "few", "many" or "other": the suffix of a counted key.
QString plural_category_name(PluralCategory category);
// The categories whole numbers can fall into in `language`, in the order
// above; "other" is always among them.
QList<PluralCategory> plural_categories(const QString &language);

// A counted text: the table holds one key per category, `key.one`,
// `key.few`, … and always `key.other`, which stands in for a category the
// language's texts leave out. {count} becomes `count`; `more` fills the
// text's other placeholders.
QString counted_text(const QString &language, const QString &key, qint64 count,
                     const QList<std::pair<QString, QString>> &more = {});
