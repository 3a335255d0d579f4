#!/usr/bin/python3
"""Makes the preview's workbook fixtures in this folder.

    /usr/bin/python3 tests/data/preview_make_fixtures.py

Needs python3-xlsxwriter (Debian). The output is the same on every run.
"""

import datetime
import os

import xlsxwriter

HERE = os.path.dirname(os.path.abspath(__file__))
FIXED_TIME = datetime.datetime(2024, 1, 2, 3, 4, 5)


def new_workbook(name):
    wb = xlsxwriter.Workbook(os.path.join(HERE, name))
    wb.set_properties({"author": "Rowcraft tests", "created": FIXED_TIME})
    return wb


def make_header_rule():
    """Row 1 holds every kind of header cell: 0, false, an empty text, true,
    a date-time, a whole and a fractional number, a text; two data rows follow."""
    wb = new_workbook("preview_header_rule.xlsx")
    ws = wb.add_worksheet("Headers")
    date = wb.add_format({"num_format": "yyyy-mm-dd hh:mm"})
    ws.write_number(0, 0, 0)
    ws.write_boolean(0, 1, False)
    ws.write_string(0, 2, "")
    ws.write_boolean(0, 3, True)
    ws.write_datetime(0, 4, datetime.datetime(2024, 3, 15), date)
    ws.write_number(0, 5, 2023)
    ws.write_number(0, 6, 2023.5)
    ws.write_string(0, 7, "Name")
    for r in (1, 2):
        for c in range(8):
            ws.write_string(r, c, f"r{r}c{c}")
    wb.close()


def make_two_sheets():
    """Two sheets: 'Data' with 100 data rows in 4 columns, and 'Only headers'
    with a header row and no data rows; a third, 'Empty', has no cells."""
    wb = new_workbook("preview_two_sheets_and_empty.xlsx")
    ws = wb.add_worksheet("Data")
    ws.write_row(0, 0, ["ID", "Name", "Amount", "Note"])
    for r in range(1, 101):
        ws.write_row(r, 0, [r, f"Person {r}", r * 1.5, "ok" if r % 2 else ""])
    only = wb.add_worksheet("Only headers")
    only.write_row(0, 0, ["A", "B", "C"])
    wb.add_worksheet("Empty")
    wb.close()


if __name__ == "__main__":
    make_header_rule()
    make_two_sheets()
