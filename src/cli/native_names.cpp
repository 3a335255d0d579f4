#include "cli/native_names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

struct StandIn {
    QString stand_in; // the name the program uses
    QString shown;    // the name the user gave, escaped
};

std::vector<StandIn> g_stand_ins;
QByteArray g_links_folder; // the private folder of input links, once made
int g_link_count = 0;

// The output, when it needs a stand-in: its folder's handle, its real base
// name and the stand-in's base name in that folder.
struct NativeOutput {
    int folder = -1;
    QByteArray base;
    QByteArray stand_in_base;
    QString shown;
};
NativeOutput g_output;
// Every argument that names an existing file, as (device, inode).
std::vector<std::pair<dev_t, ino_t>> g_inputs;
QString g_output_problem;
int g_output_status = 0;

// The length of the valid UTF-8 sequence at `s` (at most `n` bytes), 0 when
// there is none.
int utf8_sequence(const unsigned char *s, qsizetype n) {
    const unsigned char c = s[0];
    if (c < 0x80)
        return 1;
    int length = 0;
    unsigned int value = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        value = c & 0x07;
    } else {
        return 0;
    }
    if (n < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (s[i] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000) ||
        (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        return 0;
    return length;
}

bool is_utf8(const QByteArray &bytes) {
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.constData());
    for (qsizetype i = 0; i < bytes.size();) {
        const int length = utf8_sequence(s + i, bytes.size() - i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

// Whether the system can spell the working folder's path (it cannot when
// the path is longer than PATH_MAX).
bool working_folder_spelled() {
    char buffer[PATH_MAX + 1];
    return ::getcwd(buffer, sizeof buffer) != nullptr || errno != ERANGE;
}

QString shown_path(const QByteArray &raw) {
    return escaped_name(raw);
}

// Makes the private folder of links, once.
bool links_folder() {
    if (!g_links_folder.isEmpty())
        return true;
    QByteArray base = qgetenv("TMPDIR");
    if (base.isEmpty() || !is_utf8(base))
        base = "/tmp";
    QByteArray pattern = base + "/rowcraft-names-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return false;
    g_links_folder = pattern;
    std::atexit(remove_stand_ins);
    return true;
}

// An existing input whose name cannot be spelled: a link with its escaped
// name, in a folder of its own (so that two inputs of one name stay apart).
QString input_stand_in(const QByteArray &raw, bool spelled_folder) {
    QByteArray target = raw;
    if (!target.startsWith('/')) {
        if (spelled_folder)
            target = QFile::encodeName(QDir::currentPath()) + '/' + raw;
        else
            target = QByteArray("/proc/self/cwd/") + raw;
    }
    if (!links_folder())
        return shown_path(raw);
    const qsizetype slash = raw.lastIndexOf('/');
    const QByteArray base = slash < 0 ? raw : raw.mid(slash + 1);
    const QByteArray folder = g_links_folder + '/' + QByteArray::number(++g_link_count);
    if (::mkdir(folder.constData(), 0700) != 0)
        return shown_path(raw);
    const QString link = QFile::decodeName(folder) + u'/' + escaped_name(base);
    if (::symlink(target.constData(), QFile::encodeName(link).constData()) != 0)
        return shown_path(raw);
    QString shown = shown_path(raw);
    if (!raw.startsWith('/') && spelled_folder)
        shown = QDir::currentPath() + u'/' + shown;
    g_stand_ins.push_back({link, shown});
    return link;
}

QByteArray g_job_link; // a job file's link beside it, once made

// A job file whose name cannot be spelled: a link beside it, so that the
// paths it gives relative to its folder still lead where they should.
QString job_stand_in(const QByteArray &raw, bool spelled_folder) {
    const qsizetype slash = raw.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : raw.left(slash + 1);
    const QByteArray base = slash < 0 ? raw : raw.mid(slash + 1);
    if (!is_utf8(folder) || !spelled_folder)
        return input_stand_in(raw, spelled_folder);
    const QByteArray link = (slash < 0 ? QByteArray() : folder) + ".rowcraft-job-" +
                            QByteArray::number(::getpid()) + ".json";
    if (::symlink(base.constData(), link.constData()) != 0)
        return input_stand_in(raw, spelled_folder);
    g_job_link = link;
    std::atexit(remove_stand_ins);
    const QString stand_in = QFile::decodeName(link);
    g_stand_ins.push_back({QFileInfo(stand_in).absoluteFilePath(), shown_path(raw)});
    g_stand_ins.push_back({stand_in, shown_path(raw)});
    return stand_in;
}

// The output, when its name cannot be spelled or its folder is the working
// folder that cannot be: a stand-in reached through the folder's handle.
QString output_stand_in(const QByteArray &raw) {
    const qsizetype slash = raw.lastIndexOf('/');
    QByteArray folder = raw.left(slash);
    if (slash < 0)
        folder = ".";
    else if (slash == 0)
        folder = "/";
    const QByteArray base = slash < 0 ? raw : raw.mid(slash + 1);
    const int fd = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || base.isEmpty()) {
        if (fd >= 0)
            ::close(fd);
        return shown_path(raw); // the writer then says what is wrong with it
    }
    g_output.folder = fd;
    g_output.base = base;
    g_output.shown = shown_path(raw);
    const QByteArray fd_path = "/proc/self/fd/" + QByteArray::number(fd) + '/';
    if (is_utf8(base)) {
        // Only the folder could not be spelled: the handle reaches it.
        g_output.stand_in_base.clear();
        const QString stand_in = QFile::decodeName(fd_path + base);
        g_stand_ins.push_back({stand_in, g_output.shown});
        return stand_in;
    }
    g_output.stand_in_base = ".rowcraft-output-" + QByteArray::number(::getpid()) + ".pdf";
    const QString stand_in = QFile::decodeName(fd_path + g_output.stand_in_base);
    g_stand_ins.push_back({stand_in, g_output.shown});
    return stand_in;
}

void note_input(const QByteArray &raw) {
    struct stat st;
    if (::stat(raw.constData(), &st) == 0 && S_ISREG(st.st_mode))
        g_inputs.emplace_back(st.st_dev, st.st_ino);
}

// Checked once the arguments are known: an output that would replace an
// input, or a name that exists and is not a regular file.
// (An output Qt can spell is checked by the command's own path checks.)
void check_output() {
    struct stat st;
    if (g_output.folder < 0 || ::fstatat(g_output.folder, g_output.base.constData(), &st, 0) != 0)
        return;
    const QString &shown = g_output.shown;
    for (const auto &[device, inode] : g_inputs) {
        if (st.st_dev == device && st.st_ino == inode) {
            g_output_problem = u"the output "_s + shown + u" is also an input; choose another"_s;
            g_output_status = 2;
            return;
        }
    }
    if (!S_ISREG(st.st_mode)) {
        g_output_problem =
            u"Cannot write the report \""_s + shown + u"\": it is not a regular file"_s;
        g_output_status = 1;
    }
}

} // namespace

QString escaped_name(const QByteArray &bytes) {
    QString out;
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.constData());
    for (qsizetype i = 0; i < bytes.size();) {
        const int length = utf8_sequence(s + i, bytes.size() - i);
        if (length == 0) {
            out += u"\\x"_s + QString::number(s[i], 16).toUpper().rightJustified(2, u'0');
            ++i;
        } else {
            out += QString::fromUtf8(bytes.constData() + i, length);
            i += length;
        }
    }
    return out;
}

