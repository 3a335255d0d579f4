/*
 * Turns cell values into display text, either plain or as a number-format code asks. The
 * CellFormat constructor scans a code once and keeps what the formatting needs, so one object can
 * serve many cells. excel_into then tries the date, percent, currency, scientific and
 * fixed-decimal rules in that order, and falls back to plain_into when none applies. The text is
 * appended to the caller's string through a TextBuffer, which may already hold other cells. Digits
 * come from std::to_chars, which ignores the locale.
 */
#include "core/cell_format.h"

#include "core/text_buffer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 MICROS_PER_SECOND = 1'000'000;
constexpr qint64 MICROS_PER_MINUTE = 60 * MICROS_PER_SECOND;
constexpr qint64 MICROS_PER_HOUR = 60 * MICROS_PER_MINUTE;
constexpr qint64 MICROS_PER_DAY = 24 * MICROS_PER_HOUR;
// More decimals than any spreadsheet allows (30); bounds the text buffers.
constexpr int MAX_DECIMALS = 60;

// The symbols that make a currency format, in the order that picks one when
// several occur.
constexpr char16_t CURRENCY_SYMBOLS[] = {u'$',      u'\u20AC', u'\u00A3', u'\u00A5', u'\u20BD',
                                         u'\u20BA', u'\u0E3F', u'\u20B9', u'\u20A9', u'\u20AA'};

void append_ascii(TextBuffer &out, const char *begin, const char *end) {
    out.append_ascii(begin, end);
}

// Appends `value` with at least `width` digits.
void append_int(TextBuffer &out, qint64 value, int width = 1) {
    if (value < 0)
        out.append(u'-');
    // Negating in unsigned arithmetic keeps the smallest qint64 valid, as its magnitude does not
    // fit a signed 64-bit number. The padding below counts digits without the sign, so -5 at width
    // 2 gives "-05".
    const quint64 magnitude = value < 0 ? 0 - quint64(value) : quint64(value);
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, magnitude);
    for (qsizetype pad = width - (r.ptr - digits); pad > 0; --pad)
        out.append(u'0');
    out.append_ascii(digits, r.ptr);
}

// Two digits of 0 to 99: months, days, minutes, seconds.
void append_2(TextBuffer &out, qint64 value) {
    // 100 would give ':' as the first character here, so callers reduce the value with % 60 or
    // pass a month or day. Hours go through append_int because they can pass 99.
    out.append(char16_t(u'0' + value / 10));
    out.append(char16_t(u'0' + value % 10));
}

// Declared ahead because append_fixed falls back to it.
void append_float_plain(TextBuffer &out, double v);

void append_fixed(TextBuffer &out, double value, int decimals, bool grouped) {
    // The largest double has 309 digits before the point; with a sign, a point and 60 decimals
    // that makes 371 characters, which fit.
    char buf[400 + MAX_DECIMALS];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed,
                                 qMin(decimals, MAX_DECIMALS));
    if (r.ec != std::errc()) { // cannot happen with this buffer; keep the value readable
        append_float_plain(out, value);
        return;
    }
    const char *begin = buf;
    const char *end = r.ptr;
    if (!grouped) {
        append_ascii(out, begin, end);
        return;
    }
    // Skips the sign so that grouping counts digits only; otherwise -123456 would get its commas
    // in the wrong places.
    const char *digits = begin + (*begin == '-');
    const char *point = digits;
    while (point < end && *point >= '0' && *point <= '9')
        ++point;
    if (point == digits) { // inf, nan
        append_ascii(out, begin, end);
        return;
    }
    append_ascii(out, begin, digits);
    const qsizetype int_digits = point - digits;
    for (qsizetype i = 0; i < int_digits; ++i) {
        // A comma goes in where the digits left are a multiple of three: 1234567 has seven, so
        // commas come before i = 1 and i = 4, giving 1,234,567. The i > 0 test stops 123456 from
        // starting with a comma.
        if (i > 0 && (int_digits - i) % 3 == 0)
            out.append(u',');
        out.append(char16_t(digits[i]));
    }
    append_ascii(out, point, end);
}

