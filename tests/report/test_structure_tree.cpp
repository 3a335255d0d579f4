// Tagged reports: the structure tree a reader sees (through poppler), the
// parent tree against the pages' marked content (through qpdf), artifacts
// for everything else on our pages, user PDFs' own structure keys removed,
// and files whose tree is big enough to fill several object streams.
#include "test_assembly_support.h"
#include "test_data.h"

#include "core/sheet_texts.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <map>
#include <set>

using namespace Qt::StringLiterals;

class TestStructureTree : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void tagged_report_data();
    void tagged_report();
    void merged_cells_span_columns();
    void big_trees_data();
    void big_trees();

private:
    QString out_path(const QString &name) const { return m_dir.filePath(name); }
    QString tagged_user_pdf();
    QTemporaryDir m_dir;
};

void TestStructureTree::initTestCase() {
    QVERIFY(m_dir.isValid());
    register_test_fonts();
}

// One element of the tree as `pdfinfo -struct-text` prints it: its depth
// below Document, its role, its texts joined by spaces, and how many
// annotations (OBJR) it holds.
struct ReadElement {
    int depth = 0;
    QString role;
    QString text;
    int objects = 0;
    QString attributes;
};

static QList<ReadElement> read_tree(const QString &path) {
    bool ok = false;
    const QString out =
        QString::fromUtf8(run_program(u"pdfinfo"_s, {u"-struct-text"_s, path}, &ok));
    QList<ReadElement> tree;
    for (const QString &line : out.split(u'\n')) {
        const QString body = line.trimmed();
        if (body.isEmpty())
            continue;
        const int depth = int(line.indexOf(body)) / 2;
        if (body.startsWith(u'"')) {
            if (!tree.isEmpty()) {
                QString &t = tree.last().text;
                t += (t.isEmpty() ? QString() : u" "_s) + body.mid(1, body.size() - 2);
            }
        } else if (body.startsWith(u'/')) {
            if (!tree.isEmpty())
                tree.last().attributes += body + u' ';
        } else if (body.startsWith(u"Object "_s)) {
            if (!tree.isEmpty())
                ++tree.last().objects;
        } else {
            ReadElement e;
            e.depth = depth;
            e.role = body.section(u' ', 0, 0).remove(u':');
            tree.append(e);
        }
    }
    return tree;
}

// The elements directly below the one at `at`.
static QList<int> kids_of(const QList<ReadElement> &tree, int at) {
    QList<int> out;
    for (int i = at + 1; i < tree.size() && tree[i].depth > tree[at].depth; ++i)
        if (tree[i].depth == tree[at].depth + 1)
            out.append(i);
    return out;
}

static QStringList roles(const QList<ReadElement> &tree, const QList<int> &at) {
    QStringList out;
    for (int i : at)
        out.append(tree[i].role);
    return out;
}

static QString squeezed(const QString &s) {
    return s.simplified();
}

// pdf_linked_pages.pdf made to look tagged: /StructParents on its pages and
// /StructParent on its links, into a tree the report does not copy.
QString TestStructureTree::tagged_user_pdf() {
    const QString path = out_path(u"tagged_input.pdf"_s);
    QPDF pdf;
    const std::string input = fixture(u"pdf_linked_pages.pdf"_s).toStdString();
    pdf.processFile(input.c_str());
    int key = 0;
    for (QPDFPageObjectHelper &page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        QPDFObjectHandle dict = page.getObjectHandle();
        dict.replaceKey("/StructParents", QPDFObjectHandle::newInteger(key++));
        QPDFObjectHandle annots = dict.getKey("/Annots");
        if (annots.isArray())
            for (QPDFObjectHandle a : annots.aitems())
                a.replaceKey("/StructParent", QPDFObjectHandle::newInteger(key++));
    }
    QPDFObjectHandle root = QPDFObjectHandle::newDictionary();
    root.replaceKey("/Type", QPDFObjectHandle::newName("/StructTreeRoot"));
    pdf.getRoot().replaceKey("/StructTreeRoot", pdf.makeIndirectObject(root));
    const std::string name = path.toStdString(); // the writer keeps the pointer
    QPDFWriter w(pdf, name.c_str());
    w.write();
    return path;
}

