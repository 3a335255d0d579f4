/*
 * Checks the two XML engines behind parse_xml against each other and against fixed expectations. A
 * Recorder turns handler calls into lines of text, and parse() drives one engine over an in-memory
 * document, handing it over in pieces of a chosen size. Expat, fed all at once, supplies the
 * reference events. The Fast engine must then give the same status and events however the input is
 * cut. Other tests pin the status for refused documents, for a handler that stops and for a source
 * that fails, and the last compares the engines on randomly damaged input.
 */
#include "workbook/xml_parser.h"

#include <QRandomGenerator>
#include <QStringList>
#include <QTest>

#include <string>

using namespace Qt::StringLiterals;

// Writes every event as one line; text is gathered until the next tag, so
// that engines that cut text into different pieces compare equal.
class Recorder : public XmlHandler {
public:
    // The event is recorded before the stop test, so the event that triggers the stop is still in
    // the list. Names and values are converted with their explicit sizes, because a string_view
    // need not end in NUL.
    bool start_element(std::string_view name, std::span<const XmlAttribute> attributes) override {
        flush();
        QString line = u"<"_s + QString::fromUtf8(name.data(), qsizetype(name.size()));
        for (const XmlAttribute &attribute : attributes) {
            line +=
                u' ' + QString::fromUtf8(attribute.name.data(), qsizetype(attribute.name.size())) +
                u"=["_s +
                QString::fromUtf8(attribute.value.data(), qsizetype(attribute.value.size())) + u']';
        }
        events << line;
        return ++m_count != stop_after;
    }
    bool end_element(std::string_view name) override {
        flush();
        events << u"</"_s + QString::fromUtf8(name.data(), qsizetype(name.size()));
        return ++m_count != stop_after;
    }
    bool text(std::string_view chunk) override {
        // Bytes are joined first and converted to QString only in flush(), so a UTF-8 character
        // split between two pieces is decoded whole. Text does not count towards stop_after.
        m_text.append(chunk);
        return true;
    }
    void flush() {
        if (!m_text.empty())
            events << u"text ["_s + QString::fromStdString(m_text) + u']';
        m_text.clear();
    }

    QStringList events;
    // Number of tag events after which the handler returns false. The count is always positive
    // when compared, so -1 never matches and the parse runs to its end.
    int stop_after = -1;

private:
    std::string m_text;
    int m_count = 0;
};

struct Parsed {
    XmlParseResult::Status status;
    QStringList events;
};

// Feeds the document in pieces of `chunk` bytes (0: all at once).
static Parsed parse(const QByteArray &document, XmlEngine engine, qsizetype chunk = 0) {
    qsizetype position = 0;
    // Returns 0 once position reaches the end of the document, which is how the engine learns that
    // the input is over. A negative return would mean failure instead, as in source_fails().
    const XmlSource source = [&](char *buffer, qint64 capacity) -> qint64 {
        qsizetype count = std::min<qsizetype>(document.size() - position, qsizetype(capacity));
        if (chunk > 0)
            count = std::min(count, chunk);
        std::memcpy(buffer, document.constData() + position, std::size_t(count));
        position += count;
        return count;
    };
    Recorder recorder;
    const XmlParseResult result = parse_xml(source, recorder, engine);
    // Text still gathered when the parse ends has no later tag to flush it, so it must be written
    // out before the events are copied.
    recorder.flush();
    return {result.status, recorder.events};
}

// Qt Test runs each private slot as a test. A slot with the _data suffix is not run by itself but
// fills the rows for the slot of the same name, which is then called once per row.
class TestXmlParser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void same_events_data();
    void same_events();
    void refused_data();
    void refused();
    void token_larger_than_buffer();
    void handler_stops();
    void source_fails();
    void random_damage();
};

