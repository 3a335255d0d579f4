#include "report/report_writer.h"

#include "report/pdf_update.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFWriter.hh>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

static QString error_text(int err) {
    return QString::fromStdString(std::error_code(err, std::generic_category()).message());
}

static QString cannot_write(const QString &path, const QString &reason) {
    return u"Cannot write the report \""_s + path + u"\": "_s + reason + u"."_s;
}

// Thrown out of the pipeline to stop QPDFWriter when the cancel flag is set.
struct WriteCancelled {};

// The end of the writer's pipeline: a file descriptor, with the test seam
// that fails after a number of bytes. qpdf hands over a few bytes at a time
// (tens of thousands of pieces for a big report): they are gathered into
// large writes, since a system call per piece costs more than the rest of
// the writing.
class FilePipeline : public Pipeline {
public:
    FilePipeline(int fd, qint64 fail_after, const std::atomic<bool> *cancel)
        : Pipeline("report file", nullptr), m_fd(fd), m_fail_after(fail_after), m_cancel(cancel) {
        m_buffer.reserve(BUFFER_BYTES);
    }

    void write(unsigned char const *data, size_t len) override {
        if (m_cancel && m_cancel->load(std::memory_order_relaxed))
            throw WriteCancelled{};
        if (m_fail_after >= 0 && m_written + qint64(len) > m_fail_after) {
            add(data, size_t(m_fail_after - m_written));
            flush();
            throw std::system_error(ENOSPC, std::generic_category());
        }
        add(data, len);
        // The end of the file, where the trailer is.
        if (len >= TAIL_BYTES) {
            m_tail.assign(reinterpret_cast<const char *>(data) + len - TAIL_BYTES, TAIL_BYTES);
        } else {
            m_tail.append(reinterpret_cast<const char *>(data), len);
            if (m_tail.size() > 2 * TAIL_BYTES)
                m_tail.erase(0, m_tail.size() - TAIL_BYTES);
        }
    }
    void finish() override {}
    // Writes what is gathered; before the file is read back or synced.
    void flush() {
        write_all(reinterpret_cast<const unsigned char *>(m_buffer.data()), m_buffer.size());
        m_buffer.clear();
    }
    // Starts writing what is in the system's cache out to the disk while
    // the report goes on, so that the fsync at the end has little left to
    // wait for (a 300 MB report: a tenth of a second).
    void start_writeback() {
#ifdef __linux__
        if (m_on_disk - m_started >= WRITEBACK_BYTES) {
            ::sync_file_range(m_fd, m_started, m_on_disk - m_started, SYNC_FILE_RANGE_WRITE);
            m_started = m_on_disk;
        }
#endif
    }
    qint64 written() const { return m_written; }
    std::string_view tail() const { return m_tail; }
    static constexpr size_t TAIL_BYTES = 4096;

private:
    static constexpr size_t BUFFER_BYTES = size_t(1) << 20;
    static constexpr off_t WRITEBACK_BYTES = off_t(16) << 20;

    void add(unsigned char const *data, size_t len) {
        m_written += qint64(len);
        if (m_buffer.size() + len > BUFFER_BYTES)
            flush();
        if (len >= BUFFER_BYTES)
            write_all(data, len);
        else
            m_buffer.append(reinterpret_cast<const char *>(data), len);
    }
    void write_all(unsigned char const *data, size_t len) {
        while (len > 0) {
            const ssize_t n = ::write(m_fd, data, len);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw std::system_error(errno, std::generic_category());
            }
            data += n;
            len -= size_t(n);
            m_on_disk += n;
        }
        start_writeback();
    }

    int m_fd;
    qint64 m_fail_after;
    const std::atomic<bool> *m_cancel;
    qint64 m_written = 0; // bytes taken, gathered ones included
    off_t m_on_disk = 0;  // bytes handed to the system
    off_t m_started = 0;  // of those, bytes whose writing out was started
    std::string m_buffer;
    std::string m_tail;
};