// What the content stream of one of our pages marks: every text and every
// painted path must be in a tagged sequence (/MCID) or in an artifact.
struct MarkedContent : QPDFObjectHandle::ParserCallbacks {
    std::vector<QPDFObjectHandle> operands;
    std::vector<int> stack; // per open sequence: its MCID, -2 for an artifact, -3 other
    std::vector<int> mcids;
    int untagged_texts = 0, untagged_paths = 0, artifact_texts = 0, unbalanced = 0;

    bool in_artifact() const {
        for (int s : stack)
            if (s == -2)
                return true;
        return false;
    }
    bool in_tagged() const {
        for (int s : stack)
            if (s >= 0)
                return true;
        return false;
    }
    void handleObject(QPDFObjectHandle obj) override {
        if (!obj.isOperator()) {
            operands.push_back(obj);
            return;
        }
        const std::string op = obj.getOperatorValue();
        if (op == "BDC" || op == "BMC") {
            int mark = -3;
            if (!operands.empty() && operands.front().isName() &&
                operands.front().getName() == "/Artifact")
                mark = -2;
            else if (op == "BDC" && operands.size() == 2 && operands[1].isDictionary() &&
                     operands[1].getKey("/MCID").isInteger())
                mark = int(operands[1].getKey("/MCID").getIntValue());
            if (mark >= 0)
                mcids.push_back(mark);
            stack.push_back(mark);
        } else if (op == "EMC") {
            if (stack.empty())
                ++unbalanced;
            else
                stack.pop_back();
        } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
            if (in_artifact())
                ++artifact_texts;
            else if (!in_tagged())
                ++untagged_texts;
        } else if (op == "f" || op == "S" || op == "B" || op == "f*" || op == "Do") {
            if (!in_artifact() && !in_tagged())
                ++untagged_paths;
        }
        operands.clear();
    }
    void handleEOF() override { unbalanced += int(stack.size()); }
};

// Does the element's /K hold `mcid` (directly or in an MCR)?
static bool holds_mcid(QPDFObjectHandle element, int mcid) {
    QPDFObjectHandle k = element.getKey("/K");
    std::vector<QPDFObjectHandle> kids =
        k.isArray() ? k.getArrayAsVector() : std::vector<QPDFObjectHandle>{k};
    for (QPDFObjectHandle kid : kids)
        if (kid.isInteger() && kid.getIntValue() == mcid)
            return true;
    return false;
}

static QPDFObjectHandle number_tree_value(QPDFObjectHandle node, long long key, int depth = 0) {
    if (depth > 8)
        return QPDFObjectHandle::newNull();
    QPDFObjectHandle nums = node.getKey("/Nums");
    if (nums.isArray())
        for (int i = 0; i + 1 < nums.getArrayNItems(); i += 2)
            if (nums.getArrayItem(i).getIntValue() == key)
                return nums.getArrayItem(i + 1);
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (kids.isArray())
        for (QPDFObjectHandle kid : kids.aitems()) {
            QPDFObjectHandle limits = kid.getKey("/Limits");
            if (limits.isArray() && (key < limits.getArrayItem(0).getIntValue() ||
                                     key > limits.getArrayItem(1).getIntValue()))
                continue;
            QPDFObjectHandle v = number_tree_value(kid, key, depth + 1);
            if (!v.isNull())
                return v;
        }
    return QPDFObjectHandle::newNull();
}

struct TreeCheck {
    int tagged_pages = 0, mcids = 0, links = 0;
    QStringList problems;
};

