/*
 * Turns a report's global page numbers into the text drawn on its pages and listed in its contents
 * rows, both from one set of job settings and one numeral routine, with decimal digits as the
 * fallback.
 */
#include "report/page_numbers.h"

#include "core/text_tables.h"

using namespace Qt::StringLiterals;

QString to_roman(int num) {
    static const struct {
        int value;
        const char *text;
    } table[] = {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"},
                 {90, "XC"},  {50, "L"},   {40, "XL"}, {10, "X"},   {9, "IX"},
                 {5, "V"},    {4, "IV"},   {1, "I"}};
    QString out;
    for (const auto &[value, text] : table) {
        // Subtractive pairs stand in the table beside the plain letters, so taking the largest
        // value that fits is enough: 1994 gives M, CM, XC, IV.
        while (num >= value) {
            out += QLatin1String(text);
            num -= value;
        }
    }
    return out;
}

PageNumbering PageNumbering::from_job(const ReportJob &job, int last_number) {
    PageNumbering n;
    n.enabled = job.page_numbering;
    n.kind = job.numbering;
    n.start_from_page = job.start_from_page;
    n.last_number = last_number;
    n.page_x_of_y = translations(job.language).text(u"page_x_of_y"_s);
    return n;
}

QString PageNumbering::page_text(int g) const {
    if (!enabled || g < start_from_page)
        return {};
    switch (kind) {
    case NumberingKind::Roman:
        // Zero or less also passes here when start_from_page allows it, and prints nothing;
        // listed_text() gives digits for the same number.
        if (g <= ROMAN_NUMERAL_LIMIT)
            return to_roman(g).toLower();
        break;
    case NumberingKind::PageXOfY:
        return fill_placeholders(page_x_of_y, {{u"current"_s, QString::number(g)},
                                               {u"total"_s, QString::number(last_number)}});
    case NumberingKind::Decimal:
        break;
    }
    return QString::number(g);
}

QString PageNumbering::listed_text(int g) const {
    if (kind == NumberingKind::Roman && g > 0 && g <= ROMAN_NUMERAL_LIMIT)
        return to_roman(g).toLower();
    return QString::number(g);
}