// What the part qpdf wrote says about itself (see WrittenPdf); throws when
// its trailer cannot be read back.
static WrittenPdf written_part(const FilePipeline &pipeline, int fd, bool classic) {
    WrittenPdf base;
    base.end = pipeline.written();
    base.classic = classic;
    const std::string_view tail = pipeline.tail();
    const size_t at = tail.rfind("startxref");
    if (at == std::string_view::npos)
        throw std::runtime_error("the written file has no startxref");
    base.last_xref = std::atoll(std::string(tail.substr(at + 9, 24)).c_str());
    std::string trailer;
    if (classic) {
        const size_t t = tail.rfind("trailer");
        if (t != std::string_view::npos && t < at)
            trailer = std::string(tail.substr(t, at - t));
    } else {
        // A cross-reference stream: its dictionary comes before its data.
        char buf[4096];
        const ssize_t n = ::pread(fd, buf, sizeof buf, off_t(base.last_xref));
        if (n > 0) {
            trailer.assign(buf, size_t(n));
            const size_t s = trailer.find("stream");
            if (s != std::string::npos)
                trailer.resize(s);
        }
    }
    if (!read_trailer_text(trailer, base))
        throw std::runtime_error("the written file's trailer could not be read back");
    return base;
}

namespace {

// The partial files being written, kept where a signal handler can reach
// them without locks or allocation.
constexpr int PARTIAL_SLOTS = 16;
constexpr size_t PARTIAL_NAME_BYTES = 4096;
std::atomic<bool> g_partial_used[PARTIAL_SLOTS];
char g_partial_name[PARTIAL_SLOTS][PARTIAL_NAME_BYTES];

// Remembers `name` until the returned slot is released (-1 when every slot
// is taken or the name is too long: that write is then only removed by the
// normal paths).
int remember_partial(const QByteArray &name) {
    if (size_t(name.size()) >= PARTIAL_NAME_BYTES)
        return -1;
    static std::mutex claim;
    const std::lock_guard lock(claim);
    for (int i = 0; i < PARTIAL_SLOTS; ++i) {
        if (!g_partial_used[i].load()) {
            std::memcpy(g_partial_name[i], name.constData(), size_t(name.size()) + 1);
            g_partial_used[i].store(true);
            return i;
        }
    }
    return -1;
}

void forget_partial(int slot) {
    if (slot >= 0)
        g_partial_used[slot].store(false);
}

} // namespace

void remove_partial_files_now() {
    for (int i = 0; i < PARTIAL_SLOTS; ++i)
        if (g_partial_used[i].load())
            ::unlink(g_partial_name[i]);
}

static QString partial_template_for(const QFileInfo &target) {
    return target.absolutePath() + u"/."_s + target.fileName() + u".XXXXXX.part"_s;
}

QStringList leftover_partial_files(const QString &output_path) {
    const QFileInfo info(output_path);
    QStringList out;
    const QDir folder(info.absolutePath());
    const QStringList patterns = {u"."_s + info.fileName() + u".??????.part"_s,
                                  u".rowcraft-??????.part"_s};
    for (const QString &name : folder.entryList(patterns, QDir::Files | QDir::Hidden))
        out.append(folder.filePath(name));
    return out;
}

// The file that the report replaces: the target of a symbolic link, else the
// path itself.
static QString resolved_target(const QString &output_path) {
    const QFileInfo info(output_path);
    if (info.isSymLink()) {
        const QString target = info.symLinkTarget();
        if (!target.isEmpty())
            return target;
    }
    return info.absoluteFilePath();
}

// The process's umask, read without changing it (umask() would change it for
// every thread for a moment); 022 when the system does not tell.
static mode_t current_umask() {
    QFile status(u"/proc/self/status"_s);
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask & 0777);
            }
        }
    }
    return 022;
}

