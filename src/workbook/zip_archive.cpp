/*
 * Reads the parts of a zip archive through libzip and hands out their unpacked bytes as streams,
 * under one limit per part and one for all parts together. An archive comes from a path, from
 * memory or as a second handle made from an existing one; such handles share one atomic count of
 * unpacked bytes. A stream's read() either inflates directly or, after read_ahead(), takes chunks
 * that a second thread has inflated and queued. Both ways go through Stream::inflate, where the
 * bytes are counted. A stream keeps a plain pointer to its archive, so it must be gone before the
 * archive is.
 */
#include "workbook/zip_archive.h"

#include "workbook/read_options.h"

#include <QFile>

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// What the reading thread and the inflating thread share. The mutex guards ready, spare, finished,
// failed and stop; current and offset belong to the reading thread alone and are used without it.
struct ZipArchive::Stream::ReadAhead {
    static constexpr std::size_t CHUNK = std::size_t(1) << 20;
    static constexpr std::size_t DEPTH = 4; // chunks inflated ahead at most

    std::mutex mutex;
    // One condition serves both directions: the worker waits for room in ready or for stop, the
    // reader for a chunk or for finished.
    std::condition_variable changed;
    std::deque<std::vector<char>> ready;
    std::vector<std::vector<char>> spare;
    bool finished = false; // the inflating thread is done: at the end or failed
    bool failed = false;
    bool stop = false;
    std::vector<char> current;
    std::size_t offset = 0;
    std::thread worker;
};

// The zlib state for an entry whose raw deflate data is inflated here. Input left over in z from
// one call is used by the next, so the input buffer must stay in place between calls.
struct ZipArchive::Stream::Inflater {
    z_stream z{};
    std::vector<char> input = std::vector<char>(std::size_t(256) << 10);
    // Set once inflateInit2 has succeeded; until then the destructor must not call inflateEnd.
    bool ready = false;
    bool ended = false;
    ~Inflater() {
        if (ready)
            inflateEnd(&z);
    }
};

static QString zip_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// The file an open descriptor reads (the members of ZipArchive::Identity).
static bool identity_of(int fd, auto &identity) {
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    identity.device = quint64(st.st_dev);
    identity.inode = quint64(st.st_ino);
    identity.size = qint64(st.st_size);
    // The change time, unlike the modification time, cannot be set back by utime calls, so it
    // helps to notice a file rewritten with the same size. 12 s and 5 ns become 12000000005.
    identity.changed_ns = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return true;
}

ZipArchive::~ZipArchive() {
    // zip_discard closes without writing anything. It runs before the members are destroyed, so
    // m_buffer still holds the bytes an in-memory archive reads from.
    if (m_zip)
        zip_discard(m_zip);
}

std::unique_ptr<ZipArchive> ZipArchive::open(const QString &path, qint64 max_part_bytes,
                                             qint64 max_total_bytes, QString &reason) {
    int code = 0;
    struct zip *archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!archive) {
        reason = damaged_reason(u"the archive cannot be opened: "_s + zip_error_text(code));
        return nullptr;
    }
    std::unique_ptr<ZipArchive> result(new ZipArchive);
    result->m_zip = archive;
    result->m_path = path;
    // The file libzip opened, as near as can be told: the path's file just
    // after it was opened.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    // If the file cannot be opened or examined, m_identity keeps its size of -1, which no real
    // file has: this handle goes on working, but reopen() will refuse.
    if (fd >= 0) {
        identity_of(fd, result->m_identity);
        ::close(fd);
    }
    result->m_max_part_bytes = max_part_bytes;
    result->m_max_total_bytes = max_total_bytes;
    return result;
}

std::unique_ptr<ZipArchive> ZipArchive::open_buffer(QByteArray data, qint64 max_part_bytes,
                                                    qint64 max_total_bytes, QString &reason) {
    std::unique_ptr<ZipArchive> result(new ZipArchive);
    // Moved into its final place first: libzip keeps a pointer to these bytes and, with the free
    // flag 0 below, leaves owning them to m_buffer.
    result->m_buffer = std::move(data);
    result->m_max_part_bytes = max_part_bytes;
    result->m_max_total_bytes = max_total_bytes;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_buffer_create(result->m_buffer.constData(),
                                                    zip_uint64_t(result->m_buffer.size()), 0, &error);
    struct zip *archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
        // zip_open_from_source takes the source over only when it succeeds; after a failure it
        // still has to be freed here.
        if (source)
            zip_source_free(source);
        reason = damaged_reason(u"the decrypted archive cannot be opened: "_s +
                                QString::fromUtf8(zip_error_strerror(&error)));
        zip_error_fini(&error);
        return nullptr;
    }
    zip_error_fini(&error);
    result->m_zip = archive;
    return result;
}

