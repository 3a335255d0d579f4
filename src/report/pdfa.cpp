/*
 * Gets PDF files ready for a PDF/A report: finds an sRGB profile and records it in the output's
 * catalog, decides whether a user's PDF can be taken in, and strips from a page what an archive
 * may not hold. The check only reads; it walks resources recursively, stops at the first page with
 * a problem and names it. The clean-up edits the page's objects in place and handles the links,
 * pop-up notes and transparency groups that the check lets pass, so the two belong together.
 * Functions that can fail return a message for the user, and an empty string means success.
 */
#include "report/pdfa.h"

#include <QFile>
#include <QtGlobal>

#include <exception>
#include <set>
#include <string>

using namespace Qt::StringLiterals;

// Depth 0 is a page's own resources and 32 the last level entered. The limit also ends cycles that
// the visited sets do not catch, such as a pattern whose direct resources list the pattern itself.
static constexpr int MAX_DEPTH = 32;

// An ICC profile header: RGB data, device class, version 2 or lower (PDF 1.4
// embeds ICC up to version 2).
static bool is_rgb_v2_profile(const QByteArray &data) {
    // The size test comes first because the later reads need the 128-byte header: the signature is
    // at byte 36, the colour space at 16 and the major version at 8. The cast matters where char
    // is signed: a byte of 0x82 would otherwise be negative and pass as version 2 or lower.
    return data.size() > 128 && data.mid(36, 4) == "acsp" && data.mid(16, 4) == "RGB " &&
           uchar(data[8]) <= 2;
}

// Reads at most 4 MiB. A file that cannot be opened gives an empty array, which the profile test
// then refuses by its size, so callers need no separate error path.
static QByteArray read_file(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(4 * 1024 * 1024);
}

// Returns the first candidate whose header passes, or an empty string when none does. The
// environment variable goes first but is not binding: if its file is missing or unsuitable, the
// system paths are still tried.
QString srgb_profile_path() {
    QStringList candidates;
    const QString env = qEnvironmentVariable("ROWCRAFT_SRGB_PROFILE");
    if (!env.isEmpty())
        candidates.append(env);
    candidates << u"/usr/share/color/icc/sRGB.icc"_s           // icc-profiles-free
               << u"/usr/share/color/icc/ghostscript/srgb.icc"_s // libgs-common
               << u"/usr/share/color/icc/colord/sRGB.icc"_s;
    for (const QString &path : candidates)
        if (is_rgb_v2_profile(read_file(path)))
            return path;
    return QString();
}

QString add_srgb_output_intent(QPDF &pdf) {
    const QString path = srgb_profile_path();
    // Returning here leaves the PDF untouched, since nothing has been added to it yet.
    if (path.isEmpty())
        return u"A PDF/A report needs the sRGB colour profile, which is not installed "
               "(Debian package icc-profiles-free)."_s;
    const QByteArray data = read_file(path);
    QPDFObjectHandle profile = pdf.newStream(data.toStdString());
    // The number of colour components, required in an ICC profile stream's dictionary. It can be
    // fixed at 3 because only RGB profiles get past srgb_profile_path.
    profile.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(3));
    QPDFObjectHandle intent = QPDFObjectHandle::newDictionary();
    intent.replaceKey("/Type", QPDFObjectHandle::newName("/OutputIntent"));
    intent.replaceKey("/S", QPDFObjectHandle::newName("/GTS_PDFA1"));
    intent.replaceKey("/OutputConditionIdentifier", QPDFObjectHandle::newString("sRGB IEC61966-2.1"));
    intent.replaceKey("/Info", QPDFObjectHandle::newString("sRGB IEC61966-2.1"));
    intent.replaceKey("/RegistryName", QPDFObjectHandle::newString("http://www.color.org"));
    intent.replaceKey("/DestOutputProfile", profile);
    QPDFObjectHandle intents = QPDFObjectHandle::newArray();
    intents.appendItem(pdf.makeIndirectObject(intent));
    // Replaces any output intents the catalog already had, so a second call does not pile up
    // entries.
    pdf.getRoot().replaceKey("/OutputIntents", intents);
    return QString();
}

namespace {

// Walks what a page draws with, depth first, once per object.
class ResourceCheck {
public:
    // Doubles as the stop signal: once it is set, resources() and each() return early and the
    // recursion unwinds without looking further.
    QString problem; // the first one found, as a clause ("uses the font X, ...")