// The parent tree against the pages: every MCID of a page names, through
// the page's /StructParents, an element that holds it on that page; every
// link of ours names its Link element, which holds it as an OBJR; every
// element's /P is the element listing it; user PDF pages carry no keys.
static TreeCheck check_tree(const QString &path, const std::set<int> &user_pages) {
    TreeCheck c;
    QPDF pdf;
    const std::string name = path.toStdString();
    pdf.processFile(name.c_str());
    QPDFObjectHandle root = pdf.getRoot();
    QPDFObjectHandle tree = root.getKey("/StructTreeRoot");
    QPDFObjectHandle parents = tree.getKey("/ParentTree");
    const long long next_key = tree.getKey("/ParentTreeNextKey").getIntValue();
    if (!root.getKey("/MarkInfo").getKey("/Marked").isBool() ||
        !root.getKey("/MarkInfo").getKey("/Marked").getBoolValue())
        c.problems << u"no /MarkInfo /Marked true"_s;

    // /P of every element against the element that lists it.
    std::vector<QPDFObjectHandle> todo{tree};
    std::set<QPDFObjGen> seen;
    while (!todo.empty()) {
        QPDFObjectHandle e = todo.back();
        todo.pop_back();
        if (!seen.insert(e.getObjGen()).second)
            continue;
        QPDFObjectHandle k = e.getKey("/K");
        std::vector<QPDFObjectHandle> kids =
            k.isArray() ? k.getArrayAsVector() : std::vector<QPDFObjectHandle>{k};
        for (QPDFObjectHandle kid : kids) {
            if (!kid.isDictionary() || kid.getKey("/Type").isNameAndEquals("/OBJR"))
                continue;
            if (kid.getKey("/P").getObjGen() != e.getObjGen())
                c.problems << u"an element's /P is not the element listing it"_s;
            todo.push_back(kid);
        }
    }

    const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    for (size_t i = 0; i < pages.size(); ++i) {
        QPDFObjectHandle page = pages[i].getObjectHandle();
        QPDFObjectHandle annots = page.getKey("/Annots");
        if (user_pages.count(int(i))) {
            if (page.hasKey("/StructParents"))
                c.problems << u"user PDF page %1 keeps /StructParents"_s.arg(i + 1);
            if (annots.isArray())
                for (QPDFObjectHandle a : annots.aitems())
                    if (a.hasKey("/StructParent"))
                        c.problems << u"user PDF page %1 keeps a /StructParent"_s.arg(i + 1);
            MarkedContent m;
            QPDFPageObjectHelper(page).parseContents(&m);
            // The stamped number is painted by a form, inside an artifact.
            if (m.unbalanced)
                c.problems << u"user PDF page %1: unbalanced marked content"_s.arg(i + 1);
            continue;
        }
        MarkedContent m;
        QPDFPageObjectHelper(page).parseContents(&m);
        if (m.untagged_texts || m.untagged_paths || m.unbalanced)
            c.problems << u"page %1: %2 texts and %3 paths neither tagged nor artifacts, %4 "
                          u"unbalanced"_s.arg(i + 1)
                              .arg(m.untagged_texts)
                              .arg(m.untagged_paths)
                              .arg(m.unbalanced);
        if (m.mcids.empty()) {
            if (page.hasKey("/StructParents"))
                c.problems << u"page %1 has /StructParents but no marked content"_s.arg(i + 1);
        } else {
            ++c.tagged_pages;
            const long long key = page.getKey("/StructParents").getIntValue();
            if (!page.getKey("/StructParents").isInteger() || key >= next_key)
                c.problems << u"page %1: no valid /StructParents"_s.arg(i + 1);
            QPDFObjectHandle owners = number_tree_value(parents, key);
            for (int mcid : m.mcids) {
                ++c.mcids;
                QPDFObjectHandle owner = owners.isArray() && mcid < owners.getArrayNItems()
                                             ? owners.getArrayItem(mcid)
                                             : QPDFObjectHandle();
                if (!owner.isDictionary() || !holds_mcid(owner, mcid) ||
                    owner.getKey("/Pg").getObjGen() != page.getObjGen())
                    c.problems << u"page %1: MCID %2 has no element holding it"_s.arg(i + 1).arg(
                        mcid);
            }
        }
        if (annots.isArray())
            for (QPDFObjectHandle a : annots.aitems()) {
                ++c.links;
                QPDFObjectHandle key = a.getKey("/StructParent");
                QPDFObjectHandle link = key.isInteger()
                                            ? number_tree_value(parents, key.getIntValue())
                                            : QPDFObjectHandle::newNull();
                bool found = false;
                QPDFObjectHandle k = link.isDictionary() ? link.getKey("/K") : QPDFObjectHandle();
                if (k.isArray())
                    for (QPDFObjectHandle kid : k.aitems())
                        if (kid.isDictionary() && kid.getKey("/Obj").getObjGen() == a.getObjGen())
                            found = true;
                if (!found || !link.getKey("/S").isNameAndEquals("/Link"))
                    c.problems << u"page %1: a link without its Link element"_s.arg(i + 1);
                if (!a.getKey("/Contents").isString())
                    c.problems << u"page %1: a link that says nothing"_s.arg(i + 1);
            }
    }
    return c;
}

