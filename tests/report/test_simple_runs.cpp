// Simple runs laid out from the faces' tables must be exactly what HarfBuzz
// gives, glyph for glyph, or be left to HarfBuzz.
#include "report/font_face.h"
#include "report/font_registry.h"
#include "report/simple_runs.h"
#include "report/text_shaper.h"
#include "report_test_support.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
// One text as HarfBuzz shaped it. The two vectors run in parallel, one entry per glyph in buffer
// order.
struct Shaped {
    std::vector<uint32_t> gids;
    std::vector<int32_t> advances;
    bool plain = true; // one glyph per character, none moved off the pen
};

// The reference result: the whole text goes in as one left-to-right run with script and language
// set by hand, so nothing is guessed from the characters.
Shaped harfbuzz(const std::u32string &text, hb_font_t *font, hb_script_t script,
                hb_language_t language) {
    hb_buffer_t *b = hb_buffer_create();
    hb_buffer_add_codepoints(b, reinterpret_cast<const hb_codepoint_t *>(text.data()),
                             int(text.size()), 0, int(text.size()));
    hb_buffer_set_direction(b, HB_DIRECTION_LTR);
    hb_buffer_set_script(b, script);
    hb_buffer_set_language(b, language);
    // At this level characters are not grouped by grapheme, so a base and its mark keep separate
    // clusters and the test of cluster against glyph index below stays meaningful.
    hb_buffer_set_cluster_level(b, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
    hb_shape(font, b, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(b, &count);
    const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(b, nullptr);
    Shaped out;
    // A ligature that turns three characters into one glyph gives a count of 1 against a size of
    // 3. Equal counts alone do not prove one glyph per character, hence the cluster test in the
    // loop.
    out.plain = count == text.size();
    for (unsigned g = 0; g < count; ++g) {
        out.gids.push_back(info[g].codepoint);
        out.advances.push_back(pos[g].x_advance);
        // Kerning that only changes an advance leaves the text plain; it is caught later by
        // comparing advances.
        out.plain = out.plain && info[g].cluster == g && pos[g].x_offset == 0 &&
                    pos[g].y_offset == 0;
    }
    // info and pos point into the buffer, so their values are copied out before it goes.
    hb_buffer_destroy(b);
    return out;
}

// Characters of each script's texts: letters, digits, punctuation and the
// pairs fonts kern or join.
std::u32string pool(hb_script_t script) {
    // Texts are drawn from this string by index, so a character listed twice, such as T, V or W in
    // the Latin part, comes up twice as often.
    QString s = u"0123456789 .,;:-+/()%$€£¥#&@*'\"!?–—…‘’“”«»§°±×÷"_s;
    if (script == HB_SCRIPT_LATIN)
        s += u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
             u"ÀÁÂÄÅÆÇÈÉÊËÌÍÎÏÑÒÓÔÖØÙÚÛÜÝßàáâäåæçèéêëìíîïñòóôöøùúûüýÿ"
             u"ĄąĆćĘęŁłŃńŚśŹźŻżČčŠšŽžŐőŰűĞğİıŞşffiflTVWYAvwy"_s;
    else if (script == HB_SCRIPT_GREEK)
        s += u"αβγδεζηθικλμνξοπρσςτυφχψωΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩάέήίόύώΆΈΉΊΌΎΏϊϋ"_s;
    else
        s += u"абвгдеёжзийклмнопрстуфхцчшщъыьэюяАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"
             u"ђјљњћџЂЈЉЊЋЏіїєґІЇЄҐ"_s;
    return s.toStdU32String();
}
} // namespace

class TestSimpleRuns : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before the tests, which look their faces up by name.
    void initTestCase() { register_test_fonts(); }
    void runs_are_what_harfbuzz_gives_data();
    void runs_are_what_harfbuzz_gives();
    void widths_are_the_shapers();
};

void TestSimpleRuns::runs_are_what_harfbuzz_gives_data() {
    QTest::addColumn<QString>("face");
    QTest::addColumn<int>("script");
    QTest::addColumn<QString>("language");
    // True demands that over half the texts skip HarfBuzz; false only checks those that did,
    // however few.
    QTest::addColumn<bool>("mostly_fast");
    const QStringList faces = {u"NotoSans-Regular"_s, u"NotoSans-Bold"_s};
    struct Case {
        hb_script_t script;
        const char *language;
    };
    const Case cases[] = {{HB_SCRIPT_LATIN, "en"},   {HB_SCRIPT_LATIN, "pl"},
                          {HB_SCRIPT_LATIN, "tr"},   {HB_SCRIPT_LATIN, "vi"},
                          {HB_SCRIPT_GREEK, "el"},   {HB_SCRIPT_CYRILLIC, "ru"},
                          {HB_SCRIPT_CYRILLIC, "sr"}, {HB_SCRIPT_CYRILLIC, "bg"}};
    // Two faces by eight cases give 16 rows. HB_UNTAG expands to the four letters of the script
    // tag, one for each %c.
    for (const QString &face : faces)
        for (const Case &c : cases)
            QTest::addRow("%s %c%c%c%c %s", qPrintable(face), HB_UNTAG(c.script), c.language)
                << face << int(c.script) << QString::fromLatin1(c.language) << true;
    // Latin text in a report language whose faces are CJK or Arabic ones.
    for (const char *face : {"NotoJP-Regular", "NotoKR-Bold", "NotoSC-Regular"})
        QTest::addRow("%s Latn", face) << QString::fromLatin1(face) << int(HB_SCRIPT_LATIN)
                                       << u"ja"_s << false;
}