    void resources(QPDFObjectHandle res, int depth) {
        if (!problem.isEmpty() || !res.isDictionary() || depth > MAX_DEPTH || !first_visit(res))
            return;
        each(res.getKey("/ExtGState"), [&](QPDFObjectHandle gs) { graphics_state(gs); });
        each(res.getKey("/XObject"), [&](QPDFObjectHandle x) { xobject(x, depth); });
        each(res.getKey("/Font"), [&](QPDFObjectHandle f) { font(f, depth); });
        // Only tiling patterns are streams with resources of their own; shading patterns are plain
        // dictionaries and are passed over.
        each(res.getKey("/Pattern"), [&](QPDFObjectHandle p) {
            if (p.isStream())
                resources(p.getDict().getKey("/Resources"), depth + 1);
        });
        each(res.getKey("/ColorSpace"), [&](QPDFObjectHandle cs) { colour_space(cs); });
    }

private:
    template <class F> void each(QPDFObjectHandle dict, F f) {
        if (!dict.isDictionary())
            return;
        for (const std::string &key : dict.getKeys()) {
            if (!problem.isEmpty())
                return;
            f(dict.getKey(key));
        }
    }

    // Direct objects have no object number to remember, so they count as new each time. The set
    // lives as long as the checker, which serves all pages of a file: a font shared by 200 pages
    // is examined once, on the first page that uses it.
    bool first_visit(QPDFObjectHandle o) {
        if (!o.isIndirect())
            return true;
        return m_seen.insert(o.getObjGen()).second;
    }

    void graphics_state(QPDFObjectHandle gs) {
        if (!gs.isDictionary())
            return;
        QPDFObjectHandle smask = gs.getKey("/SMask");
        if (!smask.isNull() && !smask.isNameAndEquals("/None"))
            problem = u"draws with transparency (a soft mask)"_s;
        for (const char *key : {"/CA", "/ca"}) {
            // A missing key is not a number and so passes, as does an opacity of exactly 1; 0.5 is
            // reported.
            QPDFObjectHandle v = gs.getKey(key);
            if (v.isNumber() && v.getNumericValue() < 1.0)
                problem = u"draws with transparency (an opacity below 1)"_s;
        }
        QPDFObjectHandle bm = gs.getKey("/BM");
        // A blend mode may be given as an array of choices; the first one stands for it, so
        // [/Multiply /Normal] is reported.
        if (bm.isArray() && bm.getArrayNItems() > 0)
            bm = bm.getArrayItem(0);
        if (bm.isName() && !bm.isNameAndEquals("/Normal") && !bm.isNameAndEquals("/Compatible"))
            problem = u"draws with transparency (a blend mode)"_s;
    }

    void colour_space(QPDFObjectHandle cs) {
        // In an array the second element is the base of an indexed space, so [/Indexed /DeviceCMYK
        // 255 ...] is caught, while [/ICCBased stream] has a stream there and passes.
        if (cs.isNameAndEquals("/DeviceCMYK") ||
            (cs.isArray() && cs.getArrayNItems() > 1 &&
             cs.getArrayItem(1).isNameAndEquals("/DeviceCMYK")))
            problem = u"uses CMYK colours without a colour profile"_s;
    }

    void xobject(QPDFObjectHandle x, int depth) {
        if (!x.isStream() || !first_visit(x))
            return;
        QPDFObjectHandle dict = x.getDict();
        QPDFObjectHandle subtype = dict.getKey("/Subtype");
        if (subtype.isNameAndEquals("/Image")) {
            if (dict.hasKey("/SMask") && !dict.getKey("/SMask").isNull())
                problem = u"draws with transparency (an image with a soft mask)"_s;
            QPDFObjectHandle filter = dict.getKey("/Filter");
            // Filters are listed in decoding order, so the image codec comes last: for
            // [/FlateDecode /JPXDecode] the element looked at is index 1.
            const bool jpx = filter.isNameAndEquals("/JPXDecode") ||
                             (filter.isArray() && filter.getArrayNItems() > 0 &&
                              filter.getArrayItem(filter.getArrayNItems() - 1)
                                  .isNameAndEquals("/JPXDecode"));
            if (jpx)
                problem = u"holds a JPEG 2000 image"_s;
            colour_space(dict.getKey("/ColorSpace"));
        } else if (subtype.isNameAndEquals("/Form")) {
            resources(dict.getKey("/Resources"), depth + 1);
        } else if (subtype.isNameAndEquals("/PS")) {
            problem = u"holds a PostScript fragment"_s;
        }
    }

