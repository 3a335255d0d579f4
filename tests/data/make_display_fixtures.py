#!/usr/bin/python3
"""Writes the display_*.xlsx fixtures of the sheet loader tests.

Usage: /usr/bin/python3 make_display_fixtures.py [OUTDIR]   (default: this folder)

Needs Debian's python3-xlsxwriter. When LibreOffice (soffice) is installed,
display_formats.xlsx is also saved again by LibreOffice as
display_formats_lo.xlsx and display_formats_lo.xls, which write their format
codes in LibreOffice's own way (backslash escapes, m/d/yyyy for built-in 14).
The expected texts live in tests/core/test_sheet_loader.cpp.
"""
import datetime
import os
import shutil
import subprocess
import sys
import tempfile

import xlsxwriter

FIXED_TIME = datetime.datetime(2024, 1, 2, 3, 4, 5)


def new_workbook(outdir, name, **options):
    wb = xlsxwriter.Workbook(os.path.join(outdir, name), options)
    wb.set_properties({"created": FIXED_TIME, "author": "rowcraft tests"})
    return wb


def make_headers(outdir):
    """Row 1 holds one header of each kind; row 2 data; column M has data only."""
    wb = new_workbook(outdir, "display_headers.xlsx")
    ws = wb.add_worksheet("Headers")
    datetime_fmt = wb.add_format({"num_format": "yyyy-mm-dd hh:mm"})
    date_fmt = wb.add_format({"num_format": "yyyy-mm-dd"})
    pct = wb.add_format({"num_format": "0%"})
    ws.write_number(0, 0, 0)                       # zero -> ""
    ws.write_boolean(0, 1, False)                  # false -> ""
    # C1 stays absent -> ""
    ws.write_boolean(0, 3, True)                   # True
    ws.write_datetime(0, 4, datetime.datetime(2024, 3, 15), datetime_fmt)
    ws.write_datetime(0, 5, datetime.datetime(2024, 3, 15), date_fmt)
    ws.write_number(0, 6, 2023)                    # 2023
    ws.write_number(0, 7, 2023.5)                  # 2023.5
    ws.write_string(0, 8, "Name")
    ws.write_formula(0, 9, "=1/0", None, "#DIV/0!")
    ws.write_number(0, 10, 0.25, pct)              # headers ignore formats: 0.25
    ws.write_formula(0, 11, "=0*1", None, 0)       # a zero formula result -> ""
    for col in range(12):
        ws.write_number(1, col, col + 1)
    ws.write_string(1, 12, "only data")
    wb.close()


def make_sheets(outdir):
    wb = new_workbook(outdir, "display_sheets.xlsx")
    wb.add_worksheet("Empty")
    ws = wb.add_worksheet("Header only")
    ws.write_string(0, 0, "A")
    ws.write_string(0, 1, "B")
    ws = wb.add_worksheet("Gaps")
    ws.write_string(0, 0, "First")
    ws.write_string(0, 2, "Third")
    # Row 2 holds nothing; row 3 skips column B.
    ws.write_string(2, 0, "x")
    ws.write_number(2, 2, 3)
    # A styled blank is not a value: it widens nothing.
    ws.write_blank(3, 5, None, wb.add_format({"bold": True}))
    wb.close()


# (label, value, format) rows that show the same text in both date systems.
DATE_ROWS = [
    ("date", datetime.date(2024, 3, 15), "yyyy-mm-dd"),
    ("date d/m/yy", datetime.date(2024, 3, 5), "d/m/yy"),
    ("date built-in 14", datetime.date(2024, 3, 15), 14),
    ("date-time", datetime.datetime(2024, 3, 15, 10, 30), "yyyy-mm-dd hh:mm"),
    ("date-time seconds", datetime.datetime(2024, 3, 15, 18, 45, 10),
     "yyyy-mm-dd h:mm:ss AM/PM"),
    ("time", datetime.time(10, 31), "h:mm"),
    ("time seconds", datetime.time(9, 5, 3), "hh:mm:ss"),
    ("elapsed", datetime.timedelta(hours=26, minutes=30), "[h]:mm"),
    ("date-time under time format", datetime.datetime(2024, 3, 15, 10, 30), "h:mm"),
    ("first 1904 day", datetime.date(1904, 1, 1), "yyyy-mm-dd"),
]


