/*
 * Loads the report's own fonts and looks them up by name or by report language. register_fonts
 * walks the fixed table, builds complete new lists in local variables and swaps them into the
 * shared registry under an exclusive lock; the lookups take a shared lock and return copies. Until
 * it has run, find_font returns null and get_font_for_language returns a bare family name. Faces
 * are handed out as shared pointers, so a later registration does not pull them away from a caller
 * still drawing.
 */
#include "report/font_registry.h"

#include "report/font_face.h"
#include "report/text_measure.h"
#include "core/resource_paths.h"

#include <QFileInfo>

#include <cstdio>
#include <mutex>
#include <shared_mutex>

using namespace Qt::StringLiterals;

// Order matters, because face ids follow it. When all files load, the 19 names share 17 faces: the
// NotoCondensed names reuse those of NotoSans, ids 1 and 2. A bold lookup relies on the -Regular
// and -Bold endings.
const QList<FontRegistration> &font_registrations() {
    // Debian's Noto files; the CJK collection holds JP at 0, KR at 1, SC at 2.
    static const QList<FontRegistration> table = {
        {u"NotoSans-Regular"_s, u"src/NotoSans-Condensed.ttf"_s, 0},
        {u"NotoSans-Bold"_s, u"src/NotoSans-CondensedBold.ttf"_s, 0},
        {u"NotoJP-Regular"_s, u"src/NotoSansCJK-Regular.ttc"_s, 0},
        {u"NotoJP-Bold"_s, u"src/NotoSansCJK-Bold.ttc"_s, 0},
        {u"NotoSC-Regular"_s, u"src/NotoSansCJK-Regular.ttc"_s, 2},
        {u"NotoSC-Bold"_s, u"src/NotoSansCJK-Bold.ttc"_s, 2},
        {u"NotoKR-Regular"_s, u"src/NotoSansCJK-Regular.ttc"_s, 1},
        {u"NotoKR-Bold"_s, u"src/NotoSansCJK-Bold.ttc"_s, 1},
        {u"NotoArabic-Regular"_s, u"src/NotoSansArabic-ExtraCondensed.ttf"_s, 0},
        {u"NotoArabic-Bold"_s, u"src/NotoSansArabic-CondensedBold.ttf"_s, 0},
        {u"NotoDevanagari-Regular"_s, u"src/NotoSansDevanagari-Condensed.ttf"_s, 0},
        {u"NotoDevanagari-Bold"_s, u"src/NotoSansDevanagari-CondensedBold.ttf"_s, 0},
        {u"NotoThai-Regular"_s, u"src/NotoSansThai-Condensed.ttf"_s, 0},
        {u"NotoThai-Bold"_s, u"src/NotoSansThai-CondensedBold.ttf"_s, 0},
        {u"NotoLinearB-Regular"_s, u"src/NotoSansLinearB-Regular.ttf"_s, 0},
        {u"NotoMath-Regular"_s, u"src/NotoSansMath-Regular.ttf"_s, 0},
        {u"NotoTakri-Regular"_s, u"src/NotoSansTakri-Regular.ttf"_s, 0},
        {u"NotoCondensed-Regular"_s, u"src/NotoSans-Condensed.ttf"_s, 0},
        {u"NotoCondensed-Bold"_s, u"src/NotoSans-CondensedBold.ttf"_s, 0},
    };
    return table;
}

// Maps a report language to a font family without the weight ending. Keys must match the language
// name exactly; any other name falls back to NotoSans in get_font_for_language.
const QHash<QString, QString> FONT_MAP = {
    {u"Polski"_s, u"NotoSans"_s},     {u"English"_s, u"NotoSans"_s},
    {u"Deutsch"_s, u"NotoSans"_s},    {u"Español"_s, u"NotoSans"_s},
    {u"Français"_s, u"NotoSans"_s},   {u"Italiano"_s, u"NotoSans"_s},
    {u"Русский"_s, u"NotoSans"_s},    {u"Nederlands"_s, u"NotoSans"_s},
    {u"Svenska"_s, u"NotoSans"_s},    {u"Norsk"_s, u"NotoSans"_s},
    {u"Dansk"_s, u"NotoSans"_s},      {u"Suomi"_s, u"NotoSans"_s},
    {u"Íslenska"_s, u"NotoSans"_s},   {u"Português"_s, u"NotoSans"_s},
    {u"Türkçe"_s, u"NotoSans"_s},     {u"Ελληνικά"_s, u"NotoSans"_s},
    {u"Українська"_s, u"NotoSans"_s}, {u"Indonesian"_s, u"NotoSans"_s},
    {u"Vietnamese"_s, u"NotoSans"_s}, {u"Filipino"_s, u"NotoSans"_s},
    {u"中文"_s, u"NotoSC"_s},         {u"日本語"_s, u"NotoJP"_s},
    {u"한국어"_s, u"NotoKR"_s},       {u"العربية"_s, u"NotoArabic"_s},
    {u"ภาษาไทย"_s, u"NotoThai"_s},    {u"Hindi"_s, u"NotoDevanagari"_s},
};