void TestSimpleRuns::runs_are_what_harfbuzz_gives() {
    QFETCH(QString, face);
    QFETCH(int, script);
    QFETCH(QString, language);
    QFETCH(bool, mostly_fast);
    const std::shared_ptr<const FontFace> f = find_font(face);
    QVERIFY(f);
    const hb_language_t lang = hb_language_from_string(qPrintable(language), -1);
    SimpleRuns &runs = f->simple_runs(hb_script_t(script), lang);
    hb_font_t *font = hb_font_create(f->hb_face());
    // With the scale at units per em, advances are in font units and can be compared exactly.
    hb_font_set_scale(font, int(f->upem()), int(f->upem()));

    const std::u32string chars = pool(hb_script_t(script));
    // The fixed seed draws the same texts every time, so a failure can be repeated.
    QRandomGenerator random(20240102);
    // These Latin texts run under every script, Greek and Cyrillic included.
    std::vector<std::u32string> texts = {U"AVATAR", U"To Tyre", U"office affluent",
                                         U"12,345.67", U"Yolanda Walter", U"1/2 - 3/4"};
    for (int i = 0; i < 1500; ++i) {
        std::u32string t;
        // bounded(14) yields 0 to 13, so a text has 1 to 14 characters and is never empty.
        const int n = 1 + int(random.bounded(14));
        for (int k = 0; k < n; ++k)
            t += chars[random.bounded(quint32(chars.size()))];
        texts.push_back(t);
    }
    // Of 6 + 1500 = 1506 texts, a mostly_fast row needs at least 754 here.
    int fast = 0;
    std::vector<uint32_t> gids;
    std::vector<int32_t> advances;
    for (const std::u32string &t : texts) {
        const Shaped want = harfbuzz(t, font, hb_script_t(script), lang);
        // False leaves the text to HarfBuzz, and the vectors are not read. They are reused between
        // texts, so a successful layout must replace what they held.
        if (!runs.layout(t.data(), t.size(), font, gids, advances))
            continue;
        ++fast;
        const QString shown = QString::fromStdU32String(t);
        QVERIFY2(want.plain, qPrintable(u"laid out without HarfBuzz, but not plain: "_s + shown));
        QVERIFY2(gids == want.gids, qPrintable(shown));
        QVERIFY2(advances == want.advances, qPrintable(shown));
    }
    hb_font_destroy(font);
    // The tables serve most texts of the report's own faces, or they would
    // not pay.
    QVERIFY2(!mostly_fast || fast > int(texts.size()) / 2, qPrintable(QString::number(fast)));
}

void TestSimpleRuns::widths_are_the_shapers() {
    // The page plan's widths must be the drawn ones, whether or not a text
    // took the tables.
    GlyphUsage usage;
    // Two shapers, so width() cannot lean on anything shape() left in the same object.
    TextShaper shaper(usage, u"English"_s);
    TextShaper other(usage, u"English"_s);
    const std::shared_ptr<const FontFace> face = find_font(u"NotoSans-Regular"_s);
    QVERIFY(face);
    // Besides plain runs, these cover a combining accent, right-to-left and mixed scripts, a tab
    // and the empty text.
    const QStringList texts = {u"12,345.67"_s, u"Yolanda Walter"_s, u"Съешь же"_s,
                               u"Καλημέρα"_s,  u"office"_s,         u"AVATAR Tyre"_s,
                               u"e\u0301"_s,   u"سلام"_s,            u"mixed Дом"_s,
                               u"tab\there"_s, u""_s,          u"abc שלום 123"_s,
                               u"東京 Tokyo"_s,   u"नमस्ते दुनिया"_s,   u"مرحبا 42 world"_s};
    for (const QString &t : texts)
        QCOMPARE(shaper.width(t, face), other.shape(t, face, 1.0).width);
}

QTEST_GUILESS_MAIN(TestSimpleRuns)
#include "test_simple_runs.moc"
