#include "process_run.h"
#include "test_data.h"
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// The program as it is installed and packaged: `cmake --install` lays out a
// desktop program (bin/, the resource folder share/rowcraft/src with the icon
// and links to Debian's Noto files, a desktop entry and its icon); CPack
// makes a .deb of the same tree that depends on Debian's packages instead of
// carrying copies; the copy unpacked with `dpkg-deb -x` runs from wherever it
// lies and finds its resource folder beside its own bin/.

static const QStringList NOTO_DIRS = {u"/usr/share/fonts/truetype/noto"_s,
                                      u"/usr/share/fonts/opentype/noto"_s};

using Run = ProcessRun;

static Run run(const QString &program, const QStringList &args, int timeout_ms = 240000) {
    return run_process(program, args, QString(), timeout_ms);
}

// The fonts the resource folder links, with the Debian file of each that
// this system has.
static QList<std::pair<QString, QString>> linked_fonts() {
    QList<std::pair<QString, QString>> out;
    for (const QString &name : QStringLiteral(ROWCRAFT_FONT_FILES).split(u',')) {
        for (const QString &dir : NOTO_DIRS) {
            if (QFileInfo::exists(dir + u'/' + name)) {
                out.append({name, dir + u'/' + name});
                break;
            }
        }
    }
    return out;
}

// Every entry under `root`, relative, folders with a trailing "/".
static QStringList tree(const QString &root) {
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        out.append(QDir(root).relativeFilePath(path) +
                   (info.isDir() && !info.isSymLink() ? u"/"_s : QString()));
    }
    out.sort();
    return out;
}

