/*
 * Turns the glyph codes drawn by a report's pages into embedded PDF fonts, and builds the page
 * dictionaries that refer to those fonts. Workers record codes per face in a GlyphUsage, and
 * FontSet gathers these records under its mutex. FontSet::write then hands each face to
 * write_face, which subsets it and writes the widths and maps keyed by the codes in the content
 * streams. The fonts come back keyed by face id, and make_page_object looks them up by the ids a
 * page lists. So the order is: merge every worker's usage, write the fonts, then make the pages.
 */
#include "report/font_set.h"

#include "report/font_face.h"
#include "report/page_content.h"

#include <hb-subset.h>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFExc.hh>

#include <algorithm>
#include <stdexcept>

namespace {
// The order-independent choice of what a glyph reads as: a text beats no
// text, a shorter text a longer one, then the smaller one.
bool better_text(QStringView candidate, const QString &current) {
    if (candidate.isEmpty())
        return false;
    if (current.isEmpty())
        return true;
    // Offered "ab", "a" and "A" in any order, a glyph ends up with "A": one character beats two,
    // and between equal lengths the smaller code unit wins.
    if (candidate.size() != current.size())
        return candidate.size() < current.size();
    return candidate < QStringView(current);
}

// Keeps one text per glyph, replacing it only when better_text prefers the newcomer. Both
// recording and merging go through here, so the result does not depend on which worker came first.
void put_text(QHash<unsigned, QString> &texts, unsigned gid, QStringView text) {
    if (text.isEmpty())
        return;
    auto it = texts.find(gid);
    if (it == texts.end())
        texts.insert(gid, text.toString());
    else if (better_text(text, *it))
        *it = text.toString();
}

std::string to_std(const QByteArray &b) {
    return std::string(b.constData(), size_t(b.size()));
}

// Goes through append_number so that page sizes are rounded on the same four-decimal grid as the
// content stream: 595.27559 is written as 595.2756.
QPDFObjectHandle real(double v) {
    QByteArray s;
    append_number(s, v);
    return QPDFObjectHandle::newReal(to_std(s));
}

// The data is compressed here and the filter is named to match, so the stream dictionary already
// describes the bytes as stored. The null stands for no decode parameters.
QPDFObjectHandle flate_stream(QPDF &pdf, const QByteArray &plain) {
    QPDFObjectHandle s = QPDFObjectHandle::newStream(&pdf);
    s.replaceStreamData(to_std(deflate_bytes(plain)), QPDFObjectHandle::newName("/FlateDecode"),
                        QPDFObjectHandle::newNull());
    return s;
}

// Writes only the low 16 bits, high digit first, so 0x1F becomes "001F". Larger values must be
// split beforehand, as append_utf16 does.
void append_hex4(QByteArray &out, unsigned v) {
    static const char digits[] = "0123456789ABCDEF";
    out += digits[(v >> 12) & 15];
    out += digits[(v >> 8) & 15];
    out += digits[(v >> 4) & 15];
    out += digits[v & 15];
}

// Characters above U+FFFF need a surrogate pair. For U+1F600 the offset is 0xF600: its upper bits
// give D800 + 3D and its lower ten bits DC00 + 200, written as "D83DDE00".
void append_utf16(QByteArray &out, char32_t c) {
    if (c >= 0x10000) {
        append_hex4(out, 0xD800 + ((c - 0x10000) >> 10));
        append_hex4(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
        append_hex4(out, c);
    }
}

// Every drawn code with what it reads as; silent codes read as nothing.
QByteArray to_unicode_cmap(const GlyphUsage::Face &usage) {
    const FontFace &face = *usage.face;
    QByteArray out;
    out += "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
           "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
           "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
           "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    std::vector<std::pair<unsigned, QByteArray>> mapped;
    // Starts at 1 because code 0 is the missing glyph and gets no reading.
    for (unsigned code = 1; code < usage.used.size(); ++code) {
        if (!usage.used[code])
            continue;
        QByteArray dst;
        // The face's own character for a code comes first; the recorded text is only a fallback
        // for real glyph ids. A glyph with neither is left out of the map, while a code past the
        // glyph count with no character keeps an empty destination and is written as "<>".
        if (const char32_t c = face.code_text(code)) {
            append_utf16(dst, c);
        } else if (code < face.glyph_count()) {
            const auto it = usage.texts.constFind(code);
            if (it == usage.texts.cend())
                continue;
            for (QChar ch : *it)
                append_hex4(dst, ch.unicode());
        }
        mapped.emplace_back(code, dst);
    }
    // A CMap block may hold at most 100 entries, so 250 mappings become blocks of 100, 100 and 50,
    // each opening with its own count.
    for (size_t i = 0; i < mapped.size(); i += 100) {
        const size_t n = std::min<size_t>(100, mapped.size() - i);
        out += QByteArray::number(qulonglong(n));
        out += " beginbfchar\n";
        for (size_t j = i; j < i + n; ++j) {
            out += '<';
            append_hex4(out, mapped[j].first);
            out += "> <";
            out += mapped[j].second;
            out += ">\n";
        }
        out += "endbfchar\n";
    }
    out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return out;
}

// Six capital letters naming the subset, from the glyphs it holds, so the
// same report always gets the same names.
QByteArray subset_tag(int face_id, const std::vector<unsigned> &gids) {
    // Each value is mixed in by xor and multiply, so the order of the list matters; the caller
    // passes it ascending. The face id seeds the hash, which lets two faces with equal lists get
    // different tags.
    quint64 h = 1469598103934665603ULL ^ quint64(face_id);
    for (unsigned g : gids) {
        h ^= g;
        h *= 1099511628211ULL;
    }
    QByteArray tag(6, 'A');
    for (int i = 0; i < 6; ++i) {
        // Takes base-26 digits, lowest first: a hash of 27 would give "BBAAAA".
        tag[i] = char('A' + h % 26);
        h /= 26;
    }
    return tag;
}

// A non-empty error means the subset failed, and the other fields must then not be used.
struct Subset {
    QByteArray data;               // FontFile2 (whole font) or FontFile3 (the CFF table)
    std::vector<unsigned> new_gid; // by original glyph id (glyf faces)
    QString error;
};

// Expects `gids` sorted ascending, because its last element is taken as the highest id when the
// renumbering table is sized. Each HarfBuzz object is released as soon as the next step no longer
// needs it, on the failure paths too.
Subset make_subset(const FontFace &face, const std::vector<unsigned> &gids) {
    Subset out;
    hb_subset_input_t *input = hb_subset_input_create_or_fail();
    if (!input) {
        out.error = QStringLiteral("out of memory");
        return out;
    }
    hb_set_t *glyphs = hb_subset_input_glyph_set(input);
    for (unsigned g : gids)
        hb_set_add(glyphs, g);
    // The PDF draws glyph ids directly: no character map, layout tables or
    // hinting needed, and keeping GSUB would pull in every reachable glyph.
    hb_set_t *unicodes = hb_subset_input_unicode_set(input);
    hb_set_clear(unicodes);
    hb_set_t *drop = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (hb_tag_t t :
         {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F'),
          HB_TAG('B', 'A', 'S', 'E'), HB_TAG('J', 'S', 'T', 'F'), HB_TAG('M', 'A', 'T', 'H'),
          HB_TAG('k', 'e', 'r', 'n'), HB_TAG('V', 'O', 'R', 'G'), HB_TAG('D', 'S', 'I', 'G')})
        hb_set_add(drop, t);
    // Asking for no retained ids lets HarfBuzz renumber the glyphs compactly, which is why the
    // old-to-new mapping has to be kept below.
    hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_NO_HINTING);

    hb_subset_plan_t *plan = hb_subset_plan_create_or_fail(face.hb_face(), input);
    hb_subset_input_destroy(input);
    if (!plan) {
        out.error = QStringLiteral("cannot subset the font %1").arg(face.path());
        return out;
    }
    // The mapping belongs to the plan, so it is copied into new_gid before the plan is destroyed.
    const hb_map_t *old_to_new = hb_subset_plan_old_to_new_glyph_mapping(plan);
    const unsigned max_gid = gids.empty() ? 0 : gids.back();
    // Indexed directly by original id, with 0 for glyphs that were dropped. For ids 0, 5 and 9
    // with no component glyphs pulled in, the table has ten entries, where 5 maps to 1 and 9 to 2.
    out.new_gid.assign(max_gid + 1, 0);
    for (unsigned g = 0; g <= max_gid; ++g) {
        const hb_codepoint_t n = hb_map_get(old_to_new, g);
        out.new_gid[g] = n == HB_MAP_VALUE_INVALID ? 0 : n;
    }
    hb_face_t *result = hb_subset_plan_execute_or_fail(plan);
    hb_subset_plan_destroy(plan);
    if (!result) {
        out.error = QStringLiteral("cannot subset the font %1").arg(face.path());
        return out;
    }
    hb_blob_t *blob = face.is_cff() ? hb_face_reference_table(result, HB_TAG('C', 'F', 'F', ' '))
                                    : hb_face_reference_blob(result);
    unsigned len = 0;
    const char *data = hb_blob_get_data(blob, &len);
    // Makes a deep copy, since the pointer is only good until the blob is destroyed.
    out.data = QByteArray(data, qsizetype(len));
    hb_blob_destroy(blob);
    hb_face_destroy(result);
    // A missing table comes back as an empty blob rather than a null pointer, so the length is
    // what shows the failure.
    if (out.data.isEmpty())
        out.error = QStringLiteral("cannot subset the font %1").arg(face.path());
    return out;
}

// Builds the /W form that gives a first code and then the widths of the consecutive codes after
// it. Codes 0, 3, 4, 7 become 0 [w0] 3 [w3 w4] 7 [w7]. The codes must be ascending and without
// duplicates, or the runs break up.
QPDFObjectHandle width_array(const FontFace &face, const std::vector<unsigned> &codes) {
    QPDFObjectHandle w = QPDFObjectHandle::newArray();
    size_t i = 0;
    while (i < codes.size()) {
        size_t j = i + 1;
        while (j < codes.size() && codes[j] == codes[j - 1] + 1)
            ++j;
        QPDFObjectHandle run = QPDFObjectHandle::newArray();
        for (size_t k = i; k < j; ++k)
            run.appendItem(QPDFObjectHandle::newInteger(face.code_advance_1000(codes[k])));
        w.appendItem(QPDFObjectHandle::newInteger(codes[i]));
        w.appendItem(run);
        i = j;
    }
    return w;
}

// On failure, sets `error` and returns an uninitialized handle; the caller must test `error`
// before using the result.
QPDFObjectHandle write_face(QPDF &pdf, const GlyphUsage::Face &usage, QString &error) {
    const FontFace &face = *usage.face;
    // Code 0 is included even if no page drew it, so the subset has its missing glyph and
    // codes.back() below is valid. The loop adds the rest in ascending order, which width_array
    // and the tables sized by the last code rely on.
    std::vector<unsigned> codes{0};
    for (unsigned c = 1; c < usage.used.size(); ++c)
        if (usage.used[c])
            codes.push_back(c);
    std::vector<unsigned> gids;
    gids.reserve(codes.size());
    for (unsigned c : codes)
        gids.push_back(face.glyph_of(c));
    // Several codes can share one glyph, and glyph ids need not follow code order, so the list is
    // sorted and stripped of duplicates before make_subset sees it.
    std::sort(gids.begin(), gids.end());
    gids.erase(std::unique(gids.begin(), gids.end()), gids.end());
    Subset subset = make_subset(face, gids);
    if (!subset.error.isEmpty()) {
        error = subset.error;
        return {};
    }
    // The tag is made from the codes, not the glyph ids, so two reports that reach the same glyphs
    // through different codes get different names. The same name must appear in the descriptor and
    // in both font dictionaries.
    const std::string base_font =
        to_std(subset_tag(face.id(), codes) + '+' + face.postscript_name());

    QPDFObjectHandle file = flate_stream(pdf, subset.data);
    if (face.is_cff())
        file.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/CIDFontType0C"));
    else
        file.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(subset.data.size()));

