#pragma once

#include <QString>

#include <optional>

// Typed report choices. Code passes these values around; only the edges turn
// them into text: the job file, the translated interface texts and trace lines.

// The page orientation of sheet pages (contents pages are always portrait).
enum class Orientation { Portrait, Landscape };

// How page numbers are written.
enum class NumberingKind { Decimal, Roman, PageXOfY };

// "portrait" or "landscape", as job files and trace lines spell them.
QString orientation_name(Orientation orientation);
// Exactly those two names; anything else gives nullopt.
std::optional<Orientation> orientation_from_name(const QString &name);

// "decimal", "roman" or "page-x-of-y", as job files and the command line spell them.
QString numbering_name(NumberingKind kind);
std::optional<NumberingKind> numbering_from_name(const QString &name);

// The interface text key of the settings window's option for `kind`.
QString numbering_option_key(NumberingKind kind);