// The installed layout under `prefix`, exactly: nothing missing, nothing more.
static void check_layout(const QString &prefix) {
    QStringList expected = {
        u"bin/"_s,
        u"bin/rowcraft"_s,
        u"bin/rowcraft-report"_s,
        u"share/"_s,
        u"share/applications/"_s,
        u"share/applications/rowcraft.desktop"_s,
        u"share/icons/"_s,
        u"share/icons/hicolor/"_s,
        u"share/icons/hicolor/256x256/"_s,
        u"share/icons/hicolor/256x256/apps/"_s,
        u"share/icons/hicolor/256x256/apps/rowcraft.png"_s,
        u"share/man/"_s,
        u"share/man/man1/"_s,
        u"share/man/man1/rowcraft-report.1.gz"_s,
        u"share/metainfo/"_s,
        u"share/metainfo/io.github.rowcraft.Rowcraft.metainfo.xml"_s,
        u"share/rowcraft/"_s,
        u"share/rowcraft/src/"_s,
        u"share/rowcraft/src/icon.ico"_s,
    };
    const auto fonts = linked_fonts();
    for (const auto &[name, target] : fonts)
        expected.append(u"share/rowcraft/src/"_s + name);
    expected.sort();
    QCOMPARE(tree(prefix), expected);

    for (const QString &program : {u"bin/rowcraft"_s, u"bin/rowcraft-report"_s}) {
        const QFileInfo info(prefix + u'/' + program);
        QVERIFY2(info.isFile() && info.isExecutable(), qPrintable(program));
    }
    // The fonts are links to Debian's files, never copies.
    for (const auto &[name, target] : fonts) {
        const QFileInfo link(prefix + u"/share/rowcraft/src/"_s + name);
        QVERIFY2(link.isSymLink(), qPrintable(name));
        QCOMPARE(link.symLinkTarget(), target);
    }
    QVERIFY(QFileInfo(prefix + u"/share/rowcraft/src/icon.ico"_s).size() > 0);

    QFile png(prefix + u"/share/icons/hicolor/256x256/apps/rowcraft.png"_s);
    QVERIFY(png.open(QIODevice::ReadOnly));
    QCOMPARE(png.read(8), QByteArray("\x89PNG\r\n\x1a\n", 8));

    QFile desktop(prefix + u"/share/applications/rowcraft.desktop"_s);
    QVERIFY(desktop.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(desktop.readAll()).split(u'\n');
    QCOMPARE(lines.value(0), u"[Desktop Entry]"_s);
    for (const QString &line :
         {u"Type=Application"_s, u"Name=Rowcraft"_s, u"Exec=rowcraft"_s, u"Icon=rowcraft"_s})
        QVERIFY2(lines.contains(line), qPrintable(line));

    // Software centres and menus read these two; their own validators accept them.
    const Run desktop_check =
        run(u"desktop-file-validate"_s, {prefix + u"/share/applications/rowcraft.desktop"_s});
    QVERIFY2(desktop_check.code == 0, qPrintable(desktop_check.out + desktop_check.err));
    const Run metainfo_check =
        run(u"appstreamcli"_s,
            {u"validate"_s, u"--no-net"_s,
             prefix + u"/share/metainfo/io.github.rowcraft.Rowcraft.metainfo.xml"_s});
    QVERIFY2(metainfo_check.code == 0, qPrintable(metainfo_check.out + metainfo_check.err));
}

// The manual page under `prefix` describes every option --help lists.
static void check_manual(const QString &prefix, const QString &help) {
    const Run page =
        run(u"gzip"_s, {u"-dc"_s, prefix + u"/share/man/man1/rowcraft-report.1.gz"_s});
    QCOMPARE(page.code, 0);
    QVERIFY2(page.out.startsWith(u".TH ROWCRAFT\\-REPORT 1 "_s), qPrintable(page.out.left(80)));
    static const QRegularExpression option(u"^  (?:-\\w, )?(--[a-z-]+)"_s,
                                           QRegularExpression::MultilineOption);
    int options = 0;
    for (const QRegularExpressionMatch &m : option.globalMatch(help)) {
        ++options;
        QString spelled = m.captured(1);
        spelled.replace(u'-', u"\\-"_s);
        QVERIFY2(page.out.contains(u"\\fB"_s + spelled) || page.out.contains(u", "_s + spelled),
                 qPrintable(m.captured(1)));
    }
    QVERIFY(options > 10);
    QVERIFY(page.out.contains(u"Українська"_s)); // the language list, as --help gives it
}

// Runs the copy under `prefix`: --help, then one report. One font link is
// taken away first, so the program's warning names the resource folder it
// uses: the one beside its own bin/, not the build tree's.
static void check_runs(const QString &prefix, const QString &work) {
    const QString program = prefix + u"/bin/rowcraft-report"_s;
    const Run help = run(program, {u"--help"_s});
    QCOMPARE(help.code, 0);
    QVERIFY2(help.out.startsWith(u"Usage: rowcraft-report -o OUT.pdf"_s), qPrintable(help.out));
    check_manual(prefix, help.out);
    const Run version = run(program, {u"--version"_s});
    QCOMPARE(version.code, 0);
    QCOMPARE(version.out, u"rowcraft-report " ROWCRAFT_VERSION "\n"_s);

    const QString taken = prefix + u"/share/rowcraft/src/NotoSansTakri-Regular.ttf"_s;
    const bool had_link = QFileInfo(taken).isSymLink();
    if (had_link)
        QVERIFY(QFile::remove(taken));
    const QString output = work + u"/report.pdf"_s;
    const Run report = run(program, {u"-o"_s, output, fixture(u"cli_items_two_sheets.xlsx"_s)});
    QVERIFY2(report.code == 0, qPrintable(report.err));
    if (had_link) {
        QVERIFY2(report.err.contains(QDir::cleanPath(prefix + u"/share/rowcraft"_s)),
                 qPrintable(report.err));
        QVERIFY2(!report.err.contains(QStringLiteral(ROWCRAFT_RESOURCE_DIR)),
                 qPrintable(report.err));
    }
    const Run pages = run(u"qpdf"_s, {u"--show-npages"_s, output});
    QCOMPARE(pages.code, 0);
    QVERIFY(pages.out.trimmed().toInt() > 0);
}

class TestPackage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void install_tree();
    void debian_package();
};

void TestPackage::install_tree() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString prefix = dir.filePath(u"prefix"_s);
    const Run install =
        run(QStringLiteral(ROWCRAFT_CMAKE),
            {u"--install"_s, QStringLiteral(ROWCRAFT_BUILD_DIR), u"--prefix"_s, prefix});
    QVERIFY2(install.code == 0, qPrintable(install.out + install.err));
    check_layout(prefix);
    check_runs(prefix, dir.path());
}

