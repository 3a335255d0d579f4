#pragma once

#include <QString>

// The number-format code that a built-in format id stands for, or an empty
// string when the id has no fixed code (ids 23-26 and anything past 58 that
// the file does not define itself).
QString builtin_format_code(int id);
