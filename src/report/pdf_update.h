#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <deque>
#include <map>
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

// Objects first, first + 1, ... serialised together away from the update
// (on another thread): as one compressed object stream, or, for a classic
// file, as their bodies one after another.
struct PackedObjects {
    int first = 0;
    int count = 0;
    qint64 first_offset = 0;   // the stream's /First
    std::string data;          // the compressed stream, or the bodies
    std::vector<quint32> ends; // classic: where each body ends in `data`
};

// Builds a PackedObjects; safe to use on any thread.
class ObjectPacker {
public:
    ObjectPacker(int first, bool classic) : m_first(first), m_classic(classic) {}
    // The body of the next object (number first + objects so far).
    void add(std::string_view body);
    int count() const { return m_count; }
    PackedObjects finish();

private:
    int m_first;
    bool m_classic;
    int m_count = 0;
    std::string m_offsets, m_data;
    std::vector<quint32> m_ends;
};

class PdfUpdate {
public:
    using Sink = std::function<void(const char *data, size_t size)>;
    PdfUpdate(const WrittenPdf &base, Sink sink);
    ~PdfUpdate();
    PdfUpdate(const PdfUpdate &) = delete;
    PdfUpdate &operator=(const PdfUpdate &) = delete;

    // A new object number; every reserved number must be put before finish().
    int reserve();
    // The number reserve() or reserve_packed() gives next.
    int next_number() const { return m_next; }
    bool classic() const { return m_base.classic; }
    // Numbers for `count` objects that arrive together through put_packed;
    // in a file with object streams they cost no entry of their own (a
    // million table cells would otherwise hold eight bytes each), so every
    // reserve_packed comes before the first reserve().
    int reserve_packed(int count);
    // Writes objects packed on another thread; they must have been reserved
    // by one reserve_packed.
    void put_packed(const PackedObjects &objects);
    // Room for about `objects` numbers, so that a big update grows its table once.
    void expect(size_t objects) { m_new.reserve(m_new.size() + objects); }
    // The body of object `number` (a dictionary, array or other direct
    // object; no streams). A number below the base's size replaces that
    // object. Objects go into compressed object streams unless classic.
    void put(int number, std::string_view body);
    // Stream object `number` holding `size` bytes of zlib data
    // (/FlateDecode), written at once; the bytes are not kept.
    void put_stream(int number, const char *data, size_t size);
    // Writes what is left, the cross-reference section and the trailer.
    void finish();

private:
    void write(const char *data, size_t size);
    void write(std::string_view s) { write(s.data(), s.size()); }
    void flush_stream();

    // One per object of the update outside the packed ones (in a classic
    // file, per object: a million for a big tagged report): eight bytes.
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
    std::vector<Entry> m_new;                      // by number - m_dense_first
    // Objects reserved together: each becomes one object stream of its own.
    struct Block {
        int first = 0, count = 0;
        int stream = 0; // its object stream's number once written
    };
    std::vector<Block> m_blocks; // by number, from the base size on
    int m_dense_first = 0;       // the first number of m_new
    std::map<int, Entry> m_replaced; // below the base size: a page's contents each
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
    // An object stream of `count` objects whose offsets table ends at `first`.
    void write_object_stream(int number, int count, qint64 first, const char *data, size_t size);
};

// Appends "N 0 R" for `number`.
void append_reference(std::string &out, int number);
