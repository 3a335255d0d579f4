/*
 * Turns a built-in number-format id into its format code through a single stateless switch; an id
 * without a case gives an empty string, which callers have to expect.
 */
#include "workbook/builtin_formats.h"

using namespace Qt::StringLiterals;

QString builtin_format_code(int id) {
    // The codes of the format table that files leave implicit. Ids 5-8 and
    // 41-44 depend on the writer's locale; the dollar forms are the usual
    // ones. Ids 27-36 and 50-58 are the East Asian date and time forms
    // (their Chinese variants; each is a date or time in every East Asian locale).
    switch (id) {
    case 0:
        return u"General"_s;
    case 1:
        return u"0"_s;
    case 2:
        return u"0.00"_s;
    case 3:
        return u"#,##0"_s;
    case 4:
        return u"#,##0.00"_s;
    case 5:
        // Semicolons split a code into sections, positive numbers first, then negative ones. `_)`
        // leaves a gap as wide as a closing parenthesis, so 1234 lines up with -1234, which shows
        // as ($1,234).
        return u"\"$\"#,##0_);(\"$\"#,##0)"_s;
    case 6:
        return u"\"$\"#,##0_);[Red](\"$\"#,##0)"_s;
    case 7:
        return u"\"$\"#,##0.00_);(\"$\"#,##0.00)"_s;
    case 8:
        return u"\"$\"#,##0.00_);[Red](\"$\"#,##0.00)"_s;
    case 9:
        return u"0%"_s;
    case 10:
        return u"0.00%"_s;
    case 11:
        return u"0.00E+00"_s;
    case 12:
        return u"# ?/?"_s;
    case 13:
        // The escaped question mark yields a plain one. Unescaped, the literal would contain the
        // trigraph for a backslash, which a compiler that honours trigraphs would substitute.
        return u"# ?\?/??"_s;
    case 14:
        return u"mm-dd-yy"_s;
    case 15:
        return u"d-mmm-yy"_s;
    case 16:
        return u"d-mmm"_s;
    case 17:
        return u"mmm-yy"_s;
    case 18:
        return u"h:mm AM/PM"_s;
    case 19:
        return u"h:mm:ss AM/PM"_s;
    case 20:
        return u"h:mm"_s;
    case 21:
        return u"h:mm:ss"_s;
    case 22:
        return u"m/d/yy h:mm"_s;
    case 27:
        return u"yyyy\"年\"m\"月\""_s;
    case 28:
        return u"m\"月\"d\"日\""_s;
    case 29:
        return u"m\"月\"d\"日\""_s;
    case 30:
        return u"m-d-yy"_s;
    case 31:
        return u"yyyy\"年\"m\"月\"d\"日\""_s;
    case 32:
        return u"h\"时\"mm\"分\""_s;
    case 33:
        return u"h\"时\"mm\"分\"ss\"秒\""_s;
    case 34:
        return u"上午/下午h\"时\"mm\"分\""_s;
    case 35:
        return u"上午/下午h\"时\"mm\"分\"ss\"秒\""_s;
    case 36:
        return u"yyyy\"年\"m\"月\""_s;
    case 37:
        return u"#,##0_);(#,##0)"_s;
    case 38:
        return u"#,##0_);[Red](#,##0)"_s;
    case 39:
        return u"#,##0.00_);(#,##0.00)"_s;
    case 40:
        return u"#,##0.00_);[Red](#,##0.00)"_s;
    case 41:
        // Four sections: positive, negative, zero, text. `* ` fills the spare width of the column
        // with spaces, and each doubled backslash leaves one in the code, which makes the
        // parenthesis after it literal.
        return u"_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)"_s;
    case 42:
        return u"_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)"_s;
    case 43:
        return u"_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)"_s;
    case 44:
        return u"_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)"_s;
    case 45:
        return u"mm:ss"_s;
    case 46:
        // The brackets let the hours run on past a day: 1.5 shows as 36:00:00, where a plain h
        // would start again at 12.
        return u"[h]:mm:ss"_s;
    case 47:
        return u"mmss.0"_s;
    case 48:
        // Three digit places before the point keep the exponent a multiple of three: 12345 shows
        // as 12.3E+3.
        return u"##0.0E+0"_s;
    case 49:
        return u"@"_s;
    case 50:
    case 52:
    case 57:
        return u"yyyy\"年\"m\"月\""_s;
    case 51:
    case 53:
    case 54:
    case 58:
        return u"m\"月\"d\"日\""_s;
    case 55:
        return u"上午/下午h\"时\"mm\"分\""_s;
    case 56:
        return u"上午/下午h\"时\"mm\"分\"ss\"秒\""_s;
    default:
        return {};
    }
}
