#!/usr/bin/python3
"""Writes the merged-range fixtures, one per reader, all holding the same
sheet "Merged":

    Region | Q1 | Q2 | Q3 | Note            (header row; B1:C1 merged, text "Q1")
    North  | 10 | 20 | 30 | ok
    North  | Total for the year across all three quarters (B3:D3) | x
    South  | 1  | 2  | 3  | y            (A4:A5 merged)
           | 4  | 5  | 6  | z

- xlsx_merged_xlsxwriter.xlsx: xlsxwriter (also read by the engines test)
- xls_merged_biff.xls: BIFF8 records built here, with MERGEDCELLS
- ods_merged.ods / ods_merged.fods: OpenDocument written by hand
  (number-columns-spanned / number-rows-spanned and covered cells)

Usage: /usr/bin/python3 merged_make_fixtures.py [OUTDIR]   (default: this folder)
"""
import os
import struct
import sys
import zipfile

import xlsxwriter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from workbook_make_fixtures import write_compound_file, rec  # noqa: E402

LONG = "Total for the year across all three quarters"
ROWS = [
    ["Region", "Q1", "", "Q3", "Note"],
    ["North", 10, 20, 30, "ok"],
    ["North", LONG, None, None, "x"],
    ["South", 1, 2, 3, "y"],
    [None, 4, 5, 6, "z"],
]
# (first row, first column, last row, last column), 0-based
MERGES = [(0, 1, 0, 2), (2, 1, 2, 3), (3, 0, 4, 0)]
ZIP_TIME = (1980, 1, 1, 0, 0, 0)


def make_xlsx(outdir):
    wb = xlsxwriter.Workbook(os.path.join(outdir, "xlsx_merged_xlsxwriter.xlsx"))
    wb.set_properties({"created": __import__("datetime").datetime(2024, 1, 2, 3, 4, 5)})
    ws = wb.add_worksheet("Merged")
    merged_first = {(m[0], m[1]): m for m in MERGES}
    covered = {(r, c) for (r0, c0, r1, c1) in MERGES for r in range(r0, r1 + 1)
               for c in range(c0, c1 + 1) if (r, c) != (r0, c0)}
    for r, values in enumerate(ROWS):
        for c, v in enumerate(values):
            if (r, c) in merged_first:
                r0, c0, r1, c1 = merged_first[(r, c)]
                ws.merge_range(r0, c0, r1, c1, v)
            elif (r, c) not in covered and v not in (None, ""):
                ws.write(r, c, v)
    wb.close()


def make_xls(outdir):
    def text(value):
        return struct.pack("<HB", len(value), 0) + value.encode("latin-1")

    def bof(kind):
        return rec(0x0809, struct.pack("<HHHHII", 0x0600, kind, 0x0DBB, 0x07CC, 0, 6))

    records = []
    for r, values in enumerate(ROWS):
        for c, v in enumerate(values):
            if v in (None, ""):
                continue
            head = struct.pack("<HHH", r, c, 0)
            if isinstance(v, str):
                records.append(rec(0x0204, head + text(v)))
            else:
                records.append(rec(0x0203, head + struct.pack("<d", float(v))))
    ranges = b"".join(struct.pack("<HHHH", r0, r1, c0, c1) for (r0, c0, r1, c1) in MERGES)
    records.append(rec(0x00E5, struct.pack("<H", len(MERGES)) + ranges))
    globals_records = [rec(0x0042, struct.pack("<H", 1200)),
                       rec(0x00E0, struct.pack("<HH", 0, 0) + b"\0" * 16)]

    def assemble(position):
        return (bof(0x0005) + b"".join(globals_records)
                + rec(0x0085, struct.pack("<IBBBB", position, 0, 0, len("Merged"), 0) + b"Merged")
                + rec(0x000A))
    head = assemble(0)
    stream = assemble(len(head)) + bof(0x0010) + b"".join(records) + rec(0x000A)
    write_compound_file(os.path.join(outdir, "xls_merged_biff.xls"), [("Workbook", stream)])


NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
      'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
      'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"')


def ods_table():
    merged_first = {(m[0], m[1]): m for m in MERGES}
    covered = {(r, c) for (r0, c0, r1, c1) in MERGES for r in range(r0, r1 + 1)
               for c in range(c0, c1 + 1) if (r, c) != (r0, c0)}
    rows = []
    for r, values in enumerate(ROWS):
        cells = []
        for c, v in enumerate(values):
            if (r, c) in covered:
                cells.append("<table:covered-table-cell/>")
                continue
            span = ""
            if (r, c) in merged_first:
                r0, c0, r1, c1 = merged_first[(r, c)]
                span = (' table:number-columns-spanned="%d" table:number-rows-spanned="%d"'
                        % (c1 - c0 + 1, r1 - r0 + 1))
            if v in (None, ""):
                cells.append("<table:table-cell%s/>" % span)
            elif isinstance(v, str):
                cells.append('<table:table-cell%s office:value-type="string"><text:p>%s</text:p>'
                             '</table:table-cell>' % (span, v))
            else:
                cells.append('<table:table-cell%s office:value-type="float" office:value="%d">'
                             '<text:p>%d</text:p></table:table-cell>' % (span, v, v))
        rows.append("<table:table-row>%s</table:table-row>" % "".join(cells))
    return ('<table:table table:name="Merged"><table:table-column '
            'table:number-columns-repeated="5"/>%s</table:table>' % "".join(rows))


def make_ods(outdir):
    body = "<office:body><office:spreadsheet>%s</office:spreadsheet></office:body>" % ods_table()
    content = ('<?xml version="1.0" encoding="UTF-8"?>\n<office:document-content %s '
               'office:version="1.3">%s</office:document-content>\n' % (NS, body))
    flat = ('<?xml version="1.0" encoding="UTF-8"?>\n<office:document %s office:version="1.3" '
            'office:mimetype="application/vnd.oasis.opendocument.spreadsheet">%s'
            '</office:document>\n' % (NS, body))
    with open(os.path.join(outdir, "ods_merged.fods"), "w", encoding="utf-8") as f:
        f.write(flat)
    mimetype = "application/vnd.oasis.opendocument.spreadsheet"
    manifest = ('<?xml version="1.0" encoding="UTF-8"?>\n<manifest:manifest '
                'xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" '
                'manifest:version="1.3"><manifest:file-entry manifest:full-path="/" '
                'manifest:media-type="%s"/><manifest:file-entry manifest:full-path="content.xml" '
                'manifest:media-type="text/xml"/></manifest:manifest>\n' % mimetype)
    with zipfile.ZipFile(os.path.join(outdir, "ods_merged.ods"), "w") as z:
        for name, data, method in (("mimetype", mimetype, zipfile.ZIP_STORED),
                                   ("content.xml", content, zipfile.ZIP_DEFLATED),
                                   ("META-INF/manifest.xml", manifest, zipfile.ZIP_DEFLATED)):
            info = zipfile.ZipInfo(name, ZIP_TIME)
            info.compress_type = method
            z.writestr(info, data)


def main(argv):
    outdir = argv[1] if len(argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    make_xlsx(outdir)
    make_xls(outdir)
    make_ods(outdir)


if __name__ == "__main__":
    main(sys.argv)
