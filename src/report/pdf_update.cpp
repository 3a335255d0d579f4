#include "report/pdf_update.h"

#include "report/page_content.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <chrono>
#include <future>
#include <stdexcept>

#include <zlib.h>

namespace {
// Objects per object stream: streams of some hundred kilobytes compress
// well and keep what is held in memory small.
constexpr size_t STREAM_OBJECTS = 4000;
static_assert(STREAM_OBJECTS < (1 << 15), "an object's place must fit its entry");
constexpr size_t PARALLEL_STREAMS = 16;

void append_int(std::string &out, qint64 v) {
    char buf[24];
    out.append(buf, size_t(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

// The integer after `key` in `text`, or -1.
qint64 integer_after(std::string_view text, std::string_view key) {
    const size_t at = text.rfind(key);
    if (at == std::string_view::npos)
        return -1;
    size_t p = at + key.size();
    while (p < text.size() && (text[p] == ' ' || text[p] == '\n' || text[p] == '\r'))
        ++p;
    qint64 v = -1;
    const auto res = std::from_chars(text.data() + p, text.data() + text.size(), v);
    return res.ec == std::errc() ? v : -1;
}
// Packed objects' blocks per piece of cross-reference rows: half a
// megabyte of rows, so that the pieces being made (PARALLEL_STREAMS at a
// time) add little to the report's peak (pieces of two megabytes: 60 MB at
// a million rows).
constexpr size_t BLOCKS_PER_PIECE = 16;

// Cross-reference stream rows through the PNG "up" predictor: each byte
// less the one above.
struct RowWriter {
    explicit RowWriter(int wide) : wide(wide), columns(1 + wide + 2) {}
    int wide, columns;
    unsigned char above[11] = {};
    std::string rows;

    void entry(quint8 type, qint64 field2, int index) {
        unsigned char r[11];
        r[0] = type;
        for (int b = 0; b < wide; ++b)
            r[1 + b] = (field2 >> (8 * (wide - 1 - b))) & 0xff;
        r[1 + wide] = (index >> 8) & 0xff;
        r[2 + wide] = index & 0xff;
        rows += char(2);
        for (int b = 0; b < columns; ++b) {
            rows += char((r[b] - above[b]) & 0xff);
            above[b] = r[b];
        }
    }
    template <class Entry> void entry(const Entry &e) {
        entry(e.in_stream ? 2 : 1, e.field2, e.in_stream ? int(e.index) : 0);
    }
    template <class Block> void block(const Block &b) {
        entry(2, b.stream, 0);
        // The rest of a block differ from the row above only by one in the
        // index: their predicted bytes are all alike.
        char same[12] = {};
        same[0] = 2;
        same[columns] = 1;
        for (int i = 1; i < b.count; ++i) {
            same[columns - 1] = (i & 0xff) == 0 ? 1 : 0;
            rows.append(same, size_t(columns) + 1);
        }
        after_block(b);
    }
    // As if the rows of `b` had just been written.
    template <class Block> void after_block(const Block &b) {
        unsigned char r[11];
        r[0] = 2;
        for (int i = 0; i < wide; ++i)
            r[1 + i] = (qint64(b.stream) >> (8 * (wide - 1 - i))) & 0xff;
        r[1 + wide] = ((b.count - 1) >> 8) & 0xff;
        r[2 + wide] = (b.count - 1) & 0xff;
        std::copy(r, r + columns, above);
    }
};

struct RowPiece {
    std::string data; // raw deflate, whole blocks
    uLong check = 1;  // adler32 of the rows
    size_t raw = 0;
};

// Level 1: the rows repeat, and level 5 took three times as long for a
// tenth of a percent of the file. `last` ends the stream.
RowPiece deflate_rows(const std::string &rows, bool last) {
    RowPiece piece;
    piece.raw = rows.size();
    piece.check = adler32(1, reinterpret_cast<const Bytef *>(rows.data()), uInt(rows.size()));
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    // The rows compress some hundred times: copied out at their size.
    thread_local std::string room;
    room.resize(deflateBound(&z, uLong(rows.size())) + 16);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(rows.data()));
    z.avail_in = uInt(rows.size());
    z.next_out = reinterpret_cast<Bytef *>(room.data());
    z.avail_out = uInt(room.size());
    const int status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    const size_t made = room.size() - z.avail_out;
    const bool done = last ? status == Z_STREAM_END : status == Z_OK && z.avail_in == 0;
    deflateEnd(&z);
    if (!done)
        throw std::runtime_error("the cross-reference stream could not be compressed");
    piece.data.assign(room.data(), made);
    return piece;
}
} // namespace

void append_reference(std::string &out, int number) {
    append_int(out, number);
    out += " 0 R";
}

bool read_trailer_text(std::string_view text, WrittenPdf &base) {
    const qint64 size = integer_after(text, "/Size");
    const size_t id = text.rfind("/ID");
    if (size <= 0 || size > 0x7fffffff || id == std::string_view::npos)
        return false;
    const size_t open = text.find('[', id);
    const size_t close = text.find(']', id);
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return false;
    base.size = int(size);
    base.id = std::string(text.substr(open, close - open + 1));
    return true;
}

void ObjectPacker::add(std::string_view body) {
    if (m_classic) {
        m_data.append(body);
        m_ends.push_back(quint32(m_data.size()));
    } else {
        append_int(m_offsets, m_first + m_count);
        m_offsets += ' ';
        append_int(m_offsets, qint64(m_data.size()));
        m_offsets += ' ';
        m_data.append(body);
        m_data += '\n';
    }
    ++m_count;
}

PackedObjects ObjectPacker::finish() {
    PackedObjects out;
    out.first = m_first;
    out.count = m_count;
    if (m_classic) {
        out.data = std::move(m_data);
        out.ends = std::move(m_ends);
        return out;
    }
    m_offsets += '\n';
    out.first_offset = qint64(m_offsets.size());
    m_offsets += m_data;
    m_data = std::string();
    // libdeflate at level 1: measured on the 100,000-row sheet's 84 MB of
    // elements, 0.20 s of CPU against zlib's 0.31 s at its level 1, and 7%
    // smaller; the tree is most of what a tagged report compresses. Copied
    // out at its size: streams wait their turn to be written, dozens at a
    // time, and each would otherwise keep room for all its uncompressed bytes.
    const std::string_view packed = deflate_fast(m_offsets.data(), m_offsets.size(), 1);
    m_offsets = std::string();
    out.data.assign(packed);
    return out;
}

PdfUpdate::PdfUpdate(const WrittenPdf &base, Sink sink)
    : m_base(base), m_sink(std::move(sink)), m_offset(base.end), m_next(base.size),
      m_dense_first(base.size) {}

int PdfUpdate::reserve() {
    m_new.emplace_back();
    return m_next++;
}

int PdfUpdate::reserve_packed(int count) {
    if (m_base.classic) {
        const int first = m_next;
        for (int i = 0; i < count; ++i)
            reserve();
        return first;
    }
    if (!m_new.empty())
        throw std::logic_error("packed objects reserved after others in the update");
    if (count <= 0 || count >= (1 << 15))
        throw std::logic_error("an object stream's size out of range in the update");
    m_blocks.push_back(Block{m_next, count, 0});
    m_next += count;
    m_dense_first = m_next;
    return m_blocks.back().first;
}

void PdfUpdate::put_packed(const PackedObjects &objects) {
    if (m_base.classic) {
        size_t from = 0;
        for (int i = 0; i < objects.count; ++i) {
            const size_t to = objects.ends[size_t(i)];
            put(objects.first + i,
                std::string_view(objects.data).substr(from, to - from));
            from = to;
        }
        return;
    }
    const auto block = std::lower_bound(
        m_blocks.begin(), m_blocks.end(), objects.first,
        [](const Block &b, int number) { return b.first < number; });
    if (block == m_blocks.end() || block->first != objects.first ||
        block->count != objects.count || block->stream != 0)
        throw std::logic_error("packed objects that were not reserved so");
    block->stream = reserve();
    write_object_stream(block->stream, objects.count, objects.first_offset, objects.data.data(),
                        objects.data.size());
}

void PdfUpdate::write_object_stream(int number, int count, qint64 first, const char *data,
                                    size_t size) {
    entry(number).field2 = m_offset;
    std::string head;
    append_int(head, number);
    head += " 0 obj\n<</Type /ObjStm /N ";
    append_int(head, count);
    head += " /First ";
    append_int(head, first);
    head += " /Filter /FlateDecode /Length ";
    append_int(head, qint64(size));
    head += ">>\nstream\n";
    write(head);
    write(data, size);
    write("\nendstream\nendobj\n");
}

PdfUpdate::Entry &PdfUpdate::entry(int number) {
    if (number >= m_dense_first && number < m_next)
        return m_new[size_t(number - m_dense_first)];
    if (number >= m_base.size && number < m_next)
        throw std::logic_error("a packed object put alone in the update");
    if (number <= 0 || number >= m_next)
        throw std::logic_error("object number out of range in the update");
    return m_replaced[number];
}

void PdfUpdate::put_stream(int number, const char *data, size_t size) {
    Entry &e = entry(number);
    e.field2 = m_offset;
    e.in_stream = false;
    std::string head;
    append_int(head, number);
    head += " 0 obj\n<</Length ";
    append_int(head, qint64(size));
    head += " /Filter /FlateDecode>>\nstream\n";
    write(head);
    write(data, size);
    write("\nendstream\nendobj\n");
}

void PdfUpdate::write(const char *data, size_t size) {
    m_sink(data, size);
    m_offset += qint64(size);
}

void PdfUpdate::put(int number, std::string_view body) {
    Entry &e = entry(number);
    if (m_base.classic) {
        e.field2 = m_offset;
        std::string head;
        append_int(head, number);
        head += " 0 obj\n";
        write(head);
        write(body);
        write("\nendobj\n");
        return;
    }
    e.in_stream = true;
    e.index = int(m_stream_numbers.size());
    e.field2 = 0; // the stream's number, known when it is written
    m_stream_numbers.push_back(number);
    append_int(m_stream_offsets, number);
    m_stream_offsets += ' ';
    append_int(m_stream_offsets, qint64(m_stream_data.size()));
    m_stream_offsets += ' ';
    m_stream_data.append(body);
    m_stream_data += '\n';
    if (m_stream_numbers.size() >= STREAM_OBJECTS)
        flush_stream();
}

void PdfUpdate::flush_stream() {
    if (m_stream_numbers.empty())
        return;
    const int stream_number = reserve();
    entry(stream_number).field2 = 0; // its offset, once it is written
    for (int n : m_stream_numbers)
        entry(n).field2 = stream_number;
    m_stream_offsets += '\n';
    auto p = std::make_unique<Packed>();
    p->number = stream_number;
    p->count = int(m_stream_numbers.size());
    p->first = qint64(m_stream_offsets.size());
    p->raw = std::move(m_stream_offsets);
    p->raw += m_stream_data;
    // Compressing is most of the update's time: streams are compressed on
    // other threads while the next ones are filled, and written in order.
    Packed *raw = p.get();
    // Level 1: measured on the 100,000-row sheet's 1.1 million elements,
    // level 5 costs three times the CPU for 11% less.
    // Deferred as well: when no thread can be started the stream is
    // compressed on this one when it is written, instead of failing the report.
    p->packed = std::async(std::launch::async | std::launch::deferred,
                           [raw] { return deflate_bytes(raw->raw.data(), raw->raw.size(), 1); });
    m_pending.push_back(std::move(p));
    m_stream_numbers.clear();
    m_stream_offsets.clear();
    m_stream_data.clear();
    while (m_pending.size() >= PARALLEL_STREAMS)
        write_oldest();
}

void PdfUpdate::write_oldest() {
    std::unique_ptr<Packed> p = std::move(m_pending.front());
    m_pending.pop_front();
    const QByteArray data = p->packed.get();
    if (data.isEmpty())
        throw std::bad_alloc();
    write_object_stream(p->number, p->count, p->first, data.constData(), size_t(data.size()));
}

PdfUpdate::~PdfUpdate() {
    // Streams still being compressed (the update failed on the way) are
    // waited for: their threads use the buffers.
    for (auto &p : m_pending)
        if (p->packed.valid() &&
            p->packed.wait_for(std::chrono::seconds(0)) != std::future_status::deferred)
            p->packed.wait();
}

void PdfUpdate::finish() {
    // A reserved number left unused becomes null rather than a hole.
    for (size_t i = 0; i < m_new.size(); ++i)
        if (m_new[i].field2 < 0)
            put(m_dense_first + int(i), "null");
    for (const Block &b : m_blocks)
        if (b.stream == 0)
            throw std::logic_error("packed objects reserved but never put");
    flush_stream();
    while (!m_pending.empty())
        write_oldest();

    // Replaced objects in runs of consecutive numbers: one subsection each.
    std::vector<std::pair<int, int>> runs; // first, count
    for (const auto &[n, e] : m_replaced) {
        if (!runs.empty() && runs.back().first + runs.back().second == n)
            ++runs.back().second;
        else
            runs.emplace_back(n, 1);
    }
    std::string tail_keys;
    tail_keys += "/Root ";
    append_reference(tail_keys, m_base.root);
    if (m_base.info > 0) {
        tail_keys += " /Info ";
        append_reference(tail_keys, m_base.info);
    }
    tail_keys += " /ID ";
    tail_keys += m_base.id;
    tail_keys += " /Prev ";
    append_int(tail_keys, m_base.last_xref);

    if (m_base.classic) {
        const qint64 xref_at = m_offset;
        std::string x = "xref\n";
        char line[32];
        auto entry_line = [&](qint64 offset) {
            std::snprintf(line, sizeof line, "%010lld 00000 n\r\n", static_cast<long long>(offset));
            x.append(line, 20);
        };
        auto replaced = m_replaced.begin();
        for (const auto &[first, count] : runs) {
            append_int(x, first);
            x += ' ';
            append_int(x, count);
            x += '\n';
            for (int i = 0; i < count; ++i, ++replaced)
                entry_line(replaced->second.field2);
        }
        if (!m_new.empty()) {
            append_int(x, m_base.size);
            x += ' ';
            append_int(x, qint64(m_new.size()));
            x += '\n';
            for (const Entry &e : m_new) {
                entry_line(e.field2);
                if (x.size() > (1 << 20)) {
                    write(x);
                    x.clear();
                }
            }
        }
        x += "trailer\n<</Size ";
        append_int(x, m_next);
        x += ' ';
        x += tail_keys;
        x += ">>\nstartxref\n";
        append_int(x, xref_at);
        x += "\n%%EOF\n";
        write(x);
        return;
    }

    // A cross-reference stream, as the written part has: type, 5 bytes of
    // offset or object stream number, 2 bytes of index.
    const int xref_number = reserve();
    const qint64 xref_at = m_offset;
    m_new.back().field2 = xref_at;
    // Four bytes of offset or stream number, eight past 4 GB (the widths
    // every reader takes), and two of index. Rows go through the PNG "up"
    // predictor: each byte less the one above, so that runs of entries in
    // one object stream compress to almost nothing.
    qint64 widest = xref_at;
    for (const Entry &e : m_new)
        widest = std::max(widest, qint64(e.field2));
    for (const Block &b : m_blocks)
        widest = std::max(widest, qint64(b.stream));
    const int wide = widest >= (qint64(1) << 32) ? 8 : 4;
    const int columns = 1 + wide + 2;
    // The rows of the packed objects, a million for a big tagged report, are
    // made and compressed in pieces on other threads: each piece is a run of
    // whole deflate blocks ending on a byte boundary, so that the pieces one
    // after another are one zlib stream, and their checksums combine.
    std::string index = "[";
    for (const auto &[first, count] : runs) {
        append_int(index, first);
        index += ' ';
        append_int(index, count);
        index += ' ';
    }
    append_int(index, m_base.size);
    index += ' ';
    append_int(index, qint64(m_next - m_base.size));
    index += ']';

    RowWriter replaced(wide);
    for (const auto &[n, e] : m_replaced)
        replaced.entry(e);
    std::vector<RowPiece> pieces;
    pieces.push_back(deflate_rows(replaced.rows, false));
    std::deque<std::future<RowPiece>> making;
    for (size_t b = 0; b < m_blocks.size(); b += BLOCKS_PER_PIECE) {
        const size_t to = std::min(m_blocks.size(), b + BLOCKS_PER_PIECE);
        RowWriter start(wide);
        std::copy(std::begin(replaced.above), std::end(replaced.above), start.above);
        if (b > 0)
            start.after_block(m_blocks[b - 1]);
        making.push_back(std::async(std::launch::async | std::launch::deferred,
                                    [this, b, to, start]() mutable {
                                        for (size_t i = b; i < to; ++i)
                                            start.block(m_blocks[i]);
                                        return deflate_rows(start.rows, false);
                                    }));
        while (making.size() >= PARALLEL_STREAMS) {
            pieces.push_back(making.front().get());
            making.pop_front();
        }
    }
    while (!making.empty()) {
        pieces.push_back(making.front().get());
        making.pop_front();
    }
    RowWriter tail(wide);
    std::copy(std::begin(replaced.above), std::end(replaced.above), tail.above);
    if (!m_blocks.empty())
        tail.after_block(m_blocks.back());
    for (const Entry &e : m_new)
        tail.entry(e);
    pieces.push_back(deflate_rows(tail.rows, true));

    std::string packed = "\x78\x01"; // zlib: deflate, 32 KB window, fastest
    uLong check = adler32(0, nullptr, 0);
    for (const RowPiece &piece : pieces) {
        packed += piece.data;
        check = adler32_combine(check, piece.check, z_off_t(piece.raw));
    }
    for (int shift = 24; shift >= 0; shift -= 8)
        packed += char((check >> shift) & 0xff);
    std::string head;
    append_int(head, xref_number);
    head += " 0 obj\n<</Type /XRef /Size ";
    append_int(head, m_next);
    head += " /W [1 ";
    append_int(head, wide);
    head += " 2] /DecodeParms <</Columns ";
    append_int(head, columns);
    head += " /Predictor 12>> /Index ";
    head += index;
    head += ' ';
    head += tail_keys;
    head += " /Filter /FlateDecode /Length ";
    append_int(head, qint64(packed.size()));
    head += ">>\nstream\n";
    write(head);
    write(packed);
    std::string end = "\nendstream\nendobj\nstartxref\n";
    append_int(end, xref_at);
    end += "\n%%EOF\n";
    write(end);
}
