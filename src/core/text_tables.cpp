#include "core/text_tables.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <memory>
#include <mutex>
#include <unordered_map>

using namespace Qt::StringLiterals;

// The tables are compiled in as a resource of this static library, which
// needs an explicit init call since nothing references it otherwise (and
// Q_INIT_RESOURCE must not stand inside a namespace).
static void init_text_resource() {
    static const bool done = [] {
        Q_INIT_RESOURCE(texts);
        return true;
    }();
    Q_UNUSED(done);
}

namespace {

// A table's languages, each built into a TextTable when it is first asked
// for: a run needs one or two of the 26. The parsed files stay for that.
struct Tables {
    struct Slot {
        std::once_flag once;
        TextTable table;
    };
    QList<QJsonObject> parts; // the main file first, then the topic files
    std::unordered_map<QString, std::unique_ptr<Slot>> by_language;
    QList<QString> order;
    std::mutex parts_mutex; // the parsed files are read by one builder at a time
};

QJsonObject read_table(const QString &resource) {
    QFile f(resource);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("text table %s is missing from the build", qPrintable(resource));
    return QJsonDocument::fromJson(f.readAll()).object();
}

// One table from its main file and any topic files (in name order) that add
// keys to it.
std::unique_ptr<Tables> load(const QString &resource, const QString &more_folder = {}) {
    auto t = std::make_unique<Tables>();
    t->parts = {read_table(resource)};
    if (!more_folder.isEmpty()) {
        const QDir more(more_folder);
        for (const QString &name : more.entryList({u"*.json"_s}, QDir::Files, QDir::Name))
            t->parts.append(read_table(more.filePath(name)));
    }
    const QJsonObject &root = t->parts.front();
    for (auto it = root.begin(); it != root.end(); ++it) {
        t->by_language.emplace(it.key(), std::make_unique<Tables::Slot>());
        t->order.append(it.key());
    }
    return t;
}

// The texts of one language, merged from every file. A key given twice is
// a build fault, made visible at once (the tests ask for every language).
TextTable build(Tables &t, const QString &language) {
    const std::lock_guard lock(t.parts_mutex);
    QHash<QString, QString> texts;
    for (const QJsonObject &part : std::as_const(t.parts)) {
        const QJsonObject lang = part.value(language).toObject();
        for (auto k = lang.begin(); k != lang.end(); ++k) {
            if (texts.contains(k.key()))
                qFatal("text key %s is given twice", qPrintable(k.key()));
            texts.insert(k.key(), k.value().toString());
        }
    }
    return TextTable(std::move(texts));
}

Tables &main_tables() {
    init_text_resource();
    static const std::unique_ptr<Tables> t = load(u":/texts/translations.json"_s, u":/texts/more"_s);
    return *t;
}

Tables &menu_tables() {
    init_text_resource();
    static const std::unique_ptr<Tables> t = load(u":/texts/translations_menu.json"_s);
    return *t;
}

const TextTable *exact(Tables &t, const QString &language) {
    const auto it = t.by_language.find(language);
    if (it == t.by_language.end())
        return nullptr;
    Tables::Slot &slot = *it->second;
    std::call_once(slot.once, [&] { slot.table = build(t, language); });
    return &slot.table;
}

const TextTable &with_fallback(Tables &t, const QString &language) {
    if (const TextTable *table = exact(t, language))
        return *table;
    if (const TextTable *table = exact(t, u"English"_s))
        return *table;
    static const TextTable empty;
    return empty;
}

} // namespace

QString TextTable::text(const QString &key) const {
    auto it = m_texts.constFind(key);
    if (it == m_texts.constEnd()) {
        qWarning("missing text key %s", qPrintable(key));
        return key;
    }
    return *it;
}

const TextTable &translations(const QString &language) {
    return with_fallback(main_tables(), language);
}
const TextTable &translations_menu(const QString &language) {
    return with_fallback(menu_tables(), language);
}
const TextTable *find_translations(const QString &language) {
    return exact(main_tables(), language);
}
const TextTable *find_translations_menu(const QString &language) {
    return exact(menu_tables(), language);
}
QList<QString> translation_languages() {
    return main_tables().order;
}
QList<QString> translation_menu_languages() {
    return menu_tables().order;
}

QString fill_placeholders(const QString &text, const QList<std::pair<QString, QString>> &values) {
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] == u'{') {
            const qsizetype close = text.indexOf(u'}', i + 1);
            if (close > i) {
                const QStringView name = QStringView(text).mid(i + 1, close - i - 1);
                bool found = false;
                for (const auto &[key, value] : values) {
                    if (key == name) {
                        out += value;
                        found = true;
                        break;
                    }
                }
                if (found) {
                    i = close + 1;
                    continue;
                }
            }
        }
        out += text[i];
        ++i;
    }
    return out;
}

QString locale_name_for_language(const QString &language) {
    static const QMap<QString, QString> codes = {
        {u"Polski"_s, u"pl"_s},    {u"English"_s, u"en"_s},    {u"Deutsch"_s, u"de"_s},
        {u"Español"_s, u"es"_s},   {u"Français"_s, u"fr"_s},   {u"Italiano"_s, u"it"_s},
        {u"Русский"_s, u"ru"_s},   {u"中文"_s, u"zh_CN"_s},    {u"日本語"_s, u"ja"_s},
        {u"한국어"_s, u"ko"_s},    {u"Svenska"_s, u"sv"_s},    {u"Norsk"_s, u"nb"_s},
        {u"Dansk"_s, u"da"_s},     {u"Suomi"_s, u"fi"_s},      {u"Íslenska"_s, u"is"_s},
        {u"Português"_s, u"pt"_s}, {u"Nederlands"_s, u"nl"_s}, {u"Türkçe"_s, u"tr"_s},
        {u"Ελληνικά"_s, u"el"_s},  {u"العربية"_s, u"ar"_s},    {u"ภาษาไทย"_s, u"th"_s},
        {u"Hindi"_s, u"hi"_s},     {u"Indonesian"_s, u"id"_s}, {u"Vietnamese"_s, u"vi"_s},
        {u"Filipino"_s, u"fil"_s}, {u"Українська"_s, u"uk"_s}};
    return codes.value(language, u"en"_s);
}

bool is_right_to_left_language(const QString &language) {
    return locale_name_for_language(language) == u"ar"_s;
}
