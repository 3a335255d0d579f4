#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <utility>

// The texts of one language of one table.
class TextTable {
public:
    TextTable() = default;
    explicit TextTable(QHash<QString, QString> texts) : m_texts(std::move(texts)) {}

    // Direct lookup: every language carries every key, so a missing key is a
    // programming error; it gives the key itself so the fault is visible.
    QString text(const QString &key) const;
    // Lookup with a default for the keys that have one.
    QString value(const QString &key, const QString &fallback) const {
        return m_texts.value(key, fallback);
    }
    bool contains(const QString &key) const { return m_texts.contains(key); }
    QList<QString> keys() const { return m_texts.keys(); }

private:
    QHash<QString, QString> m_texts;
};

// The interface texts (file list, preview, queue, settings, report) and the
// main menu texts. A language that is not a key of the table gets the English
// table: the fallback acts per table, never per key.
const TextTable &translations(const QString &language);
const TextTable &translations_menu(const QString &language);
// The exact table of a language, or nullptr when the table lacks it.
const TextTable *find_translations(const QString &language);
const TextTable *find_translations_menu(const QString &language);
// The language names that each table holds (in no particular order).
QList<QString> translation_languages();
QList<QString> translation_menu_languages();

// Fills named placeholders ({name}) in one pass; inserted values are never
// scanned again, so a value holding braces stays as it is. Unknown
// placeholders stay in the text.
QString fill_placeholders(const QString &text, const QList<std::pair<QString, QString>> &values);

// The locale code (for Qt's own translations and text rules) of a language name.
QString locale_name_for_language(const QString &language);
// Whether the language reads right to left (the interface and the report's
// contents mirror for it).
bool is_right_to_left_language(const QString &language);
