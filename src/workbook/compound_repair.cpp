/*
 * Checks the header of a compound file, collects the allocation table's sectors that lie within
 * the file, and mends a copy of the bytes. The header's list of table sectors is rewritten first
 * if needed, then the entries in those sectors are tested against the size of the table. The order
 * matters, because the sectors that were kept decide that size.
 */
#include "workbook/compound_repair.h"

#include <QtEndian>

#include <algorithm>
#include <vector>

namespace {

constexpr quint32 FREE_SECTOR = 0xFFFFFFFF;
constexpr quint32 END_OF_CHAIN = 0xFFFFFFFE;
constexpr quint32 FIRST_SPECIAL = 0xFFFFFFFC; // DIFAT, FAT, end of chain, free
constexpr int HEADER_SIZE = 512;
constexpr int HEADER_LIST_ENTRIES = 109; // table sectors named in the header itself

// Does no bounds check: the caller must make sure that four bytes exist at `at`.
quint32 u32(const QByteArray &data, qsizetype at) {
    return qFromLittleEndian<quint32>(data.constData() + at);
}

void put_u32(QByteArray &data, qsizetype at, quint32 value) {
    qToLittleEndian<quint32>(value, data.data() + at);
}

} // namespace

std::optional<QByteArray> mend_compound_allocation(const QByteArray &file) {
    static const char signature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    if (file.size() < HEADER_SIZE || !file.startsWith(QByteArray::fromRawData(signature, 8)))
        return std::nullopt;
    const quint16 shift = qFromLittleEndian<quint16>(file.constData() + 30);
    if (shift != 9 && shift != 12)
        return std::nullopt;
    const qsizetype sector_size = qsizetype(1) << shift;
    // The header takes up a whole sector, so with 4096-byte sectors sector 0 starts at byte 4096,
    // not 512.
    const qsizetype base = std::max<qsizetype>(HEADER_SIZE, sector_size);
    if (file.size() < base)
        return std::nullopt;
    // Rounds down: a partial sector at the end does not count, so reading a kept sector stays
    // inside the file.
    const qint64 sectors = (file.size() - base) / sector_size;
    // The table sectors named in the header. A list that goes on in DIFAT
    // sectors (files past 7 MiB with 512-byte sectors) is left as it is.
    const quint32 listed = u32(file, 44);
    const bool more_lists = u32(file, 72) != 0;
    if (listed > quint32(HEADER_LIST_ENTRIES) && more_lists)
        return std::nullopt;
    const quint32 in_header = std::min<quint32>(listed, HEADER_LIST_ENTRIES);

    QByteArray mended = file;
    bool changed = false;
    std::vector<quint32> table;
    for (quint32 i = 0; i < in_header; ++i) {
        const quint32 sector = u32(file, 76 + 4 * qsizetype(i));
        // Widened to 64 bits, the free marker 0xFFFFFFFF compares as a large positive number and
        // is dropped too.
        if (qint64(sector) < sectors)
            table.push_back(sector);
    }
    if (table.size() != listed || more_lists) {
        for (int i = 0; i < HEADER_LIST_ENTRIES; ++i)
            put_u32(mended, 76 + 4 * i,
                    i < int(table.size()) ? table[std::size_t(i)] : FREE_SECTOR);
        put_u32(mended, 44, quint32(table.size()));
        put_u32(mended, 68, END_OF_CHAIN);
        put_u32(mended, 72, 0);
        changed = true;
    }
    const quint64 entries = quint64(table.size()) * quint64(sector_size / 4);
    for (const quint32 sector : table) {
        const qsizetype at = base + qsizetype(sector) * sector_size;
        for (qsizetype i = 0; i < sector_size; i += 4) {
            const quint32 next = u32(mended, at + i);
            // One 512-byte table sector has 128 entries: a next sector of 127 stays, 128 becomes
            // an end of chain, and the markers from 0xFFFFFFFC up are kept.
            if (next >= entries && next < FIRST_SPECIAL) {
                put_u32(mended, at + i, END_OF_CHAIN);
                changed = true;
            }
        }
    }
    if (!changed)
        return std::nullopt;
    return mended;
}
