#!/usr/bin/python3
"""Workbooks too big to commit, for read_bench and sheet_pages_bench.

Usage: gen_big_sheets.py OUTDIR [ROWS] [--csv]

Writes OUTDIR/rows_1m.xlsx: a header and ROWS data rows (default
1,000,000) in ten columns: whole numbers, names (every 7th outside Latin),
dates, date-times, fixed, percent and two currency formats, booleans and a
formula with its saved result. Strings are inline (xlsxwriter's
constant_memory mode), as big exports write them.

With --csv it writes the same rows as OUTDIR/rows_*.csv instead (numbers
as stored, dates as ISO text); with ROWS 100000 they are the cells of the
shared generator's rows_100k.xlsx, so CSV and .xlsx reading compare on the
same cells. Deterministic: fixed seed and document properties.

Needs Debian's python3-xlsxwriter (run with /usr/bin/python3).
"""
import csv
import datetime
import os
import random
import sys

FIXED_TIME = datetime.datetime(2024, 1, 2, 3, 4, 5)
SEED = 20240102

FIRST = ["Alice", "Bob", "Carol", "David", "Erin", "Frank", "Grace", "Heidi",
         "Ivan", "Judy", "Mallory", "Niaj", "Olivia", "Peggy", "Rupert",
         "Sybil", "Trent", "Victor", "Walter", "Yolanda"]
LAST = ["Smith", "Jones", "Taylor", "Brown", "Williams", "Wilson", "Johnson",
        "Davies", "Robinson", "Wright", "Thompson", "Evans", "Walker",
        "White", "Roberts", "Green", "Hall", "Wood"]
INTL = ["José Müller-Øberg", "Дмитрий Иванов", "東京都 渋谷区 山田太郎",
        "Françoise Lefèvre", "Łukasz Wiśniewski", "Ελένη Παπαδοπούλου",
        "北京市 王小明", "Ærøskøbing Ståhlberg", "Владимир Ёлкин",
        "서울 김민준", "Zoë Ñúñez", "Çağrı Şahin"]
HEADERS = ["ID", "Name", "Date", "Timestamp", "Amount", "Share",
           "Price USD", "Price EUR", "Active", "Double ID"]


def rows(n):
    rng = random.Random(SEED + n)
    base_date = datetime.date(2015, 1, 1)
    base_dt = datetime.datetime(2020, 1, 1, 8, 0)
    for i in range(1, n + 1):
        name = (INTL[(i // 7) % len(INTL)] if i % 7 == 0 else
                "%s %s" % (rng.choice(FIRST), rng.choice(LAST)))
        yield (i, name,
               base_date + datetime.timedelta(days=rng.randrange(0, 3650)),
               base_dt + datetime.timedelta(
                   minutes=rng.randrange(0, 60 * 24 * 1500)),
               round(rng.uniform(-5000, 50000), 4), round(rng.random(), 4),
               round(rng.uniform(0, 250000), 2),
               round(rng.uniform(0, 250000), 2), rng.random() < 0.5, i * 2)


def write_xlsx(path, n):
    import xlsxwriter
    wb = xlsxwriter.Workbook(path, {"constant_memory": True})
    wb.set_properties({"created": FIXED_TIME, "author": "bench",
                       "title": os.path.basename(path)})
    f = {k: wb.add_format({"num_format": v}) for k, v in (
        ("date", "yyyy-mm-dd"), ("datetime", "yyyy-mm-dd hh:mm"),
        ("float", "0.00"), ("pct", "0.0%"), ("usd", "$#,##0.00"),
        ("eur", "#,##0.00 [$€-407]"))}
    ws = wb.add_worksheet("Data")
    for c, h in enumerate(HEADERS):
        ws.write_string(0, c, h)
    for r, row in enumerate(rows(n), start=1):
        ws.write_number(r, 0, row[0])
        ws.write_string(r, 1, row[1])
        ws.write_datetime(r, 2, row[2], f["date"])
        ws.write_datetime(r, 3, row[3], f["datetime"])
        ws.write_number(r, 4, row[4], f["float"])
        ws.write_number(r, 5, row[5], f["pct"])
        ws.write_number(r, 6, row[6], f["usd"])
        ws.write_number(r, 7, row[7], f["eur"])
        ws.write_boolean(r, 8, row[8])
        ws.write_formula(r, 9, "=A%d*2" % (r + 1), None, row[9])
    wb.close()


def write_csv(path, n):
    with open(path, "w", newline="", encoding="utf-8") as out:
        w = csv.writer(out)
        w.writerow(HEADERS)
        for row in rows(n):
            w.writerow([row[0], row[1], row[2].isoformat(),
                        row[3].strftime("%Y-%m-%d %H:%M"), row[4], row[5],
                        row[6], row[7], "TRUE" if row[8] else "FALSE",
                        row[9]])


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    if not args:
        sys.stderr.write(__doc__)
        return 2
    outdir = args[0]
    n = int(args[1]) if len(args) > 1 else 1_000_000
    os.makedirs(outdir, exist_ok=True)
    name = {1_000_000: "rows_1m", 100_000: "rows_100k"}.get(n, "rows_%d" % n)
    if "--csv" in argv:
        write_csv(os.path.join(outdir, name + ".csv"), n)
    else:
        write_xlsx(os.path.join(outdir, name + ".xlsx"), n)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
