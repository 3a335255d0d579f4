#!/usr/bin/python3
"""Makes the sample files in this folder: three small workbooks and a cover PDF.

    /usr/bin/python3 examples/make_examples.py [OUTDIR]

Needs python3-xlsxwriter (Debian). The output is the same on every run, so the
committed files change only when this script does.
"""

import datetime
import os
import random
import sys
import zlib

import xlsxwriter

FIXED_TIME = datetime.datetime(2024, 1, 15, 9, 0, 0)


def new_workbook(path):
    wb = xlsxwriter.Workbook(path)
    # A fixed creation time keeps the files identical from run to run.
    wb.set_properties({"author": "Rowcraft examples", "created": FIXED_TIME})
    return wb


def make_sales(path):
    """A sales sheet: dates, euro amounts, a revenue formula and percentages."""
    rng = random.Random(2024)
    wb = new_workbook(path)
    ws = wb.add_worksheet("Sales 2024")
    bold = wb.add_format({"bold": True})
    date = wb.add_format({"num_format": "yyyy-mm-dd"})
    euro = wb.add_format({"num_format": "#,##0.00 [$€-407]"})
    percent = wb.add_format({"num_format": "0.0%"})
    headers = ["Date", "Region", "Product", "Units", "Unit price", "Revenue", "Margin"]
    ws.write_row(0, 0, headers, bold)
    regions = ["North", "South", "East", "West", "Central"]
    products = [("Desk lamp", 39.90), ("Office chair", 189.00), ("Monitor arm", 74.50),
                ("Notebook (A5)", 3.20), ("Standing desk", 549.00), ("Cable tray", 12.75)]
    day = datetime.date(2024, 1, 2)
    for r in range(1, 81):
        product, price = rng.choice(products)
        units = rng.randint(1, 60)
        margin = round(rng.uniform(0.08, 0.42), 3)
        ws.write_datetime(r, 0, datetime.datetime.combine(day, datetime.time()), date)
        ws.write_string(r, 1, rng.choice(regions))
        ws.write_string(r, 2, product)
        ws.write_number(r, 3, units)
        ws.write_number(r, 4, price, euro)
        # The cached result is stored, as a spreadsheet program would save it.
        ws.write_formula(r, 5, f"=D{r + 1}*E{r + 1}", euro, round(units * price, 2))
        ws.write_number(r, 6, margin, percent)
        day += datetime.timedelta(days=rng.choice([1, 1, 2, 3]))
    ws.set_column(0, 0, 12)
    ws.set_column(2, 2, 16)
    ws.set_column(4, 5, 14)
    wb.close()


def make_company(path):
    """A book of three sheets, one with an empty and a repeated header."""
    rng = random.Random(7)
    wb = new_workbook(path)
    bold = wb.add_format({"bold": True})
    date = wb.add_format({"num_format": "dd.mm.yyyy"})
    money = wb.add_format({"num_format": "$#,##0"})

    staff = wb.add_worksheet("Staff")
    # Column 4 has no header and two columns share "Phone": the job file
    # picks such columns by their index.
    staff.write_row(0, 0, ["Name", "Department", "Start date", "Salary", "", "Phone", "Phone"],
                    bold)
    first = ["Ada", "Bruno", "Chloé", "Dmitri", "Eva", "Farid", "Greta", "Hiro", "Ines", "Jonas",
             "Kofi", "Lena", "Mateo", "Nora", "Oskar", "Priya", "Quentin", "Rosa", "Sven", "Tomás"]
    last = ["Lovelace", "Keller", "Dubois", "Petrov", "Nowak", "Haddad", "Lind", "Tanaka",
            "García", "Berg"]
    departments = ["Sales", "Finance", "Engineering", "Support"]
    for r, name in enumerate(first, start=1):
        staff.write_string(r, 0, f"{name} {rng.choice(last)}")
        staff.write_string(r, 1, rng.choice(departments))
        staff.write_datetime(r, 2, datetime.datetime(rng.randint(2012, 2023), rng.randint(1, 12),
                                                     rng.randint(1, 28)), date)
        staff.write_number(r, 3, rng.randrange(42000, 98000, 500), money)
        staff.write_string(r, 4, rng.choice(["", "part time", "remote"]))
        staff.write_string(r, 5, f"+1 555 01{r:02d}")
        staff.write_string(r, 6, f"ext. {100 + r}")

    depts = wb.add_worksheet("Departments")
    depts.write_row(0, 0, ["Department", "Head", "Budget", "Share"], bold)
    share = wb.add_format({"num_format": "0%"})
    budgets = [("Sales", "Ada Lovelace", 420000), ("Finance", "Bruno Keller", 180000),
               ("Engineering", "Hiro Tanaka", 910000), ("Support", "Rosa Lind", 260000)]
    total = sum(b for _, _, b in budgets)
    for r, (dept, head, budget) in enumerate(budgets, start=1):
        depts.write_row(r, 0, [dept, head])
        depts.write_number(r, 2, budget, money)
        depts.write_number(r, 3, budget / total, share)

    notes = wb.add_worksheet("Notes")
    notes.write_row(0, 0, ["Topic", "Note"], bold)
    notes.write_row(1, 0, ["Budget", "Approved by the board on 12 January 2024."])
    notes.write_row(2, 0, ["Hiring", "Two support positions open in Q2."])
    notes.write_row(3, 0, ["Booleans", True])
    wb.close()


