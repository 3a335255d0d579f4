#!/usr/bin/python3
"""A workbook of long distinct texts beside short columns, for report_bench.

Usage: gen_long_texts.py OUTDIR [ROWS]

Writes OUTDIR/long_texts.xlsx: a header and ROWS data rows (default 20,000)
of an id, a date, an amount and three notes of 600 characters each, every
one different (a row number among random words): Latin, Latin and Greek
mixed in one text, and Arabic. The notes share what the short columns leave
of the page, so each wraps past the line limit of a cell and its last line
is cut with "…": the costs of wrapping and shortening long texts show here.
Deterministic: fixed seed and document properties.

Needs Debian's python3-xlsxwriter (run with /usr/bin/python3).
"""
import datetime
import os
import random
import sys

FIXED_TIME = datetime.datetime(2024, 1, 2, 3, 4, 5)
SEED = 20240301
LENGTH = 600

WORDS = {
    "Note": ["invoice", "delivery", "customer", "payment", "warehouse",
             "shipment", "overdue", "returned", "quality", "approved",
             "pending", "Wednesday", "accounting", "reference", "order",
             "supplier", "damaged", "replacement", "quarterly", "report"],
    "Σημείωση": ["invoice", "λογαριασμός", "delivery", "παράδοση", "customer",
                 "πελάτης", "payment", "πληρωμή", "warehouse", "αποθήκη",
                 "order", "παραγγελία", "report", "αναφορά"],
    "ملاحظة": ["فاتورة", "تسليم", "عميل", "دفع", "مستودع", "شحنة", "متأخر",
               "مرتجع", "جودة", "موافق", "قيد الانتظار", "الأربعاء", "طلب"],
}
HEADERS = ["ID", "Date", "Amount"] + list(WORDS)


def text(rng, words, row):
    parts = [str(row)]
    while sum(len(p) + 1 for p in parts) < LENGTH:
        parts.append(rng.choice(words))
    return " ".join(parts)[:LENGTH]


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    import xlsxwriter
    outdir = argv[1]
    n = int(argv[2]) if len(argv) > 2 else 20_000
    os.makedirs(outdir, exist_ok=True)
    path = os.path.join(outdir, "long_texts.xlsx")
    wb = xlsxwriter.Workbook(path, {"constant_memory": True})
    wb.set_properties({"created": FIXED_TIME, "author": "bench",
                       "title": os.path.basename(path)})
    date = wb.add_format({"num_format": "yyyy-mm-dd"})
    money = wb.add_format({"num_format": "#,##0.00"})
    ws = wb.add_worksheet("Notes")
    for c, h in enumerate(HEADERS):
        ws.write_string(0, c, h)
    rng = random.Random(SEED + n)
    base = datetime.date(2020, 1, 1)
    for r in range(1, n + 1):
        ws.write_number(r, 0, r)
        ws.write_datetime(r, 1, base + datetime.timedelta(days=rng.randrange(0, 1500)), date)
        ws.write_number(r, 2, round(rng.uniform(0, 100000), 2), money)
        for c, words in enumerate(WORDS.values(), start=3):
            ws.write_string(r, c, text(rng, words, r))
    wb.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
