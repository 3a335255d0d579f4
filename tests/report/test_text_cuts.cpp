// Texts cut to fit a box: a long text is shaped only as far as the box
// reaches, and must come out cut exactly as if it had been shaped whole.
#include "report/font_face.h"
#include "report/font_registry.h"
#include "report/text_shaper.h"
#include "report_test_support.h"

#include <QTextBoundaryFinder>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
QString repeated(const QStringList &words, int length) {
    QString out;
    for (int i = 0; out.size() < length; ++i) {
        if (!out.isEmpty())
            out += i % 11 == 0 ? u"    "_s : u" "_s; // runs of spaces where a cut may fall
        out += words[i % words.size()] + QString::number(i * 37 % 1000);
    }
    return out.left(length);
}

QString described(const ShapedText &t) {
    QString s = QString::number(t.width, 'g', 17) + u" missing "_s + QString::number(t.missing);
    for (const ShapedText::Run &r : t.runs)
        s += u" | F"_s + QString::number(r.font_id) + u' ' + QString::fromLatin1(QByteArray(r.ops.data(), qsizetype(r.ops.size())).toHex());
    return s;
}

QString candidate(QStringView text, qsizetype cut) {
    QString s = text.left(cut).toString();
    while (!s.isEmpty() && s.back().isSpace())
        s.chop(1);
    return s + u'…';
}
} // namespace

class TestTextCuts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { register_test_fonts(); }
    void long_texts_cut_as_if_shaped_whole_data();
    void long_texts_cut_as_if_shaped_whole();
};

void TestTextCuts::long_texts_cut_as_if_shaped_whole_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("plain"); // one run of simple characters
    const QStringList latin = {u"invoice"_s, u"AVATAR"_s, u"office"_s, u"Tyre"_s, u"ff"_s};
    const QStringList cyrillic = {u"счёт"_s, u"доставка"_s, u"клиент"_s};
    const QStringList mixed = {u"order"_s, u"παραγγελία"_s, u"report"_s, u"αναφορά"_s};
    const QStringList arabic = {u"فاتورة"_s, u"تسليم"_s, u"عميل"_s, u"قيد الانتظار"_s};
    const QStringList marks = {u"cafe\u0301"_s, u"nai\u0308ve"_s, u"re\u0301sume\u0301"_s};
    QTest::newRow("Latin") << repeated(latin, 900) << true;
    QTest::newRow("Cyrillic") << repeated(cyrillic, 900) << true;
    QTest::newRow("Latin and Greek") << repeated(mixed, 900) << true;
    QTest::newRow("Arabic") << repeated(arabic, 900) << false;
    QTest::newRow("combining marks") << repeated(marks, 900) << false;
    // Simple as far as any box reaches, not as a whole.
    QTest::newRow("Latin, then Japanese") << repeated(latin, 700) + u" 東京都渋谷区"_s << false;
    QTest::newRow("Latin, then Hebrew") << repeated(latin, 700) + u" שלום עולם"_s << false;
}

void TestTextCuts::long_texts_cut_as_if_shaped_whole() {
    QFETCH(QString, text);
    QFETCH(bool, plain);
    GlyphUsage usage;
    TextShaper shaper(usage, u"English"_s);
    TextShaper reference(usage, u"English"_s);
    const std::shared_ptr<const FontFace> face = find_font(u"NotoSans-Regular"_s);
    QVERIFY(face);
    const double size = 10;
    for (const double box : {8.0, 45.0, 120.0, 400.0}) {
        const QString got = described(shaper.shape_fitted(text, face, size, box));
        if (plain) {
            // The cut of a run does not depend on how much text follows
            // it, from the first start too wide for the box on (texts that
            // short are shaped whole).
            qsizetype first = 1;
            while (first < text.size() &&
                   reference.shape(QStringView(text).left(first), face, size).width <= box + 1e-9)
                ++first;
            for (qsizetype m = first; m < text.size(); ++m)
                QVERIFY2(described(reference.shape_fitted(QStringView(text).left(m), face, size,
                                                          box)) == got,
                         qPrintable(u"box "_s + QString::number(box) + u", start of "_s +
                                    QString::number(m)));
            continue;
        }
        // Otherwise the longest grapheme start that fits with "…" after
        // it, searched by halves over every cut of the whole text.
        std::vector<qsizetype> cuts;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        for (qsizetype p = finder.toNextBoundary(); p > 0 && p < text.size();
             p = finder.toNextBoundary())
            cuts.push_back(p);
        size_t lo = 0, hi = cuts.size();
        while (lo < hi) {
            const size_t mid = (lo + hi + 1) / 2;
            if (reference.shape(candidate(text, cuts[mid - 1]), face, size).width <= box + 1e-9)
                lo = mid;
            else
                hi = mid - 1;
        }
        const QString want = described(
            reference.shape(lo == 0 ? u"…"_s : candidate(text, cuts[lo - 1]), face, size));
        QVERIFY2(got == want, qPrintable(u"box "_s + QString::number(box)));
    }
}

QTEST_GUILESS_MAIN(TestTextCuts)
#include "test_text_cuts.moc"
