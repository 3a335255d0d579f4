/*
 * Finds an installed font for a character by asking fontconfig for the scalable faces once, then
 * trying the accepted ones in order of preference. The first request runs list_candidates, which
 * filters the list, fixes the ids and sorts one order for regular and one for bold.
 * fallback_face_for walks the order for the asked weight, loads a face when its listed coverage
 * includes the character, and remembers the outcome. The state sits in one Fallbacks object, used
 * under its mutex.
 */
#include "report/font_fallback.h"

#include "report/font_face.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {
struct Candidate {
    QByteArray file;
    int index = 0;
    int id = 0;
    FcCharSet *charset = nullptr; // owned
    int group = 0;                // 0 Noto Sans, 1 Noto Serif, 2 other Noto, 3 the emoji face
    // Fontconfig's normal width and regular weight, kept when a face does not state its own.
    int width = 100;
    int weight = 80;
    std::shared_ptr<const FontFace> face; // loaded on first use
    // Set when the face cannot be loaded or turns out to be CFF, so that it is not tried again for
    // other characters.
    bool failed = false;
};

struct Fallbacks {
    std::mutex mutex;
    bool listed = false;
    std::vector<Candidate> candidates;       // by id order
    // Indexes into candidates, which therefore must not be reordered once these are filled.
    std::vector<int> order[2];               // preference order, [bold]
    QHash<char32_t, int> chosen[2];          // character -> candidate, -1 none
};

Fallbacks &fallbacks() {
    static Fallbacks f;
    return f;
}

// Lower groups are preferred. "Noto Sans Thai" gives 0, while "Noto Sans Thai UI" and "Noto Sans
// Mono" give 2, behind the serif faces.
int group_of(const QByteArray &family) {
    if (family.startsWith("Noto Sans") && !family.contains("Mono"))
        return family.contains(" UI") ? 2 : 0;
    if (family.startsWith("Noto Serif"))
        return 1;
    if (family.startsWith("Noto"))
        return 2;
    return 3;
}

