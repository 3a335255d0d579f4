#!/usr/bin/python3
"""Writes the fixtures of the as-shown cell text tests.

Usage: /usr/bin/python3 shown_make_fixtures.py [OUTDIR]   (default: this folder)

shown_formats.xlsx (date system 1900) and shown_formats_1904.xlsx each hold
one case per row after the header row: A the value under the number format,
B the format code (or "id N" for a built-in id), C the text the spreadsheet
shows for it, D what the case is about. The tests read the cases from these
files, so this table is their one source.

Needs Debian's python3-xlsxwriter. When LibreOffice (soffice) is installed,
each workbook is also exported by LibreOffice as CSV with the cell texts as
shown (shown_formats_lo.csv, shown_formats_1904_lo.csv), which the tests
compare with our texts; LibreOffice is needed only to write them again.
"""
import datetime
import os
import shutil
import subprocess
import sys
import tempfile

import xlsxwriter

FIXED_TIME = datetime.datetime(2024, 1, 2, 3, 4, 5)

PI = 3.14159265358979
T1030_06 = 37800.6 / 86400  # 10:30:00.6
ERROR = object()  # marks an error value: ("#DIV/0!", ERROR)

ACCOUNTING = '_(* #,##0.00_);_(* \\(#,##0.00\\);_(* "-"??_);_(@_)'
CONDITIONS = '[>=100]"big "0;[<0]"neg "0;"small "0'

