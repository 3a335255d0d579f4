#pragma once

#include <QString>

#include <functional>

// Writes one diagnostic line (UTF-8, newline added) to standard output and
// flushes it, so lines keep their order with other output.
void log_line(const QString &line);

// Test seam: while a sink is set, lines go to it instead of standard output.
// An empty function restores standard output.
void set_log_sink(std::function<void(const QString &line)> sink);