void list_candidates(Fallbacks &f) {
    // Set before anything can fail: without a fontconfig configuration the candidates stay empty,
    // and later requests find nothing instead of listing again. The caller holds the mutex.
    f.listed = true;
    FcConfig *config = FcInitLoadConfigAndFonts();
    if (!config)
        return;
    FcPattern *pattern = FcPatternCreate();
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcObjectSet *objects = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FAMILY, FC_WIDTH, FC_WEIGHT,
                                            FC_CHARSET, FC_COLOR, FC_FONTFORMAT, FC_VARIABLE,
                                            nullptr);
    FcFontSet *set = FcFontList(config, pattern, objects);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    if (set) {
        for (int i = 0; i < set->nfont; ++i) {
            FcPattern *p = set->fonts[i];
            FcChar8 *file = nullptr, *family = nullptr, *format = nullptr;
            int index = 0, width = 100, weight = 80;
            FcBool color = FcFalse, variable = FcFalse;
            FcCharSet *charset = nullptr;
            // File, family and coverage are required. The properties read below are optional and
            // leave their defaults in place, except that a face without a format is rejected.
            if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch ||
                FcPatternGetString(p, FC_FAMILY, 0, &family) != FcResultMatch ||
                FcPatternGetCharSet(p, FC_CHARSET, 0, &charset) != FcResultMatch)
                continue;
            FcPatternGetInteger(p, FC_INDEX, 0, &index);
            FcPatternGetInteger(p, FC_WIDTH, 0, &width);
            FcPatternGetInteger(p, FC_WEIGHT, 0, &weight);
            FcPatternGetBool(p, FC_COLOR, 0, &color);
            FcPatternGetBool(p, FC_VARIABLE, 0, &variable);
            FcPatternGetString(p, FC_FONTFORMAT, 0, &format);
            const QByteArray fam(reinterpret_cast<const char *>(family));
            const QByteArray path(reinterpret_cast<const char *>(file));
            const bool noto = fam.startsWith("Noto");
            // Glyf outlines only: the colour face's bitmaps and CFF faces do
            // not embed as TrueType CIDFonts.
            if ((!noto && fam != "Symbola") || color || variable || index < 0 || index > 0xffff ||
                !format || QByteArray(reinterpret_cast<const char *>(format)) != "TrueType")
                continue;
            Candidate c;
            c.file = path;
            c.index = index;
            // The coverage belongs to the pattern, which goes with the font set below; the copy
            // holds its own reference and outlives it.
            c.charset = FcCharSetCopy(charset);
            c.group = group_of(fam);
            c.width = width;
            c.weight = weight;
            f.candidates.push_back(std::move(c));
        }
        FcFontSetDestroy(set);
    }
    FcConfigDestroy(config);
    // Sorting by file and index makes the ids independent of the order fontconfig lists faces in,
    // and puts duplicates side by side for unique. Ids are given only after the duplicates are
    // gone.
    std::sort(f.candidates.begin(), f.candidates.end(), [](const Candidate &a, const Candidate &b) {
        return a.file != b.file ? a.file < b.file : a.index < b.index;
    });
    // The same file may be listed once per family name it carries.
    f.candidates.erase(std::unique(f.candidates.begin(), f.candidates.end(),
                                   [](const Candidate &a, const Candidate &b) {
                                       return a.file == b.file && a.index == b.index;
                                   }),
                       f.candidates.end());
    for (size_t i = 0; i < f.candidates.size(); ++i)
        f.candidates[i].id = FALLBACK_FIRST_ID + int(i);
    for (int bold = 0; bold < 2; ++bold) {
        std::vector<int> &order = f.order[bold];
        order.resize(f.candidates.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = int(i);
        const int want = bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR;
        // Weight counts before width: for regular text, a normal-width regular face beats a
        // condensed bold one. Full ties keep file order because the sort is stable.
        std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
            const Candidate &a = f.candidates[size_t(x)], &b = f.candidates[size_t(y)];
            if (a.group != b.group)
                return a.group < b.group;
            const int wa = std::abs(a.weight - want), wb = std::abs(b.weight - want);
            if (wa != wb)
                return wa < wb;
            // The registered cuts are condensed.
            return std::abs(a.width - FC_WIDTH_CONDENSED) < std::abs(b.width - FC_WIDTH_CONDENSED);
        });
    }
}
} // namespace

std::shared_ptr<const FontFace> fallback_face_for(char32_t c, bool bold) {
    Fallbacks &f = fallbacks();
    std::lock_guard lock(f.mutex);
    if (!f.listed)
        list_candidates(f);
    const int b = bold ? 1 : 0;
    auto known = f.chosen[b].constFind(c);
    // -2 means the character has not been asked for at this weight, -1 that no face has it, and 0
    // or more is a candidate index.
    int pick = known != f.chosen[b].cend() ? *known : -2;
    if (pick == -2) {
        pick = -1;
        for (int i : f.order[b]) {
            Candidate &cand = f.candidates[size_t(i)];
            // The listed coverage is tested first, so that files without the character are not
            // opened.
            if (cand.failed || !FcCharSetHasChar(cand.charset, FcChar32(c)))
                continue;
            if (!cand.face) {
                auto face = std::make_shared<const FontFace>(
                    cand.id, QString::fromLocal8Bit(cand.file), cand.index);
                if (!face->ok() || face->is_cff()) {
                    cand.failed = true;
                    continue;
                }
                cand.face = face;
            }
            // The face's own character map has the last word over the listed coverage. The face
            // stays loaded and usable for other characters.
            if (!cand.face->has_char(c))
                continue;
            pick = i;
            break;
        }
        // A miss is stored as -1 too, so an uncovered character costs one walk per weight.
        f.chosen[b].insert(c, pick);
    }
    return pick >= 0 ? f.candidates[size_t(pick)].face : nullptr;
}
