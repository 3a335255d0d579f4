#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

struct zip;
struct zip_file;

// A read-only view of the archive that holds an .xlsx file's parts, with
// the unpack limits applied while inflating (a header can lie about sizes).
class ZipArchive {
public:
    ~ZipArchive();
    ZipArchive(const ZipArchive &) = delete;
    ZipArchive &operator=(const ZipArchive &) = delete;

    // Opens the archive; on failure returns nullptr and sets reason to a
    // sentence that completes "Cannot read <file>: ".
    static std::unique_ptr<ZipArchive> open(const QString &path, qint64 max_part_bytes,
                                            qint64 max_total_bytes, QString &reason);

    // The same for an archive held in memory (a decrypted package).
    static std::unique_ptr<ZipArchive> open_buffer(QByteArray data, qint64 max_part_bytes,
                                                   qint64 max_total_bytes, QString &reason);

    // The entry holding a part ("xl/workbook.xml"); part names compare
    // without regard to case, and percent-escapes are undone.
    std::optional<quint64> find(const std::string &name) const;

    // Another handle on the same archive, for reading parts on another
    // thread (one handle may only be used by one thread at a time). The
    // handles share the limit on all unpacked parts together. nullptr and a
    // reason on failure, also when the file at the path is no longer the one
    // this handle reads (replaced or changed since), so that one workbook is
    // never read from two files.
    std::unique_ptr<ZipArchive> reopen(QString &reason) const;

    // The size the archive's headers claim for the entry (-1 if unknown).
    qint64 claimed_size(quint64 index) const;

    class Stream;
    // Opens one entry for reading; nullptr and a reason on failure.
    std::unique_ptr<Stream> open_entry(quint64 index, QString &reason);
    // The same for a deflated entry whose checksum the caller checks itself
    // (Stream::expected_crc), so that inflating, the slow step of a big
    // part, does not also compute it; nullptr for an entry stored otherwise.
    std::unique_ptr<Stream> open_entry_unchecked(quint64 index, QString &reason);

private:
    ZipArchive() = default;

    struct zip *m_zip = nullptr;
    QString m_path;      // the file, unless opened from memory
    // What the file was when it was opened: device, inode, size, change time.
    struct Identity {
        quint64 device = 0, inode = 0;
        qint64 size = -1, changed_ns = -1;
        friend bool operator==(const Identity &, const Identity &) = default;
    } m_identity;
    QByteArray m_buffer; // what an archive opened from memory reads
    qint64 m_max_part_bytes = 0;
    qint64 m_max_total_bytes = 0;
    // Unpacked so far by this handle and every one reopened from it.
    std::shared_ptr<std::atomic<qint64>> m_total_read = std::make_shared<std::atomic<qint64>>(0);
};

class ZipArchive::Stream {
public:
    ~Stream();
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    // Up to capacity bytes; 0 at the end; -1 on failure (see reason()).
    qint64 read(char *buffer, qint64 capacity);
    const QString &reason() const { return m_reason; }

    // From now on inflate on a second thread, a few chunks ahead of read(),
    // when the process may use more than one processor. Until the stream is
    // gone the archive must not be used otherwise.
    void read_ahead();
    // The size the archive's headers claim for the entry (-1 if unknown).
    qint64 claimed_size() const { return m_claimed_size; }
    // The checksum of the whole entry as the archive gives it (for a
    // stream opened with open_entry_unchecked).
    quint32 expected_crc() const { return m_crc; }
    // Takes back from the archive's count of unpacked bytes what this
    // stream has unpacked, for a part that is read again from its start.
    void uncount();

private:
    friend class ZipArchive;
    struct ReadAhead;
    struct Inflater;
    Stream();

    qint64 inflate(char *buffer, qint64 capacity);
    void read_ahead_loop();

    ZipArchive *m_archive = nullptr;
    struct zip_file *m_file = nullptr;
    QString m_name;
    qint64 m_read = 0;
    qint64 m_claimed_size = -1;
    QString m_reason;
    std::unique_ptr<ReadAhead> m_ahead;
    std::unique_ptr<Inflater> m_inflater; // set when this stream inflates the raw entry itself
    quint32 m_crc = 0;
};