void TestPackage::debian_package() {
    if (QStandardPaths::findExecutable(u"dpkg-deb"_s).isEmpty())
        QSKIP("dpkg-deb is not installed");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Run cpack =
        run(QStringLiteral(ROWCRAFT_CPACK),
            {u"-G"_s, u"DEB"_s, u"--config"_s,
             QStringLiteral(ROWCRAFT_BUILD_DIR) + u"/CPackConfig.cmake"_s, u"-B"_s, dir.path()});
    QVERIFY2(cpack.code == 0, qPrintable(cpack.out + cpack.err));
    const QStringList debs = QDir(dir.path()).entryList({u"*.deb"_s}, QDir::Files);
    QCOMPARE(debs.size(), 1);
    const QString deb = dir.filePath(debs.first());
    QCOMPARE(debs.first(), u"rowcraft_" ROWCRAFT_VERSION "_amd64.deb"_s);

    // The runtime comes from Debian's packages.
    const Run depends = run(u"dpkg-deb"_s, {u"--field"_s, deb, u"Depends"_s});
    QCOMPARE(depends.code, 0);
    QStringList packages;
    for (const QString &item : depends.out.trimmed().split(u", "_s))
        packages.append(item.section(u' ', 0, 0));
    for (const QString &needed :
         {u"libqt6core6"_s, u"libqt6gui6"_s, u"libqt6widgets6"_s, u"libqt6network6"_s,
          u"qt6-qpa-plugins"_s, u"qt6-translations-l10n"_s, u"libqpdf29"_s, u"libharfbuzz0b"_s,
          u"libharfbuzz-subset0"_s, u"libfribidi0"_s, u"libzip4"_s, u"libexpat1"_s,
          u"libgsf-1-114"_s, u"libglib2.0-0"_s, u"zlib1g"_s, u"fonts-noto-core"_s,
          u"fonts-noto-extra"_s, u"fonts-noto-cjk"_s})
        QVERIFY2(packages.contains(needed), qPrintable(needed + u" in "_s + depends.out));
    // Every package that holds a linked font is among them.
    for (const auto &[name, target] : linked_fonts()) {
        const Run owner = run(u"dpkg"_s, {u"-S"_s, target});
        if (owner.code == 0)
            QVERIFY2(packages.contains(owner.out.section(u':', 0, 0)), qPrintable(owner.out));
    }

    const QString root = dir.filePath(u"unpacked"_s);
    const Run extract = run(u"dpkg-deb"_s, {u"-x"_s, deb, root});
    QVERIFY2(extract.code == 0, qPrintable(extract.err));
    // Every library a packaged program links directly comes from a package it
    // depends on (a new library linked without its package installs a program
    // that does not start). A sanitized build links more (the sanitizers'
    // runtimes, libraries its linker keeps though nothing uses them); what
    // ships is made from a plain build.
#if !defined(__SANITIZE_ADDRESS__)
    for (const QString &program : {u"rowcraft"_s, u"rowcraft-report"_s}) {
        const QString path = root + u"/usr/bin/"_s + program;
        const Run needed = run(u"readelf"_s, {u"-d"_s, path});
        QVERIFY2(needed.code == 0, qPrintable(needed.err));
        const Run resolved = run(u"ldd"_s, {path});
        QVERIFY2(resolved.code == 0, qPrintable(resolved.err));
        static const QRegularExpression shared(uR"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])"_s);
        for (auto m = shared.globalMatch(needed.out); m.hasNext();) {
            const QString library = m.next().captured(1);
            const QRegularExpression where(u"^\\s*"_s + QRegularExpression::escape(library) +
                                               u" => (\\S+)"_s,
                                           QRegularExpression::MultilineOption);
            // The loader is listed by its path alone.
            const QRegularExpression loader(u"^\\s*(/\\S*/"_s + QRegularExpression::escape(library) +
                                                u") "_s,
                                            QRegularExpression::MultilineOption);
            QString file = where.match(resolved.out).captured(1);
            if (file.isEmpty())
                file = loader.match(resolved.out).captured(1);
            QVERIFY2(!file.isEmpty(), qPrintable(library + u" not found for "_s + program));
            // dpkg knows a library under the path its package installed
            // (/lib or /usr/lib on a merged /usr).
            QString owner;
            for (const QString &candidate :
                 {file, QFileInfo(file).canonicalFilePath(),
                  file.startsWith(u"/usr/"_s) ? file.mid(4) : u"/usr"_s + file}) {
                const Run who = run(u"dpkg"_s, {u"-S"_s, candidate});
                if (who.code == 0) {
                    owner = who.out.section(u':', 0, 0).trimmed();
                    break;
                }
            }
            QVERIFY2(!owner.isEmpty(), qPrintable(file + u" belongs to no package"_s));
            QVERIFY2(packages.contains(owner),
                     qPrintable(program + u" links "_s + library + u" of "_s + owner +
                                u", which is not in "_s + depends.out));
        }
    }
#endif
    QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{u"usr"_s});
    check_layout(root + u"/usr"_s);
    check_runs(root + u"/usr"_s, dir.path());
}

QTEST_GUILESS_MAIN(TestPackage)
#include "test_package.moc"