static void sync_folder(const QString &folder) {
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

PdfWriteResult write_pdf_atomically(QPDF &pdf, const QString &output_path,
                                    const PdfWriteOptions &options) {
    PdfWriteResult result;
    if (output_path.isEmpty()) {
        result.error = cannot_write(output_path, u"no file name was given"_s);
        return result;
    }
    const QString target = resolved_target(output_path);
    const QFileInfo target_info(target);
    const QString folder = target_info.absolutePath();
    const QFileInfo folder_info(folder);
    if (!folder_info.exists()) {
        result.error =
            cannot_write(output_path, u"the folder \""_s + QDir::toNativeSeparators(folder) +
                                          u"\" does not exist"_s);
        return result;
    }
    if (!folder_info.isDir()) {
        result.error = cannot_write(output_path, u"\""_s + QDir::toNativeSeparators(folder) +
                                                     u"\" is not a folder"_s);
        return result;
    }
    if (target_info.isDir()) {
        result.error = cannot_write(output_path, u"a folder has that name"_s);
        return result;
    }
    // Renaming over a device or a pipe would replace the node itself (as root,
    // one in /dev): only regular files are replaced.
    if (target_info.exists() && !target_info.isFile()) {
        result.error = cannot_write(
            output_path, u"it is not a regular file (a device, a pipe or a socket)"_s);
        return result;
    }

    // A file of this write's own, created exclusively: another report written
    // to the same path at the same time must never write into it.
    QByteArray part_name = QFile::encodeName(partial_template_for(target_info));
    int fd = ::mkostemps(part_name.data(), 5, O_CLOEXEC);
    if (fd < 0 && errno == ENAMETOOLONG) {
        // A name near the file system's limit has no room for the dot and
        // the suffix: fall back to a short unique name in the same folder.
        part_name = QFile::encodeName(folder + u"/.rowcraft-XXXXXX.part"_s);
        fd = ::mkostemps(part_name.data(), 5, O_CLOEXEC);
    }
    if (fd >= 0)
        ::fchmod(fd, 0666 & ~current_umask());
    if (fd < 0) {
        result.error = cannot_write(output_path, error_text(errno));
        return result;
    }
    struct Remembered {
        int slot;
        ~Remembered() { forget_partial(slot); }
    } remembered{remember_partial(part_name)};
    struct stat old_stat;
    if (::stat(QFile::encodeName(target).constData(), &old_stat) == 0)
        ::fchmod(fd, old_stat.st_mode & 07777);

    auto fail = [&](const QString &reason) {
        ::close(fd);
        ::unlink(part_name.constData());
        result.error = reason.isEmpty() ? QString() : cannot_write(output_path, reason);
        return result;
    };

    try {
        FilePipeline pipeline(fd, options.fail_after_bytes, options.cancel);
        QPDFWriter writer(pdf);
        writer.setOutputPipeline(&pipeline);
        if (options.pdfa) {
            writer.setObjectStreamMode(qpdf_o_disable);
            writer.setNewlineBeforeEndstream(true);
            writer.forcePDFVersion("1.4");
        } else {
            writer.setObjectStreamMode(qpdf_o_generate);
        }
        writer.setStaticID(options.deterministic);
        if (options.progress)
            writer.registerProgressReporter(
                std::make_shared<QPDFWriter::FunctionProgressReporter>(options.progress));
        writer.write();
        if (options.update) {
            pipeline.flush(); // the trailer is read back from the file
            WrittenPdf base = written_part(pipeline, fd, options.pdfa);
            auto number_of = [&writer](QPDFObjectHandle object) {
                return object.isIndirect() ? writer.getRenumberedObjGen(object.getObjGen()).getObj()
                                           : 0;
            };
            base.root = number_of(pdf.getRoot());
            base.info = number_of(pdf.getTrailer().getKey("/Info"));
            PdfUpdate update(base, [&pipeline](const char *data, size_t size) {
                pipeline.write(reinterpret_cast<unsigned char const *>(data), size);
            });
            options.update(update, number_of);
            update.finish();
        }
        pipeline.flush();
    } catch (const WriteCancelled &) {
        result.cancelled = true;
        return fail(QString());
    } catch (const std::system_error &e) {
        return fail(error_text(e.code().value()));
    } catch (const std::bad_alloc &) {
        return fail(u"there is not enough memory to write it"_s);
    } catch (const QPDFExc &e) {
        return fail(QString::fromStdString(e.getMessageDetail()));
    } catch (const std::exception &e) {
        return fail(QString::fromUtf8(e.what()));
    }
    if (options.cancel && options.cancel->load()) {
        result.cancelled = true;
        return fail(QString());
    }
    if (options.before_commit) {
        const QString problem = options.before_commit();
        if (!problem.isEmpty()) {
            fail(QString());
            result.error = problem;
            return result;
        }
    }
    if (::fsync(fd) != 0)
        return fail(error_text(errno));
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(part_name.constData());
        result.error = cannot_write(output_path, error_text(err));
        return result;
    }
    if (::rename(part_name.constData(), QFile::encodeName(target).constData()) != 0) {
        const int err = errno;
        ::unlink(part_name.constData());
        result.error = cannot_write(output_path, error_text(err));
        return result;
    }
    sync_folder(folder);
    return result;
}
