#pragma once

#include "core/cell_value.h"
#include "workbook/date_format.h"

#include <QString>

// A number-format code worked out once, for formatting many cells with it.
// Only what the display texts imitate is kept: the date and time codes, the
// percent sign, the currency symbol, and the first section's decimals and
// exponent. An unknown or malformed code simply keeps nothing and its cells
// show their plain text.
class CellFormat {
public:
    CellFormat() = default; // the general format
    explicit CellFormat(const QString &code);

    const QString &code() const { return m_code; }
    const DateFormatInfo &date() const { return m_date; }
    bool is_date() const { return m_date.is_date_or_time(); }
    // A "%" that is a code (not quoted, not escaped) in any section.
    bool is_percent() const { return m_percent; }
    // A currency symbol (the symbol of a [$sym-lcid] tag, or one of $ € £ ¥ ₽ ₺ ฿ ₹ ₩
    // ₪ anywhere outside such tags); a tag without a symbol ([$-409]) is a locale.
    bool is_currency() const { return !m_symbol.isEmpty(); }
    const QString &currency_symbol() const { return m_symbol; }
    // The first section has a "." (outside quotes, escapes and tags).
    bool has_point() const { return m_has_point; }
    // The "0"s of the first section's fraction: after its "." up to the first
    // exponent, tag, quote, literal or section end.
    int decimals() const { return m_decimals; }
    // The first section has an exponent (E+, E-, e+ or e-).
    bool is_scientific() const { return m_exponent_digits > 0; }
    int exponent_digits() const { return m_exponent_digits; } // at least 1 when scientific
    bool exponent_plus() const { return m_exponent_plus; }    // E+: a sign also when positive
    QChar exponent_char() const { return m_exponent_char; }

private:
    QString m_code;
    DateFormatInfo m_date;
    QString m_symbol;
    bool m_percent = false;
    bool m_has_point = false;
    int m_decimals = 0;
    int m_exponent_digits = 0;
    bool m_exponent_plus = false;
    QChar m_exponent_char = u'E';
};

// The display text of a cell, tried in this order:
// 1. absent: empty text (and a floating-point not-a-number shows empty text
//    under every format);
// 2. a date or time format: a date shows as yyyy-mm-dd; a time of day under a
//    time-only format as h:mm (with seconds, fractions of a second, hh padding
//    and AM/PM as the code has them), a duration under an elapsed format as
//    26:30; a format with date and time codes shows yyyy-mm-dd, a blank, and
//    the time; any other value its plain text;
// 3. a percent format: the value times 100, fixed-point with decimals() places, "%";
// 4. a currency format: the symbol, then the value fixed-point with decimals()
//    places (2 when the first section has no "."), grouped in thousands by ",";
// 5. a number (whole, floating-point, boolean as 1 or 0): under a scientific
//    format d.ddE+XX; with at least one fraction "0" fixed-point without
//    grouping; otherwise its plain text;
// 6. the plain text.
// Fixed-point texts are correctly rounded from the exact binary value (ties to
// even), a negative value keeps its minus sign also when it rounds to zero,
// and nothing depends on the locale. Never fails: a value that a rule cannot
// render shows its plain text.
QString format_excel_cell(const CellValue &value, const QString &format);
QString format_excel_cell(const CellValue &value, const CellFormat &format);
// The same, appended to `out` (saves a string per cell when filling a sheet).
void append_excel_cell(QString &out, const CellValue &value, const CellFormat &format);

// The plain text of a value: "" (absent), 1234 (whole), the shortest
// round-trip text of a floating-point number with ".0" kept and exponent form
// below 1e-4 and from 1e16 (1e-05, 1e+16), True/False, 2024-03-15 10:30:00
// (date-time, ".ffffff" when the seconds have a fraction), 2024-03-15,
// 09:05:03 (time of day), "1 day, 2:30:00" (duration), the text unchanged
// (text, error code).
QString plain_text(const CellValue &value);
void append_plain_text(QString &out, const CellValue &value);

// The text of a value as it enters a page table: "" for an absent value and a
// floating-point not-a-number, otherwise the plain text. A display text that
// is already text passes unchanged.
QString safe_value(const CellValue &value);
