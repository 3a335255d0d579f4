/*
 * Renders cell values as display text under a spreadsheet number format code. The constructor
 * splits the code at semicolons, lex() cuts each section into raw tokens, and a builder turns
 * those into final tokens plus counts of placeholders. For output a section is picked by the
 * value's sign or by conditions, and its renderer walks the tokens in order, appending to an Out.
 * Plain and scientific numbers are rounded in decimal digits, not in binary, and their minus is
 * written before the section, so those renderers work on magnitudes. Rendering does not change a
 * parsed ShownFormat, so one can serve many cells.
 */
#include "core/shown_format.h"

#include "core/text_buffer.h"

#include "core/cell_value.h"
#include "workbook/cell.h"

#include <QLocale>

#include <charconv>
#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// Two vocabularies share this enum. The lexer emits the Raw kinds where the meaning depends on
// neighbours, along with literals and kinds that are already certain, such as At or AmPm. The
// builders must replace the raw kinds or spell them as literals, because the renderers' switches
// ignore kinds they do not handle and the text would silently vanish.
enum class T : quint8 {
    // Parsed section tokens.
    Literal,
    Int,  // digit placeholder of the integer part (c: 0 # ?)
    Frac, // of the decimals
    Exp,  // of the exponent
    Num,  // of a fraction's numerator
    Den,  // of a fraction's denominator
    DenFixed,
    Point,
    ExpMark, // c: E or e
    At,
    General,
    Year2,
    Year4,
    Month,
    Month2,
    MonthAbbr,
    MonthFull,
    MonthLetter,
    Day,
    Day2,
    DayAbbr,
    DayFull,
    Hour,
    Hour2,
    Minute,
    Minute2,
    Second,
    Second2,
    ElapsedH,
    ElapsedM,
    ElapsedS,
    SubSec, // count: decimals of the seconds
    AmPm,
    AP, // c: the letter case written ('A' or 'a'), text: the P letter
    // Lexer output only.
    RawPlace,
    RawPoint,
    RawComma,
    RawPercent,
    RawSlash,
    RawDigit,
    RawExp,  // c: E or e, count: 1 with "+"
    RawDate, // c: y m d h s e g (lower case), count: run length
};

// The meaning of c and count depends on the kind. Raw tokens keep their source text, so a builder
// that finds no use for one can still print it as written, such as a slash that forms no fraction.
struct Token {
    T kind = T::Literal;
    char16_t c = 0;
    int count = 0;
    QString text; // Literal: the text; raw tokens: their source, for use as literals
};

struct Names {
    QString months[12];
    QString months_abbr[12];
    QString days[7]; // Sunday first
    QString days_abbr[7];
};

const Names &english_names() {
    static const Names names = [] {
        Names n;
        static const char *const months[] = {"January", "February", "March",     "April",
                                             "May",     "June",     "July",      "August",
                                             "September", "October", "November", "December"};
        static const char *const days[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                           "Thursday", "Friday", "Saturday"};
        for (int i = 0; i < 12; ++i) {
            n.months[i] = QString::fromLatin1(months[i]);
            n.months_abbr[i] = n.months[i].left(3);
        }
        for (int i = 0; i < 7; ++i) {
            n.days[i] = QString::fromLatin1(days[i]);
            n.days_abbr[i] = n.days[i].left(3);
        }
        return n;
    }();
    return names;
}

// The language of a locale id's primary language (its low ten bits), for the
// month and day names of a [$-lcid] tag; English and unknown ones give none.
const char *lcid_language(unsigned lcid) {
    // The upper bits tell regions apart and are dropped: 0x0407 and 0x0C07 both give 7, hence
    // German. 0x0409 gives 9, which has no case, so the names stay English.
    switch (lcid & 0x3FF) {
    case 0x01: return "ar";
    case 0x02: return "bg";
    case 0x03: return "ca";
    case 0x04: return "zh";
    case 0x05: return "cs";
    case 0x06: return "da";
    case 0x07: return "de";
    case 0x08: return "el";
    case 0x0A: return "es";
    case 0x0B: return "fi";
    case 0x0C: return "fr";
    case 0x0D: return "he";
    case 0x0E: return "hu";
    case 0x0F: return "is";
    case 0x10: return "it";
    case 0x11: return "ja";
    case 0x12: return "ko";
    case 0x13: return "nl";
    case 0x14: return "nb";
    case 0x15: return "pl";
    case 0x16: return "pt";
    case 0x18: return "ro";
    case 0x19: return "ru";
    case 0x1A: return "hr";
    case 0x1B: return "sk";
    case 0x1D: return "sv";
    case 0x1E: return "th";
    case 0x1F: return "tr";
    case 0x21: return "id";
    case 0x22: return "uk";
    case 0x24: return "sl";
    case 0x25: return "et";
    case 0x26: return "lv";
    case 0x27: return "lt";
    case 0x29: return "fa";
    case 0x2A: return "vi";
    case 0x39: return "hi";
    default: return nullptr;
    }
}

// Gives null for English and unknown ids, which render_date() answers with the English names. The
// locale is made from the language alone, so regional spellings of month names are not told apart.
std::shared_ptr<const Names> locale_names(unsigned lcid) {
    const char *language = lcid_language(lcid);
    if (!language)
        return nullptr;
    const QLocale locale{QString::fromLatin1(language)};
    auto n = std::make_shared<Names>();
    for (int i = 0; i < 12; ++i) {
        n->months[i] = locale.monthName(i + 1, QLocale::LongFormat);
        n->months_abbr[i] = locale.monthName(i + 1, QLocale::ShortFormat);
    }
    for (int i = 0; i < 7; ++i) {
        const int qt_day = i == 0 ? 7 : i; // Qt counts from Monday
        n->days[i] = locale.dayName(qt_day, QLocale::LongFormat);
        n->days_abbr[i] = locale.dayName(qt_day, QLocale::ShortFormat);
    }
    return n;
}

} // namespace

// One parsed section. The placeholder counts must equal the number of matching tokens, because the
// renderers work out each digit's position from count and order. The kind decides which fields
// matter; the rest keep their defaults.
struct ShownFormat::Section {
    enum class Kind : quint8 { Number, Date, Text, General };
    Kind kind = Kind::Number;
    std::vector<Token> tokens;
    bool has_cond = false;
    char op = 0; // < > = l (<=) g (>=) n (<>)
    double limit = 0;
    // Numbers.
    int int_places = 0;
    int frac_places = 0;
    int exp_places = 0;
    int num_places = 0;
    int den_places = 0;
    qint64 den_fixed = 0;
    int scale = 0; // powers of ten: +2 per percent, -3 per scaling comma
    bool grouping = false;
    bool scientific = false;
    bool fraction = false;
    bool exp_plus = false;
    // Dates.
    bool twelve = false;
    int subsec = 0;
    QString am = u"AM"_s;
    QString pm = u"PM"_s;
    std::shared_ptr<const Names> names; // null: English
};

