#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A small event interface over two XML engines: expat, and a faster scanner
// for the big parts of a workbook (sheets, shared strings). Both deliver the
// same events: qualified names as written ("x:c"), attribute values and text
// with entities and character references decoded and line ends normalised.
// Neither engine accepts a document type declaration, so no entity can be
// defined and expanded.

struct XmlAttribute {
    std::string_view name;
    std::string_view value;
};

class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    // Each returns false to stop the parse; the handler keeps its own reason.
    virtual bool start_element(std::string_view name, std::span<const XmlAttribute> attributes) = 0;
    virtual bool end_element(std::string_view name) = 0;
    // Character data, possibly split into several calls.
    virtual bool text(std::string_view chunk) = 0;
};

// Fills buffer with up to capacity bytes of the document; returns the count,
// 0 at the end, or -1 when reading failed (the source keeps the reason).
using XmlSource = std::function<qint64(char *buffer, qint64 capacity)>;

enum class XmlEngine { Expat, Fast };

struct XmlParseResult {
    enum Status {
        Ok,
        SourceFailed,   // the source returned -1
        HandlerStopped, // a handler returned false
        Doctype,        // the document has a DOCTYPE
        Malformed,      // not well-formed XML; detail says where ("at byte 12")
    };
    Status status = Ok;
    QString detail;
};

// Parses one document. The fast engine reads UTF-8 only and hands other
// encodings to expat itself.
XmlParseResult parse_xml(const XmlSource &source, XmlHandler &handler, XmlEngine engine);

// One piece of a document cut into pieces at element boundaries, for
// scanning the pieces of one big part on several threads (fast engine only).
struct XmlPiece {
    // In: the qualified names of the elements open where the piece starts,
    // outermost first (empty for the first piece). Out: those still open
    // where it ends.
    std::vector<std::string> open;
    bool first = true; // the piece starts the document
    bool last = true;  // the piece ends the document
};

// Parses one piece with the same checks as parse_xml, except that a piece
// that is not the last may end with elements open. A piece that ends inside
// markup (a tag, a comment, a reference) is Malformed, and so is a first
// piece in another encoding than UTF-8: the caller then parses the whole
// document in one go instead, which is the reference for what it holds.
XmlParseResult parse_xml_piece(const XmlSource &source, XmlHandler &handler, XmlPiece &piece);

// "x:c" -> "c"
inline std::string_view local_name(std::string_view name) {
    // A plain loop: names are short and this runs for every element.
    for (std::size_t i = 0; i < name.size(); ++i)
        if (name[i] == ':')
            return name.substr(i + 1);
    return name;
}

// Compares a name with a literal without a library call; handlers do this
// for every element of a sheet.
template <std::size_t N> inline bool is_name(std::string_view name, const char (&literal)[N]) {
    if (name.size() != N - 1)
        return false;
    for (std::size_t i = 0; i + 1 < N; ++i)
        if (name[i] != literal[i])
            return false;
    return true;
}

inline const XmlAttribute *find_attribute(std::span<const XmlAttribute> attributes,
                                          std::string_view name) {
    for (const XmlAttribute &attribute : attributes)
        if (attribute.name == name)
            return &attribute;
    return nullptr;
}