    static bool embedded(QPDFObjectHandle descriptor) {
        // The three keys hold Type 1, TrueType and compact or OpenType font programs respectively;
        // one of them is enough.
        return descriptor.isDictionary() &&
               (descriptor.getKey("/FontFile").isStream() ||
                descriptor.getKey("/FontFile2").isStream() ||
                descriptor.getKey("/FontFile3").isStream());
    }

    void font(QPDFObjectHandle f, int depth) {
        if (!f.isDictionary() || !first_visit(f))
            return;
        QPDFObjectHandle subtype = f.getKey("/Subtype");
        // Type 3 glyphs are drawn by content streams inside the font, so there is no font file to
        // look for; what those glyphs use is checked instead.
        if (subtype.isNameAndEquals("/Type3")) {
            resources(f.getKey("/Resources"), depth + 1);
            return;
        }
        QPDFObjectHandle descriptor = f.getKey("/FontDescriptor");
        // A composite font has no descriptor of its own; it belongs to its single descendant font.
        if (subtype.isNameAndEquals("/Type0")) {
            QPDFObjectHandle kids = f.getKey("/DescendantFonts");
            if (kids.isArray() && kids.getArrayNItems() > 0)
                descriptor = kids.getArrayItem(0).getKey("/FontDescriptor");
        }
        if (!embedded(descriptor)) {
            QPDFObjectHandle name = f.getKey("/BaseFont");
            const QString font_name =
                name.isName() ? QString::fromStdString(name.getName().substr(1)) : u"?"_s;
            problem = u"uses the font "_s + font_name + u", which is not embedded"_s;
        }
    }

    std::set<QPDFObjGen> m_seen;
};

// Annotations an archive keeps besides links and pop-up notes, when they
// print and are not hidden and not transparent.
bool allowed_annotation(QPDFObjectHandle annot) {
    static const std::set<std::string> kinds = {
        "/Text",      "/FreeText", "/Line",     "/Square", "/Circle", "/Highlight", "/Underline",
        "/Squiggly", "/StrikeOut", "/Stamp",   "/Ink",    "/Widget", "/PrinterMark", "/TrapNet"};
    QPDFObjectHandle subtype = annot.getKey("/Subtype");
    if (!subtype.isName() || !kinds.contains(subtype.getName()))
        return false;
    QPDFObjectHandle flags = annot.getKey("/F");
    // Missing flags count as 0 and are refused, because Print (4) must be set. For example, 28 (4
    // + 8 + 16) passes, but 36 (4 + 32, NoView) does not.
    const long long f = flags.isInteger() ? flags.getIntValue() : 0;
    // Print set; Invisible, Hidden, NoView and ToggleNoView clear.
    if (!(f & 4) || (f & (1 | 2 | 32 | 256)))
        return false;
    QPDFObjectHandle ca = annot.getKey("/CA");
    return !(ca.isNumber() && ca.getNumericValue() != 1.0);
}

// Calls `f` with every appearance stream of an /AP dictionary (/N, /R, /D,
// each a stream or a dictionary of states).
template <class F> void each_appearance(QPDFObjectHandle ap, F f) {
    for (const char *key : {"/N", "/R", "/D"}) {
        QPDFObjectHandle v = ap.getKey(key);
        if (v.isStream()) {
            f(v);
        } else if (v.isDictionary()) {
            // State values are handed over as they are, without a type test, so the callback has
            // to check that it got a stream.
            for (const std::string &state : v.getKeys())
                f(v.getKey(state));
        }
    }
}

bool is_kind(QPDFObjectHandle annot, const char *kind) {
    return annot.isDictionary() && annot.getKey("/Subtype").isNameAndEquals(kind);
}

// Link actions that an archive may keep.
bool archival_action(QPDFObjectHandle action) {
    // A link without an action, such as one that uses /Dest, has nothing to object to.
    if (!action.isDictionary())
        return true;
    QPDFObjectHandle s = action.getKey("/S");
    return s.isNameAndEquals("/GoTo") || s.isNameAndEquals("/GoToR") ||
           s.isNameAndEquals("/URI") || s.isNameAndEquals("/Thread") ||
           s.isNameAndEquals("/Named");
}

} // namespace