void TestStructureTree::tagged_report_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("report_title");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QStringList>("headers");

    QTest::newRow("English, with a report title")
        << u"English"_s << u"Quarterly"_s << u"en"_s << QStringList{u"Item"_s, u"Description"_s};
    // Right to left: the first column prints at the right and still comes
    // first, as it is read.
    QTest::newRow("Arabic, right to left")
        << u"العربية"_s << QString() << u"ar"_s << QStringList{u"البند"_s, u"الوصف"_s};
}

// A report of a contents page, a titled sheet whose long texts wrap, an
// untitled sheet and a tagged user PDF.
void TestStructureTree::tagged_report() {
    QFETCH(QString, language);
    QFETCH(QString, report_title);
    QFETCH(QString, lang);
    QFETCH(QStringList, headers);

    const QString long_text =
        QString(u"the description that is far too long for one line of its cell "_s)
            .repeated(3)
            .trimmed();
    ReportSection wrapped =
        make_section(headers, {{u"A1"_s, long_text}, {u"A2"_s, u"short"_s}, {u"A3"_s, QString()}},
                     u"Wrapped"_s, u"Footer"_s);
    ReportSection untitled = sheet_section(2, QString(), 3);
    ReportJob job = make_job(
        {toc_section(), wrapped, untitled, pdf_section(tagged_user_pdf(), u"Letters"_s)}, language);
    job.report_title = report_title;
    number_sections(job);
    const QString path = out_path(u"tagged.pdf"_s);
    const RunOutput run = run_job(job, path);
    QVERIFY2(run.result.ok(), qPrintable(run.result.error));

    const QList<ReadElement> tree = read_tree(path);
    QVERIFY(!tree.isEmpty());
    QCOMPARE(tree.first().role, u"Document"_s);
    const QList<int> top = kids_of(tree, 0);
    QStringList expected_top;
    if (!report_title.isEmpty())
        expected_top << u"H1"_s;
    expected_top << u"H1"_s << u"TOC"_s << u"H1"_s << u"Table"_s << u"Table"_s;
    QCOMPARE(roles(tree, top), expected_top);
    int at = 0;
    if (!report_title.isEmpty())
        QCOMPARE(tree[top[at++]].text, report_title);
    ++at; // the contents heading

    // The contents: one TOCI per titled section, a Link of title and number
    // with its annotation.
    const QList<int> items = kids_of(tree, top[at++]);
    QCOMPARE(roles(tree, items), (QStringList{u"TOCI"_s, u"TOCI"_s}));
    const QStringList titles{u"Wrapped"_s, u"Letters"_s};
    for (int n = 0; n < items.size(); ++n) {
        const QList<int> link = kids_of(tree, items[n]);
        QCOMPARE(roles(tree, link), QStringList{u"Link"_s});
        QCOMPARE(tree[link[0]].objects, 1);
        QVERIFY2(tree[link[0]].text.startsWith(titles[n]), qPrintable(tree[link[0]].text));
    }

    // The wrapped section: its heading, then a table whose header row is TH
    // in column order and whose wrapped cell is one TD.
    QCOMPARE(tree[top[at++]].text, u"Wrapped"_s);
    const QList<int> bodies = kids_of(tree, top[at++]);
    QCOMPARE(roles(tree, bodies), QStringList{u"TBody"_s});
    const QList<int> rows = kids_of(tree, bodies[0]);
    QCOMPARE(roles(tree, rows), (QStringList{u"TR"_s, u"TR"_s, u"TR"_s, u"TR"_s}));
    const QList<int> head = kids_of(tree, rows[0]);
    QCOMPARE(roles(tree, head), (QStringList{u"TH"_s, u"TH"_s}));
    QCOMPARE(tree[head[0]].text, headers[0]);
    QCOMPARE(tree[head[1]].text, headers[1]);
    QVERIFY(tree[head[0]].attributes.contains(u"/Scope /Column"_s));
    const QList<int> first = kids_of(tree, rows[1]);
    QCOMPARE(roles(tree, first), (QStringList{u"TD"_s, u"TD"_s}));
    QCOMPARE(tree[first[0]].text, u"A1"_s);
    QCOMPARE(squeezed(tree[first[1]].text).remove(u' '), QString(long_text).remove(u' '));
    // An empty cell is an empty TD: the columns stay in place.
    const QList<int> last = kids_of(tree, rows[3]);
    QCOMPARE(roles(tree, last), (QStringList{u"TD"_s, u"TD"_s}));
    QCOMPARE(tree[last[1]].text, QString());
    // The untitled section: a table and no heading; 3 columns, 2 rows.
    const QList<int> rows2 = kids_of(tree, kids_of(tree, top[at])[0]);
    QCOMPARE(rows2.size(), 3);
    QCOMPARE(kids_of(tree, rows2[1]).size(), 3);
    QCOMPARE(tree[kids_of(tree, rows2[1])[0]].text, u"r0c0"_s);
    // Nothing of the page furniture is in the tree.
    for (const ReadElement &e : tree)
        QVERIFY2(!e.text.contains(u"Footer"_s), qPrintable(e.text));

    // Pages: contents 1, sheets 2-3, the user PDF 4-6.
    const TreeCheck check = check_tree(path, {3, 4, 5});
    QVERIFY2(check.problems.isEmpty(), qPrintable(check.problems.join(u"; "_s)));
    QCOMPARE(check.tagged_pages, 3);
    QCOMPARE(check.links, 2);

    QPDF pdf;
    const std::string name = path.toStdString();
    pdf.processFile(name.c_str());
    QCOMPARE(QString::fromStdString(pdf.getRoot().getKey("/Lang").getUTF8Value()), lang);
    QVERIFY(pdf.getRoot().getKey("/ViewerPreferences").getKey("/DisplayDocTitle").getBoolValue());
    bool ok = false;
    const QByteArray checked = run_program(u"qpdf"_s, {u"--check"_s, path}, &ok);
    QVERIFY2(checked.contains("No syntax or stream encoding errors"), checked.constData());
}