def make_tokyo(path):
    """A sheet in Japanese: headers and texts in a non-Latin script."""
    wb = new_workbook(path)
    ws = wb.add_worksheet("東京支店")
    bold = wb.add_format({"bold": True})
    yen = wb.add_format({"num_format": "[$¥-411]#,##0"})
    date = wb.add_format({"num_format": "yyyy/mm/dd"})
    ws.write_row(0, 0, ["日付", "商品", "数量", "金額", "担当者"], bold)
    rows = [
        ("2024-04-01", "ノートパソコン", 3, 389700, "佐藤"),
        ("2024-04-02", "モニター", 5, 164500, "鈴木"),
        ("2024-04-03", "キーボード", 12, 58800, "高橋"),
        ("2024-04-05", "マウス", 20, 39800, "田中"),
        ("2024-04-08", "プリンター", 1, 45800, "伊藤"),
        ("2024-04-09", "外付けハードディスク", 4, 51600, "渡辺"),
        ("2024-04-10", "会議用スピーカー", 2, 33000, "山本"),
        ("2024-04-12", "ウェブカメラ", 6, 47400, "中村"),
    ]
    for r, (day, item, qty, amount, person) in enumerate(rows, start=1):
        ws.write_datetime(r, 0, datetime.datetime.strptime(day, "%Y-%m-%d"), date)
        ws.write_string(r, 1, item)
        ws.write_number(r, 2, qty)
        ws.write_number(r, 3, amount, yen)
        ws.write_string(r, 4, person)
    wb.close()


def pdf_string(text):
    return "(" + text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)") + ")"


def make_cover(path):
    """A one-page A4 cover in the standard Helvetica font, written by hand."""
    lines = [
        ("F2", 28, 72, 700, "Quarterly Report"),
        ("F1", 14, 72, 668, "Sales, staff and the Tokyo branch"),
        ("F1", 11, 72, 640, "Made from the sample workbooks in examples/"),
    ]
    content = "".join(f"BT /{font} {size} Tf {x} {y} Td {pdf_string(text)} Tj ET\n"
                      for font, size, x, y, text in lines)
    content += "0.2 0.4 0.7 RG 2 w 72 620 m 523 620 l S\n"
    stream = zlib.compress(content.encode("latin-1"), 9)
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.2756 841.8898] "
        b"/Resources << /Font << /F1 4 0 R /F2 5 0 R >> >> /Contents 6 0 R >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>",
        b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(stream) + stream + b"\nendstream",
        b"<< /Title (Quarterly Report cover) /Producer (Rowcraft examples) >>",
    ]
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += (b"trailer\n<< /Size %d /Root 1 0 R /Info 7 0 R >>\nstartxref\n%d\n%%%%EOF\n"
            % (len(objects) + 1, xref))
    with open(path, "wb") as f:
        f.write(out)


def main():
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(outdir, exist_ok=True)
    make_sales(os.path.join(outdir, "sales.xlsx"))
    make_company(os.path.join(outdir, "company.xlsx"))
    make_tokyo(os.path.join(outdir, "tokyo_branch.xlsx"))
    make_cover(os.path.join(outdir, "cover.pdf"))


if __name__ == "__main__":
    main()