// Keeps the mantissa std::to_chars makes and writes the exponent anew in the format's style. 12345
// under 0.00E+00 comes as "1.23e+04": "1.23" is copied, then "E", "+" and the exponent 4 padded to
// two digits.
void append_scientific(TextBuffer &out, double value, const CellFormat &format) {
    // Infinity has no exponent part to split off, so it takes the fixed path, which writes "inf".
    if (!std::isfinite(value)) {
        append_fixed(out, value, 0, false);
        return;
    }
    char buf[64 + MAX_DECIMALS];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific,
                                 qMin(format.decimals(), MAX_DECIMALS));
    const char *e = static_cast<const char *>(std::memchr(buf, 'e', size_t(r.ptr - buf)));
    if (r.ec != std::errc() || !e) {
        append_fixed(out, value, format.decimals(), false);
        return;
    }
    append_ascii(out, buf, e);
    out.append(format.exponent_char());
    int exponent = 0;
    // std::from_chars accepts a leading minus but not a plus, so only the plus is stepped over.
    std::from_chars(e + (e[1] == '+' ? 2 : 1), r.ptr, exponent);
    if (exponent < 0)
        out.append(u'-');
    else if (format.exponent_plus())
        out.append(u'+');
    append_int(out, std::abs(exponent), format.exponent_digits());
}

// Python's repr of a float: shortest round trip, fixed form for exponents
// -4 to 15 (with ".0" on whole values), otherwise d.ddde+XX.
void append_float_plain(TextBuffer &out, double v) {
    if (std::isnan(v)) {
        out.append(u"nan"_s);
        return;
    }
    if (std::isinf(v)) {
        out.append(v < 0 ? u"-inf"_s : u"inf"_s);
        return;
    }
    char buf[64];
    // Without a precision argument std::to_chars gives the shortest digits that read back as the
    // same double, at most 17, so the small buffers below suffice. The code then takes digits and
    // exponent apart and places the point itself.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char *p = buf;
    char text[64];
    char *o = text;
    if (*p == '-')
        *o++ = *p++;
    char digits[32];
    int ndigits = 0;
    while (p < r.ptr && *p != 'e') {
        if (*p != '.')
            digits[ndigits++] = *p;
        ++p;
    }
    int exponent = 0;
    if (p < r.ptr)
        std::from_chars(p + (p[1] == '+' ? 2 : 1), r.ptr, exponent);
    // 1234.5 has digits 12345 and exponent 3, so four digits go before the point. 0.00012 has
    // digits 12 and exponent -4, so three zeros follow "0.". Zero arrives as digit 0 with exponent
    // 0 and gives "0.0".
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            *o++ = '0';
            *o++ = '.';
            for (int i = 0; i < -exponent - 1; ++i)
                *o++ = '0';
            for (int i = 0; i < ndigits; ++i)
                *o++ = digits[i];
        } else {
            // Zeros fill the places up to the point when the digits run out: 1e15 has a single
            // digit but needs sixteen places.
            for (int i = 0; i <= exponent; ++i)
                *o++ = i < ndigits ? digits[i] : '0';
            *o++ = '.';
            if (ndigits > exponent + 1) {
                for (int i = exponent + 1; i < ndigits; ++i)
                    *o++ = digits[i];
            } else {
                *o++ = '0';
            }
        }
    } else {
        *o++ = digits[0];
        if (ndigits > 1) {
            *o++ = '.';
            for (int i = 1; i < ndigits; ++i)
                *o++ = digits[i];
        }
        *o++ = 'e';
        *o++ = exponent < 0 ? '-' : '+';
        const int a = std::abs(exponent);
        if (a < 10)
            *o++ = '0';
        o = std::to_chars(o, text + sizeof text, a).ptr;
    }
    append_ascii(out, text, o);
}

void append_whole_plain(TextBuffer &out, double v) {
    // Converting a double outside the qint64 range is undefined, so the limit sits just below
    // 2^63. Larger values, infinities and not-a-number fail the test and are written from the
    // double.
    if (std::fabs(v) < 9.2e18) {
        append_int(out, qint64(v));
        return;
    }
    append_fixed(out, v, 0, false);
}

void append_date(TextBuffer &out, qint64 days) {
    qint64 year = 0;
    int month = 0, day = 0;
    civil_from_days(days, year, month, day);
    append_int(out, year, 4);
    out.append(u'-');
    append_2(out, month);
    out.append(u'-');
    append_2(out, day);
}

// hh:mm:ss, with six fraction digits when the seconds have a fraction.
void append_clock_plain(TextBuffer &out, qint64 micros, bool pad_hours) {
    append_int(out, micros / MICROS_PER_HOUR, pad_hours ? 2 : 1);
    out.append(u':');
    append_2(out, micros / MICROS_PER_MINUTE % 60);
    out.append(u':');
    append_2(out, micros / MICROS_PER_SECOND % 60);
    if (micros % MICROS_PER_SECOND != 0) {
        out.append(u'.');
        // Padding to six digits keeps the place value: 1,500 microseconds must read ".001500", not
        // ".1500".
        append_int(out, micros % MICROS_PER_SECOND, 6);
    }
}

