#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <deque>
#include <future>
#include <memory>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// An incremental update appended to a PDF that qpdf has just written: new
// objects and new versions of written ones, serialised here without
// becoming qpdf objects. A tagged report has one structure element per
// table cell, a million for a big sheet; as qpdf objects they would cost
// seconds and a gigabyte, serialised here a fraction of a second.

// What the written part says about itself, read from its trailer.
struct WrittenPdf {
    qint64 end = 0;       // bytes written: the update starts here
    qint64 last_xref = 0; // its startxref
    int size = 0;         // its /Size: the first unused object number
    std::string id;       // its /ID array, as written ("[<…><…>]")
    int root = 0;         // the catalog's object number
    int info = 0;         // the information dictionary's, 0 for none
    bool classic = false; // a cross-reference table and no object streams (PDF/A-1)
};

// Reads /Size and /ID from trailer text (a classic trailer or the
// dictionary of a cross-reference stream); false when either is missing.
bool read_trailer_text(std::string_view text, WrittenPdf &base);

class PdfUpdate {
public:
    using Sink = std::function<void(const char *data, size_t size)>;
    PdfUpdate(const WrittenPdf &base, Sink sink);
    ~PdfUpdate();
    PdfUpdate(const PdfUpdate &) = delete;
    PdfUpdate &operator=(const PdfUpdate &) = delete;

    // A new object number; every reserved number must be put before finish().
    int reserve();
    // Room for about `objects` numbers, so that a big update grows its table once.
    void expect(size_t objects) { m_new.reserve(m_new.size() + objects); }
    // The body of object `number` (a dictionary, array or other direct
    // object; no streams). A number below the base's size replaces that
    // object. Objects go into compressed object streams unless classic.
    void put(int number, std::string_view body);
    // Writes what is left, the cross-reference section and the trailer.
    void finish();

private:
    void write(const char *data, size_t size);
    void write(std::string_view s) { write(s.data(), s.size()); }
    void flush_stream();

    // One per object of the update, a million for a big tagged report:
    // packed into eight bytes.
    struct Entry {
        // Offset (type 1) or object stream number (type 2); -1 unset.
        qint64 field2 : 48 = -1;
        quint64 index : 15 = 0; // place in the object stream (type 2)
        quint64 in_stream : 1 = 0;
    };
    static_assert(sizeof(Entry) == 8);
    Entry &entry(int number);

    WrittenPdf m_base;
    Sink m_sink;
    qint64 m_offset = 0;
    int m_next = 0;
    std::vector<Entry> m_new;                      // by number - base size
    std::vector<std::pair<int, Entry>> m_replaced; // below the base size
    // The object stream being filled.
    std::vector<int> m_stream_numbers;
    std::string m_stream_offsets, m_stream_data;
    // Full object streams being compressed, oldest first.
    struct Packed {
        int number = 0, count = 0;
        qint64 first = 0;
        std::string raw;
        std::future<QByteArray> packed;
    };
    std::deque<std::unique_ptr<Packed>> m_pending;
    void write_oldest();
};

// Appends "N 0 R" for `number`.
void append_reference(std::string &out, int number);
