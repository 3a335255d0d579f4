#pragma once

#include <QByteArray>

#include <optional>

// A compound file (.xls) whose sector allocation table holds entries that
// point nowhere: a strict reader refuses the whole file, although the
// streams it needs may be whole. Returns a copy in which every such entry
// ends its chain and the list of table sectors keeps only sectors that
// exist, or nothing when there is nothing to mend or it cannot be mended
// (a list of table sectors that continues outside the header, a sector
// size other than 512 or 4096 bytes). A chain that really ran through a
// broken entry comes out short, and the reader reports its stream as cut.
std::optional<QByteArray> mend_compound_allocation(const QByteArray &file);