void append_duration_plain(TextBuffer &out, qint64 micros) {
    // Floor division keeps the rest between zero and one day, as append_clock_plain needs. Minus
    // one hour becomes day -1 and 23 hours, written "-1 day, 23:00:00".
    const qint64 days = civil_floor_div(micros, MICROS_PER_DAY);
    const qint64 rest = micros - days * MICROS_PER_DAY;
    if (days != 0) {
        append_int(out, days);
        out.append(days == 1 || days == -1 ? u" day, "_s : u" days, "_s);
    }
    append_clock_plain(out, rest, false);
}

// A time as the format's time codes show it: from the largest unit the code
// has down to the smallest, the largest one padded only when written with two
// letters; fractions and smaller units are cut off, not rounded, so a time
// never shows as the next minute or day. `elapsed` lets the largest unit count
// on (26:30 under [h]:mm) and keeps the sign of a negative duration.
void append_time(TextBuffer &out, qint64 micros, const DateFormatInfo &f, bool elapsed) {
    using Top = DateFormatInfo::TopUnit;
    // The sign is written first and dropped, because the remainders passed to append_2 must not be
    // negative.
    if (micros < 0) {
        out.append(u'-');
        micros = -micros;
    }
    if (!elapsed)
        micros %= MICROS_PER_DAY;
    qint64 hours = micros / MICROS_PER_HOUR;
    const qint64 minutes = micros / MICROS_PER_MINUTE;
    const qint64 seconds = micros / MICROS_PER_SECOND;
    const bool twelve = f.am_pm != DateFormatInfo::AmPm::None;
    // Must be worked out before hours is folded to 1 to 12. 0:30 becomes 12:30 AM and 13:05
    // becomes 1:05 PM.
    const bool pm = twelve && hours % 24 >= 12;
    if (twelve) {
        hours %= 12;
        if (hours == 0)
            hours = 12;
    }
    const int width = f.top_padded ? 2 : 1;
    const Top top = f.top == Top::None ? Top::Hours : f.top;
    // The smallest unit the code has. Units between top and bottom are filled in, so hours with
    // seconds but no minutes still show h:mm:ss. The comparisons below rely on TopUnit listing
    // Hours, Minutes and Seconds in that order.
    const Top bottom = f.seconds ? Top::Seconds : f.minutes ? Top::Minutes : Top::Hours;
    if (top == Top::Hours) {
        append_int(out, hours, width);
    } else if (top == Top::Minutes) {
        // An elapsed top unit holds the whole time: 1:30:05 under [m]:ss gives 90:05, while
        // without the brackets the minutes wrap to 30.
        append_int(out, elapsed ? minutes : minutes % 60, width);
    } else {
        append_int(out, elapsed ? seconds : seconds % 60, width);
    }
    if (top < Top::Minutes && bottom >= Top::Minutes) {
        out.append(u':');
        append_2(out, minutes % 60);
    }
    if (top < Top::Seconds && bottom >= Top::Seconds) {
        out.append(u':');
        append_2(out, seconds % 60);
    }
    if (f.seconds && f.second_decimals > 0) {
        // Indexed by the number of decimals, which must not exceed 3. With two decimals, 50,000
        // microseconds divide by 10,000 to 5, and the padding makes that ".05".
        static constexpr qint64 scale[] = {1, 100'000, 10'000, 1'000};
        out.append(u'.');
        append_int(out, micros % MICROS_PER_SECOND / scale[f.second_decimals], f.second_decimals);
    }
    if (twelve) {
        if (f.am_pm == DateFormatInfo::AmPm::AmPm)
            out.append(pm ? u" PM"_s : u" AM"_s);
        else
            out.append(pm ? u" P"_s : u" A"_s);
    }
}

// The date step: true when the value could be shown under the date format.
bool append_date_step(TextBuffer &out, const CellValue &v, const DateFormatInfo &f) {
    using K = CellValue::Kind;
    // A time of day or duration has no calendar day, so it is refused here and shows its plain
    // text. A pure date under a format with time codes shows midnight.
    if (f.date) {
        if (v.kind != K::DateTime && v.kind != K::Date)
            return false;
        append_date(out, v.days);
        if (f.time) {
            out.append(u' ');
            append_time(out, v.kind == K::DateTime ? v.micros : 0, f, false);
        }
        return true;
    }
    // Time codes only.
    switch (v.kind) {
    case K::Duration:
        if (!f.elapsed)
            return false;
        append_time(out, v.micros, f, true);
        return true;
    case K::TimeOfDay:
        append_time(out, v.micros, f, f.elapsed);
        return true;
    // Elapsed codes would need a count of hours that a calendar value does not carry, so the
    // caller falls back to plain text.
    case K::DateTime:
    case K::Date:
        if (f.elapsed)
            return false;
        append_time(out, v.kind == K::DateTime ? v.micros : 0, f, false);
        return true;
    default:
        return false;
    }
}

// What a bracketed tag [$sym-lcid] names as its currency symbol ("" for a
// locale tag such as [$-409]); `content` is the text between "[$" and "]".
QStringView tag_symbol(QStringView content) {
    // "€-407" gives "€", "-409" gives an empty view, and "USD" without a dash is taken whole.
    const qsizetype dash = content.indexOf(u'-');
    return dash < 0 ? content : content.left(dash);
}

} // namespace