// A merged range is one TH or TD over the columns it covers (/ColSpan),
// and the cells it covers have none.
void TestStructureTree::merged_cells_span_columns() {
    const QString long_text = u"Total for the year across all three quarters"_s;
    ReportSection section = make_section({u"Region"_s, u"Halves"_s, QString(), u"Q3"_s, u"Note"_s},
                                         {{u"North"_s, u"10"_s, u"20"_s, u"30"_s, u"ok"_s},
                                          {u"South"_s, long_text, QString(), QString(), u"x"_s}},
                                         u"Merged"_s);
    auto texts = std::make_shared<SheetTexts>(*section.texts);
    texts->set_merged({{-1, 1, -1, 2}, {1, 1, 1, 3}});
    section.texts = texts;
    ReportJob job = make_job({section});
    number_sections(job);
    const QString path = out_path(u"merged.pdf"_s);
    const RunOutput run = run_job(job, path);
    QVERIFY2(run.result.ok(), qPrintable(run.result.error));

    const QList<ReadElement> tree = read_tree(path);
    const QList<int> top = kids_of(tree, 0);
    QCOMPARE(roles(tree, top), (QStringList{u"H1"_s, u"Table"_s}));
    const QList<int> rows = kids_of(tree, kids_of(tree, top[1])[0]);
    QCOMPARE(rows.size(), 3);
    const QList<int> head = kids_of(tree, rows[0]);
    QCOMPARE(roles(tree, head), (QStringList{u"TH"_s, u"TH"_s, u"TH"_s, u"TH"_s}));
    QCOMPARE(tree[head[1]].text, u"Halves"_s);
    QVERIFY2(tree[head[1]].attributes.contains(u"/ColSpan 2"_s),
             qPrintable(tree[head[1]].attributes));
    QVERIFY(!tree[head[2]].attributes.contains(u"/ColSpan"_s));
    QCOMPARE(kids_of(tree, rows[1]).size(), 5);
    const QList<int> merged = kids_of(tree, rows[2]);
    QCOMPARE(roles(tree, merged), (QStringList{u"TD"_s, u"TD"_s, u"TD"_s}));
    QCOMPARE(squeezed(tree[merged[1]].text), long_text);
    QVERIFY2(tree[merged[1]].attributes.contains(u"/ColSpan 3"_s),
             qPrintable(tree[merged[1]].attributes));
    QCOMPARE(tree[merged[2]].text, u"x"_s);
    const TreeCheck check = check_tree(path, {});
    QVERIFY2(check.problems.isEmpty(), qPrintable(check.problems.join(u"; "_s)));
}

