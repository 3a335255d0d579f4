/*
 * Checks which fonts get registered from a resource folder, which name a language is given, and
 * what happens when font files are absent or unreadable. Most tests go through
 * register_and_capture(), which points the program at a folder, registers the fonts and returns
 * the printed warnings. Registration is shared by the whole process, so a test sets the folder it
 * needs first and cleanup() puts the real one back afterwards. The failure tests build a temporary
 * folder, compare the warnings, and then look at the names left or try to render.
 */
#include "report/font_face.h"
#include "report/font_registry.h"
#include "report/font_set.h"
#include "core/preview_state.h"
#include "report_test_support.h"
#include "core/resource_paths.h"
#include "report/sheet_renderer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
// The resource folder set at build time; its fonts lie in src/ below it.
const QString REAL_BASE = QStringLiteral(ROWCRAFT_RESOURCE_DIR);

// Runs register_fonts() and returns what it printed on standard output.
QStringList register_and_capture(const QString &base) {
    set_resource_base_dir(base);
    QTemporaryFile capture;
    if (!capture.open())
        return {u"cannot capture"_s};
    // Text already buffered must reach the real output before the switch, or it would end up in
    // the capture.
    std::fflush(stdout);
    // Keeps a second descriptor for the real output, as dup2() closes the one it replaces.
    const int saved = dup(STDOUT_FILENO);
    dup2(capture.handle(), STDOUT_FILENO);
    register_fonts();
    // Flushes while standard output still points to the capture file; otherwise buffered warnings
    // would appear on the real output after the switch back.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    // The restored descriptor is independent of this copy, so closing it only avoids leaking one
    // per call.
    close(saved);
    // Writing left the file position at the end, so reading has to start over from the beginning.
    capture.seek(0);
    return QString::fromUtf8(capture.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// The expected line must match the printed one to the character. file carries its src/ prefix and
// base is the folder without it.
QString warning(const QString &file, const QString &base) {
    return u"⚠️ Czcionka "_s + file + u" nie została znaleziona w "_s + base + u'!';
}
} // namespace

class TestFontRegistry : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after each test function and each data row, also after a failed one, so a
    // temporary folder is never left as the base for the next.
    void cleanup() { register_and_capture(REAL_BASE); }
    void all_files_register_in_table_order();
    void collection_faces_follow_the_language();
    void lookup_data();
    void lookup();
    void font_map_covers_every_language();
    void missing_or_unreadable_files_data();
    void missing_or_unreadable_files();
    void family_without_faces_fails_rendering();
};

void TestFontRegistry::all_files_register_in_table_order() {
    // An empty list means that no warning was printed.
    QCOMPARE(register_and_capture(REAL_BASE), QStringList());
    QStringList expected;
    for (const FontRegistration &r : font_registrations())
        expected.append(r.name);
    QCOMPARE(expected.size(), qsizetype(19));
    QCOMPARE(registered_font_names(), expected);
    QCOMPARE(expected.first(), u"NotoSans-Regular"_s);
    QCOMPARE(expected.last(), u"NotoCondensed-Bold"_s);
    // The second family of the same two files shares their faces.
    QCOMPARE(find_font(u"NotoCondensed-Regular"_s), find_font(u"NotoSans-Regular"_s));
    QCOMPARE(find_font(u"NotoCondensed-Bold"_s), find_font(u"NotoSans-Bold"_s));
    QVERIFY(find_font(u"NotoSans-Regular"_s) != find_font(u"NotoSans-Bold"_s));
    // There are 19 names but 17 faces, because the two NotoCondensed names reuse the faces of
    // NotoSans.
    QCOMPARE(registered_faces().size(), qsizetype(17));
    QCOMPARE(get_src_path(u"src/NotoSansMath-Regular.ttf"_s),
             REAL_BASE + u"/src/NotoSansMath-Regular.ttf"_s);
}

void TestFontRegistry::collection_faces_follow_the_language() {
    register_and_capture(REAL_BASE);
    // Pairs each registered name with the PostScript name inside the face. The JP, KR and SC names
    // come from shared collection files, so a wrong face index would show up here even though the
    // file loads.
    const QList<std::pair<QString, QByteArray>> faces = {
        {u"NotoJP-Regular"_s, "NotoSansCJKjp-Regular"},
        {u"NotoJP-Bold"_s, "NotoSansCJKjp-Bold"},
        {u"NotoKR-Regular"_s, "NotoSansCJKkr-Regular"},
        {u"NotoKR-Bold"_s, "NotoSansCJKkr-Bold"},
        {u"NotoSC-Regular"_s, "NotoSansCJKsc-Regular"},
        {u"NotoSC-Bold"_s, "NotoSansCJKsc-Bold"},
        {u"NotoArabic-Regular"_s, "NotoSansArabic-ExtraCondensed"},
        {u"NotoArabic-Bold"_s, "NotoSansArabic-CondensedBold"},
        {u"NotoSans-Regular"_s, "NotoSans-Condensed"}};
    for (const auto &[name, ps] : faces) {
        const auto face = find_font(name);
        QVERIFY2(face, qPrintable(name));
        QCOMPARE(face->postscript_name(), ps);
    }
    // The CJK face has CFF outlines and the Latin one does not, so both kinds of font file are
    // covered.
    QVERIFY(find_font(u"NotoSC-Regular"_s)->is_cff());
    QVERIFY(!find_font(u"NotoSans-Regular"_s)->is_cff());
}

