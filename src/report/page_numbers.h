#pragma once

#include "core/report_job.h"

#include <QString>

// Upper-case Roman numerals (M, CM, D, CD, C, XC, L, XL, X, IX, V, IV, I,
// largest first); empty for 0 or less.
QString to_roman(int num);
// Roman numerals grow by one letter per thousand: past this number pages are
// numbered in decimal, so a huge start number cannot make a numeral of
// millions of letters.
inline constexpr int ROMAN_NUMERAL_LIMIT = 9999;

// How global page numbers print, taken from a ReportJob. `last_number` is
// the global number of the report's last page ({total} of "page x of y").
struct PageNumbering {
    bool enabled = true; // ReportJob::page_numbering
    NumberingKind kind = NumberingKind::Decimal;
    int start_from_page = 1;
    int last_number = 1;
    QString page_x_of_y; // the language's `page_x_of_y` text

    // The job's settings; `last_number` as the assembly computed it.
    static PageNumbering from_job(const ReportJob &job, int last_number);

    // The text printed at the bottom right of a page with global number `g`:
    // empty when numbering is off, when g is below start_from_page, or when
    // a Roman number is asked for g <= 0. Decimal "7", Roman "vii",
    // page x of y the language's text with {current} = g, {total} = last_number.
    QString page_text(int g) const;

    // The number a contents row lists for a section starting at `g`: Roman
    // (lower case) in the Roman kind when g > 0, else decimal digits. Drawn
    // whether or not numbering is on and whatever start_from_page says.
    QString listed_text(int g) const;
};
