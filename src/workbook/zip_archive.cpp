#include "zip_archive.h"

#include "read_options.h"

#include <QFile>

#include <zip.h>

using namespace Qt::StringLiterals;

static QString zip_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

ZipArchive::~ZipArchive() {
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
    result->m_max_part_bytes = max_part_bytes;
    result->m_max_total_bytes = max_total_bytes;
    return result;
}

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
    return stream;
}

ZipArchive::Stream::~Stream() {
    if (m_file)
        zip_fclose(m_file);
}

qint64 ZipArchive::Stream::read(char *buffer, qint64 capacity) {
    if (!m_file)
        return -1;
    const zip_int64_t count = zip_fread(m_file, buffer, zip_uint64_t(capacity));
    if (count < 0) {
        m_reason = damaged_reason(
            m_name + u": "_s + QString::fromUtf8(zip_error_strerror(zip_file_get_error(m_file))));
        return -1;
    }
    m_read += count;
    m_archive->m_total_read += count;
    // Counted while inflating: the sizes in the archive's headers are only claims.
    if (m_read > m_archive->m_max_part_bytes) {
        m_reason = u"the file is too large ("_s + m_name + u" unpacks to more than "_s +
                   byte_size_text(m_archive->m_max_part_bytes) + u")."_s;
        return -1;
    }
    if (m_archive->m_total_read > m_archive->m_max_total_bytes) {
        m_reason = u"the file is too large (its parts unpack to more than "_s +
                   byte_size_text(m_archive->m_max_total_bytes) + u")."_s;
        return -1;
    }
    return count;
}
