/*
 * Converts orientation and numbering choices to their text names and back, and numbering kinds to
 * interface text keys; each name written here reads back as the same value.
 */
#include "core/report_values.h"

using namespace Qt::StringLiterals;

QString orientation_name(Orientation orientation) {
    return orientation == Orientation::Landscape ? u"landscape"_s : u"portrait"_s;
}

std::optional<Orientation> orientation_from_name(const QString &name) {
    // Matched exactly, case included: "Portrait" with a capital gives nullopt.
    if (name == u"portrait"_s)
        return Orientation::Portrait;
    if (name == u"landscape"_s)
        return Orientation::Landscape;
    return std::nullopt;
}

QString numbering_name(NumberingKind kind) {
    // There is no default label, so a compiler that checks enum switches can point out a kind
    // added without a name; such a kind would come out as "decimal".
    switch (kind) {
    case NumberingKind::Roman:
        return u"roman"_s;
    case NumberingKind::PageXOfY:
        return u"page-x-of-y"_s;
    case NumberingKind::Decimal:
        break;
    }
    return u"decimal"_s;
}

std::optional<NumberingKind> numbering_from_name(const QString &name) {
    if (name == u"decimal"_s)
        return NumberingKind::Decimal;
    if (name == u"roman"_s)
        return NumberingKind::Roman;
    if (name == u"page-x-of-y"_s)
        return NumberingKind::PageXOfY;
    return std::nullopt;
}

QString numbering_option_key(NumberingKind kind) {
    switch (kind) {
    case NumberingKind::Roman:
        return u"format_roman"_s;
    case NumberingKind::PageXOfY:
        return u"format_page_x_of_y"_s;
    case NumberingKind::Decimal:
        break;
    }
    return u"format_123"_s;
}