    QPDFObjectHandle bbox = QPDFObjectHandle::newArray();
    for (int i = 0; i < 4; ++i)
        bbox.appendItem(QPDFObjectHandle::newInteger(face.bbox()[i]));
    QPDFObjectHandle fd = QPDFObjectHandle::newDictionary();
    fd.replaceKey("/Type", QPDFObjectHandle::newName("/FontDescriptor"));
    fd.replaceKey("/FontName", QPDFObjectHandle::newName("/" + base_font));
    fd.replaceKey("/Flags", QPDFObjectHandle::newInteger(4));
    fd.replaceKey("/FontBBox", bbox);
    fd.replaceKey("/ItalicAngle", QPDFObjectHandle::newInteger(face.italic_angle()));
    fd.replaceKey("/Ascent", QPDFObjectHandle::newInteger(face.ascent()));
    fd.replaceKey("/Descent", QPDFObjectHandle::newInteger(face.descent()));
    fd.replaceKey("/CapHeight", QPDFObjectHandle::newInteger(face.cap_height()));
    fd.replaceKey("/StemV", QPDFObjectHandle::newInteger(80));
    fd.replaceKey(face.is_cff() ? "/FontFile3" : "/FontFile2", file);
    // Which CIDs the subset holds (one bit each, highest bit first): archival
    // readers check a subset against it. The CIDs are the codes the pages use.
    QByteArray cid_set(qsizetype(codes.back() / 8 + 1), '\0');
    // Code 10 sets byte 1, bit 0x80 >> 2 = 0x20. The table was sized from the highest code, so
    // each index fits.
    for (unsigned c : codes)
        cid_set[qsizetype(c / 8)] = char(uchar(cid_set[qsizetype(c / 8)]) | (0x80u >> (c % 8)));
    fd.replaceKey("/CIDSet", flate_stream(pdf, cid_set));

    QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
    info.replaceKey("/Registry", QPDFObjectHandle::newString("Adobe"));
    info.replaceKey("/Ordering", QPDFObjectHandle::newString("Identity"));
    info.replaceKey("/Supplement", QPDFObjectHandle::newInteger(0));

    QPDFObjectHandle cid = QPDFObjectHandle::newDictionary();
    cid.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
    cid.replaceKey("/Subtype",
                   QPDFObjectHandle::newName(face.is_cff() ? "/CIDFontType0" : "/CIDFontType2"));
    cid.replaceKey("/BaseFont", QPDFObjectHandle::newName("/" + base_font));
    cid.replaceKey("/CIDSystemInfo", info);
    cid.replaceKey("/FontDescriptor", pdf.makeIndirectObject(fd));
    cid.replaceKey("/W", width_array(face, codes));
    // The map holds two bytes per code, high byte first, up to the highest code used. If code 5
    // draws new glyph 300 (0x012C), bytes 10 and 11 are 01 and 2C. Unused codes stay 0, the
    // missing glyph. CFF faces get no such map, because the CFF data itself ties CIDs to glyphs.
    if (!face.is_cff()) {
        const unsigned last = codes.back();
        QByteArray map(qsizetype(last + 1) * 2, '\0');
        for (unsigned c : codes) {
            const unsigned g = face.glyph_of(c);
            const unsigned n = g < subset.new_gid.size() ? subset.new_gid[g] : 0;
            map[qsizetype(2 * c)] = char(n >> 8);
            map[qsizetype(2 * c + 1)] = char(n & 0xff);
        }
        cid.replaceKey("/CIDToGIDMap", flate_stream(pdf, map));
    }