void TestFontRegistry::lookup_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QString>("name");
    QTest::newRow("vietnamese") << u"Vietnamese"_s << false << u"NotoSans-Regular"_s;
    QTest::newRow("greek") << u"Ελληνικά"_s << false << u"NotoSans-Regular"_s;
    QTest::newRow("ukrainian") << u"Українська"_s << false << u"NotoSans-Regular"_s;
    QTest::newRow("hindi") << u"Hindi"_s << false << u"NotoDevanagari-Regular"_s;
    QTest::newRow("chinese") << u"中文"_s << false << u"NotoSC-Regular"_s;
    QTest::newRow("japanese bold") << u"日本語"_s << true << u"NotoJP-Bold"_s;
    QTest::newRow("korean") << u"한국어"_s << false << u"NotoKR-Regular"_s;
    QTest::newRow("arabic bold") << u"العربية"_s << true << u"NotoArabic-Bold"_s;
    QTest::newRow("thai") << u"ภาษาไทย"_s << false << u"NotoThai-Regular"_s;
    // A language that is not in the map, and an empty one below, fall back to NotoSans, still in
    // the weight asked for.
    QTest::newRow("unknown") << u"Klingon"_s << false << u"NotoSans-Regular"_s;
    QTest::newRow("empty bold") << QString() << true << u"NotoSans-Bold"_s;
}

void TestFontRegistry::lookup() {
    QFETCH(QString, language);
    QFETCH(bool, bold);
    QFETCH(QString, name);
    register_and_capture(REAL_BASE);
    QCOMPARE(get_font_for_language(language, bold), name);
    // The name alone is not enough: a face must be registered under it.
    QVERIFY(find_font(name));
}

void TestFontRegistry::font_map_covers_every_language() {
    // Sorted copies are compared, so order does not matter, but a language missing on either side
    // fails the test.
    QStringList keys = FONT_MAP.keys();
    QStringList languages = PreviewState::SUPPORTED_LANGUAGES;
    keys.sort();
    languages.sort();
    QCOMPARE(keys, languages);
    QCOMPARE(keys.size(), qsizetype(26));
}

void TestFontRegistry::missing_or_unreadable_files_data() {
    QTest::addColumn<QStringList>("missing");    // files left out of src/
    QTest::addColumn<QStringList>("unreadable"); // files present but not fonts
    QTest::addColumn<QStringList>("warned");     // the files the warnings name, in order
    QTest::addColumn<QStringList>("unregistered");
    QTest::addColumn<QStringList>("lookups"); // language|bold|expected
    // One missing file gives three warnings, one for each name registered from it. Bold lookups
    // then fall back to the regular face of the same family.
    QTest::newRow("cjk bold") << QStringList{u"NotoSansCJK-Bold.ttc"_s} << QStringList()
                              << QStringList{u"src/NotoSansCJK-Bold.ttc"_s,
                                             u"src/NotoSansCJK-Bold.ttc"_s,
                                             u"src/NotoSansCJK-Bold.ttc"_s}
                              << QStringList{u"NotoJP-Bold"_s, u"NotoSC-Bold"_s, u"NotoKR-Bold"_s}
                              << QStringList{
                                     u"日本語|1|NotoJP-Regular"_s, u"中文|1|NotoSC-Regular"_s,
                                     u"한국어|1|NotoKR-Regular"_s, u"日本語|0|NotoJP-Regular"_s};
    // With both weights gone the lookup returns the bare family name, which has no face behind it.
    QTest::newRow("thai") << QStringList{u"NotoSansThai-Condensed.ttf"_s,
                                         u"NotoSansThai-CondensedBold.ttf"_s}
                          << QStringList()
                          << QStringList{u"src/NotoSansThai-Condensed.ttf"_s,
                                         u"src/NotoSansThai-CondensedBold.ttf"_s}
                          << QStringList{u"NotoThai-Regular"_s, u"NotoThai-Bold"_s}
                          << QStringList{u"ภาษาไทย|0|NotoThai"_s, u"ภาษาไทย|1|NotoThai"_s};
    // The file serves two names and so is warned about twice. Bold does not stand in for a missing
    // regular: the regular lookup gives the bare "NotoSans", while bold still finds its own face.
    QTest::newRow("latin regular")
        << QStringList{u"NotoSans-Condensed.ttf"_s} << QStringList()
        << QStringList{u"src/NotoSans-Condensed.ttf"_s, u"src/NotoSans-Condensed.ttf"_s}
        << QStringList{u"NotoSans-Regular"_s, u"NotoCondensed-Regular"_s}
        << QStringList{u"English|0|NotoSans"_s, u"English|1|NotoSans-Bold"_s};
    // Files that exist but hold no font are reported like missing ones. The warnings follow
    // registration order, so the CJK file comes before Takri although it is listed after it here.
    QTest::newRow("not a font") << QStringList()
                                << QStringList{u"NotoSansTakri-Regular.ttf"_s,
                                               u"NotoSansCJK-Regular.ttc"_s}
                                << QStringList{u"src/NotoSansCJK-Regular.ttc"_s,
                                               u"src/NotoSansCJK-Regular.ttc"_s,
                                               u"src/NotoSansCJK-Regular.ttc"_s,
                                               u"src/NotoSansTakri-Regular.ttf"_s}
                                << QStringList{u"NotoTakri-Regular"_s, u"NotoJP-Regular"_s,
                                               u"NotoSC-Regular"_s, u"NotoKR-Regular"_s}
                                << QStringList{u"日本語|0|NotoJP"_s, u"日本語|1|NotoJP-Bold"_s};
}