namespace {
struct Registry {
    std::shared_mutex mutex;
    QList<QString> names; // registration order
    QHash<QString, std::shared_ptr<const FontFace>> faces;
    // Each loaded face once, however many names share it; the face at position i has id i + 1.
    QList<std::shared_ptr<const FontFace>> distinct;
};

Registry &registry() {
    static Registry r;
    return r;
}
} // namespace

void register_fonts() {
    const QString base = resource_base_dir();
    QList<QString> names;
    QHash<QString, std::shared_ptr<const FontFace>> faces;
    QList<std::shared_ptr<const FontFace>> distinct;
    // A file shared by two names loads once; ids follow the table's order.
    QHash<QString, std::shared_ptr<const FontFace>> loaded;
    QHash<QString, QString> failed; // key -> why the file could not be mapped
    QSet<QString> failed_as_missing;
    for (const FontRegistration &r : font_registrations()) {
        const QString path = get_src_path(r.file);
        // The face index is part of the key because one collection file serves several languages:
        // Japanese and Chinese use the same path with #0 and #2 and need separate faces.
        const QString key = path + u'#' + QString::number(r.face_index);
        std::shared_ptr<const FontFace> face = loaded.value(key);
        // A file that failed under one name is not opened again for the next, though a warning is
        // still printed for each name.
        if (!face && !failed.contains(key) && !failed_as_missing.contains(key) &&
            QFileInfo(path).isFile()) {
            // Only faces that loaded use up a number, so ids have no gaps. They must stay below
            // FALLBACK_FIRST_ID, 100, or two faces in a report would share a PDF resource name.
            auto made =
                std::make_shared<const FontFace>(int(distinct.size()) + 1, path, r.face_index);
            if (made->ok()) {
                face = made;
                loaded.insert(key, face);
                distinct.append(face);
            } else {
                // A file that maps but is no font counts as not found.
                if (made->error().isEmpty())
                    failed_as_missing.insert(key);
                else
                    failed.insert(key, made->error());
            }
        }
        if (!face && failed.contains(key)) {
            // There, but not readable (a damaged file, no memory to map it):
            // saying it is missing would send the user looking in vain.
            const QString line = u"⚠️ Czcionka "_s + r.file + u" w "_s + base +
                                 u" nie daje się odczytać: "_s + failed.value(key);
            std::fputs(line.toUtf8().constData(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
            // The name is left out of both names and faces, so find_font returns null for it and
            // get_font_for_language passes over it.
            continue;
        }
        if (!face) {
            const QString line =
                u"⚠️ Czcionka "_s + r.file + u" nie została znaleziona w "_s + base + u'!';
            std::fputs(line.toUtf8().constData(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
            continue;
        }
        names.append(r.name);
        faces.insert(r.name, face);
    }
    {
        // The block ends the exclusive lock before install_text_measure is called. The mutex is
        // not recursive, so a registry lookup made on this thread while holding it could not
        // proceed.
        Registry &reg = registry();
        std::unique_lock lock(reg.mutex);
        reg.names = std::move(names);
        reg.faces = std::move(faces);
        reg.distinct = std::move(distinct);
    }
    // Page plans measure with the faces just registered.
    install_text_measure();
}

QStringList registered_font_names() {
    Registry &reg = registry();
    std::shared_lock lock(reg.mutex);
    return reg.names;
}

// "Deutsch" in bold gives NotoSans-Bold, or NotoSans-Regular when the bold face did not load. With
// neither, the result is the bare "NotoSans", which is no registered name, so find_font returns
// null for it.
QString get_font_for_language(const QString &lang, bool bold) {
    const QString family = FONT_MAP.value(lang, u"NotoSans"_s);
    Registry &reg = registry();
    std::shared_lock lock(reg.mutex);
    if (bold && reg.faces.contains(family + u"-Bold"_s))
        return family + u"-Bold"_s;
    if (reg.faces.contains(family + u"-Regular"_s))
        return family + u"-Regular"_s;
    return family;
}

// Null when the name is unknown or its file did not load; callers must check.
std::shared_ptr<const FontFace> find_font(const QString &name) {
    Registry &reg = registry();
    std::shared_lock lock(reg.mutex);
    return reg.faces.value(name);
}

// Returned in id order, without the repeats that going through the names would give.
QList<std::shared_ptr<const FontFace>> registered_faces() {
    Registry &reg = registry();
    std::shared_lock lock(reg.mutex);
    return reg.distinct;
}