CASES_1900 = [
    # General: eleven characters, then an exponent.
    (0, "General", "0", "general"),
    (1234, "General", "1234", "general"),
    (-1234.5, "General", "-1234.5", "general"),
    (0.1 + 0.2, "General", "0.3", "general: 15 digits"),
    (1 / 3, "General", "0.333333333", "general: 11 characters"),
    (2 / 3, "General", "0.666666667", "general: rounded"),
    (12345678901, "General", "12345678901", "general: 11 digits"),
    (123456789012, "General", "1.23457E+11", "general: exponent from 12 digits"),
    (1e-10, "General", "1E-10", "general: small exponent"),
    (0.00001, "General", "0.00001", "general: short small number"),
    (0.0000123456, "General", "1.23456E-05", "general: long small number"),
    (1234567.891, "General", "1234567.891", "general"),
    (PI, "General", "3.141592654", "general"),
    (1e20, "General", "1E+20", "general"),
    (True, "General", "TRUE", "boolean"),
    (False, "General", "FALSE", "boolean"),
    (True, "0.00", "TRUE", "boolean under a number format"),
    ("abc", "General", "abc", "text"),
    ("#DIV/0!", "General", ERROR, "error"),
    ("#N/A", "0.00", ERROR, "error under a number format"),
    # Digits, grouping, rounding.
    (2576.156, "#,##0", "2,576", "grouping"),
    (-70000, "#,##0", "-70,000", "grouping"),
    (1234567.891, "#,##0.000", "1,234,567.891", "grouping"),
    (1000, "\\$#,##0", "$1,000", "escaped dollar"),
    (1234.5, '#,##0.00" TL"', "1,234.50 TL", "quoted literal"),
    (0, "#", "", "hidden zero"),
    (0, "#,###", "", "hidden zero"),
    (0, "#,##0", "0", "zero"),
    (4.675, "0.00", "4.68", "rounding: half away on 15 digits"),
    (2.675, "0.00", "2.68", "rounding"),
    (1.005, "0.00", "1.01", "rounding"),
    (0.5, "0", "1", "rounding"),
    (1.5, "0", "2", "rounding"),
    (2.5, "0", "3", "rounding"),
    (-2.5, "0", "-3", "rounding"),
    (1234.5678, "0.00", "1234.57", "rounding"),
    (1234.5678, "#,##0.00", "1,234.57", "rounding"),
    (0.5, "#.00", ".50", "no integer digit"),
    (5.5, ".00", "5.50", "no integer placeholder"),
    (5, "#.##", "5.", "point kept"),
    (123.456, "0.0#", "123.46", "optional decimal"),
    (123.4, "0.0#", "123.4", "optional decimal"),
    (12, "0000", "0012", "zero padding"),
    (0.25, "0.0?", "0.25", "blank decimal"),
    (0.5, "0.0?", "0.5 ", "blank decimal"),
    (5551234, "000-0000", "555-1234", "literals between digits"),
    (5551234567, "(###) ###-####", "(555) 123-4567", "literals between digits"),
    (123456789, "000-00-0000", "123-45-6789", "literals between digits"),
    (1234567, "#,##0,", "1,235", "scaling comma"),
    (1234567, '0.0,,"M"', "1.2M", "scaling commas"),
    (1500, '#,##0.0,"K"', "1.5K", "scaling comma"),
    (12345678901234567, "0", "12345678901234600", "15 significant digits"),
    # Percent.
    (0.065, "0%", "7%", "percent: rounding"),
    (0.125, "0%", "13%", "percent: rounding"),
    (0.5, "0.0%", "50.0%", "percent"),
    (0.1234, "0.00%", "12.34%", "percent"),
    (-0.05, "0.00%", "-5.00%", "percent"),
    (1, "0%", "100%", "percent"),
    (0.256, "0.0%", "25.6%", "percent"),
    # Currency and locale tags.
    (1234.5, "$#,##0.00", "$1,234.50", "currency"),
    (-1234.5, "$#,##0.00", "-$1,234.50", "currency: sign first"),
    (1234.5, "#,##0.00 [$€-407]", "1,234.50 €", "locale tag: currency"),
    (1234.5, "[$$-409]#,##0.00", "$1,234.50", "locale tag: currency"),
    (1234.5, "[$-409]#,##0.00", "1,234.50", "locale tag: no symbol"),
    (1234.5, "[$£-809]#,##0.00", "£1,234.50", "locale tag: currency"),
    (1234, "[$¥-411]#,##0", "¥1,234", "locale tag: currency"),
    (1234.5, "[$USD] #,##0.00", "USD 1,234.50", "locale tag: code"),
    (1234.5, '#,##0.00 "€"', "1,234.50 €", "quoted currency"),
    (12.345, '0.0 "kg"', "12.3 kg", "quoted unit"),
    (5, '0" items"', "5 items", "quoted text"),
    (5, "\\#0", "#5", "escaped character"),
    (5, '"x"0"y"', "x5y", "literals around"),
    # Sections, colours, padding.
    (5, "0_)", "5 ", "padding"),
    (5, "0_);(0)", "5 ", "sections"),
    (-5, "0_);(0)", "(5)", "sections: negative without sign"),
    (-1234.5, "#,##0.00_);(#,##0.00)", "(1,234.50)", "sections"),
    (-1234.5, "#,##0.00_);[Red](#,##0.00)", "(1,234.50)", "sections: colour"),
    (1234.5, "#,##0.00;[Red]-#,##0.00", "1,234.50", "sections: colour"),
    (-1234.5, "#,##0.00;[Red]-#,##0.00", "-1,234.50", "sections: colour"),
    (5, "[Blue]0.00", "5.00", "colour"),
    (5, "[Color10]0", "5", "colour number"),
    (0, '0;-0;"zero"', "zero", "sections: zero"),
    (-3, '0;-0;"zero"', "-3", "sections: negative"),
    (3, '0;"neg";"zero"', "3", "sections: positive"),
    (-3, '0;"neg";"zero"', "neg", "sections: negative literal"),
    ("abc", '0;0;0;"text: "@', "text: abc", "sections: text"),
    ("abc", '@" units"', "abc units", "text section"),
    ("abc", ";;;", "", "sections: hidden"),
    (5, ";;;", "", "sections: hidden"),
    (5, "@", "5", "text format with a number"),
    ("abc", "0.00", "abc", "text under a number format"),
    (1234.5, ACCOUNTING, "  1,234.50 ", "accounting"),
    (-1234.5, ACCOUNTING, "  (1,234.50)", "accounting"),
    (0, ACCOUNTING, "  -   ", "accounting: zero"),
    ("abc", ACCOUNTING, " abc ", "accounting: text"),
    (5, "* 0", " 5", "fill: one instance"),
    # Conditions.
    (150, CONDITIONS, "big 150", "conditions"),
    (-5, CONDITIONS, "neg 5", "conditions"),
    (5, CONDITIONS, "small 5", "conditions"),
    (5551234, "[<=9999999]###-####;(###) ###-####", "555-1234", "conditions"),
    (5551234567, "[<=9999999]###-####;(###) ###-####", "(555) 123-4567", "conditions"),
    (1, '[=1]"one";[=2]"two";"many"', "one", "conditions"),
    (2, '[=1]"one";[=2]"two";"many"', "two", "conditions"),
    (3, '[=1]"one";[=2]"two";"many"', "many", "conditions"),
    (50, '[Red][<100]0;[Blue]0', "50", "conditions: colour"),
    # Scientific.
    (12345.678, "0.00E+00", "1.23E+04", "scientific"),
    (0.00012, "0.00E+00", "1.20E-04", "scientific"),
    (-12345.678, "0.00E+00", "-1.23E+04", "scientific"),
    (0, "0.00E+00", "0.00E+00", "scientific: zero"),
    (9.999, "0.00E+00", "1.00E+01", "scientific: rounding carries"),
    (1e100, "0.00E+00", "1.00E+100", "scientific: three digits"),
    (123, "0E+0", "1E+2", "scientific"),
    (12345, "0.00E-00", "1.23E04", "scientific: E-"),
    (12345, "##0.0E+0", "12.3E+3", "engineering"),
    (1234567, "##0.0E+0", "1.2E+6", "engineering"),
    (0.0012345, "##0.0E+0", "1.2E-3", "engineering"),
    # Fractions.
    (1.25, "# ?/?", "1 1/4", "fraction"),
    (0.5, "# ?/?", " 1/2", "fraction: no whole"),
    (5, "# ?/?", "5    ", "fraction: whole number"),
    (0, "# ?/?", "0    ", "fraction: zero"),
    (-1.25, "# ?/?", "-1 1/4", "fraction: negative"),
    (PI, "# ?/?", "3 1/7", "fraction: one digit"),
    (PI, "# ??/??", "3 14/99", "fraction: two digits"),
    (PI, "# ???/???", "3  16/113", "fraction: three digits"),
    (0.333333, "# ?/?", " 1/3", "fraction"),
    (0.99, "# ?/?", "1    ", "fraction: rounds to whole"),
    (1.5, "?/?", "3/2", "fraction: improper"),
    (0.75, "# ?/8", " 6/8", "fraction: fixed denominator"),
    (2.3, "# ??/16", "2  5/16", "fraction: fixed denominator"),
    (12.75, "# ?/100", "12 75/100", "fraction: fixed denominator"),
    (0.5, "0 ?/?", "0 1/2", "fraction: zero whole shown"),
    # Dates.
    (39304, "m/d/yy", "8/10/07", "date"),
    (39304, "mm/dd/yyyy", "08/10/2007", "date"),
    (39304, "d-mmm-yy", "10-Aug-07", "date: month name"),
    (39304, "dddd, mmmm d, yyyy", "Friday, August 10, 2007", "date: names"),
    (39304, "ddd mmm d", "Fri Aug 10", "date: short names"),
    (39304, "mmmmm", "A", "date: month letter"),
    (39304, "yyyy-mm-dd", "2007-08-10", "date"),
    (45000, "yy", "23", "date: year"),
    (45000, "m", "3", "date: month"),
    (45000, "mm", "03", "date: month"),
    (45000, "d", "15", "date: day"),
    (39304.5, "yyyy-mm-dd hh:mm:ss", "2007-08-10 12:00:00", "date and time"),
    (39304.75, "m/d/yy h:mm AM/PM", "8/10/07 6:00 PM", "date and time"),
    (60, "yyyy-mm-dd", "1900-02-29", "1900 leap-year bug"),
    (59, "m/d/yyyy", "2/28/1900", "1900 leap-year bug"),
    (61, "m/d/yyyy", "3/1/1900", "1900 leap-year bug"),
    (1, "m/d/yyyy", "1/1/1900", "1900 system"),
    (0, "m/d/yyyy", "1/0/1900", "1900 system: day 0"),
    (1, "dddd", "Sunday", "1900 system: weekday"),
    (61, "dddd", "Thursday", "1900 system: weekday"),
    (2958465, "yyyy-mm-dd", "9999-12-31", "last date"),
    (2958466, "yyyy-mm-dd", "########", "past the last date"),
    (-1, "m/d/yyyy", "########", "negative date"),
    ("abc", "yyyy-mm-dd", "abc", "text under a date format"),
    # Times.
    (0.5, "h:mm AM/PM", "12:00 PM", "time: noon"),
    (0, "h:mm AM/PM", "12:00 AM", "time: midnight"),
    (0.25, "h:mm A/P", "6:00 A", "time: A/P"),
    (0.75, "h:mm a/p", "6:00 p", "time: a/p"),
    (0.4375, "hh:mm", "10:30", "time"),
    (0.4375, "h:mm:ss", "10:30:00", "time"),
    (T1030_06, "h:mm:ss", "10:30:01", "time: seconds rounded"),
    (T1030_06, "h:mm", "10:30", "time: minutes cut"),
    (T1030_06, "h:mm:ss.0", "10:30:00.6", "time: fractional seconds"),
    (T1030_06, "mm:ss.00", "30:00.60", "time: fractional seconds"),
    (0.999999, "h:mm:ss", "0:00:00", "time: rounds to the next day"),
    (45000.5, "h", "12", "time: hour"),
    (45000.5, "ss", "00", "time: seconds"),
    (1.5, "[h]:mm:ss", "36:00:00", "elapsed hours"),
    (1.5, "[h]:mm", "36:00", "elapsed hours"),
    (26.5 / 24, "[h]:mm", "26:30", "elapsed hours"),
    (2.75, "[h]", "66", "elapsed hours alone"),
    (0.0625, "[mm]:ss", "90:00", "elapsed minutes"),
    (60 / 86400, "[ss]", "60", "elapsed seconds"),
    (-0.5, "[h]:mm", "########", "elapsed: negative in 1900"),
    # Dates in other languages and system formats.
    (45000, "[$-407]mmmm", "März", "locale tag: German month"),
    (45000, "[$-40C]dddd d mmmm yyyy", "mercredi 15 mars 2023", "locale tag: French"),
    (45000, "[$-409]mmm d, yyyy", "Mar 15, 2023", "locale tag: English"),
    (45000, "[$-F800]dddd, mmmm dd, yyyy", "Wednesday, March 15, 2023", "system long date"),
    (0.75, "[$-F400]h:mm:ss AM/PM", "6:00:00 PM", "system long time"),
    (45000, "[DBNum1][$-804]yyyy-mm-dd", "2023-03-15", "numeral tag: digits kept"),
    # Built-in ids the file leaves implicit.
    (2.5, 1, "3", "built-in"),
    (2.5, 2, "2.50", "built-in"),
    (1234.5, 3, "1,235", "built-in"),
    (1234.5, 4, "1,234.50", "built-in"),
    (0.5, 9, "50%", "built-in"),
    (0.5, 10, "50.00%", "built-in"),
    (12345, 11, "1.23E+04", "built-in"),
    (1.5, 12, "1 1/2", "built-in"),
    (1.25, 13, "1  1/4 ", "built-in"),
    (45000, 14, "3/15/2023", "built-in: short date"),
    (45000, 15, "15-Mar-23", "built-in"),
    (45000, 16, "15-Mar", "built-in"),
    (45000, 17, "Mar-23", "built-in"),
    (0.75, 18, "6:00 PM", "built-in"),
    (0.75, 19, "6:00:00 PM", "built-in"),
    (0.75, 20, "18:00", "built-in"),
    (0.75, 21, "18:00:00", "built-in"),
    (45000.75, 22, "3/15/2023 18:00", "built-in: short date and time"),
    (-1234, 37, "(1,234)", "built-in"),
    (1234.5, 39, "1,234.50 ", "built-in"),
    (-1234.5, 40, "(1,234.50)", "built-in"),
    (0.0625, 45, "30:00", "built-in"),
    (1.5, 46, "36:00:00", "built-in"),
    (90.5 / 86400, 47, "01:30.5", "built-in"),
    (12345, 48, "12.3E+3", "built-in"),
    ("abc", 49, "abc", "built-in"),
    (45000, 31, "2023年3月15日", "built-in: East Asian"),
    (45000, 57, "2023年3月", "built-in: East Asian"),
    (0.75, 55, "下午6时00分", "built-in: East Asian"),
]