void TestFontRegistry::missing_or_unreadable_files() {
    QFETCH(QStringList, missing);
    QFETCH(QStringList, unreadable);
    QFETCH(QStringList, warned);
    QFETCH(QStringList, unregistered);
    QFETCH(QStringList, lookups);
    QTemporaryDir base;
    QVERIFY(QDir(base.path()).mkpath(u"src"_s));
    const QDir real(REAL_BASE + u"/src"_s);
    // Rebuilds src/ file by file, leaving some out and replacing others with plain text.
    for (const QString &file : real.entryList(QDir::Files | QDir::System)) {
        const QString target = base.path() + u"/src/"_s + file;
        if (missing.contains(file))
            continue;
        if (unreadable.contains(file)) {
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("this is not a font\n");
            continue;
        }
        // Links instead of copying the fonts. The canonical path is absolute, so the link also
        // works from the temporary folder.
        QVERIFY(QFile::link(QFileInfo(real.filePath(file)).canonicalFilePath(), target));
    }
    QStringList expected;
    for (const QString &file : warned)
        expected.append(warning(file, base.path()));
    // Compares the whole output, so an extra, missing or reordered warning fails.
    QCOMPARE(register_and_capture(base.path()), expected);
    const QStringList names = registered_font_names();
    // The other names must survive: three lost CJK names leave 19 - 3 = 16.
    QCOMPARE(names.size(), qsizetype(19 - unregistered.size()));
    for (const QString &name : unregistered)
        QVERIFY2(!names.contains(name) && !find_font(name), qPrintable(name));
    for (const QString &lookup : lookups) {
        // "日本語|1|NotoJP-Regular" asks for bold Japanese and expects the regular name.
        const QStringList parts = lookup.split(u'|');
        QCOMPARE(get_font_for_language(parts[0], parts[1] == u"1"_s), parts[2]);
    }
}

void TestFontRegistry::family_without_faces_fails_rendering() {
    QTemporaryDir base;
    QVERIFY(QDir(base.path()).mkpath(u"src"_s));
    // The src/ folder is empty, so each of the 19 registrations warns once and none succeeds.
    QCOMPARE(register_and_capture(base.path()).size(), qsizetype(19));
    QVERIFY(registered_font_names().isEmpty());
    ReportJob job;
    job.language = u"ภาษาไทย"_s;
    job.sections.append(make_section({u"A"_s}, numbered_rows(3, 1)));
    FontSet fonts;
    RenderContext ctx;
    // The context holds plain pointers, so job and fonts must outlive the render call.
    ctx.job = &job;
    ctx.fonts = &fonts;
    const RenderResult r = render_sheet_section(job.sections[0], 0, ctx);
    // Rendering has to report an error that names the family and return no pages, rather than
    // output without glyphs.
    QVERIFY(!r.ok());
    QVERIFY(r.pages.empty());
    QVERIFY2(r.error.contains(u"NotoThai"_s), qPrintable(r.error));
}

// The tests need no display, so the main function uses a plain core application. The moc file is
// included below because the Q_OBJECT class is declared in this source and not in a header.
QTEST_GUILESS_MAIN(TestFontRegistry)
#include "test_font_registry.moc"