// Returns an empty string when the file can go in, otherwise a full sentence for the user. An
// exception thrown while reading the objects also counts as an obstacle, so a file that cannot be
// examined is not accepted.
QString pdfa_obstacle(const UserPdf &pdf) {
    try {
        ResourceCheck check;
        for (size_t i = 0; i < pdf.pages.size(); ++i) {
            QPDFObjectHandle page = pdf.pages[i];
            check.resources(page.getKey("/Resources"), 0);
            QPDFObjectHandle annots = page.getKey("/Annots");
            // The problem is tested on each round, so annotations are skipped if the page's
            // resources already failed, and the loop ends when an appearance stream fails.
            for (int j = 0; check.problem.isEmpty() && annots.isArray() &&
                            j < annots.getArrayNItems();
                 ++j) {
                QPDFObjectHandle a = annots.getArrayItem(j);
                // Links and pop-ups are not obstacles, because make_page_archival rewrites or
                // removes them.
                if (!a.isDictionary() || is_kind(a, "/Link") || is_kind(a, "/Popup"))
                    continue;
                if (!allowed_annotation(a)) {
                    QPDFObjectHandle subtype = a.getKey("/Subtype");
                    const QString kind = subtype.isName()
                                             ? QString::fromStdString(subtype.getName().substr(1))
                                             : u"unnamed"_s;
                    check.problem = u"has a "_s + kind +
                                    u" annotation that an archive cannot keep (hidden, not "
                                    "printed, transparent or of a kind PDF/A does not allow)"_s;
                    break;
                }
                QPDFObjectHandle ap = a.getKey("/AP");
                if (ap.isDictionary())
                    each_appearance(ap, [&](QPDFObjectHandle s) {
                        if (s.isStream())
                            check.resources(s.getDict().getKey("/Resources"), 1);
                    });
            }
            // The clause completes the sentence, with pages counted from 1: index 2 gives "page 3
            // uses the font Times-Roman, which is not embedded."
            if (!check.problem.isEmpty())
                return u"The PDF file \""_s + pdf.path + u"\" cannot go into a PDF/A report: page "_s +
                       QString::number(i + 1) + u" "_s + check.problem + u"."_s;
        }
    } catch (const std::exception &e) {
        return u"The PDF file \""_s + pdf.path +
               u"\" cannot go into a PDF/A report: it could not be checked ("_s +
               QString::fromUtf8(e.what()) + u")."_s;
    }
    return QString();
}

// Removes the group entry from form XObjects, nested ones included. The look is kept where nothing
// draws with soft masks, opacity or blend modes, which pdfa_obstacle tests for. Handles refer to
// shared objects, so a form used on several pages changes for all of them.
static void drop_transparency_groups(QPDFObjectHandle res, std::set<QPDFObjGen> &seen, int depth) {
    if (!res.isDictionary() || depth > MAX_DEPTH)
        return;
    QPDFObjectHandle xobjects = res.getKey("/XObject");
    if (!xobjects.isDictionary())
        return;
    for (const std::string &key : xobjects.getKeys()) {
        QPDFObjectHandle x = xobjects.getKey(key);
        // Recording each form before descending stops forms that refer to each other from being
        // walked again.
        if (!x.isStream() || (x.isIndirect() && !seen.insert(x.getObjGen()).second))
            continue;
        QPDFObjectHandle dict = x.getDict();
        if (!dict.getKey("/Subtype").isNameAndEquals("/Form"))
            continue;
        if (dict.getKey("/Group").getKey("/S").isNameAndEquals("/Transparency"))
            dict.removeKey("/Group");
        drop_transparency_groups(dict.getKey("/Resources"), seen, depth + 1);
    }
}

void make_page_archival(QPDFObjectHandle page) {
    page.removeKey("/AA");
    if (page.getKey("/Group").getKey("/S").isNameAndEquals("/Transparency"))
        page.removeKey("/Group");
    std::set<QPDFObjGen> seen;
    drop_transparency_groups(page.getKey("/Resources"), seen, 0);
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (!annots.isArray())
        return;
    // The kept annotations go into a new array, so skipping entries does not disturb the indexes
    // of the loop.
    QPDFObjectHandle kept = QPDFObjectHandle::newArray();
    for (int i = 0; i < annots.getArrayNItems(); ++i) {
        QPDFObjectHandle a = annots.getArrayItem(i);
        if (!a.isDictionary() || is_kind(a, "/Popup"))
            continue;
        if (is_kind(a, "/Link")) {
            if (!archival_action(a.getKey("/A")))
                continue;
            // Sets Print and clears all other flags, whatever the link had before; pdfa_obstacle
            // does not look at link flags.
            a.replaceKey("/F", QPDFObjectHandle::newInteger(4));
        }
        // Pop-up annotations are left out of the new array, so the reference from their parent
        // note has to go too.
        a.removeKey("/Popup");
        kept.appendItem(a);
    }
    page.replaceKey("/Annots", kept);
}