// Each row must be a document that Expat accepts, since same_events() requires Ok before it
// compares anything. Documents expected to fail belong in refused_data().
void TestXmlParser::same_events_data() {
    QTest::addColumn<QByteArray>("document");
    QTest::newRow("attributes, both quotes, prefixes")
        << QByteArray(R"(<?xml version="1.0" encoding="UTF-8"?><x:a xmlns:x="u" b='1' c = "two">)"
                      R"(<x:c r="A1" s='3'><x:v>42</x:v></x:c><e/><f  g="h" /></x:a >)");
    QTest::newRow("references in text and attributes") << QByteArray(
        R"(<a t="&lt;&amp;&gt;&quot;&apos;&#65;&#x263A;">x &amp; y &#x1F600; &lt;/a&gt;</a>)");
    // XML turns literal white space in an attribute into spaces, counts \r\n as one line end and
    // keeps a character reference as it is. The value therefore reads "1 2 3 4 5", a newline, then
    // "6", while the three line ends in the text each become \n.
    QTest::newRow("line ends and white space in attributes")
        << QByteArray("<a v=\"1\t2\n3\r\n4\r5&#10;6\">l1\r\nl2\rl3\nl4</a>");
    // Comments and processing instructions do not reach the Recorder, so the CDATA content and the
    // later "t" join into one text event. Inside CDATA, &amp; stays five literal characters.
    QTest::newRow("CDATA, comments, processing instructions")
        << QByteArray("<!-- head --><?pi x?><a><![CDATA[<b>&amp;\r\n]]><!-- <c> --><?p q?>"
                      "t</a><!-- tail -->");
    QTest::newRow("byte order mark and UTF-8 text")
        << QByteArray("\xEF\xBB\xBF<a>Grüße 東京 Ελένη</a>");
    QTest::newRow("attribute value holding > and /")
        << QByteArray(R"(<numFmt formatCode="[&gt;=100]0/0" id='a>b'/>)");
    QTest::newRow("white space around the root") << QByteArray("\n  <a>\n <b/>\n</a>\n\n");
    // The length is explicit because the literal holds NUL bytes, at which the one-argument
    // constructor would stop. The 18 bytes are the 2-byte mark and eight 2-byte units.
    QTest::newRow("UTF-16 handed to expat")
        << QByteArray("\xFF\xFE<\0a\0>\0\x16\x04<\0/\0a\0>\0", 18);
    QTest::newRow("Latin-1 declared, handed to expat")
        << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9t\xE9</a>");
    // Builds about 115 KB, well past the largest chunk of 4096, so tokens get cut at many
    // different places. The &amp; after each cell adds text between elements.
    QByteArray big = "<root>";
    for (int i = 0; i < 3000; ++i)
        big += "<c r=\"A" + QByteArray::number(i) + "\" t=\"s\"><v>" + QByteArray::number(i) +
               "</v></c>&amp;";
    big += "</root>";
    QTest::newRow("many elements") << big;
}

void TestXmlParser::same_events() {
    QFETCH(QByteArray, document);
    const Parsed reference = parse(document, XmlEngine::Expat);
    QCOMPARE(reference.status, XmlParseResult::Ok);
    // With chunk 1 a cut falls between every two bytes, so each reference, \r\n pair and
    // multi-byte character arrives split. Chunk 0 leaves the piece size to the capacity the engine
    // asks for.
    for (const qsizetype chunk : {0, 1, 2, 3, 5, 16, 4096}) {
        const Parsed fast = parse(document, XmlEngine::Fast, chunk);
        QCOMPARE(fast.status, XmlParseResult::Ok);
        QCOMPARE(fast.events, reference.events);
    }
}

void TestXmlParser::refused_data() {
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<int>("status");
    // The expected status travels as a plain int, a type Qt Test columns already support, and
    // refused() casts the actual status to match.
    const int malformed = XmlParseResult::Malformed;
    const int doctype = XmlParseResult::Doctype;
    QTest::newRow("empty") << QByteArray() << malformed;
    QTest::newRow("unclosed") << QByteArray("<a><b></b>") << malformed;
    QTest::newRow("mismatched") << QByteArray("<a></b>") << malformed;
    QTest::newRow("cut in a tag") << QByteArray("<a><b c=\"1") << malformed;
    QTest::newRow("unquoted value") << QByteArray("<a b=1/>") << malformed;
    QTest::newRow("attributes run together") << QByteArray("<a b=\"1\"c=\"2\"/>") << malformed;
    QTest::newRow("unknown entity") << QByteArray("<a>&bogus;</a>") << malformed;
    QTest::newRow("reference to NUL") << QByteArray("<a>&#0;</a>") << malformed;
    QTest::newRow("reference without end") << QByteArray("<a>&amp</a>") << malformed;
    QTest::newRow("two roots") << QByteArray("<a/><b/>") << malformed;
    QTest::newRow("text outside the root") << QByteArray("x<a/>") << malformed;
    QTest::newRow("< in a value") << QByteArray("<a b=\"<\"/>") << malformed;
    QTest::newRow("stray markup") << QByteArray("<a><!x></a>") << malformed;
    QTest::newRow("DOCTYPE") << QByteArray("<!DOCTYPE a><a/>") << doctype;
    // Expanding this would give 120 characters: e is 10, f is four times e, and the text uses f
    // three times. The expected status is Doctype, not Ok with the expanded text.
    QTest::newRow("DOCTYPE with entities")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"eeeeeeeeee\"><!ENTITY f "
                      "\"&e;&e;&e;&e;\">]><a>&f;&f;&f;</a>")
        << doctype;
    QTest::newRow("external DOCTYPE")
        << QByteArray("<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>") << doctype;
}

// Only the status is compared here. Events delivered before the refusal may differ between engines
// without failing the test.
void TestXmlParser::refused() {
    QFETCH(QByteArray, document);
    QFETCH(int, status);
    QCOMPARE(int(parse(document, XmlEngine::Expat).status), status);
    for (const qsizetype chunk : {0, 1, 7})
        QCOMPARE(int(parse(document, XmlEngine::Fast, chunk).status), status);
}