namespace {

using Section = ShownFormat::Section;

// ---------------------------------------------------------------------------
// Parsing

bool starts_with_ci(QStringView s, qsizetype i, QLatin1StringView word) {
    return s.size() - i >= word.size() && s.mid(i, word.size()).compare(word, Qt::CaseInsensitive) == 0;
}

// Neighbouring literals merge into one token, and empty text adds none, so callers may pass
// whatever a cut produced, such as the empty currency part of [$-409].
void add_literal(std::vector<Token> &out, QStringView text) {
    if (text.isEmpty())
        return;
    if (!out.empty() && out.back().kind == T::Literal) {
        out.back().text.append(text);
        return;
    }
    Token t;
    t.kind = T::Literal;
    t.text = text.toString();
    out.push_back(std::move(t));
}

Token raw(T kind, QStringView source, char16_t c = 0, int count = 0) {
    Token t;
    t.kind = kind;
    t.c = c;
    t.count = count;
    t.text = source.toString();
    return t;
}

bool all_of_ci(QStringView s, char16_t lower) {
    if (s.isEmpty())
        return false;
    for (QChar ch : s)
        if (ch.toLower().unicode() != lower)
            return false;
    return true;
}

// Expects content that starts with <, > or =, as lex() checks. Two-character operators are tried
// first, or <=5 would be read as < with the limit "=5". An unreadable limit leaves the section
// without a condition: [>=100] gives g and 100, [>abc] gives nothing.
void parse_condition(QStringView content, Section &section) {
    qsizetype i = 0;
    char op = 0;
    if (content.startsWith(u"<="_s)) {
        op = 'l';
        i = 2;
    } else if (content.startsWith(u">="_s)) {
        op = 'g';
        i = 2;
    } else if (content.startsWith(u"<>"_s)) {
        op = 'n';
        i = 2;
    } else {
        op = char(content[0].unicode());
        i = 1;
    }
    bool ok = false;
    const double limit = content.mid(i).trimmed().toDouble(&ok);
    if (!ok)
        return;
    section.has_cond = true;
    section.op = op;
    section.limit = limit;
}

// Splits a section into tokens; `lcid` gets the section's locale tag (or stays -1).
std::vector<Token> lex(QStringView s, Section &section, qint64 &lcid) {
    std::vector<Token> out;
    const qsizetype n = s.size();
    // A branch that takes more than one character moves i itself and continues; the single
    // characters at the end share one step. Quoted, escaped and bracketed parts come first so that
    // letters inside them are not read as codes.
    for (qsizetype i = 0; i < n;) {
        const char16_t c = s[i].unicode();
        switch (c) {
        case u'"': {
            qsizetype end = s.indexOf(u'"', i + 1);
            if (end < 0)
                end = n;
            add_literal(out, s.mid(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        case u'\\':
            add_literal(out, s.mid(i + 1, 1));
            i += 2;
            continue;
        case u'_':
            // Room of the next character's width: one blank here.
            add_literal(out, u" ");
            i += 2;
            continue;
        case u'*':
            // Fill to the column's width: there is no width here, so one instance.
            add_literal(out, s.mid(i + 1, 1));
            i += 2;
            continue;
        case u'[': {
            const qsizetype end = s.indexOf(u']', i + 1);
            if (end < 0) {
                add_literal(out, s.mid(i));
                i = n;
                continue;
            }
            const QStringView content = s.mid(i + 1, end - i - 1);
            const QStringView source = s.mid(i, end + 1 - i);
            i = end + 1;
            // Currency symbol and locale share this tag: [$€-407] adds the literal € and sets lcid
            // to 0x407. Without a dash everything after the dollar sign is the symbol, so [$USD]
            // prints USD.
            if (content.startsWith(u'$')) {
                const QStringView rest = content.mid(1);
                const qsizetype dash = rest.indexOf(u'-');
                add_literal(out, dash < 0 ? rest : rest.left(dash));
                if (dash >= 0) {
                    const QStringView id = rest.mid(dash + 1);
                    if (id.compare(u"x-sysdate"_s, Qt::CaseInsensitive) == 0) {
                        lcid = 0xF800;
                    } else if (id.compare(u"x-systime"_s, Qt::CaseInsensitive) == 0) {
                        lcid = 0xF400;
                    } else {
                        bool ok = false;
                        const qint64 value = id.toLongLong(&ok, 16);
                        if (ok && value >= 0)
                            lcid = value & 0xFFFF; // the high bits choose calendars and digits
                    }
                }
            } else if (all_of_ci(content, u'h')) {
                // The number of letters becomes the least number of digits: [hh] shows five hours
                // as 05.
                out.push_back(raw(T::ElapsedH, source, 0, int(content.size())));
            } else if (all_of_ci(content, u'm')) {
                out.push_back(raw(T::ElapsedM, source, 0, int(content.size())));
            } else if (all_of_ci(content, u's')) {
                out.push_back(raw(T::ElapsedS, source, 0, int(content.size())));
            } else if (!content.isEmpty() &&
                       (content[0] == u'<' || content[0] == u'>' || content[0] == u'=')) {
                parse_condition(content, section);
            }
            // Anything else is a colour, a numeral system or a calendar: not shown.
            continue;
        }
        default:
            break;
        }
        // Whole words go before single letters. Otherwise the G of General would be read as an era
        // code and the M of AM/PM as a month.
        if (starts_with_ci(s, i, "General"_L1)) {
            out.push_back(raw(T::General, s.mid(i, 7)));
            i += 7;
            continue;
        }
        if (starts_with_ci(s, i, "AM/PM"_L1)) {
            out.push_back(raw(T::AmPm, s.mid(i, 5)));
            i += 5;
            continue;
        }
        if (starts_with_ci(s, i, "A/P"_L1)) {
            Token t = raw(T::AP, s.mid(i, 3), c);
            t.count = s[i + 2].unicode();
            out.push_back(std::move(t));
            i += 3;
            continue;
        }
        if (s.mid(i).startsWith(u"上午/下午"_s)) {
            out.push_back(raw(T::AmPm, s.mid(i, 5), u'上'));
            i += 5;
            continue;
        }
        const char16_t lower = QChar(c).toLower().unicode();
        // Has to come before the date letters, since e alone is a year code. The sign goes into
        // count: E+ gives 1, E- gives 0.
        if ((lower == u'e') && i + 1 < n && (s[i + 1] == u'+' || s[i + 1] == u'-')) {
            out.push_back(raw(T::RawExp, s.mid(i, 2), c, s[i + 1] == u'+'));
            i += 2;
            continue;
        }
        if (lower == u'y' || lower == u'm' || lower == u'd' || lower == u'h' || lower == u's' ||
            lower == u'e' || lower == u'g') {
            qsizetype k = i + 1;
            while (k < n && QChar(s[k]).toLower().unicode() == lower)
                ++k;
            out.push_back(raw(T::RawDate, s.mid(i, k - i), lower, int(k - i)));
            i = k;
            continue;
        }
        if (c == u'B' && i + 1 < n && (s[i + 1] == u'1' || s[i + 1] == u'2')) {
            i += 2; // a calendar switch
            continue;
        }
        const QStringView one = s.mid(i, 1);
        switch (c) {
        case u'0':
        case u'#':
        case u'?':
            out.push_back(raw(T::RawPlace, one, c));
            break;
        case u'.':
            out.push_back(raw(T::RawPoint, one));
            break;
        case u',':
            out.push_back(raw(T::RawComma, one));
            break;
        case u'%':
            out.push_back(raw(T::RawPercent, one));
            break;
        case u'/':
            out.push_back(raw(T::RawSlash, one));
            break;
        case u'@':
            out.push_back(raw(T::At, one));
            break;
        default:
            // Digits from 1 to 9 get a kind of their own because they may start a fixed
            // denominator, as in # ?/16. Elsewhere the builders print them as literals.
            if (c >= u'1' && c <= u'9')
                out.push_back(raw(T::RawDigit, one, c));
            else
                add_literal(out, one);
            break;
        }
        ++i;
    }
    return out;
}

// Era letters and an e without a sign do not make a section a date by themselves. Without another
// date code they reach build_number(), which prints them as written.
bool is_date_code(const Token &t) {
    switch (t.kind) {
    case T::RawDate:
        return t.c != u'e' && t.c != u'g';
    case T::ElapsedH:
    case T::ElapsedM:
    case T::ElapsedS:
    case T::AmPm:
    case T::AP:
        return true;
    default:
        return false;
    }
}

// Works in two passes. The first translates codes by their length and leaves m and mm as months;
// the second turns some of these into minutes, which it can only do once the neighbours on both
// sides are known.
void build_date(std::vector<Token> raw_tokens, Section &section) {
    section.kind = Section::Kind::Date;
    std::vector<Token> &out = section.tokens;
    bool seconds_seen = false;
    for (size_t i = 0; i < raw_tokens.size(); ++i) {
        Token &t = raw_tokens[i];
        switch (t.kind) {
        case T::RawDate: {
            const int count = t.count;
            Token d;
            switch (t.c) {
            case u'y':
                d.kind = count <= 2 ? T::Year2 : T::Year4;
                break;
            case u'e':
                d.kind = T::Year4;
                break;
            case u'g':
                continue; // the era of an East Asian calendar: shown in the Gregorian one, none
            case u'm':
                d.kind = count == 1 ? T::Month
                         : count == 2 ? T::Month2
                         : count == 3 ? T::MonthAbbr
                         : count == 5 ? T::MonthLetter
                                      : T::MonthFull;
                d.count = count; // below 3: a minute when next to an hour or a second
                break;
            case u'd':
                d.kind = count == 1 ? T::Day : count == 2 ? T::Day2 : count == 3 ? T::DayAbbr : T::DayFull;
                break;
            case u'h':
                d.kind = count == 1 ? T::Hour : T::Hour2;
                break;
            default: // s
                d.kind = count == 1 ? T::Second : T::Second2;
                seconds_seen = true;
                break;
            }
            out.push_back(std::move(d));
            break;
        }
        case T::ElapsedS:
            seconds_seen = true;
            out.push_back(std::move(t));
            break;
        case T::ElapsedH:
        case T::ElapsedM:
            out.push_back(std::move(t));
            break;
        case T::AmPm:
            // The mark switches every hour of the section to the twelve-hour clock, also hours
            // that stand before it.
            section.twelve = true;
            if (t.c == u'上') {
                section.am = u"上午"_s;
                section.pm = u"下午"_s;
            }
            out.push_back(std::move(t));
            break;
        case T::AP:
            section.twelve = true;
            out.push_back(std::move(t));
            break;
        case T::RawPoint: {
            int zeros = 0;
            // Zeros count as decimals only once a seconds code has gone by. The inner step moves i
            // past them, so ss.00 leaves one SubSec token with count 2. Without seconds the point
            // and the zeros stay literals.
            while (seconds_seen && i + 1 < raw_tokens.size() &&
                   raw_tokens[i + 1].kind == T::RawPlace && raw_tokens[i + 1].c == u'0') {
                ++zeros;
                ++i;
            }
            if (zeros == 0) {
                add_literal(out, u".");
                break;
            }
            Token sub;
            sub.kind = T::SubSec;
            // The time is kept to thousandths at most, the last entry of pow10 in render_date().
            // Further zeros are printed as they are, so ss.0000 ends in a fixed 0.
            sub.count = qMin(zeros, 3);
            section.subsec = qMax(section.subsec, sub.count);
            out.push_back(std::move(sub));
            for (int z = 3; z < zeros; ++z)
                add_literal(out, u"0");
            break;
        }
        case T::Literal:
            add_literal(out, t.text);
            break;
        default:
            add_literal(out, t.text);
            break;
        }
    }
    // "m" and "mm" are minutes after an hour or before a second.
    for (size_t i = 0; i < out.size(); ++i) {
        Token &t = out[i];
        if ((t.kind != T::Month && t.kind != T::Month2) || t.count > 2)
            continue;
        bool minute = false;
        for (size_t k = i; k-- > 0;) {
            if (out[k].kind == T::Literal || out[k].kind == T::SubSec)
                continue;
            minute = out[k].kind == T::Hour || out[k].kind == T::Hour2 || out[k].kind == T::ElapsedH;
            break;
        }
        for (size_t k = i + 1; !minute && k < out.size(); ++k) {
            if (out[k].kind == T::Literal)
                continue;
            minute = out[k].kind == T::Second || out[k].kind == T::Second2 ||
                     out[k].kind == T::ElapsedS;
            break;
        }
        if (minute)
            t.kind = t.kind == T::Month ? T::Minute : T::Minute2;
    }
}

bool is_space_literal(const Token &t) {
    return t.kind == T::Literal && !t.text.isEmpty() &&
           std::all_of(t.text.begin(), t.text.end(), [](QChar c) { return c == u' '; });
}

// Settles the layout before translating: first the exponent, then the decimal point, then whether
// a slash forms a fraction. Only after that are placeholders given their part, since the same 0
// can stand for an integer digit, a decimal, an exponent digit or part of a denominator.
void build_number(std::vector<Token> raw_tokens, Section &section) {
    section.kind = Section::Kind::Number;
    std::vector<Token> &out = section.tokens;
    const size_t n = raw_tokens.size();
    size_t exp_at = n;
    for (size_t i = 0; i < n; ++i)
        if (raw_tokens[i].kind == T::RawExp) {
            exp_at = i;
            break;
        }
    bool has_point = false;
    for (size_t i = 0; i < exp_at; ++i)
        has_point = has_point || raw_tokens[i].kind == T::RawPoint;

    // A fraction: placeholders, "/", then placeholders or a fixed denominator.
    size_t slash = n;
    // A section with a decimal point or an exponent is not a fraction, and its slash prints as
    // text. Otherwise the first slash alone is examined.
    if (exp_at == n && !has_point) {
        for (size_t i = 0; i < n; ++i) {
            if (raw_tokens[i].kind != T::RawSlash)
                continue;
            size_t before = i;
            while (before > 0 && is_space_literal(raw_tokens[before - 1]))
                --before;
            size_t after = i + 1;
            while (after < n && is_space_literal(raw_tokens[after]))
                ++after;
            if (before > 0 && raw_tokens[before - 1].kind == T::RawPlace && after < n &&
                (raw_tokens[after].kind == T::RawPlace || raw_tokens[after].kind == T::RawDigit ||
                 (raw_tokens[after].kind == T::Literal && false))) {
                slash = i;
            }
            break;
        }
    }

    if (slash < n) {
        section.fraction = true;
        size_t num_end = slash;
        while (num_end > 0 && is_space_literal(raw_tokens[num_end - 1]))
            --num_end;
        size_t num_begin = num_end;
        while (num_begin > 0 && raw_tokens[num_begin - 1].kind == T::RawPlace)
            --num_begin;
        size_t den_begin = slash + 1;
        while (den_begin < n && is_space_literal(raw_tokens[den_begin]))
            ++den_begin;
        size_t den_end = den_begin;
        // A first digit from 1 to 9 makes the denominator fixed. Zeros after it arrive as
        // placeholders and still belong to it: ?/100 is read as 1, 0, 0 and gives 100.
        const bool fixed = raw_tokens[den_begin].kind == T::RawDigit;
        if (fixed) {
            while (den_end < n && (raw_tokens[den_end].kind == T::RawDigit ||
                                   (raw_tokens[den_end].kind == T::RawPlace &&
                                    raw_tokens[den_end].c == u'0')))
                ++den_end;
        } else {
            while (den_end < n && raw_tokens[den_end].kind == T::RawPlace)
                ++den_end;
        }
        for (size_t i = 0; i < n; ++i) {
            Token &t = raw_tokens[i];
            if (i >= num_begin && i < num_end) {
                t.kind = T::Num;
                ++section.num_places;
                out.push_back(std::move(t));
            } else if (i == slash) {
                add_literal(out, u"/");
            } else if (i >= den_begin && i < den_end) {
                if (fixed) {
                    // Digits beyond the ninth are ignored, which keeps the denominator below
                    // 1,000,000,000.
                    if (section.den_fixed < 100'000'000)
                        section.den_fixed = section.den_fixed * 10 + (t.text[0].unicode() - u'0');
                    if (i + 1 == den_end) {
                        Token d;
                        d.kind = T::DenFixed;
                        out.push_back(std::move(d));
                    }
                } else {
                    t.kind = T::Den;
                    ++section.den_places;
                    out.push_back(std::move(t));
                }
            } else if (i < num_begin && t.kind == T::RawPlace) {
                t.kind = T::Int;
                ++section.int_places;
                out.push_back(std::move(t));
            } else if (t.kind == T::RawPercent) {
                section.scale += 2;
                add_literal(out, u"%");
            } else if (t.kind == T::At) {
                add_literal(out, u"@");
            } else {
                add_literal(out, t.text);
            }
        }
        if (fixed && section.den_fixed == 0)
            section.den_fixed = 1;
        return;
    }

    // Integer part, decimals, exponent.
    enum Region { Integer, Decimals, Exponent } region = Integer;
    // Where the integer part's placeholders end, for telling grouping commas
    // from scaling ones.
    size_t last_int_place = n, last_frac_place = n;
    {
        // Looks ahead for the last placeholder of each part, because the meaning of a comma
        // depends on whether placeholders follow it.
        Region r = Integer;
        for (size_t i = 0; i < n; ++i) {
            const T k = raw_tokens[i].kind;
            if (k == T::RawPoint && r == Integer && i < exp_at)
                r = Decimals;
            else if (k == T::RawExp && i == exp_at)
                r = Exponent;
            else if (k == T::RawPlace && r == Integer)
                last_int_place = i;
            else if (k == T::RawPlace && r == Decimals)
                last_frac_place = i;
        }
    }
    bool place_seen = false;
    for (size_t i = 0; i < n; ++i) {
        Token &t = raw_tokens[i];
        switch (t.kind) {
        case T::RawPlace:
            place_seen = true;
            if (region == Integer) {
                t.kind = T::Int;
                ++section.int_places;
            } else if (region == Decimals) {
                t.kind = T::Frac;
                ++section.frac_places;
            } else {
                t.kind = T::Exp;
                ++section.exp_places;
            }
            out.push_back(std::move(t));
            break;
        case T::RawPoint:
            if (region == Integer && i < exp_at) {
                region = Decimals;
                Token p;
                p.kind = T::Point;
                out.push_back(std::move(p));
            } else {
                add_literal(out, u".");
            }
            break;
        case T::RawExp:
            if (i == exp_at) {
                region = Exponent;
                section.scientific = true;
                section.exp_plus = t.count == 1;
                Token e;
                e.kind = T::ExpMark;
                e.c = t.c;
                out.push_back(std::move(e));
            } else {
                add_literal(out, t.text);
            }
            break;
        case T::RawComma:
            // Commas before the last integer placeholder group thousands; commas after the last
            // placeholder of their part divide by a thousand each. In #,##0, the first comma
            // groups and the last sets scale to -3, so 12345678 shows 12,346. A comma between
            // decimals is printed.
            if (region == Integer && last_int_place != n && i < last_int_place) {
                section.grouping = true;
            } else if (place_seen && ((region == Integer && i > last_int_place) ||
                                      (region == Decimals && (last_frac_place == n || i > last_frac_place)))) {
                section.scale -= 3;
            } else {
                add_literal(out, u",");
            }
            break;
        case T::RawPercent:
            section.scale += 2;
            add_literal(out, u"%");
            break;
        case T::At:
            add_literal(out, u"@");
            break;
        default:
            add_literal(out, t.text);
            break;
        }
    }
    if (section.scientific && section.int_places == 0) {
        // ".00E+00": the mantissa still needs a digit in front
        section.int_places = 0;
    }
}

// Here the @ and the General mark keep their role while digits, dates and signs in the code turn
// into text. In a text section 0 therefore prints a zero and is no placeholder.
void build_plain(std::vector<Token> raw_tokens, Section &section, Section::Kind kind) {
    section.kind = kind;
    for (Token &t : raw_tokens) {
        if (t.kind == T::At || (t.kind == T::General && kind == Section::Kind::General))
            section.tokens.push_back(std::move(t));
        else
            add_literal(section.tokens, t.text);
    }
}

// The lexer fills the condition and locale while it cuts the text; the kinds of the tokens then
// choose the builder. The depth of 1 given to the system codes keeps the replacement from being
// applied twice.
Section parse_section(QStringView text, int depth = 0) {
    Section section;
    qint64 lcid = -1;
    std::vector<Token> tokens = lex(text, section, lcid);
    if ((lcid == 0xF800 || lcid == 0xF400) && depth == 0) {
        // The system's long date or long time, whatever the code goes on with.
        Section system =
            parse_section(lcid == 0xF800 ? u"dddd, mmmm d, yyyy"_s : u"h:mm:ss AM/PM"_s, 1);
        // The condition was read from the original text and must be carried over, as the system's
        // code has none.
        system.has_cond = section.has_cond;
        system.op = section.op;
        system.limit = section.limit;
        return system;
    }
    bool general = false, date = false, at = false;
    // The order of the tests below matters: General wins over @, @ over date codes, and a section
    // with none of them is a number, even one of mere text.
    for (const Token &t : tokens) {
        general = general || t.kind == T::General;
        date = date || is_date_code(t);
        at = at || t.kind == T::At;
    }
    if (general)
        build_plain(std::move(tokens), section, Section::Kind::General);
    else if (at)
        build_plain(std::move(tokens), section, Section::Kind::Text);
    else if (date)
        build_date(std::move(tokens), section);
    else
        build_number(std::move(tokens), section);
    if (section.kind == Section::Kind::Date && lcid > 0)
        section.names = locale_names(unsigned(lcid));
    return section;
}

// The sections of a code: split at ";" outside quotes, escapes and brackets.
QList<QStringView> split_sections(QStringView code) {
    // Has to skip the same quotes, escapes and brackets as lex(), or a semicolon in a literal
    // would cut a section in two. The parts are views into the code, which must outlive them.
    QList<QStringView> parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (c == u'"') {
            const qsizetype end = code.indexOf(u'"', i + 1);
            // An unclosed quote hides all later semicolons, which matches lex() taking the rest as
            // a literal. An unclosed bracket does not.
            i = end < 0 ? code.size() : end;
        } else if (c == u'[') {
            const qsizetype end = code.indexOf(u']', i + 1);
            if (end >= 0)
                i = end;
        } else if (c == u'\\' || c == u'_' || c == u'*') {
            ++i;
        } else if (c == u';') {
            parts.append(code.mid(start, i - start));
            start = i + 1;
        }
    }
    // The last part is added even when empty, so there is at least one. In 0;; the second and
    // third sections are empty, and negatives and zeros show nothing.
    parts.append(code.mid(start));
    return parts;
}

} // namespace

ShownFormat::ShownFormat() : ShownFormat(u"General"_s) {}
ShownFormat::~ShownFormat() = default;
ShownFormat::ShownFormat(ShownFormat &&) noexcept = default;
ShownFormat &ShownFormat::operator=(ShownFormat &&) noexcept = default;

// The codes of built-in ids 14, 22 and 47 as the readers name them: the
// spreadsheet shows 14 and 22 as the short date of its locale, with a
// four-digit year, and 47 with a colon. Writers store these exact codes as
// the ids themselves.
static QStringView displayed_code(const QString &code) {
    if (code == u"mm-dd-yy"_s)
        return u"m/d/yyyy";
    if (code == u"m/d/yy h:mm"_s)
        return u"m/d/yyyy h:mm";
    if (code == u"mmss.0"_s)
        return u"mm:ss.0";
    return code;
}

// An empty code counts as General, and sections past the fourth are ignored. With four, the last
// is for text whatever it holds; with fewer, the last serves text only if it was parsed as a text
// section. The code @ alone thus leaves no number section, which shown_number_into() handles on
// its own.
ShownFormat::ShownFormat(const QString &code) {
    const QList<QStringView> parts =
        code.isEmpty() ? QList<QStringView>{u"General"} : split_sections(displayed_code(code));
    for (qsizetype i = 0; i < parts.size() && i < 4; ++i)
        m_sections.push_back(parse_section(parts[i]));
    const int count = int(m_sections.size());
    if (count == 4) {
        m_text_section = 3;
        m_number_sections = 3;
    } else if (m_sections.back().kind == Section::Kind::Text) {
        m_text_section = count - 1;
        m_number_sections = count - 1;
    } else {
        m_number_sections = count;
    }
}

namespace {

// ---------------------------------------------------------------------------
// Output

// The display text under construction: the buffered appender of the simple
// texts, with the few spellings the engine writes in.
class Out : public TextBuffer {
public:
    using TextBuffer::TextBuffer;
    void put(char16_t c) { append(c); }
    void put(QStringView text) { append(text); }
    void ascii(const char *s) { append_ascii(s, s + std::strlen(s)); }
    // The width counts digits without the minus: 5 at width 2 gives 05. Longer numbers are not
    // cut.
    void number(qint64 v, int width = 1) {
        if (v < 0) {
            put(u'-');
            v = -v;
        }
        char digits[24];
        const auto r = std::to_chars(digits, digits + sizeof digits, v);
        for (qsizetype pad = width - (r.ptr - digits); pad > 0; --pad)
            put(u'0');
        append_ascii(digits, r.ptr);
    }
};

// A value the cell cannot show: the spreadsheet fills the cell with "#".
void hashes(Out &out) {
    out.put(u"########");
}

// A non-negative number as decimal digits: digit i stands at power p0 - i.
// Spreadsheets keep 15 significant digits, and every rounding of a shown
// text starts from them, so 4.675 (stored a little below) shows 4.68.
struct Decimal {
    char d[24];
    int n = 0;  // 0: the value is zero
    int p0 = 0; // power of ten of d[0]

    // Zero, negative and non-finite input gives the zero value, so the sign must be dealt with
    // before.
    static Decimal of(double a) {
        Decimal x;
        if (!(a > 0) || !std::isfinite(a)) // callers show these otherwise
            return x;
        if (a < 1e15 && a == std::floor(a)) {
            const auto r = std::to_chars(x.d, x.d + sizeof x.d, qint64(a));
            x.n = int(r.ptr - x.d);
            x.p0 = x.n - 1;
        } else {
            char buf[40];
            // One digit before the point and 14 behind make 15 significant ones. 4.675 becomes
            // 4.67500000000000e+00, which strip() later shortens to the digits 4675 with p0 = 0.
            const auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, 14);
            const char *e = static_cast<const char *>(std::memchr(buf, 'e', size_t(r.ptr - buf)));
            int exponent = 0;
            std::from_chars(e + (e[1] == '+' ? 2 : 1), r.ptr, exponent);
            x.n = 0;
            for (const char *p = buf; p < e; ++p)
                if (*p != '.')
                    x.d[x.n++] = *p;
            x.p0 = exponent;
        }
        x.strip();
        return x;
    }
    void strip() {
        // Leaves no trailing zero, so that n counts significant digits; append_general() relies on
        // this when it measures the decimals.
        while (n > 0 && d[n - 1] == '0')
            --n;
    }
    bool zero() const { return n == 0; }
    int digit(int power) const {
        const int i = p0 - power;
        return i >= 0 && i < n ? d[i] - '0' : 0;
    }
    // Half away from zero, keeping the digits of powers >= `power`.
    void round_at(int power) {
        if (zero())
            return;
        // The number of digits that survive. For 4.675 at power -2 this is 0 + 2 + 1 = 3; the next
        // digit is 5, so 467 goes up to 468 and shows 4.68.
        const int keep = p0 - power + 1;
        if (keep >= n)
            return;
        // The value is below a tenth of the rounding place and cannot round up to it.
        if (keep < 0) {
            n = 0;
            return;
        }
        const bool up = d[keep] >= '5';
        n = keep;
        if (up) {
            // The carry runs left through nines. If it leaves the front, one digit 1 remains: 0.6
            // at power 0 keeps no digit, yet gives 1 at that power.
            int i = keep - 1;
            while (i >= 0 && d[i] == '9')
                d[i--] = '0';
            if (i < 0) { // 9.99 -> 10.0, or nothing kept: 1 at the rounding place
                d[0] = '1';
                n = 1;
                p0 = keep == 0 ? power : p0 + 1;
            } else {
                ++d[i];
            }
        }
        strip();
    }
    // Powers of ten of the integer part (0 when below 1).
    int int_digits() const { return zero() || p0 < 0 ? 0 : p0 + 1; }
};

// The placeholders' texts. `pad` is what an unused placeholder shows.
char16_t pad_of(char16_t place) {
    // Zero pads with a digit, ? with a blank, and # with nothing, told by the value 0.
    return place == u'0' ? u'0' : place == u'?' ? u' ' : 0;
}

// Writes the integer digits of `x` into the integer placeholders of `tokens`
// in [begin, end): digits fill from the right, the leftmost placeholder takes
// any extra ones, literals between placeholders stay where they are.
struct IntWriter {
    // Used once per number: place() must be called for each integer placeholder from left to
    // right, and places must equal their count, or digits land on wrong powers. It refers to the
    // Decimal and must not outlive it.
    const Decimal &x;
    int digits;  // integer digits of x
    int places;  // integer placeholders
    bool grouping;
    int next_place = 0; // from the left

    void put_position(Out &out, int k, char16_t place) const {
        char16_t c;
        if (k < digits)
            c = char16_t(u'0' + x.digit(k));
        else
            c = pad_of(place);
        if (!c)
            return;
        out.put(c);
        // The separator follows the digit at powers 3, 6 and so on. A blank from ? gets a blank
        // separator to keep the width, and an unused # has returned before, so no comma leads the
        // number.
        if (grouping && k > 0 && k % 3 == 0)
            out.put(c == u' ' ? u' ' : u',');
    }
    void place(Out &out, char16_t place) {
        // Counts from the right, so the last placeholder has power 0. The first one also writes
        // the digits that have no placeholder: 12345 under 0-00 gives 12 ahead of the first 3,
        // then -45, hence 123-45.
        const int k = places - 1 - next_place++;
        if (k == places - 1)
            for (int extra = digits - 1; extra > k; --extra)
                put_position(out, extra, u'0');
        put_position(out, k, place);
    }
};

void append_general(Out &out, double a); // a >= 0

void render_fixed(Out &out, const Section &s, Decimal x, const std::vector<Token> &tokens) {
    // Scaling only moves the power of ten, so no binary error creeps in. It has to precede the
    // rounding: 0.256 under 0% becomes 25.6 and then 26.
    x.p0 += s.scale;
    x.round_at(-s.frac_places);
    IntWriter ints{x, x.int_digits(), s.int_places, s.grouping};
    // Trailing zero decimals under # vanish and under ? turn to blanks.
    int last_digit = 0;
    // Finds the last decimal that is not zero; up to there digits are written, after it the
    // placeholder decides. 1.5 under 0.0# gives 1.5, under 0.00 it gives 1.50.
    for (int i = 1; i <= s.frac_places; ++i)
        if (x.digit(-i) != 0)
            last_digit = i;
    int frac = 0;
    for (const Token &t : tokens) {
        switch (t.kind) {
        case T::Literal:
            out.put(t.text);
            break;
        case T::Int:
            ints.place(out, t.c);
            break;
        case T::Point:
            if (s.int_places == 0 && ints.digits > 0) // ".00" with a value of 1 or more
                for (int k = ints.digits - 1; k >= 0; --k)
                    ints.put_position(out, k, u'0');
            out.put(u'.');
            break;
        case T::Frac: {
            ++frac;
            if (frac <= last_digit) {
                out.put(char16_t(u'0' + x.digit(-frac)));
            } else {
                const char16_t c = pad_of(t.c);
                if (c)
                    out.put(c);
            }
            break;
        }
        default:
            break;
        }
    }
}

void render_scientific(Out &out, const Section &s, double a, const std::vector<Token> &tokens) {
    Decimal x = Decimal::of(a);
    const int places = qMax(1, s.int_places);
    // With several integer placeholders the exponent is a multiple of their
    // count (##0.0E+0 shows 12.3E+3).
    auto exponent_for = [places](int e10) {
        // Floor division keeps negative exponents right: for 0.012 under ##0E+0, -2 becomes -3 and
        // 12E-3 is shown.
        return places > 1 ? int(civil_floor_div(e10, places)) * places : e10;
    };
    int exponent = 0;
    if (!x.zero()) {
        exponent = exponent_for(x.p0);
        Decimal m = x;
        m.p0 -= exponent;
        m.round_at(-s.frac_places);
        // Rounding can add an integer digit. The second try starts from the unrounded x, not from
        // m, so nothing is rounded twice. Under 0.00E+00, 9.996 first gives 10.00, then 0.9996 at
        // exponent 1, which rounds to 1.00.
        if (m.int_digits() > places) { // 9.996 -> 10.00: one power up
            exponent = exponent_for(m.p0 + exponent);
            m = x;
            m.p0 -= exponent;
            m.round_at(-s.frac_places);
        }
        x = m;
    }
    IntWriter ints{x, x.int_digits(), s.int_places, s.grouping};
    int last_digit = 0;
    for (int i = 1; i <= s.frac_places; ++i)
        if (x.digit(-i) != 0)
            last_digit = i;
    int frac = 0;
    int exp_place = 0;
    const int exp_abs = std::abs(exponent);
    int exp_digits = 1;
    for (int v = exp_abs; v >= 10; v /= 10)
        ++exp_digits;
    for (const Token &t : tokens) {
        switch (t.kind) {
        case T::Literal:
            out.put(t.text);
            break;
        case T::Int:
            ints.place(out, t.c);
            break;
        case T::Point:
            if (s.int_places == 0)
                out.put(u'0');
            out.put(u'.');
            break;
        case T::Frac:
            ++frac;
            if (frac <= last_digit) {
                out.put(char16_t(u'0' + x.digit(-frac)));
            } else if (const char16_t c = pad_of(t.c)) {
                out.put(c);
            }
            break;
        case T::ExpMark:
            out.put(t.c);
            if (exponent < 0)
                out.put(u'-');
            else if (s.exp_plus)
                out.put(u'+');
            break;
        case T::Exp: {
            // Works like IntWriter::place(), from the right and with surplus digits at the first
            // placeholder. Under 00, exponent 5 gives 05, and 123 writes 1 and 2 at the first
            // place and 3 at the second.
            const int k = s.exp_places - 1 - exp_place++;
            char buf[12];
            const auto r = std::to_chars(buf, buf + sizeof buf, exp_abs);
            if (k == s.exp_places - 1)
                for (int extra = exp_digits - 1; extra > k; --extra)
                    out.put(char16_t(buf[exp_digits - 1 - extra]));
            if (k < exp_digits)
                out.put(char16_t(buf[exp_digits - 1 - k]));
            else if (const char16_t c = pad_of(t.c))
                out.put(c);
            (void)r;
            break;
        }
        default:
            break;
        }
    }
}

// The closest fraction with a denominator up to `max_den` (continued fractions).
void best_fraction(double x, qint64 max_den, qint64 &num, qint64 &den) {
    // p1/q1 is the latest convergent and p2/q2 the one before; the start values stand for 1/0 and
    // 0/1.
    qint64 p2 = 0, p1 = 1, q2 = 1, q1 = 0;
    double b = x;
    qint64 p = 0, q = 1;
    for (int i = 0; i < 64; ++i) {
        const double a = std::floor(b);
        if (a > 1e15)
            break;
        p = qint64(a) * p1 + p2;
        q = qint64(a) * q1 + q2;
        if (q > max_den)
            break;
        p2 = p1;
        p1 = p;
        q2 = q1;
        q1 = q;
        // The rest counts as zero. Going on would divide by almost nothing and chase rounding
        // noise.
        if (b - a < 5e-8)
            break;
        b = 1 / (b - a);
    }
    if (q1 == 0) {
        num = qint64(std::llround(x));
        den = 1;
        return;
    }
    // Between the last convergent and the best semiconvergent, the nearer one.
    num = p1;
    den = q1;
    if (q2 > 0 && q1 < max_den) {
        // The largest k that keeps the denominator within max_den. For 0.305 and 9, the
        // convergents are 0/1 and 1/3; k = (9 - 1) / 3 = 2 gives 2/7, which is nearer than 1/3 and
        // wins.
        const qint64 k = (max_den - q2) / q1;
        const qint64 sp = p2 + k * p1, sq = q2 + k * q1;
        if (k > 0 && std::fabs(x - double(sp) / double(sq)) < std::fabs(x - double(p1) / double(q1))) {
            num = sp;
            den = sq;
        }
    }
}

// The integer digits of `a` alone, for a value too big for any fraction.
void put_whole_digits(Out &out, double a) {
    Decimal x = Decimal::of(a);
    x.round_at(0);
    const int digits = x.int_digits();
    if (digits == 0)
        out.put(u'0');
    for (int k = digits - 1; k >= 0; --k)
        out.put(char16_t(u'0' + x.digit(k)));
}

void render_fraction(Out &out, const Section &s, double a, const std::vector<Token> &tokens) {
    a *= std::pow(10.0, s.scale);
    const bool mixed = s.int_places > 0;
    if (!std::isfinite(a)) { // percent signs scaled it past the largest double
        hashes(out);
        return;
    }
    if (!(a < 1e15)) {
        put_whole_digits(out, a);
        return;
    }
    // The fraction of the part after the point, so numerators stay small.
    const double base = std::floor(a);
    const double part = a - base;
    qint64 num = 0, den = 1;
    if (s.den_fixed > 0) {
        den = s.den_fixed;
        // Rounds to the nearest part of the fixed denominator: 2.3 under # ?/4 has 0.3 * 4 = 1.2,
        // which gives 1 and shows 2 1/4.
        num = qint64(std::floor(part * double(den) + 0.5));
    } else {
        int digits = qMin(qMax(s.den_places, 1), 7);
        qint64 max_den = 1;
        while (digits-- > 0)
            max_den *= 10;
        best_fraction(part, max_den - 1, num, den);
    }
    qint64 whole = 0;
    if (mixed) {
        // The numerator may have rounded up to the denominator. 2.97 in fourths gives 4/4, so the
        // whole part becomes 3 and the numerator 0.
        whole = qint64(base) + num / den;
        num %= den;
    } else {
        // The product has to fit the signed 64-bit numerator, so it is tested as a double before
        // it is computed as an integer.
        if (base * double(den) > 9e18) {
            put_whole_digits(out, a);
            return;
        }
        // Without an integer placeholder the fraction is improper: 2.25 gives 1 + 2 * 4 = 9, shown
        // as 9/4.
        num += qint64(base) * den;
    }
    // A whole number leaves blanks where the fraction would stand, so 3 and 3 1/2 line up under #
    // ?/?.
    const bool blank_fraction = mixed && num == 0;
    Decimal w = Decimal::of(double(whole));
    IntWriter ints{w, w.int_digits(), s.int_places, s.grouping};
    if (mixed && whole == 0 && num == 0) {
        // A zero shows its 0 even under #.
        ints.digits = 1;
    }
    // Numerator and denominator digits.
    char nbuf[24], dbuf[24];
    const int nlen = int(std::to_chars(nbuf, nbuf + sizeof nbuf, num).ptr - nbuf);
    const int dlen = int(std::to_chars(dbuf, dbuf + sizeof dbuf, den).ptr - dbuf);
    int num_place = 0, den_place = 0;
    bool in_fraction = false; // from the numerator on
    for (const Token &t : tokens) {
        switch (t.kind) {
        case T::Literal:
            if (blank_fraction && in_fraction) {
                for (qsizetype i = 0; i < t.text.size(); ++i)
                    out.put(u' ');
            } else {
                out.put(t.text);
            }
            break;
        case T::Int:
            ints.place(out, t.c);
            break;
        case T::Num: {
            in_fraction = true;
            const int k = s.num_places - 1 - num_place++;
            if (blank_fraction) {
                out.put(u' ');
                break;
            }
            if (k == s.num_places - 1)
                for (int extra = nlen - 1; extra > k; --extra)
                    out.put(char16_t(nbuf[nlen - 1 - extra]));
            if (k < nlen)
                out.put(char16_t(nbuf[nlen - 1 - k]));
            else if (const char16_t c = pad_of(t.c))
                out.put(c);
            break;
        }
        case T::Den: {
            const int i = den_place++;
            if (i == s.den_places - 1)
                in_fraction = false; // literals after the fraction show
            if (blank_fraction) {
                out.put(u' ');
                break;
            }
            if (i < dlen)
                out.put(char16_t(dbuf[i]));
            else if (const char16_t c = pad_of(t.c))
                out.put(c);
            if (i == s.den_places - 1)
                for (int extra = i + 1; extra < dlen; ++extra)
                    out.put(char16_t(dbuf[extra]));
            break;
        }
        case T::DenFixed:
            in_fraction = false;
            for (int i = 0; i < dlen; ++i)
                out.put(blank_fraction ? u' ' : char16_t(dbuf[i]));
            break;
        default:
            break;
        }
    }
}

void render_number(Out &out, const Section &s, double a) {
    if (s.fraction)
        render_fraction(out, s, a, s.tokens);
    else if (s.scientific)
        render_scientific(out, s, a, s.tokens);
    else
        render_fixed(out, s, Decimal::of(a), s.tokens);
}

// General: up to 11 characters, switching to an exponent when the digits
// would not fit.
void append_general(Out &out, double a) {
    if (a == 0) {
        out.put(u'0');
        return;
    }
    Decimal x = Decimal::of(a);
    const int v = x.p0;
    // Takes a copy of the digits, rounds it and drops trailing zeros, and with them the point when
    // no decimal is left: 2.50 comes out as 2.5 and 2.00 as 2.
    auto fixed = [&](Decimal y, int decimals) {
        y.round_at(-decimals);
        const int digits = y.int_digits();
        if (digits == 0)
            out.put(u'0');
        for (int k = digits - 1; k >= 0; --k)
            out.put(char16_t(u'0' + y.digit(k)));
        int last = 0;
        for (int i = 1; i <= decimals; ++i)
            if (y.digit(-i) != 0)
                last = i;
        if (last > 0) {
            out.put(u'.');
            for (int i = 1; i <= last; ++i)
                out.put(char16_t(u'0' + y.digit(-i)));
        }
    };
    auto exponential = [&](Decimal y) {
        const int e = y.p0;
        y.round_at(e - 5);
        // Read again after rounding, as a carry moves the first digit: 999999999999 rounds to a
        // single 1 at power 12 and shows 1E+12.
        const int exponent = y.p0;
        out.put(char16_t(u'0' + y.digit(exponent)));
        int last = 0;
        for (int i = 1; i <= 5; ++i)
            if (y.digit(exponent - i) != 0)
                last = i;
        if (last > 0) {
            out.put(u'.');
            for (int i = 1; i <= last; ++i)
                out.put(char16_t(u'0' + y.digit(exponent - i)));
        }
        out.put(u'E');
        out.put(exponent < 0 ? u'-' : u'+');
        out.number(std::abs(exponent), 2);
    };
    if (v >= -4 && v <= -1) {
        // Nine decimals plus the leading 0 and the point fill the 11 characters: 0.000123456789
        // shows 0.000123457.
        fixed(x, 9);
    } else if (v >= 0 && v <= 9) {
        // Ten digits and a point make up the 11 characters, so the decimals shrink as the integer
        // part grows: 1234.5678912 has v = 3, keeps 6 decimals and shows 1234.567891.
        Decimal y = x;
        y.round_at(v - 9);
        if (y.int_digits() > 11)
            exponential(x);
        else
            fixed(x, 9 - v);
    } else if (v >= -9 && v <= -5) {
        // Here leading zeros may push digits out of nine decimals. 0.00001 ends at power -5 and
        // stays fixed; 0.0000123456 ends at power -10, too deep, and shows 1.23456E-05.
        Decimal y = x;
        y.round_at(-12);
        // Fixed when its significant decimals fit the 11 characters.
        if (!y.zero() && y.p0 - y.n + 1 >= -9)
            fixed(y, 9);
        else
            exponential(x);
    } else if (v == 10) {
        // Eleven integer digits leave no room for a point. Rounding may make it twelve, as for
        // 99999999999.5, which then shows 1E+11.
        Decimal y = x;
        y.round_at(0);
        if (y.int_digits() > 11)
            exponential(x);
        else
            fixed(x, 0);
    } else {
        // Very large and very small values: 123456789012 has v = 11, is rounded at power 6 and
        // shows 1.23457E+11.
        exponential(x);
    }
}

// Day zero of the 1900 system for serials past its false leap day: 61 days after 1899-12-30 is 1
// March 1900.
constexpr qint64 DAY_1899_12_30 = days_from_civil(1899, 12, 30);
constexpr qint64 DAY_1904_01_01 = days_from_civil(1904, 1, 1);
// Serial of 10000-01-01 in the 1900 system: no date from there on.
constexpr double FIRST_SERIAL_PAST_9999 = 2958466;

void render_date(Out &out, const Section &s, double serial, bool date1904) {
    // The two systems are 1462 days apart: serial 0 of the 1904 system is serial 1462 of the 1900
    // one. Adding that lets one limit serve both.
    if (!std::isfinite(serial) || serial < 0 ||
        serial + (date1904 ? 1462 : 0) >= FIRST_SERIAL_PAST_9999) {
        hashes(out);
        return;
    }
    // Rounded to the smallest unit shown (a second, or its decimals), so
    // 10:29:59.7 shows 10:30:00 and under h:mm still 10:30.
    static constexpr qint64 pow10[] = {1, 10, 100, 1000};
    // One unit is a second divided by this number. s.subsec stays within 0 to 3, as build_date()
    // caps it, and so within the table.
    const qint64 per_second = pow10[s.subsec];
    const qint64 per_day = 86400 * per_second;
    const qint64 units = qint64(std::floor(serial * double(per_day) + 0.5));
    // Day and time are split after rounding, so a time that rounds up to midnight moves the date
    // along: without decimals of a second, serial 1.9999999 becomes day 2 at 0:00:00.
    qint64 serial_day = units / per_day;
    const qint64 rest = units % per_day;
    const qint64 seconds_of_day = rest / per_second;
    const qint64 fraction = rest % per_second;

    qint64 year = 0;
    int month = 0, day = 0, weekday = 0; // weekday 0: Sunday
    if (date1904) {
        const qint64 days = DAY_1904_01_01 + serial_day;
        civil_from_days(days, year, month, day);
        weekday = int(((days % 7) + 7 + 4) % 7); // 1970-01-01 was a Thursday
    } else {
        // The 1900 system counts a 29 February 1900 that never was, and
        // serial 0 shows as 0 January 1900; weekdays follow the same count.
        weekday = int((serial_day + 6) % 7);
        if (serial_day == 0) {
            year = 1900;
            month = 1;
            day = 0;
        } else if (serial_day == 60) {
            year = 1900;
            month = 2;
            day = 29;
        } else {
            // Before the false leap day the count lags by one, so a day is added: serial 1 gives
            // 1899-12-30 + 2 = 1 January 1900, and 59 gives 28 February.
            const qint64 days = DAY_1899_12_30 + serial_day + (serial_day < 60 ? 1 : 0);
            civil_from_days(days, year, month, day);
        }
    }
    const Names &names = s.names ? *s.names : english_names();
    const qint64 hour = seconds_of_day / 3600;
    const qint64 minute = seconds_of_day / 60 % 60;
    const qint64 second = seconds_of_day % 60;
    // Elapsed codes count from serial 0 and include whole days: 1.5 is 129600 seconds, so [h]:mm
    // shows 36:00.
    const qint64 total_seconds = units / per_second;
    qint64 hour12 = hour % 12;
    if (hour12 == 0)
        hour12 = 12;
    const qint64 shown_hour = s.twelve ? hour12 : hour;
    for (const Token &t : s.tokens) {
        switch (t.kind) {
        case T::Literal:
            out.put(t.text);
            break;
        case T::Year2:
            out.number(year % 100, 2);
            break;
        case T::Year4:
            out.number(year, 4);
            break;
        case T::Month:
            out.number(month);
            break;
        case T::Month2:
            out.number(month, 2);
            break;
        case T::MonthAbbr:
            out.put(names.months_abbr[month - 1]);
            break;
        case T::MonthFull:
            out.put(names.months[month - 1]);
            break;
        case T::MonthLetter:
            out.put(QStringView(names.months[month - 1]).left(1));
            break;
        case T::Day:
            out.number(day);
            break;
        case T::Day2:
            out.number(day, 2);
            break;
        case T::DayAbbr:
            out.put(names.days_abbr[weekday]);
            break;
        case T::DayFull:
            out.put(names.days[weekday]);
            break;
        case T::Hour:
            out.number(shown_hour);
            break;
        case T::Hour2:
            out.number(shown_hour, 2);
            break;
        case T::Minute:
            out.number(minute);
            break;
        case T::Minute2:
            out.number(minute, 2);
            break;
        case T::Second:
            out.number(second);
            break;
        case T::Second2:
            out.number(second, 2);
            break;
        case T::ElapsedH:
            out.number(total_seconds / 3600, t.count);
            break;
        case T::ElapsedM:
            out.number(total_seconds / 60, t.count);
            break;
        case T::ElapsedS:
            out.number(total_seconds, t.count);
            break;
        case T::SubSec: {
            out.put(u'.');
            qint64 digits = fraction;
            // The fraction is in the section's finest unit, and a shorter token cuts it without
            // rounding: of 456 thousandths, .0 shows 4.
            for (int k = s.subsec; k > t.count; --k)
                digits /= 10;
            out.number(digits, t.count);
            break;
        }
        case T::AmPm:
            out.put(hour >= 12 ? s.pm : s.am);
            break;
        case T::AP: {
            const char16_t written = hour >= 12 ? char16_t(t.count) : t.c;
            out.put(written);
            break;
        }
        default:
            break;
        }
    }
}

bool matches(char op, double limit, double v) {
    switch (op) {
    case '<': return v < limit;
    case '>': return v > limit;
    case '=': return v == limit;
    case 'l': return v <= limit;
    case 'g': return v >= limit;
    case 'n': return v != limit;
    default: return false;
    }
}

// True for a condition such as [<0] or [<=-5], which no positive number meets. The minus is then
// left out, as it is for the second section of an unconditional code.
bool real_negative(const Section &s) {
    return s.has_cond && (s.op == '<' || s.op == 'l') && s.limit <= 0;
}

// Picks the section, settles whether a minus belongs in front, then hands the value to the
// section's renderer. NaN adds nothing, and infinity is shown as hashes.
void shown_number_into(Out &out, double v, const ShownFormat &f, bool date1904) {
    if (std::isnan(v))
        return;
    if (std::isinf(v)) {
        hashes(out);
        return;
    }
    const auto &sections = f.sections();
    const int count = f.number_sections();
    // The code had a text section only, such as @, so numbers show as General.
    if (count == 0) {
        if (v < 0)
            out.put(u'-');
        append_general(out, std::fabs(v));
        return;
    }
    int index = 0;
    bool sign = true;
    const Section &s0 = sections[0];
    const bool conditional = s0.has_cond || (count > 1 && sections[1].has_cond);
    if (!conditional) {
        // For 0;(0);- the value 5 takes the first section, -5 the second and 0 the third. With two
        // sections zero belongs to the first, and a single section takes everything.
        if (count == 1 || v > 0 || (count == 2 && v == 0))
            index = 0;
        else if (v < 0)
            index = 1;
        else
            index = 2;
        // The second section spells its own sign, as the brackets in (0) do, so no minus is added.
        sign = index != 1;
    } else {
        const Section *s1 = count > 1 ? &sections[1] : nullptr;
        // A section without its own condition takes what its place suggests: the first takes zero
        // and above, the second takes negatives if a third exists and otherwise all that is left.
        const bool m0 = s0.has_cond ? matches(s0.op, s0.limit, v) : v >= 0;
        bool m1 = false;
        if (s1)
            m1 = s1->has_cond ? matches(s1->op, s1->limit, v) : (count == 3 ? v < 0 : true);
        if (m0) {
            index = 0;
            sign = !real_negative(s0);
        } else if (m1) {
            index = 1;
            // Without its own condition the second section still drops the minus when its place
            // makes it the negative one: there is a third section, or the first is [>0] or [>=0].
            // Under [>100]0.0;0 it takes small positive values too, so -5 keeps its minus.
            sign = !(real_negative(*s1) ||
                     (!s1->has_cond &&
                      (count == 3 || (s0.has_cond && (s0.op == '>' || s0.op == 'g') && s0.limit == 0))));
        } else if (count == 3) {
            index = 2;
        } else {
            hashes(out);
            return;
        }
    }
    const Section &s = sections[size_t(index)];
    const double a = std::fabs(v);
    // The minus goes in front of the whole section, literals included: -5 under $0 shows -$5.
    const bool minus = v < 0 && sign;
    switch (s.kind) {
    case Section::Kind::General:
        if (minus)
            out.put(u'-');
        for (const Token &t : s.tokens) {
            if (t.kind == T::General)
                append_general(out, a);
            else if (t.kind == T::Literal)
                out.put(t.text);
        }
        return;
    case Section::Kind::Text:
        // A number under a text section shows as under General, in its literals.
        if (minus)
            out.put(u'-');
        for (const Token &t : s.tokens) {
            if (t.kind == T::At)
                append_general(out, a);
            else if (t.kind == T::Literal)
                out.put(t.text);
        }
        return;
    case Section::Kind::Date:
        if (v < 0 && date1904) {
            // The 1904 system shows negative dates and times with a minus.
            if (minus)
                out.put(u'-');
            render_date(out, s, a, true);
            return;
        }
        // A negative serial in the 1900 system is passed with its sign, which makes render_date()
        // show hashes.
        render_date(out, s, v, date1904);
        return;
    case Section::Kind::Number:
        if (minus)
            out.put(u'-');
        render_number(out, s, a);
        return;
    }
}

// Text passes unchanged when the code has no text section. Under ;;; the fourth section exists but
// is empty, so the text is hidden.
void shown_text_into(Out &out, QStringView text, const ShownFormat &f) {
    if (f.text_section() < 0) {
        out.put(text);
        return;
    }
    for (const Token &t : f.sections()[size_t(f.text_section())].tokens) {
        if (t.kind == T::At)
            out.put(text);
        else if (t.kind == T::Literal)
            out.put(t.text);
    }
}

} // namespace

void append_shown_number(QString &out, double value, const ShownFormat &format, bool date1904) {
    Out buffer(out);
    shown_number_into(buffer, value, format, date1904);
}

void append_shown_text(QString &out, QStringView text, const ShownFormat &format) {
    Out buffer(out);
    shown_text_into(buffer, text, format);
}

// Only numbers and text go through the format. Booleans and errors keep their own texts, and an
// absent cell adds nothing to out.
void append_shown_cell(QString &out, const CellView &cell, const ShownFormat &format, bool date1904) {
    switch (cell.type) {
    case CellType::Absent:
        return;
    case CellType::Number:
        append_shown_number(out, cell.number, format, date1904);
        return;
    case CellType::Boolean:
        out.append(cell.number != 0 ? u"TRUE"_s : u"FALSE"_s);
        return;
    case CellType::Text:
        append_shown_text(out, cell.text, format);
        return;
    case CellType::Error:
        out.append(cell.text);
        return;
    }
}

// Parses the cell's code on each call. A caller with many cells of one code can keep a ShownFormat
// and use append_shown_cell() instead.
QString shown_cell_text(const CellView &cell, bool date1904) {
    QString out;
    append_shown_cell(out, cell, ShownFormat(cell.format), date1904);
    return out;
}

QString shown_number_text(double value, const QString &code, bool date1904) {
    QString out;
    append_shown_number(out, value, ShownFormat(code), date1904);
    return out;
}