// Scans the code once from left to right. Percent signs count in any section, but decimals and the
// exponent only before the first ";". For 0.00E+00 the point opens the fraction, two zeros make
// m_decimals 2, and the exponent branch stores "E", a plus and two digits.
CellFormat::CellFormat(const QString &code) : m_code(code), m_date(date_format_info(code)) {
    const QStringView text(code);
    const qsizetype n = text.size();
    // Text of the code without its [$...] tags: the currency symbols outside
    // them count wherever they stand, quoted or escaped included.
    QString untagged;
    bool first_section = true;
    // Stays set after the first point, so a second one ends the fraction instead of starting
    // another: 0.0.00 counts one decimal.
    bool point_seen = false;
    bool in_fraction = false;
    for (qsizetype i = 0; i < n;) {
        const char16_t c = text[i].unicode();
        if (c == u'[') {
            // An unclosed bracket runs to the end of the code; i then becomes n + 1, which ends
            // the loop.
            qsizetype end = text.indexOf(u']', i + 1);
            if (end < 0)
                end = n;
            const QStringView content = text.mid(i + 1, end - i - 1);
            if (content.startsWith(u'$')) {
                const QStringView symbol = tag_symbol(content.mid(1));
                // The first tag that names a symbol wins, and it also beats symbols outside tags,
                // which are searched only when m_symbol is still empty.
                if (m_symbol.isEmpty() && !symbol.isEmpty())
                    m_symbol = symbol.toString();
            } else {
                // Other brackets, such as [Red], skip the percent and decimal rules but remain in
                // the currency search.
                untagged.append(text.mid(i, qMin(end + 1, n) - i));
            }
            in_fraction = false;
            i = end + 1;
            continue;
        }
        if (c == u'"') {
            qsizetype end = text.indexOf(u'"', i + 1);
            if (end < 0)
                end = n - 1;
            untagged.append(text.mid(i, end + 1 - i));
            in_fraction = false;
            i = end + 1;
            continue;
        }
        // These three take the next character with them, so in \% the percent sign is not a code.
        // At the end of the text mid() simply returns what is left.
        if (c == u'\\' || c == u'_' || c == u'*') {
            untagged.append(text.mid(i, 2));
            in_fraction = false;
            i += 2;
            continue;
        }
        untagged.append(QChar(c));
        if (c == u';') {
            first_section = false;
            in_fraction = false;
        } else if (c == u'%') {
            m_percent = true;
            in_fraction = false;
        } else if (first_section) {
            if (c == u'.' && !point_seen) {
                point_seen = true;
                in_fraction = true;
            } else if (in_fraction && c == u'0') {
                ++m_decimals;
            } else if (in_fraction && (c == u'#' || c == u'?' || c == u',')) {
                // optional digits and scaling commas carry on the fraction
            } else if ((c == u'E' || c == u'e') && i + 1 < n &&
                       (text[i + 1] == u'+' || text[i + 1] == u'-') && m_exponent_digits == 0) {
                m_exponent_char = QChar(c);
                m_exponent_plus = text[i + 1] == u'+';
                qsizetype k = i + 2;
                int zeros = 0;
                while (k < n && (text[k] == u'0' || text[k] == u'#')) {
                    zeros += text[k] == u'0';
                    ++k;
                }
                // At least 1, because is_scientific() tests for a positive count; an exponent
                // written E+# has no zeros.
                m_exponent_digits = qMax(zeros, 1);
                // The E was already added above, so only the sign and placeholders follow. The
                // continue skips the ++i, since i has moved past them.
                untagged.append(text.mid(i + 1, k - i - 1));
                in_fraction = false;
                i = k;
                continue;
            } else {
                in_fraction = false;
            }
        }
        ++i;
    }
    m_has_point = point_seen;
    if (m_symbol.isEmpty()) {
        for (char16_t s : CURRENCY_SYMBOLS) {
            if (untagged.contains(QChar(s))) {
                m_symbol = QString(QChar(s));
                break;
            }
        }
    }
}

