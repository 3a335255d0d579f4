/*
 * Sends each diagnostic line to one function shared by the whole process, or to stdout while it is
 * empty.
 */
#include "gui/log_line.h"

#include <cstdio>

namespace {
// Constructed on first call, so it is ready even during other files' static initialisation.
std::function<void(const QString &)> &sink() {
    static std::function<void(const QString &)> s;
    return s;
}
} // namespace

void log_line(const QString &line) {
    if (sink()) {
        sink()(line);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void set_log_sink(std::function<void(const QString &line)> s) {
    sink() = std::move(s);
}