    QPDFObjectHandle descendants = QPDFObjectHandle::newArray();
    descendants.appendItem(pdf.makeIndirectObject(cid));
    QPDFObjectHandle font = QPDFObjectHandle::newDictionary();
    font.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
    font.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type0"));
    font.replaceKey("/BaseFont", QPDFObjectHandle::newName("/" + base_font));
    // Identity-H takes each two-byte code in the content stream as the CID unchanged. That is why
    // /W, /CIDSet, /CIDToGIDMap and /ToUnicode are all keyed by code and not by the subset's new
    // glyph ids.
    font.replaceKey("/Encoding", QPDFObjectHandle::newName("/Identity-H"));
    font.replaceKey("/DescendantFonts", descendants);
    font.replaceKey("/ToUnicode", flate_stream(pdf, to_unicode_cmap(usage)));
    return pdf.makeIndirectObject(font);
}
} // namespace

// Consecutive calls mostly concern one face, so the last entry is remembered to spare the map
// lookup. The pointer survives later insertions because std::map does not move its elements.
GlyphUsage::Face &GlyphUsage::face_entry(const std::shared_ptr<const FontFace> &face) {
    if (m_last && m_last_id == face->id())
        return *m_last;
    auto [it, inserted] = m_faces.try_emplace(face->id());
    if (inserted) {
        it->second.face = face;
        it->second.used.assign(face->code_count(), false);
    }
    m_last = &it->second;
    m_last_id = face->id();
    return it->second;
}

// A code outside the face's range is dropped without an error.
void GlyphUsage::add(const std::shared_ptr<const FontFace> &face, unsigned code, QStringView text) {
    Face &f = face_entry(face);
    if (code >= f.used.size())
        return;
    f.used[code] = true;
    // The code is already marked as drawn at this point; only its text is in question. Text is
    // kept just for a real glyph other than 0 whose canonical code is 0, since other codes get
    // their reading from the face.
    if (text.isEmpty() || code == 0 || code >= face->glyph_count() || face->canonical(code) != 0)
        return;
    put_text(f.texts, code, text);
}

// Looks the face up once for the whole run, and records no texts.
void GlyphUsage::add_codes(const std::shared_ptr<const FontFace> &face, const uint32_t *codes,
                           size_t n) {
    Face &f = face_entry(face);
    for (size_t i = 0; i < n; ++i)
        if (codes[i] < f.used.size())
            f.used[codes[i]] = true;
}