QStringList command_line_arguments(int argc, char **argv) {
    const bool spelled = working_folder_spelled();
    QStringList args;
    bool next_is_output = false;
    bool options_end = false;
    bool next_is_job = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray raw(argv[i]);
        bool is_output = next_is_output;
        bool is_job = next_is_job;
        next_is_output = false;
        next_is_job = false;
        QByteArray prefix;
        QByteArray name = raw;
        if (!is_output && !options_end) {
            if (raw == "-o" || raw == "--output") {
                args.append(QString::fromUtf8(raw));
                next_is_output = true;
                continue;
            }
            if (raw == "--job") {
                args.append(QString::fromUtf8(raw));
                next_is_job = true;
                continue;
            }
            if (raw.startsWith("--job=")) {
                prefix = "--job=";
                name = raw.mid(prefix.size());
                is_job = true;
            } else if (raw.startsWith("--output=")) {
                prefix = "--output=";
                name = raw.mid(prefix.size());
                is_output = true;
            } else if (raw == "--") {
                options_end = true;
            }
        }
        const bool relative_unspelled = !spelled && !name.isEmpty() && !name.startsWith('/');
        if (is_output) {
            if (!is_utf8(name) || relative_unspelled) {
                args.append(QString::fromUtf8(prefix) + output_stand_in(name));
                continue;
            }
            args.append(QString::fromUtf8(raw));
            continue;
        }
        struct stat st;
        const bool names_file = !name.startsWith('-') || options_end || is_job
                                    ? ::stat(name.constData(), &st) == 0
                                    : false;
        if (names_file)
            note_input(name);
        if (is_utf8(name) && !(relative_unspelled && names_file)) {
            args.append(QString::fromUtf8(raw));
        } else if (names_file && is_job && !is_utf8(name)) {
            args.append(QString::fromUtf8(prefix) + job_stand_in(name, spelled));
        } else if (names_file && is_utf8(name)) {
            // A relative name from a working folder too long to spell: the
            // folder's handle reaches it.
            const QString stand_in = u"/proc/self/cwd/"_s + QString::fromUtf8(name);
            g_stand_ins.push_back({stand_in, QString::fromUtf8(name)});
            args.append(QString::fromUtf8(prefix) + stand_in);
        } else if (names_file) {
            args.append(QString::fromUtf8(prefix) + input_stand_in(name, spelled));
        } else {
            args.append(QString::fromUtf8(prefix) + shown_path(name));
        }
    }
    check_output();
    if (!spelled)
        g_stand_ins.push_back({u"/proc/self/cwd/"_s, QString()});
    return args;
}