def write_date_rows(wb, ws, rows):
    ws.write_string(0, 0, "Kind")
    ws.write_string(0, 1, "Value")
    formats = {}
    for r, (label, value, code) in enumerate(rows, start=1):
        if code not in formats:
            formats[code] = wb.add_format({"num_format": code})
        ws.write_string(r, 0, label)
        if isinstance(value, (int, float)):
            ws.write_number(r, 1, value, formats[code])
        else:
            ws.write_datetime(r, 1, value, formats[code])


def make_dates(outdir):
    wb = new_workbook(outdir, "display_dates_1900.xlsx")
    write_date_rows(wb, wb.add_worksheet("Dates"), DATE_ROWS)
    write_date_rows(wb, wb.add_worksheet("Early"), [
        ("serial 0", 0, "yyyy-mm-dd"),
        ("serial 1", 1, "yyyy-mm-dd"),
        ("serial 59", 59, "yyyy-mm-dd"),
        ("serial 60", 60, "yyyy-mm-dd"),   # 1900-02-29 does not exist
        ("serial 61", 61, "yyyy-mm-dd"),
        ("negative", -1, "yyyy-mm-dd"),
    ])
    wb.close()

    wb = new_workbook(outdir, "display_dates_1904.xlsx", date_1904=True)
    write_date_rows(wb, wb.add_worksheet("Dates"), DATE_ROWS)
    write_date_rows(wb, wb.add_worksheet("Early"), [
        ("serial 0", 0, "yyyy-mm-dd"),
        ("serial 60", 60, "yyyy-mm-dd"),
    ])
    wb.close()


# (value, format) rows: the text each shows is in the test.
FORMAT_ROWS = [
    (1234.5, "#,##0.00 [$€-407]"),
    (1234.5, "[$-409]#,##0.00"),
    (12345.678, "0.00E+00"),
    (0.256, "0.0%"),
    (0.1234, 10),                    # built-in 0.00%
    (2.5, "0"),
    (5, None),
    (True, None),
    ("#N/A", None),                  # an error result
    ("n/a", "$#,##0.00"),
    (2.675, "0.00"),
    (-1234.5, "$#,##0.00"),
    (1234, "¥#,##0"),
    (-1234.5, "#,##0.00_);(#,##0.00)"),
    (12.345, '0.0 "kg"'),
    ("  spaced text ", None),
]


def make_formats(outdir):
    wb = new_workbook(outdir, "display_formats.xlsx")
    ws = wb.add_worksheet("Formats")
    ws.write_string(0, 0, "Value")
    ws.write_string(0, 1, "Format")
    formats = {}
    for r, (value, code) in enumerate(FORMAT_ROWS, start=1):
        fmt = None
        if code is not None:
            if code not in formats:
                formats[code] = wb.add_format({"num_format": code})
            fmt = formats[code]
        if isinstance(value, bool):
            ws.write_boolean(r, 0, value, fmt)
        elif isinstance(value, (int, float)):
            ws.write_number(r, 0, value, fmt)
        elif value.startswith("#"):
            ws.write_formula(r, 0, "=NA()", fmt, value)
        else:
            ws.write_string(r, 0, value, fmt)
        ws.write_string(r, 1, "General" if code is None else str(code))
    wb.close()


def resave_with_libreoffice(outdir):
    soffice = shutil.which("soffice")
    if not soffice:
        print("soffice not found: display_formats_lo.* left as they are")
        return
    source = os.path.join(outdir, "display_formats.xlsx")
    for ext, filt in (("xlsx", "xlsx:Calc MS Excel 2007 XML"), ("xls", "xls:MS Excel 97")):
        with tempfile.TemporaryDirectory() as tmp:
            subprocess.run([soffice, "-env:UserInstallation=file://" + tmp + "/profile",
                            "--headless", "--convert-to", filt, "--outdir", tmp, source],
                           check=True, stdout=subprocess.DEVNULL)
            shutil.move(os.path.join(tmp, "display_formats." + ext),
                        os.path.join(outdir, "display_formats_lo." + ext))


def main(argv):
    outdir = argv[1] if len(argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(outdir, exist_ok=True)
    make_headers(outdir)
    make_sheets(outdir)
    make_dates(outdir)
    make_formats(outdir)
    resave_with_libreoffice(outdir)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