void TestStructureTree::big_trees_data() {
    QTest::addColumn<bool>("pdfa");
    // Some 5,000 elements: several object streams and their cross-reference
    // stream, or (PDF/A-1) plain objects and a cross-reference table.
    QTest::newRow("object streams") << false;
    QTest::newRow("archival") << true;
}

void TestStructureTree::big_trees() {
    QFETCH(bool, pdfa);
    ReportJob job = make_job({sheet_section(800, u"Big"_s, 5), toc_section()});
    job.pdfa = pdfa;
    number_sections(job);
    const QString path = out_path(u"big.pdf"_s);
    const RunOutput run = run_job(job, path);
    QVERIFY2(run.result.ok(), qPrintable(run.result.error));
    bool ok = false;
    const QByteArray checked = run_program(u"qpdf"_s, {u"--check"_s, path}, &ok);
    QVERIFY2(checked.contains("No syntax or stream encoding errors") &&
                 !checked.contains("WARNING"),
             checked.constData());
    const TreeCheck check = check_tree(path, {});
    QVERIFY2(check.problems.isEmpty(), qPrintable(check.problems.join(u"; "_s)));
    QCOMPARE(check.tagged_pages, run.result.pages_written);
    if (pdfa)
        return; // poppler reads each element's text slowly from these files
    // poppler reads the same tree: one TD per cell, and as many texts as
    // the pages have tagged sequences (each TOCI's Link holds two).
    const QList<ReadElement> tree = read_tree(path);
    int cells = 0, texts = 0;
    for (const ReadElement &e : tree) {
        cells += e.role == u"TD"_s;
        texts += e.role == u"Link"_s ? 2 : !e.text.isEmpty();
    }
    QCOMPARE(cells, 800 * 5);
    QCOMPARE(check.mcids, texts);
}

QTEST_GUILESS_MAIN(TestStructureTree)
#include "test_structure_tree.moc"
