#!/usr/bin/python3
"""Makes the command line's workbook fixture in this folder.

    /usr/bin/python3 tests/data/cli_make_fixtures.py

Needs python3-xlsxwriter (Debian). The output is the same on every run.
"""

import datetime
import os

import xlsxwriter

HERE = os.path.dirname(os.path.abspath(__file__))
FIXED_TIME = datetime.datetime(2024, 1, 2, 3, 4, 5)


def make_items_two_sheets():
    """Sheet "Items": 40 data rows (two portrait pages of 35, two landscape
    pages of 23) under the headers Name, Price, an empty one and Tag twice;
    each row's texts name the row, so a test can tell which rows printed.
    Sheet "Summary": 3 data rows under Key and Value."""
    wb = xlsxwriter.Workbook(os.path.join(HERE, "cli_items_two_sheets.xlsx"))
    wb.set_properties({"author": "Rowcraft tests", "created": FIXED_TIME})
    items = wb.add_worksheet("Items")
    items.write_row(0, 0, ["Name", "Price", "", "Tag", "Tag"])
    for r in range(40):
        items.write_row(r + 1, 0, [f"item-{r:02d}", f"price-{r:02d}", f"blank-{r:02d}",
                                   f"tagA-{r:02d}", f"tagB-{r:02d}"])
    summary = wb.add_worksheet("Summary")
    summary.write_row(0, 0, ["Key", "Value"])
    for r, (key, value) in enumerate([("rows", "forty"), ("sheets", "two"), ("kind", "fixture")]):
        summary.write_row(r + 1, 0, [key, value])
    wb.close()


if __name__ == "__main__":
    make_items_two_sheets()