std::unique_ptr<ZipArchive> ZipArchive::reopen(QString &reason) const {
    std::unique_ptr<ZipArchive> other;
    if (m_path.isEmpty()) {
        other = open_buffer(m_buffer, m_max_part_bytes, m_max_total_bytes, reason);
    } else {
        // Opened through a descriptor whose file is compared with this
        // handle's first: a workbook saved over while it is read must not
        // give sheets of two versions.
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
        Identity now;
        // The check is made on the descriptor that zip_fdopen gets below, so the file compared is
        // the file read, even if the path is replaced in between.
        if (fd < 0 || !identity_of(fd, now) || now != m_identity) {
            if (fd >= 0)
                ::close(fd);
            reason = damaged_reason(u"the file changed while it was being read"_s);
            return nullptr;
        }
        int code = 0;
        struct zip *archive = zip_fdopen(fd, 0, &code);
        // On success the descriptor belongs to libzip; only after a failure must it be closed
        // here.
        if (!archive) {
            ::close(fd);
            reason = damaged_reason(u"the archive cannot be opened: "_s + zip_error_text(code));
            return nullptr;
        }
        other.reset(new ZipArchive);
        other->m_zip = archive;
        other->m_path = m_path;
        other->m_identity = m_identity;
        other->m_max_part_bytes = m_max_part_bytes;
        other->m_max_total_bytes = m_max_total_bytes;
    }
    // Replaces the new handle's own counter, so that bytes unpacked through either handle count
    // against the same total.
    if (other)
        other->m_total_read = m_total_read;
    return other;
}

qint64 ZipArchive::claimed_size(quint64 index) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(m_zip, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        return -1;
    return qint64(stat.size);
}

// Turns "a%20b" into "a b": the digits 2 and 0 give 2 * 16 + 0 = 32, a space. A percent sign
// without two hex digits after it is kept, so "50%" comes out unchanged.
static std::string percent_decoded(const std::string &name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '%' && i + 2 < name.size()) {
            const auto hex = [](char c) {
                if (c >= '0' && c <= '9')
                    return c - '0';
                if (c >= 'a' && c <= 'f')
                    return c - 'a' + 10;
                if (c >= 'A' && c <= 'F')
                    return c - 'A' + 10;
                return -1;
            };
            const int high = hex(name[i + 1]);
            const int low = hex(name[i + 2]);
            if (high >= 0 && low >= 0) {
                out += char(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += name[i];
    }
    return out;
}

// Tries the name as given before its decoded form, and for each the exact spelling before one in
// other case. So an entry literally called "a%20b" wins over "a b".
std::optional<quint64> ZipArchive::find(const std::string &name) const {
    for (const std::string &candidate : {name, percent_decoded(name)}) {
        zip_int64_t index = zip_name_locate(m_zip, candidate.c_str(), 0);
        if (index < 0)
            index = zip_name_locate(m_zip, candidate.c_str(), ZIP_FL_NOCASE);
        if (index >= 0)
            return quint64(index);
    }
    return std::nullopt;
}

std::unique_ptr<ZipArchive::Stream> ZipArchive::open_entry(quint64 index, QString &reason) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // If libzip cannot describe the entry, stat.valid stays 0 from zip_stat_init: the index then
    // serves as the name in messages, and the size check is skipped.
    const QString name = zip_stat_index(m_zip, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_NAME)
                             ? QString::fromUtf8(stat.name)
                             : QString::number(index);
    if ((stat.valid & ZIP_STAT_SIZE) && stat.size > quint64(m_max_part_bytes)) {
        reason = u"the file is too large ("_s + name + u" unpacks to more than "_s +
                 byte_size_text(m_max_part_bytes) + u")."_s;
        return nullptr;
    }
    struct zip_file *file = zip_fopen_index(m_zip, index, 0);
    if (!file) {
        const int code = zip_error_code_zip(zip_get_error(m_zip));
        if (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD)
            reason = u"the workbook is password-protected."_s;
        else
            reason = damaged_reason(name + u": "_s +
                                    QString::fromUtf8(zip_error_strerror(zip_get_error(m_zip))));
        return nullptr;
    }
    std::unique_ptr<Stream> stream(new Stream);
    stream->m_archive = this;
    stream->m_file = file;
    stream->m_name = name;
    if (stat.valid & ZIP_STAT_SIZE)
        stream->m_claimed_size = qint64(stat.size);
    return stream;
}