// Takes the union of the used codes and lets put_text settle competing texts, so merging in any
// order gives the same record.
void GlyphUsage::merge(const GlyphUsage &other) {
    for (const auto &[id, of] : other.m_faces) {
        Face &f = face_entry(of.face);
        for (size_t g = 0; g < of.used.size() && g < f.used.size(); ++g)
            if (of.used[g])
                f.used[g] = true;
        for (auto it = of.texts.cbegin(); it != of.texts.cend(); ++it)
            put_text(f.texts, it.key(), it.value());
    }
}

// Only this set's mutex is held, not `usage`, so the worker must have stopped adding to it.
void FontSet::merge(const GlyphUsage &usage) {
    std::lock_guard lock(m_mutex);
    m_usage.merge(usage);
}

void FontSet::merge(const FontSet &other) {
    // Merging a set into itself would add nothing and would lock the same mutex twice.
    if (&other == this)
        return;
    // Takes both mutexes without a fixed order of its own, so two sets merging into each other at
    // once cannot deadlock.
    std::scoped_lock lock(m_mutex, other.m_mutex);
    m_usage.merge(other.m_usage);
}

// Returns either a font for each used face or none and an error text. After a failure, objects
// already added to `pdf` stay there, so that document should not be used further. Faces are
// visited in id order, which keeps the object order stable between runs.
FontResources FontSet::write(QPDF &pdf) const {
    std::lock_guard lock(m_mutex);
    FontResources out;
    try {
        for (const auto &[id, usage] : m_usage.faces()) {
            QPDFObjectHandle font = write_face(pdf, usage, out.error);
            if (!out.error.isEmpty()) {
                out.fonts.clear();
                return out;
            }
            out.fonts.emplace(id, font);
        }
    } catch (const std::exception &e) {
        out.fonts.clear();
        out.error = QString::fromUtf8(e.what());
    }
    return out;
}

QPDFObjectHandle make_page_object(QPDF &pdf, const RenderedPage &page, const FontResources &fonts,
                                  QPDFObjectHandle *contents) {
    QPDFObjectHandle box = QPDFObjectHandle::newArray();
    box.appendItem(QPDFObjectHandle::newInteger(0));
    box.appendItem(QPDFObjectHandle::newInteger(0));
    box.appendItem(real(page.width));
    box.appendItem(real(page.height));

    // The page's own bytes, given to qpdf when it writes them: a copy in the
    // document would hold every page a second time until the file is done.
    // QByteArray shares its data, so the page may go first.
    QPDFObjectHandle content;
    if (contents) {
        content = pdf.makeIndirectObject(QPDFObjectHandle::newArray());
        *contents = content;
    } else {
        content = QPDFObjectHandle::newStream(&pdf);
        // The bytes are already compressed, so the provider passes them through and the filter
        // merely names their format. The finish() call tells qpdf that the stream has ended.
        content.replaceStreamData(
        [bytes = page.content](Pipeline *pipeline) {
            pipeline->write(reinterpret_cast<const unsigned char *>(bytes.constData()),
                            size_t(bytes.size()));
            pipeline->finish();
        },
        QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
    }

    // Pages of a report use few sets of fonts: each set's dictionary is
    // written once and shared, which keeps the writer's work per page small.
    QPDFObjectHandle &resources = fonts.resources[page.font_ids];
    // The lookup above inserts an empty handle for a new set of fonts, and that marks the
    // dictionary as still to be built. Pages share an entry only if their ids are listed alike,
    // which holds because PageContent keeps its list sorted and unique.
    if (!resources.isInitialized()) {
        QPDFObjectHandle font_dict = QPDFObjectHandle::newDictionary();
        for (int id : page.font_ids) {
            auto it = fonts.fonts.find(id);
            if (it == fonts.fonts.end()) {
                // Removes the empty entry just inserted, so the cache holds only finished
                // dictionaries. The `resources` reference is dead after the erase, so nothing may
                // touch it before the throw.
                fonts.resources.erase(page.font_ids);
                throw std::runtime_error("page uses a font that was not written");
            }
            // The name must match what PageContent::draw_text writes before Tf: face id 5 is /F5
            // in both places.
            font_dict.replaceKey("/F" + std::to_string(id), it->second);
        }
        QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
        dict.replaceKey("/Font", font_dict);
        resources = pdf.makeIndirectObject(dict);
    }

    QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    dict.replaceKey("/MediaBox", box);
    dict.replaceKey("/Contents", content);
    dict.replaceKey("/Resources", resources);
    return pdf.makeIndirectObject(dict);
}
