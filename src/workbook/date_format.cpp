/*
 * Scans a number-format code once into a list of date and time tokens, then walks that list to say
 * which units it shows. The scan steps over quoted text, escapes and tags, so that their letters
 * are not mistaken for codes. Two passes are needed because an m can only be told apart as month
 * or minute once the codes on both sides of it are known. is_date_format rests on the same result.
 */
#include "workbook/date_format.h"

#include <vector>

namespace {

// M stays undecided during the scan; the second pass of date_format_info settles it as month or
// minute.
enum class Code : quint8 { Year, Day, M, Hour, Second, ElapsedHour, ElapsedMinute, ElapsedSecond };

struct Token {
    Code code;
    int length;
    int decimals = 0; // seconds only: the "0"s after "ss."
};

char16_t lower(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? char16_t(c + (u'a' - u'A')) : c;
}

// Only the text is lowered, so the word has to be given in lower case.
bool matches_at(QStringView text, qsizetype i, QStringView word) {
    if (i + word.size() > text.size())
        return false;
    for (qsizetype k = 0; k < word.size(); ++k) {
        if (lower(text[i + k].unicode()) != word[k].unicode())
            return false;
    }
    return true;
}

// A bracketed tag made only of one of h, m or s ([h], [mm], [SS]) is an
// elapsed time code; any other tag (colour, condition, locale) is skipped.
bool elapsed_tag(QStringView content, Code &code) {
    if (content.isEmpty())
        return false;
    const char16_t first = lower(content[0].unicode());
    for (QChar c : content) {
        if (lower(c.unicode()) != first)
            return false;
    }
    switch (first) {
    case u'h':
        code = Code::ElapsedHour;
        return true;
    case u'm':
        code = Code::ElapsedMinute;
        return true;
    case u's':
        code = Code::ElapsedSecond;
        return true;
    default:
        return false;
    }
}

} // namespace

DateFormatInfo date_format_info(const QString &format_code) {
    DateFormatInfo info;
    const QStringView text(format_code);
    std::vector<Token> tokens;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        const char16_t c = text[i].unicode();
        if (c == u';')
            break; // only the first section counts
        if (c == u'"') {
            const qsizetype end = text.indexOf(u'"', i + 1);
            // An unclosed quote makes the rest of the code a literal.
            i = end < 0 ? n : end + 1;
            continue;
        }
        // Each of these takes the next character with it. As the last character it moves i past n,
        // which simply ends the loop.
        if (c == u'\\' || c == u'_' || c == u'*') {
            i += 2;
            continue;
        }
        if (c == u'[') {
            const qsizetype end = text.indexOf(u']', i + 1);
            if (end < 0)
                break;
            const QStringView content = text.mid(i + 1, end - i - 1);
            Code code;
            if (elapsed_tag(content, code))
                tokens.push_back({code, int(content.size())});
            i = end + 1;
            continue;
        }
        // Has to come before the single letters, or the m of AM/PM would be read as a month or
        // minute code.
        if (matches_at(text, i, u"am/pm")) {
            info.am_pm = DateFormatInfo::AmPm::AmPm;
            i += 5;
            continue;
        }
        if (matches_at(text, i, u"a/p")) {
            info.am_pm = DateFormatInfo::AmPm::AP;
            i += 3;
            continue;
        }
        const char16_t l = lower(c);
        Code code;
        switch (l) {
        case u'y':
            code = Code::Year;
            break;
        case u'd':
            code = Code::Day;
            break;
        case u'm':
            code = Code::M;
            break;
        case u'h':
            code = Code::Hour;
            break;
        case u's':
            code = Code::Second;
            break;
        default:
            ++i;
            continue;
        }
        // A run of one letter, in either case, is one token: "yyyy" gives a single Year of length
        // 4.
        qsizetype j = i;
        while (j < n && lower(text[j].unicode()) == l)
            ++j;
        Token token{code, int(j - i)};
        // In "ss.000" the three zeros become decimals = 3, and the scan goes on behind them.
        if (code == Code::Second && j < n && text[j] == u'.') {
            qsizetype k = j + 1;
            while (k < n && text[k] == u'0')
                ++k;
            token.decimals = int(k - j - 1);
            j = k;
        }
        tokens.push_back(token);
        i = j;
    }

    auto is_hour = [](Code c) { return c == Code::Hour || c == Code::ElapsedHour; };
    auto is_second = [](Code c) { return c == Code::Second || c == Code::ElapsedSecond; };
    // Unit sizes: 3 hours, 2 minutes, 1 seconds.
    int top_rank = 0;
    for (size_t k = 0; k < tokens.size(); ++k) {
        const Token &t = tokens[k];
        int rank = 0;
        bool elapsed = false;
        switch (t.code) {
        case Code::Year:
        case Code::Day:
            info.date = true;
            break;
        case Code::M: {
            // Literals leave no token, so the hour in "h\:mm" is still the neighbour of mm. In
            // "yyyy-mm-dd hh:mm" the first mm stands between Year and Day and is a month; the
            // second follows Hour and is a minute.
            const bool minute =
                t.length <= 2 && ((k > 0 && is_hour(tokens[k - 1].code)) ||
                                  (k + 1 < tokens.size() && is_second(tokens[k + 1].code)));
            if (minute) {
                info.minutes = true;
                rank = 2;
            } else {
                info.date = true;
            }
            break;
        }
        case Code::Hour:
            info.hours = true;
            rank = 3;
            break;
        case Code::Second:
            info.seconds = true;
            info.second_decimals = qMin(qMax(info.second_decimals, t.decimals), 3);
            rank = 1;
            break;
        case Code::ElapsedHour:
            info.hours = true;
            rank = 3;
            elapsed = true;
            break;
        case Code::ElapsedMinute:
            info.minutes = true;
            rank = 2;
            elapsed = true;
            break;
        case Code::ElapsedSecond:
            info.seconds = true;
            rank = 1;
            elapsed = true;
            break;
        }
        if (elapsed)
            info.elapsed = true;
        // Strictly greater, so the first code of the largest unit decides the padding: "h:mm:ss"
        // gives false although mm and ss have two letters.
        if (rank > top_rank) {
            top_rank = rank;
            info.top_padded = t.length >= 2;
        }
    }
    info.time = top_rank > 0;
    // Turns the rank round into the order of TopUnit: 3 becomes Hours (1), 2 stays Minutes, 1
    // becomes Seconds (3), and 0 is None.
    info.top = DateFormatInfo::TopUnit(top_rank == 0 ? 0 : 4 - top_rank);
    // Without an hour code there is nothing a 12-hour clock could change.
    if (!info.hours)
        info.am_pm = DateFormatInfo::AmPm::None;
    return info;
}

bool is_date_format(const QString &format_code) {
    return date_format_info(format_code).is_date_or_time();
}