std::unique_ptr<ZipArchive::Stream> ZipArchive::open_entry_unchecked(quint64 index,
                                                                    QString &reason) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // An entry that does not qualify gives nullptr with reason untouched; only a failing
    // inflateInit2 below sets it. The caller can then turn to open_entry, which words its own
    // refusals.
    if (zip_stat_index(m_zip, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) ||
        !(stat.valid & ZIP_STAT_CRC) || !(stat.valid & ZIP_STAT_COMP_METHOD) ||
        stat.comp_method != ZIP_CM_DEFLATE ||
        ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) ||
        stat.size > quint64(m_max_part_bytes))
        return nullptr;
    struct zip_file *file = zip_fopen_index(m_zip, index, ZIP_FL_COMPRESSED);
    if (!file)
        return nullptr;
    std::unique_ptr<Stream> stream(new Stream);
    stream->m_archive = this;
    stream->m_file = file;
    stream->m_name = QString::fromUtf8(stat.name);
    stream->m_claimed_size = qint64(stat.size);
    stream->m_crc = quint32(stat.crc);
    stream->m_inflater = std::make_unique<Stream::Inflater>();
    // Negative window bits mean raw deflate data without a zlib header, which is how zip entries
    // hold it.
    if (inflateInit2(&stream->m_inflater->z, -MAX_WBITS) != Z_OK) {
        reason = u"there is not enough memory to read it."_s;
        return nullptr;
    }
    stream->m_inflater->ready = true;
    return stream;
}

ZipArchive::Stream::Stream() = default;

ZipArchive::Stream::~Stream() {
    // The worker uses m_file and this stream, so it has to be joined before the file is closed. It
    // sees stop at its next wait, after finishing the chunk in hand.
    if (m_ahead) {
        {
            const std::lock_guard lock(m_ahead->mutex);
            m_ahead->stop = true;
        }
        m_ahead->changed.notify_all();
        m_ahead->worker.join();
    }
    if (m_file)
        zip_fclose(m_file);
}

// Counts the processors this process may run on, not those of the machine. When that cannot be
// told, the answer is false and inflating stays on the reading thread.
static bool several_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return false;
    return CPU_COUNT(&set) > 1;
}

void ZipArchive::Stream::read_ahead() {
    if (m_ahead || !m_file || !several_processors())
        return;
    m_ahead = std::make_unique<ReadAhead>();
    try {
        m_ahead->worker = std::thread([this] { read_ahead_loop(); });
    } catch (const std::system_error &) {
        m_ahead.reset(); // no thread to be had: inflate on the reading thread
    }
}

// Fills chunks until the end, a failure or stop. Inflating runs outside the lock, so the reader
// can take finished chunks meanwhile. A chunk is begun only while fewer than DEPTH are ready, so
// ready never holds more than four.
void ZipArchive::Stream::read_ahead_loop() {
    ReadAhead &ahead = *m_ahead;
    for (;;) {
        std::vector<char> chunk;
        {
            std::unique_lock lock(ahead.mutex);
            ahead.changed.wait(lock,
                               [&] { return ahead.stop || ahead.ready.size() < ahead.DEPTH; });
            if (ahead.stop)
                return;
            if (!ahead.spare.empty()) {
                chunk = std::move(ahead.spare.back());
                ahead.spare.pop_back();
            }
        }
        qint64 count = -1;
        try {
            chunk.resize(ahead.CHUNK);
            count = inflate(chunk.data(), qint64(chunk.size()));
        } catch (const std::bad_alloc &) {
            // Nothing may escape this thread; the reader sees a failed part.
            m_reason = u"there is not enough memory to read it."_s;
        }
        {
            const std::lock_guard lock(ahead.mutex);
            if (count <= 0) {
                ahead.finished = true;
                ahead.failed = count < 0;
            } else {
                chunk.resize(std::size_t(count));
                ahead.ready.push_back(std::move(chunk));
            }
        }
        ahead.changed.notify_all();
        if (count <= 0)
            return;
    }
}

