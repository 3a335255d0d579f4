#!/usr/bin/python3
"""Makes the workbook that the whole-road GUI test walks through the program.

    /usr/bin/python3 tests/data/road_make_fixtures.py

Needs python3-xlsxwriter (Debian). The output is the same on every run.
"""

import datetime
import os

import xlsxwriter

HERE = os.path.dirname(os.path.abspath(__file__))
FIXED_TIME = datetime.datetime(2024, 1, 2, 3, 4, 5)


def make_sales():
    """One sheet 'Sales' of 80 data rows (three portrait pages of 35) in six
    columns. Only 'Margin' holds percentages, so a report without that
    column shows no '%' at all."""
    wb = xlsxwriter.Workbook(os.path.join(HERE, "road_sales_80_rows.xlsx"))
    wb.set_properties({"author": "Rowcraft tests", "created": FIXED_TIME})
    ws = wb.add_worksheet("Sales")
    date = wb.add_format({"num_format": "yyyy-mm-dd"})
    money = wb.add_format({"num_format": "#,##0.00"})
    percent = wb.add_format({"num_format": "0.0%"})
    ws.write_row(0, 0, ["Date", "Region", "Product", "Units", "Revenue", "Margin"])
    regions = ["North", "South", "East", "West"]
    products = [("Desk lamp", 39.9), ("Office chair", 189.0), ("Cable tray", 12.75)]
    day = datetime.datetime(2024, 3, 1)
    for r in range(1, 81):
        product, price = products[r % len(products)]
        units = 1 + (r * 7) % 40
        ws.write_datetime(r, 0, day + datetime.timedelta(days=r), date)
        ws.write_string(r, 1, regions[r % len(regions)])
        ws.write_string(r, 2, product)
        ws.write_number(r, 3, units)
        # The cached result is stored, as a spreadsheet program saves it.
        ws.write_formula(r, 4, f"=D{r + 1}*{price}", money, round(units * price, 2))
        ws.write_number(r, 5, 0.05 + (r % 9) * 0.025, percent)
    wb.close()


if __name__ == "__main__":
    make_sales()