CASES_1904 = [
    (0, "m/d/yyyy", "1/1/1904", "1904 system"),
    (1, "m/d/yyyy", "1/2/1904", "1904 system"),
    (0, "dddd", "Friday", "1904 system: weekday"),
    (43538, "yyyy-mm-dd", "2023-03-15", "1904 system"),
    (-0.5, "h:mm", "-12:00", "1904 system: negative time"),
    (-1.5, "[h]:mm", "-36:00", "1904 system: negative elapsed time"),
    (1.25, "[h]:mm", "30:00", "elapsed hours"),
]


def write_cases(outdir, name, cases, **options):
    path = os.path.join(outdir, name)
    wb = xlsxwriter.Workbook(path, options)
    wb.set_properties({"created": FIXED_TIME, "author": "rowcraft tests"})
    ws = wb.add_worksheet("Cases")
    for col, header in enumerate(["Value", "Format", "Expected", "Case"]):
        ws.write_string(0, col, header)
    formats = {}
    for row, (value, code, expected, note) in enumerate(cases, start=1):
        if code not in formats:
            formats[code] = wb.add_format({"num_format": code})
        fmt = formats[code]
        if expected is ERROR:
            expected = value
            ws.write_formula(row, 0, "=1/0" if value == "#DIV/0!" else "=NA()", fmt, value)
        elif isinstance(value, bool):
            ws.write_boolean(row, 0, value, fmt)
        elif isinstance(value, str):
            ws.write_string(row, 0, value, fmt)
        else:
            ws.write_number(row, 0, value, fmt)
        ws.write_string(row, 1, code if isinstance(code, str) else "id %d" % code)
        ws.write_string(row, 2, expected)
        ws.write_string(row, 3, note)
    wb.close()
    return path


def export_as_shown(path, csv_name):
    """LibreOffice's CSV of the first sheet, each cell as it shows it."""
    soffice = shutil.which("soffice")
    if not soffice:
        return
    outdir = os.path.dirname(path)
    with tempfile.TemporaryDirectory() as work:
        profile = "file://" + os.path.join(work, "profile")
        # Tokens: comma, double quote, UTF-8, from line 1, no column types,
        # language en-US, no quoting of all texts, keep special numbers,
        # save the cell contents as shown.
        subprocess.run([soffice, "-env:UserInstallation=" + profile, "--headless",
                        "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,true,true",
                        "--outdir", work, path], check=True, stdout=subprocess.DEVNULL)
        produced = os.path.join(work, os.path.splitext(os.path.basename(path))[0] + ".csv")
        shutil.copyfile(produced, os.path.join(outdir, csv_name))


def main():
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    export_as_shown(write_cases(outdir, "shown_formats.xlsx", CASES_1900), "shown_formats_lo.csv")
    export_as_shown(write_cases(outdir, "shown_formats_1904.xlsx", CASES_1904, date_1904=True),
                    "shown_formats_1904_lo.csv")


if __name__ == "__main__":
    main()