// May return less than capacity: a call gives at most what is left of the current chunk. After the
// last chunk current stays empty, so further calls report the end or the failure again.
qint64 ZipArchive::Stream::read(char *buffer, qint64 capacity) {
    if (!m_ahead)
        return inflate(buffer, capacity);
    ReadAhead &ahead = *m_ahead;
    if (ahead.offset == ahead.current.size()) {
        std::unique_lock lock(ahead.mutex);
        if (ahead.current.capacity() > 0)
            ahead.spare.push_back(std::move(ahead.current));
        ahead.current = {};
        ahead.offset = 0;
        // Sent before a chunk is taken, which is early enough: the lock is held until pop_front
        // unless ready is empty, and then the worker is not waiting for room.
        ahead.changed.notify_all();
        ahead.changed.wait(lock, [&] { return !ahead.ready.empty() || ahead.finished; });
        if (ahead.ready.empty())
            return ahead.failed ? -1 : 0; // the reason was set before finished
        ahead.current = std::move(ahead.ready.front());
        ahead.ready.pop_front();
    }
    const std::size_t count = std::min(ahead.current.size() - ahead.offset, std::size_t(capacity));
    std::memcpy(buffer, ahead.current.data() + ahead.offset, count);
    ahead.offset += count;
    return qint64(count);
}

void ZipArchive::Stream::uncount() {
    *m_archive->m_total_read -= m_read;
    m_read = 0;
}

qint64 ZipArchive::Stream::inflate(char *buffer, qint64 capacity) {
    if (!m_file)
        return -1;
    zip_int64_t count;
    if (m_inflater) {
        // The raw deflate data, inflated here; the caller checks the checksum.
        Inflater &in = *m_inflater;
        z_stream &z = in.z;
        z.next_out = reinterpret_cast<Bytef *>(buffer);
        z.avail_out = uInt(std::min<qint64>(capacity, qint64(1) << 30));
        const uInt wanted = z.avail_out;
        // Goes round until some output appears, since a count of 0 would tell the caller that the
        // entry has ended. Once the deflate stream has ended, the loop is skipped and the count is
        // 0.
        while (!in.ended && z.avail_out == wanted) {
            if (z.avail_in == 0) {
                const zip_int64_t got = zip_fread(m_file, in.input.data(), in.input.size());
                if (got <= 0) {
                    m_reason = damaged_reason(m_name + u": the compressed data ends early"_s);
                    return -1;
                }
                z.next_in = reinterpret_cast<Bytef *>(in.input.data());
                z.avail_in = uInt(got);
            }
            // Z_BUF_ERROR with all input used only means that zlib needs more, which the next
            // round reads. Any other status besides Z_OK and Z_STREAM_END counts as damage.
            const int status = ::inflate(&z, Z_NO_FLUSH);
            if (status == Z_STREAM_END) {
                in.ended = true;
            } else if (status != Z_OK && !(status == Z_BUF_ERROR && z.avail_in == 0)) {
                m_reason = damaged_reason(m_name + u": the compressed data is damaged"_s);
                return -1;
            }
        }
        count = zip_int64_t(wanted - z.avail_out);
    } else {
        count = zip_fread(m_file, buffer, zip_uint64_t(capacity));
    }
    if (count < 0) {
        m_reason = damaged_reason(
            m_name + u": "_s + QString::fromUtf8(zip_error_strerror(zip_file_get_error(m_file))));
        return -1;
    }
    // The atomic += gives the new sum, so each thread compares a total that includes its own
    // bytes. Reaching a limit exactly is allowed: with a limit of 100, the 101st byte fails.
    m_read += count;
    const qint64 total = *m_archive->m_total_read += count;
    // Counted while inflating: the sizes in the archive's headers are only claims.
    if (m_read > m_archive->m_max_part_bytes) {
        m_reason = u"the file is too large ("_s + m_name + u" unpacks to more than "_s +
                   byte_size_text(m_archive->m_max_part_bytes) + u")."_s;
        return -1;
    }
    if (total > m_archive->m_max_total_bytes) {
        m_reason = u"the file is too large (its parts unpack to more than "_s +
                   byte_size_text(m_archive->m_max_total_bytes) + u")."_s;
        return -1;
    }
    return count;
}
