/*
 * Puts one input's bytes on disk in a form a workbook reader can open by path. The .xlsx, .ods and
 * .xls writers look at the leading bytes first: data that already has a container's signature goes
 * to write_raw unchanged, and other data is wrapped by write_stored_zip or libgsf. Failure comes
 * back as false, on which the fuzz targets skip the input.
 */
#include "fuzz_inputs.h"

#include <QFile>
#include <QFileInfo>

#include <gsf/gsf.h>
#include <zip.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <vector>

using namespace Qt::StringLiterals;

// The process id keeps parallel fuzzers apart: process 4242 with ".ods" gets
// rowcraft-fuzz-4242.ods. Within one process the same suffix gives the same path, so each input
// replaces the last.
QString fuzz_input_path(const QString &suffix) {
    const QString dir = QFileInfo(u"/dev/shm"_s).isWritable() ? u"/dev/shm"_s : u"/tmp"_s;
    return dir + u"/rowcraft-fuzz-"_s + QString::number(getpid()) + suffix;
}

static bool write_raw(const QString &path, const std::uint8_t *data, std::size_t size) {
    std::FILE *file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file)
        return false;
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    // fclose stands first so that the file is closed even after a short write; its result counts
    // because buffered bytes may fail to reach the disk only here.
    return std::fclose(file) == 0 && written;
}

// Only the workbook part has a type of its own; sheets, styles and shared strings fall under the
// plain xml default.
static const char CONTENT_TYPES[] =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
    R"(</Types>)";
static const char PACKAGE_RELS[] =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
    R"(</Relationships>)";

namespace {

// The bytes are borrowed, and the size leaves out the string literal's closing NUL, hence the
// "sizeof - 1" at the callers.
struct FixedPart {
    const char *name;
    const char *bytes;
    std::size_t size;
};

// A stored (uncompressed) archive of the fixed parts, then of `parts` in
// order, each taking the fuzz input up to its next NUL byte.
bool write_stored_zip(const QString &path, std::initializer_list<FixedPart> fixed,
                      std::initializer_list<const char *> parts, const std::uint8_t *data,
                      std::size_t size) {
    int error = 0;
    // ZIP_TRUNCATE drops the archive of an earlier input at this path; otherwise its parts would
    // remain beside the new ones.
    zip_t *archive =
        zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    const auto add = [archive](const char *name, const void *bytes, std::size_t length) {
        // The final 0 leaves the buffer with the caller. libzip reads it in zip_close, so the
        // bytes must live until then.
        zip_source_t *source = zip_source_buffer(archive, bytes, length, 0);
        if (!source)
            return false;
        const zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_OVERWRITE);
        if (index < 0) {
            // The archive owns the source only once zip_file_add succeeds; after a failure it must
            // be freed here.
            zip_source_free(source);
            return false;
        }
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
        return true;
    };
    bool ok = true;
    for (const FixedPart &part : fixed)
        ok = ok && add(part.name, part.bytes, part.size);
    std::size_t start = 0;
    for (const char *name : parts) {
        // After a part without a closing NUL, start is size + 1, and size - start would wrap
        // around. With the four bytes A, NUL, NUL, B, the first part is A, the second is empty and
        // skipped, the third is B, and start becomes 5, which ends the loop.
        if (start > size)
            break;
        const void *end = std::memchr(data + start, 0, size - start);
        const std::size_t stop =
            end ? std::size_t(static_cast<const std::uint8_t *>(end) - data) : size;
        if (stop > start)
            ok = ok && add(name, data + start, stop - start);
        start = stop + 1;
    }
    if (!ok) {
        zip_discard(archive);
        return false;
    }
    return zip_close(archive) == 0;
}

} // namespace

bool write_xlsx_input(const QString &path, const std::uint8_t *data, std::size_t size) {
    if (size >= 2 && data[0] == 'P' && data[1] == 'K')
        return write_raw(path, data, size);
    return write_stored_zip(path,
                            {{"[Content_Types].xml", CONTENT_TYPES, sizeof CONTENT_TYPES - 1},
                             {"_rels/.rels", PACKAGE_RELS, sizeof PACKAGE_RELS - 1}},
                            {"xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                             "xl/sharedStrings.xml", "xl/styles.xml", "xl/worksheets/sheet1.xml",
                             "xl/worksheets/sheet2.xml"},
                            data, size);
}

bool write_ods_input(const QString &path, const std::uint8_t *data, std::size_t size) {
    if (size >= 2 && ((data[0] == 'P' && data[1] == 'K') || data[0] == '<'))
        return write_raw(path, data, size);
    static const char MIMETYPE[] = "application/vnd.oasis.opendocument.spreadsheet";
    return write_stored_zip(path, {{"mimetype", MIMETYPE, sizeof MIMETYPE - 1}},
                            {"content.xml", "styles.xml"}, data, size);
}

bool write_raw_input(const QString &path, const std::uint8_t *data, std::size_t size) {
    return write_raw(path, data, size);
}

bool write_xls_input(const QString &path, const std::uint8_t *data, std::size_t size,
                     const char *stream_name) {
    static const std::uint8_t signature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (size >= sizeof signature && std::memcmp(data, signature, sizeof signature) == 0)
        return write_raw(path, data, size);

    // libgsf needs its set-up once per process, before its first use, however many inputs follow.
    static std::once_flag initialised;
    std::call_once(initialised, [] { gsf_init(); });
    GError *error = nullptr;
    GsfOutput *output = gsf_output_stdio_new(QFile::encodeName(path).constData(), &error);
    if (!output) {
        g_clear_error(&error);
        return false;
    }
    GsfOutfile *container = gsf_outfile_msole_new(output);
    // The container holds its own reference to the output, so this one can go at once.
    g_object_unref(output);
    GsfOutput *stream = gsf_outfile_new_child(container, stream_name, FALSE);
    bool ok = stream && (size == 0 || gsf_output_write(stream, size, data));
    if (stream) {
        // The close comes before "&& ok" so that it runs even after a failed write. The stream
        // must be closed before its container, whose own close completes the file.
        ok = gsf_output_close(stream) && ok;
        g_object_unref(stream);
    }
    ok = gsf_output_close(GSF_OUTPUT(container)) && ok;
    g_object_unref(container);
    return ok;
}

void keep_input_file(const QString &path) {
    const char *keep = std::getenv("ROWCRAFT_FUZZ_KEEP");
    if (!keep || !*keep)
        return;
    const QString target = QString::fromLocal8Bit(keep);
    // QFile::copy refuses to overwrite, so the older copy has to go first; the last input of a run
    // is the one kept.
    QFile::remove(target);
    if (!QFile::copy(path, target))
        std::fprintf(stderr, "cannot keep the input file at %s\n", keep);
}