// A tag longer than the scanner's first buffer makes it grow, not fail.
void TestXmlParser::token_larger_than_buffer() {
    const QByteArray value(5 << 20, 'v');
    const QByteArray document = "<a b=\"" + value + "\">t</a>";
    const Parsed fast = parse(document, XmlEngine::Fast);
    QCOMPARE(fast.status, XmlParseResult::Ok);
    QCOMPARE(fast.events, parse(document, XmlEngine::Expat).events);
}

void TestXmlParser::handler_stops() {
    const QByteArray document = "<a><b/><c/><d/></a>";
    for (const XmlEngine engine : {XmlEngine::Expat, XmlEngine::Fast}) {
        // Declared inside the loop so that each engine reads the document from its first byte.
        qsizetype position = 0;
        const XmlSource source = [&](char *buffer, qint64 capacity) -> qint64 {
            const qsizetype count =
                std::min<qsizetype>(document.size() - position, qsizetype(capacity));
            std::memcpy(buffer, document.constData() + position, std::size_t(count));
            position += count;
            return count;
        };
        Recorder recorder;
        // <b/> yields both a start and an end event, so the third event is </b> and neither <c/>
        // nor <d/> may be reported.
        recorder.stop_after = 3;
        QCOMPARE(parse_xml(source, recorder, engine).status, XmlParseResult::HandlerStopped);
        QCOMPARE(recorder.events, (QStringList{u"<a"_s, u"<b"_s, u"</b"_s}));
    }
}

void TestXmlParser::source_fails() {
    for (const XmlEngine engine : {XmlEngine::Expat, XmlEngine::Fast}) {
        int calls = 0;
        const XmlSource source = [&](char *buffer, qint64) -> qint64 {
            // The first call delivers an unfinished document and each later one fails. Returning 0
            // here would look like a normal end of input, and the unclosed elements would make the
            // result Malformed instead of SourceFailed.
            if (calls++ > 0)
                return -1;
            std::memcpy(buffer, "<a><b>", 6);
            return 6;
        };
        Recorder recorder;
        QCOMPARE(parse_xml(source, recorder, engine).status, XmlParseResult::SourceFailed);
    }
}

// Random damage to a sheet-like document: the scanner never crashes, and
// whatever expat accepts the scanner reads to the same events.
void TestXmlParser::random_damage() {
    const QByteArray original =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<worksheet xmlns=\"m\"><sheetData>"
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"2\"><v>1.5E3</v></c>"
        "<c t=\"inlineStr\"><is><r><t xml:space=\"preserve\"> a &amp; b </t></r>"
        "<rPh><t>x</t></rPh></is></c></row><!-- c --><row><c><f>A1</f><v>&#x41;</v></c>"
        "<c t=\"str\"><v><![CDATA[<x>]]></v></c></row></sheetData></worksheet>";
    // The fixed seed repeats the same damage on each run, so a failing round can be reproduced.
    // Adding or reordering calls to random changes all later documents.
    QRandomGenerator random(7);
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        QByteArray document = original;
        const int changes = 1 + random.bounded(4);
        for (int k = 0; k < changes; ++k) {
            // bounded() needs a size above zero. Four changes remove at most 20 bytes, far fewer
            // than the original holds, so the document cannot become empty.
            const int at = random.bounded(document.size());
            switch (random.bounded(3)) {
            case 0:
                // The literal has 18 characters, and index 18 picks its terminating NUL, so a zero
                // byte is one of the possible replacements.
                document[at] = "<>/=\"'&;![]?- x#\r\n"[random.bounded(19)];
                break;
            case 1:
                document.remove(at, 1 + random.bounded(5));
                break;
            default:
                // Copies up to six bytes from elsewhere in the document, which can duplicate part
                // of a tag or reference.
                document.insert(at, document.mid(random.bounded(document.size()), 6));
                break;
            }
        }
        const Parsed reference = parse(document, XmlEngine::Expat);
        const Parsed fast = parse(document, XmlEngine::Fast, 1 + random.bounded(64));
        // The comparison runs one way: when Expat reports Malformed, the scanner's status is left
        // unchecked.
        if (reference.status == XmlParseResult::Ok) {
            ++accepted;
            QCOMPARE(fast.status, XmlParseResult::Ok);
            QCOMPARE(fast.events, reference.events);
        }
        if (reference.status == XmlParseResult::Doctype)
            QCOMPARE(fast.status, XmlParseResult::Doctype);
    }
    // Guards against a run that compares almost nothing because the damage made nearly every
    // document unreadable to Expat.
    QVERIFY(accepted > 100);
}

// Supplies main() without needing a GUI. The .moc include below is required because the Q_OBJECT
// class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestXmlParser)
#include "test_xml_parser.moc"