namespace {

// The kind decides the text, not just the number: 5 reads "5" as Whole and "5.0" as Float.
void plain_into(TextBuffer &out, const CellValue &v) {
    using K = CellValue::Kind;
    switch (v.kind) {
    case K::Absent:
        return;
    case K::Whole:
        append_whole_plain(out, v.number);
        return;
    case K::Float:
        append_float_plain(out, v.number);
        return;
    case K::Boolean:
        out.append(v.number != 0.0 ? u"True"_s : u"False"_s);
        return;
    case K::Text:
    case K::Error:
        out.append(v.text);
        return;
    case K::DateTime:
        append_date(out, v.days);
        out.append(u' ');
        append_clock_plain(out, v.micros, true);
        return;
    case K::Date:
        append_date(out, v.days);
        return;
    case K::TimeOfDay:
        append_clock_plain(out, v.micros, true);
        return;
    case K::Duration:
        append_duration_plain(out, v.micros);
        return;
    }
}

} // namespace

void append_plain_text(QString &out, const CellValue &value) {
    TextBuffer buffer(out);
    plain_into(buffer, value);
}

QString plain_text(const CellValue &value) {
    // Returning the QString shares its data, so text cells skip building a second string.
    if (value.kind == CellValue::Kind::Text || value.kind == CellValue::Kind::Error)
        return value.text;
    QString out;
    append_plain_text(out, value);
    return out;
}

QString safe_value(const CellValue &value) {
    // plain_text would give "nan" here.
    if (value.kind == CellValue::Kind::Float && std::isnan(value.number))
        return {};
    return plain_text(value);
}

namespace {

// The first matching rule wins, so a code with both a percent sign and an exponent is shown as a
// percentage.
void excel_into(TextBuffer &out, const CellValue &v, const CellFormat &f) {
    using K = CellValue::Kind;
    if (v.kind == K::Absent)
        return;
    if (v.kind == K::Float && std::isnan(v.number))
        return;
    if (f.is_date()) {
        // out may already hold earlier text, so the fallback cuts back to this length rather than
        // clearing it.
        const qsizetype before = out.size();
        if (!append_date_step(out, v, f.date())) {
            out.truncate(before);
            plain_into(out, v);
        }
        return;
    }
    if (!v.is_number()) {
        plain_into(out, v);
        return;
    }
    if (f.is_percent()) {
        // Booleans count as numbers, so true under 0% shows 100%.
        append_fixed(out, v.number * 100.0, f.decimals(), false);
        out.append(u'%');
        return;
    }
    if (f.is_currency()) {
        // The symbol goes before the sign: -1234.5 under $#,##0.00 gives "$-1,234.50". Without a
        // point two decimals are used, so 5 under $0 gives "$5.00", but under "$0." it gives "$5".
        out.append(f.currency_symbol());
        append_fixed(out, v.number, f.has_point() ? f.decimals() : 2, true);
        return;
    }
    if (f.is_scientific()) {
        append_scientific(out, v.number, f);
        return;
    }
    // A code without decimals does not round: 2.7 under 0 stays "2.7", and a boolean shows True or
    // False there but 1.00 or 0.00 under 0.00.
    if (f.has_point() && f.decimals() > 0) {
        append_fixed(out, v.number, f.decimals(), false);
        return;
    }
    plain_into(out, v);
}

} // namespace

void append_excel_cell(QString &out, const CellValue &value, const CellFormat &format) {
    TextBuffer buffer(out);
    excel_into(buffer, value, format);
}

QString format_excel_cell(const CellValue &value, const CellFormat &format) {
    // No format changes text or error codes, so this shortcut gives the same result as excel_into.
    if (value.kind == CellValue::Kind::Text || value.kind == CellValue::Kind::Error)
        return value.text;
    QString out;
    append_excel_cell(out, value, format);
    return out;
}

QString format_excel_cell(const CellValue &value, const QString &format) {
    // Parses the code on each call; loops over many cells should build one CellFormat and use the
    // other overload.
    return format_excel_cell(value, CellFormat(format));
}