QString shown_names(const QString &text) {
    QString out = text;
    // Longest first, so that one stand-in inside another is not cut.
    std::vector<StandIn> ordered = g_stand_ins;
    std::sort(ordered.begin(), ordered.end(), [](const StandIn &a, const StandIn &b) {
        return a.stand_in.size() > b.stand_in.size();
    });
    for (const StandIn &s : ordered)
        out.replace(s.stand_in, s.shown);
    return out;
}

QString native_output_problem() {
    return g_output_problem;
}

int native_output_status() {
    return g_output_status;
}

bool finish_output_name(QString &error) {
    if (g_output.folder < 0 || g_output.stand_in_base.isEmpty())
        return true;
    if (::renameat(g_output.folder, g_output.stand_in_base.constData(), g_output.folder,
                   g_output.base.constData()) == 0)
        return true;
    const int code = errno;
    ::unlinkat(g_output.folder, g_output.stand_in_base.constData(), 0);
    error = u"Cannot write the report \""_s + g_output.shown + u"\": "_s +
            QString::fromLocal8Bit(std::strerror(code));
    return false;
}

void remove_job_link_now() {
    if (!g_job_link.isEmpty())
        ::unlink(g_job_link.constData());
}

void remove_stand_ins() {
    if (!g_job_link.isEmpty()) {
        ::unlink(g_job_link.constData());
        g_job_link.clear();
    }
    if (g_links_folder.isEmpty())
        return;
    for (int k = 1; k <= g_link_count; ++k) {
        const QByteArray folder = g_links_folder + '/' + QByteArray::number(k);
        QDir(QFile::decodeName(folder)).removeRecursively();
    }
    ::rmdir(g_links_folder.constData());
    g_links_folder.clear();
}
