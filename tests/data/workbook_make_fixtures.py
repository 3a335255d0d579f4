#!/usr/bin/python3
"""Writes the xlsx_* and xls_* fixtures of the workbook reader tests.

Usage: /usr/bin/python3 workbook_make_fixtures.py [OUTDIR]   (default: this folder)

Three producers:
- xlsxwriter (Debian's python3-xlsxwriter): *_xlsxwriter.xlsx
- LibreOffice (soffice, headless): *_libreoffice.xlsx / *_libreoffice.xls,
  saved again from the xlsxwriter files; skipped when soffice is missing
- by hand: parts written as XML and zipped (*_handmade.xlsx), and compound
  files with BIFF8 records built here (*_biff.xls), for what neither
  producer writes (inline rich text with phonetic runs, cells without
  references, ISO dates, strict namespaces, STRING records, split SST
  strings) and for the bad-input files (xlsx_bad_*, xls_bad_*).

scripts/make-fixtures.sh installs the tools and runs this script. The
expected values live in tests/workbook/test_xlsx_reader.cpp and
test_xls_reader.cpp.
"""
import datetime
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

import xlsxwriter

FIXED_TIME = datetime.datetime(2024, 1, 2, 3, 4, 5)
ZIP_TIME = (1980, 1, 1, 0, 0, 0)

MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
STRICT_MAIN_NS = "http://purl.oclc.org/ooxml/spreadsheetml/main"
STRICT_REL_NS = "http://purl.oclc.org/ooxml/officeDocument/relationships"


# ----------------------------------------------------------------- xlsxwriter

def new_workbook(outdir, name, **options):
    wb = xlsxwriter.Workbook(os.path.join(outdir, name), options)
    wb.set_properties({"created": FIXED_TIME, "author": "rowcraft tests"})
    return wb


def make_values_xlsxwriter(outdir):
    """One value of each kind in column B, its description in column A."""
    wb = new_workbook(outdir, "xlsx_values_xlsxwriter.xlsx")
    ws = wb.add_worksheet("Values")
    bold = wb.add_format({"bold": True})
    rows = [
        ("whole", lambda r: ws.write_number(r, 1, 42)),
        ("float", lambda r: ws.write_number(r, 1, 2.5)),
        ("float written whole", lambda r: ws.write_number(r, 1, 5.0)),
        ("exponent", lambda r: ws.write_number(r, 1, 1e20)),
        ("negative", lambda r: ws.write_number(r, 1, -7)),
        ("sum", lambda r: ws.write_number(r, 1, 0.1 + 0.2)),
        ("true", lambda r: ws.write_boolean(r, 1, True)),
        ("false", lambda r: ws.write_boolean(r, 1, False)),
        ("text", lambda r: ws.write_string(r, 1, "Grüße, 東京")),
        ("formula number", lambda r: ws.write_formula(r, 1, "=6*7", None, 42)),
        ("formula text", lambda r: ws.write_formula(r, 1, '="a"&"b"', None, "ab")),
        ("formula boolean", lambda r: ws.write_formula(r, 1, "=1=1", None, True)),
        ("formula error", lambda r: ws.write_formula(r, 1, "=1/0", None, "#DIV/0!")),
        ("rich text", lambda r: ws.write_rich_string(r, 1, "plain ", bold, "bold", " end")),
        ("control character", lambda r: ws.write_string(r, 1, "a\x01b")),
        ("escape look-alike", lambda r: ws.write_string(r, 1, "_x0041_")),
        ("line break", lambda r: ws.write_string(r, 1, "one\ntwo")),
    ]
    for r, (label, write) in enumerate(rows):
        ws.write_string(r, 0, label)
        write(r)
    # A styled blank far out is not data: the used range ends at row 17, column B.
    ws.write_blank(40, 10, None, bold)
    wb.close()


def make_formats_xlsxwriter(outdir):
    """Column A: format description; column B: 1234.5 under that format."""
    wb = new_workbook(outdir, "xlsx_formats_xlsxwriter.xlsx")
    ws = wb.add_worksheet("Formats")
    formats = [
        ("general", None),
        ("builtin 2", 2),
        ("builtin 4", 4),
        ("builtin 10", 10),
        ("builtin 14", 14),
        ("builtin 22", 22),
        ("builtin 46", 46),
        ("builtin 49", 49),
        ("custom decimals", "0.000"),
        ("custom euro", "#,##0.00 [$€-407]"),
        ("custom date", "yyyy-mm-dd"),
        ("custom quoted", '0.0 "kg"'),
    ]
    for r, (label, code) in enumerate(formats):
        ws.write_string(r, 0, label)
        fmt = wb.add_format({"num_format": code}) if code is not None else None
        ws.write_number(r, 1, 1234.5, fmt)
    wb.close()


def make_sheets_xlsxwriter(outdir):
    """Worksheets, a hidden one, an empty one and a chart sheet (not listed)."""
    wb = new_workbook(outdir, "xlsx_sheets_xlsxwriter.xlsx")
    first = wb.add_worksheet("First")
    first.write_string(0, 0, "first")
    first.write_number(1, 0, 1)
    first.write_number(2, 0, 2)
    hidden = wb.add_worksheet("Hidden")
    hidden.write_string(0, 0, "hidden")
    hidden.hide()
    chart_sheet = wb.add_chartsheet("Chart")
    chart = wb.add_chart({"type": "column"})
    chart.add_series({"values": "=First!$A$2:$A$3"})
    chart_sheet.set_chart(chart)
    wb.add_worksheet("Empty")
    last = wb.add_worksheet("Last Ünïcode")
    last.write_string(0, 2, "C1")
    first.activate()
    wb.close()


def make_date1904_xlsxwriter(outdir):
    wb = new_workbook(outdir, "xlsx_date1904_xlsxwriter.xlsx", date_1904=True)
    ws = wb.add_worksheet("Dates")
    date_fmt = wb.add_format({"num_format": "yyyy-mm-dd"})
    ws.write_datetime(0, 0, datetime.date(2024, 3, 15), date_fmt)
    ws.write_datetime(1, 0, datetime.datetime(1904, 1, 2, 12, 0), date_fmt)
    wb.close()


def make_inline_strings_xlsxwriter(outdir):
    """constant_memory mode writes every string inline (<is><t>)."""
    wb = new_workbook(outdir, "xlsx_inline_strings_xlsxwriter.xlsx", constant_memory=True)
    ws = wb.add_worksheet("Inline")
    ws.write_string(0, 0, "first")
    ws.write_string(0, 1, "  padded  ")
    ws.write_number(0, 2, 3)
    ws.write_string(1, 0, "Ελένη")
    ws.write_string(1, 1, "a\x02b")
    wb.close()


def make_long_strings_xlsxwriter(outdir):
    """Enough shared text that a .xls copy splits its SST over CONTINUE
    records, with long 8-bit and 16-bit strings crossing the joins."""
    wb = new_workbook(outdir, "xlsx_long_strings_xlsxwriter.xlsx")
    ws = wb.add_worksheet("Long")
    for r in range(300):
        ws.write_string(r, 0, "row %03d %s" % (r, "x" * 30))
    ws.write_string(0, 1, "".join(chr(0x41 + i % 26) for i in range(9000)))
    ws.write_string(1, 1, "".join(chr(0x430 + i % 32) for i in range(9000)))
    ws.write_string(2, 1, "é" * 5000)
    wb.close()


# ----------------------------------------------------------------- hand-made .xlsx

def xml_decl(body):
    return '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n' + body


def content_types(sheet_parts, chart_parts=(), shared_strings=False, strict=False):
    overrides = ['<Override PartName="/xl/workbook.xml" ContentType="application/'
                 'vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>']
    for part in sheet_parts:
        overrides.append('<Override PartName="/%s" ContentType="application/vnd.openxmlformats-'
                         'officedocument.spreadsheetml.worksheet+xml"/>' % part)
    for part in chart_parts:
        overrides.append('<Override PartName="/%s" ContentType="application/vnd.openxmlformats-'
                         'officedocument.spreadsheetml.chartsheet+xml"/>' % part)
    if shared_strings:
        overrides.append('<Override PartName="/xl/sharedStrings.xml" ContentType="application/'
                         'vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>')
    return xml_decl(
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
        'relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>'
        + "".join(overrides) + "</Types>")


def package_rels(strict=False, target="xl/workbook.xml"):
    rel_type = (STRICT_REL_NS if strict else REL_NS) + "/officeDocument"
    return xml_decl('<Relationships xmlns="%s"><Relationship Id="rId1" Type="%s" Target="%s"/>'
                    '</Relationships>' % (PKG_REL_NS, rel_type, target))


def rels(entries, strict=False):
    """entries: (id, kind, target) with kind worksheet, chartsheet, sharedStrings, styles."""
    base = STRICT_REL_NS if strict else REL_NS
    body = "".join('<Relationship Id="%s" Type="%s/%s" Target="%s"/>' % (i, base, k, t)
                   for i, k, t in entries)
    return xml_decl('<Relationships xmlns="%s">%s</Relationships>' % (PKG_REL_NS, body))


def workbook_xml(sheets, date1904=False, strict=False, prefix="r"):
    """sheets: (name, sheetId, relationship id, state or None)."""
    main = STRICT_MAIN_NS if strict else MAIN_NS
    rel = STRICT_REL_NS if strict else REL_NS
    pr = '<workbookPr date1904="1"/>' if date1904 else "<workbookPr/>"
    items = "".join('<sheet name="%s" sheetId="%d" %s%s:id="%s"/>'
                    % (name, sid, ('state="%s" ' % state) if state else "", prefix, rid)
                    for name, sid, rid, state in sheets)
    return xml_decl('<workbook xmlns="%s" xmlns:%s="%s">%s<sheets>%s</sheets></workbook>'
                    % (main, prefix, rel, pr, items))


def sheet_xml(rows_xml, strict=False, extra=""):
    main = STRICT_MAIN_NS if strict else MAIN_NS
    return xml_decl('<worksheet xmlns="%s" xmlns:r="%s">%s<sheetData>%s</sheetData></worksheet>'
                    % (main, REL_NS, extra, rows_xml))


def styles_xml(num_fmts, xf_ids, strict=False):
    """num_fmts: (id, code); xf_ids: numFmtId per cell format."""
    main = STRICT_MAIN_NS if strict else MAIN_NS
    fmts = "".join('<numFmt numFmtId="%d" formatCode="%s"/>' % (i, c) for i, c in num_fmts)
    xfs = "".join('<xf numFmtId="%d" fontId="0" fillId="0" borderId="0" xfId="0"/>' % i
                  for i in xf_ids)
    return xml_decl(
        '<styleSheet xmlns="%s"><numFmts count="%d">%s</numFmts>'
        '<fonts count="1"><font><sz val="11"/></font></fonts>'
        '<fills count="1"><fill><patternFill patternType="none"/></fill></fills>'
        '<borders count="1"><border/></borders>'
        '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
        '<cellXfs count="%d">%s</cellXfs>'
        '<dxfs count="1"><dxf><numFmt numFmtId="200" formatCode="0.0000"/></dxf></dxfs>'
        '</styleSheet>' % (main, len(num_fmts), fmts, len(xf_ids), xfs))


def write_zip(path, parts, stored=False):
    """parts: (name, text or bytes); fixed timestamps keep the file stable.
    Stored (not deflated) parts let the damage tests reach the XML."""
    method = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
    with zipfile.ZipFile(path, "w", method) as z:
        for name, data in parts:
            info = zipfile.ZipInfo(name, ZIP_TIME)
            info.compress_type = method
            z.writestr(info, data.encode("utf-8") if isinstance(data, str) else data)


def simple_package(path, sheet_rows, shared=None, styles=None, date1904=False, extra_sheet="",
                   stored=False):
    """A one-sheet workbook called Sheet1 from hand-written rows."""
    parts = [("[Content_Types].xml", content_types(["xl/worksheets/sheet1.xml"],
                                                   shared_strings=shared is not None)),
             ("_rels/.rels", package_rels()),
             ("xl/workbook.xml", workbook_xml([("Sheet1", 1, "rId1", None)], date1904)),
             ("xl/worksheets/sheet1.xml", sheet_xml(sheet_rows, extra=extra_sheet))]
    entries = [("rId1", "worksheet", "worksheets/sheet1.xml")]
    if shared is not None:
        parts.append(("xl/sharedStrings.xml", xml_decl(
            '<sst xmlns="%s" count="%d" uniqueCount="%d">%s</sst>'
            % (MAIN_NS, len(shared), len(shared), "".join(shared)))))
        entries.append(("rId2", "sharedStrings", "sharedStrings.xml"))
    if styles is not None:
        parts.append(("xl/styles.xml", styles))
        entries.append(("rId3", "styles", "styles.xml"))
    parts.append(("xl/_rels/workbook.xml.rels", rels(entries)))
    write_zip(path, parts, stored)


def make_text_handmade(outdir):
    """Inline and shared rich text with phonetic runs, _xHHHH_ escapes."""
    shared = [
        "<si><t>plain</t></si>",
        '<si><r><rPr><b/></rPr><t>ri</t></r><r><t xml:space="preserve">ch </t></r>'
        '<rPh sb="0" eb="2"><t>ふりがな</t></rPh><phoneticPr fontId="1"/></si>',
        "<si><t>line_x000D_break</t></si>",
        "<si><t>keep _x005F_x0041_ literal</t></si>",
        "<si><t/></si>",
        "<si><t>&lt;tag&gt; &amp; &#x263A; &#65;</t></si>",
    ]
    rows = (
        '<row r="1">'
        '<c r="A1" t="s"><v>0</v></c>'
        '<c r="B1" t="s"><v>1</v></c>'
        '<c r="C1" t="s"><v>2</v></c>'
        '<c r="D1" t="s"><v>3</v></c>'
        '<c r="E1" t="s"><v>4</v></c>'
        '<c r="F1" t="s"><v>5</v></c>'
        '</row><row r="2">'
        '<c r="A2" t="inlineStr"><is><t>inline</t></is></c>'
        '<c r="B2" t="inlineStr"><is><r><t>in</t></r><r><rPr><i/></rPr><t>line rich</t></r>'
        '<rPh sb="0" eb="1"><t>よみ</t></rPh></is></c>'
        '<c r="C2" t="inlineStr"><is><t>tab_x0009_end</t></is></c>'
        '<c r="D2" t="str"><f>"x"&amp;"y"</f><v>formula_x000A_text</v></c>'
        '<c r="E2" t="inlineStr"><is><t><![CDATA[<cdata> & more]]></t></is></c>'
        '<c r="F2"><is><t>no type</t></is></c>'
        '</row>'
    )
    simple_package(os.path.join(outdir, "xlsx_text_handmade.xlsx"), rows, shared=shared,
                   stored=True)


def make_cells_handmade(outdir):
    """Cells and rows without references, out of order, repeated; formulas
    without a saved result; numbers as written; error and boolean cells."""
    rows = (
        # row 1: no r on the cells -> A1, B1, C1; then D1 given, then one more -> E1
        '<row r="1"><c><v>1</v></c><c><v>2.0</v></c><c t="b"><v>1</v></c>'
        '<c r="D1"><v>1E3</v></c><c><v>-0</v></c></row>'
        # row without r follows row 1 -> row 2
        '<row><c><v> 7 </v></c><c t="e"><v>#N/A</v></c><c r="D2"><f>A1+1</f></c>'
        '<c r="E2" s="1"/><c r="F2" t="s"/></row>'
        # row 4: cells out of order and one place twice (the later wins)
        '<row r="4"><c r="C4"><v>3</v></c><c r="A4"><v>1</v></c><c r="C4"><v>33</v></c></row>'
        # row 3 after row 4
        '<row r="3"><c r="B3" t="str"><v></v></c></row>'
        # a styled blank far away is not data
        '<row r="9"><c r="H9" s="1"/></row>'
    )
    styles = styles_xml([(164, "0.0")], [0, 164])
    simple_package(os.path.join(outdir, "xlsx_cells_handmade.xlsx"), rows, styles=styles,
                   stored=True)


def make_iso_dates_handmade(outdir, date1904):
    """t="d" cells: ISO dates and times, with and without a format."""
    rows = (
        '<row r="1"><c r="A1" t="d"><v>2024-03-15</v></c></row>'
        '<row r="2"><c r="A2" t="d"><v>2024-03-15T10:30:00</v></c></row>'
        '<row r="3"><c r="A3" t="d"><v>10:30:00</v></c></row>'
        '<row r="4"><c r="A4" t="d" s="1"><v>2024-03-15T06:00:00Z</v></c></row>'
        '<row r="5"><c r="A5" t="d"><v>1900-02-28</v></c></row>'
        '<row r="6"><c r="A6" t="d"><v>1900-03-01</v></c></row>'
        '<row r="7"><c r="A7" t="d"><v>1899-06-01</v></c></row>'
        '<row r="8"><c r="A8" t="d"><v>not a date</v></c></row>'
    )
    styles = styles_xml([(164, "dd/mm/yyyy hh:mm")], [0, 164])
    name = "xlsx_iso_dates_1904_handmade.xlsx" if date1904 else "xlsx_iso_dates_handmade.xlsx"
    simple_package(os.path.join(outdir, name), rows, styles=styles, date1904=date1904)


def make_sheet_order_handmade(outdir):
    """sheetId order differs from position, a chart sheet sits between the
    worksheets, targets are absolute and the relationships prefix is not r."""
    sheets = [("Zeta", 3, "rIdC", None), ("Chart", 1, "rIdB", None),
              ("Alpha", 2, "rIdA", "hidden"), ("Mid", 9, "rIdD", "veryHidden")]
    parts = [
        ("[Content_Types].xml", content_types(
            ["xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml", "xl/worksheets/other.xml"],
            ["xl/chartsheets/sheet1.xml"])),
        ("_rels/.rels", package_rels(target="/xl/workbook.xml")),
        ("xl/workbook.xml", workbook_xml(sheets, prefix="rel")),
        ("xl/_rels/workbook.xml.rels", rels([
            ("rIdA", "worksheet", "/xl/worksheets/sheet1.xml"),
            ("rIdB", "chartsheet", "/xl/chartsheets/sheet1.xml"),
            ("rIdC", "worksheet", "/xl/worksheets/sheet2.xml"),
            ("rIdD", "worksheet", "../xl/worksheets/./other.xml")])),
        ("xl/worksheets/sheet1.xml", sheet_xml('<row r="1"><c r="A1" t="inlineStr"><is><t>alpha'
                                               '</t></is></c></row>')),
        ("xl/worksheets/sheet2.xml", sheet_xml('<row r="1"><c r="A1" t="inlineStr"><is><t>zeta'
                                               '</t></is></c></row><row r="2"><c r="B2"><v>2</v>'
                                               '</c></row>')),
        ("xl/worksheets/other.xml", sheet_xml('<row r="3"><c r="C3"><v>3</v></c></row>')),
        ("xl/chartsheets/sheet1.xml", xml_decl('<chartsheet xmlns="%s"><sheetViews><sheetView '
                                               'workbookViewId="0"/></sheetViews></chartsheet>'
                                               % MAIN_NS)),
    ]
    write_zip(os.path.join(outdir, "xlsx_sheet_order_handmade.xlsx"), parts)


def make_strict_handmade(outdir):
    """Strict namespaces throughout, prefixed elements in the sheet."""
    strict_sheet = xml_decl(
        '<x:worksheet xmlns:x="%s" xmlns:r="%s"><x:sheetData>'
        '<x:row r="1"><x:c r="A1" t="s"><x:v>0</x:v></x:c><x:c r="B1" s="1"><x:v>0.25</x:v></x:c>'
        '</x:row></x:sheetData></x:worksheet>' % (STRICT_MAIN_NS, STRICT_REL_NS))
    parts = [
        ("[Content_Types].xml", content_types(["xl/worksheets/sheet1.xml"], shared_strings=True)),
        ("_rels/.rels", package_rels(strict=True)),
        ("xl/workbook.xml", workbook_xml([("Strict", 1, "rId1", None)], date1904=True,
                                         strict=True)),
        ("xl/_rels/workbook.xml.rels", rels([("rId1", "worksheet", "worksheets/sheet1.xml"),
                                             ("rId2", "sharedStrings", "sharedStrings.xml"),
                                             ("rId3", "styles", "styles.xml")], strict=True)),
        ("xl/worksheets/sheet1.xml", strict_sheet),
        ("xl/sharedStrings.xml", xml_decl('<sst xmlns="%s"><si><t>strict text</t></si></sst>'
                                          % STRICT_MAIN_NS)),
        ("xl/styles.xml", styles_xml([], [0, 10], strict=True)),
    ]
    write_zip(os.path.join(outdir, "xlsx_strict_handmade.xlsx"), parts)


def make_utf16_handmade(outdir):
    """A sheet part in UTF-16, which the fast scanner hands to expat."""
    sheet = sheet_xml('<row r="1"><c r="A1" t="inlineStr"><is><t>utf-16 Ж</t></is></c>'
                      '<c r="B1"><v>1.5</v></c></row>')
    sheet = sheet.replace('encoding="UTF-8"', 'encoding="UTF-16"').encode("utf-16")
    parts = [("[Content_Types].xml", content_types(["xl/worksheets/sheet1.xml"])),
             ("_rels/.rels", package_rels()),
             ("xl/workbook.xml", workbook_xml([("Wide", 1, "rId1", None)])),
             ("xl/_rels/workbook.xml.rels", rels([("rId1", "worksheet", "worksheets/sheet1.xml")])),
             ("xl/worksheets/sheet1.xml", sheet)]
    write_zip(os.path.join(outdir, "xlsx_utf16_part_handmade.xlsx"), parts)


# ----------------------------------------------------------------- bad .xlsx

def make_bad_xlsx(outdir):
    def path(name):
        return os.path.join(outdir, name)

    laughs = ('<!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;">'
              '<!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;">]>')
    # DOCTYPE in a sheet (read by the fast scanner) and in workbook.xml (expat).
    simple_package(path("xlsx_bad_doctype_sheet.xlsx"),
                   '<row r="1"><c r="A1" t="inlineStr"><is><t>&lol3;</t></is></c></row>')
    with zipfile.ZipFile(path("xlsx_bad_doctype_sheet.xlsx")) as z:
        parts = [(n, z.read(n)) for n in z.namelist()]
    parts = [(n, d.replace(b"<worksheet", laughs.encode() + b"<worksheet", 1)
              if n == "xl/worksheets/sheet1.xml" else d) for n, d in parts]
    write_zip(path("xlsx_bad_doctype_sheet.xlsx"), parts)
    parts2 = [(n, d.replace(b"<workbook", laughs.encode() + b"<workbook", 1)
               if n == "xl/workbook.xml" else d) for n, d in parts]
    write_zip(path("xlsx_bad_doctype_workbook.xlsx"), parts2)

    # A valid file cut in half, and one whose sheet data is garbled.
    good = open(path("xlsx_values_xlsxwriter.xlsx"), "rb").read()
    open(path("xlsx_bad_truncated.xlsx"), "wb").write(good[:len(good) // 2])
    with zipfile.ZipFile(path("xlsx_values_xlsxwriter.xlsx")) as z:
        info = z.getinfo("xl/worksheets/sheet1.xml")
    data = bytearray(good)
    name_len, extra_len = struct.unpack("<HH", data[info.header_offset + 26:info.header_offset + 30])
    start = info.header_offset + 30 + name_len + extra_len
    for i in range(start + 20, start + info.compress_size - 4):
        data[i] ^= 0x5A
    open(path("xlsx_bad_garbled_data.xlsx"), "wb").write(bytes(data))

    write_zip(path("xlsx_bad_not_workbook.xlsx"), [("hello.txt", "not a workbook\n")])
    open(path("xlsx_bad_plain_text.xlsx"), "w").write("Name,Value\nA,1\n")
    open(path("xlsx_bad_empty.xlsx"), "wb").write(b"")

    # Only a chart sheet: no worksheet to show.
    parts = [("[Content_Types].xml", content_types([], ["xl/chartsheets/sheet1.xml"])),
             ("_rels/.rels", package_rels()),
             ("xl/workbook.xml", workbook_xml([("Chart", 1, "rId1", None)])),
             ("xl/_rels/workbook.xml.rels", rels([("rId1", "chartsheet",
                                                    "chartsheets/sheet1.xml")])),
             ("xl/chartsheets/sheet1.xml", xml_decl('<chartsheet xmlns="%s"/>' % MAIN_NS))]
    write_zip(path("xlsx_bad_no_sheets.xlsx"), parts)

    # Office packages that are no workbook: a word-processing document, and
    # a binary workbook.
    write_zip(path("xlsx_bad_text_document.xlsx"), [
        ("[Content_Types].xml", content_types([])),
        ("_rels/.rels", package_rels(target="word/document.xml")),
        ("word/document.xml", xml_decl('<w:document xmlns:w="http://schemas.openxmlformats.org/'
                                       'wordprocessingml/2006/main"><w:body/></w:document>'))])
    write_zip(path("xlsx_bad_binary_workbook.xlsx"), [
        ("[Content_Types].xml", content_types([])),
        ("_rels/.rels", package_rels(target="xl/workbook.bin")),
        ("xl/workbook.bin", b"\x83\x01\x00\x80\x01\x00")])

    simple_package(path("xlsx_bad_missing_part.xlsx"), "")
    with zipfile.ZipFile(path("xlsx_bad_missing_part.xlsx")) as z:
        parts = [(n, z.read(n)) for n in z.namelist() if n != "xl/worksheets/sheet1.xml"]
    write_zip(path("xlsx_bad_missing_part.xlsx"), parts)

    simple_package(path("xlsx_bad_malformed_sheet.xlsx"),
                   '<row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>2</v></row>')
    simple_package(path("xlsx_bad_huge_range.xlsx"),
                   '<row r="1"><c r="A1"><v>1</v></c></row>'
                   '<row r="1048576"><c r="XFD1048576"><v>2</v></c></row>')
    simple_package(path("xlsx_bad_missing_shared_text.xlsx"),
                   '<row r="1"><c r="A1" t="s"><v>5</v></c></row>',
                   shared=["<si><t>only</t></si>"])

    # A part that unpacks to 2 MiB of blanks, whose headers claim 100 bytes,
    # and a part whose headers claim more than 1 GiB.
    rows = '<row r="1"><c r="A1"><v>1</v></c></row>' + " " * (2 << 20)
    simple_package(path("xlsx_bad_bomb_lying_size.xlsx"), rows)
    patch_declared_size(path("xlsx_bad_bomb_lying_size.xlsx"), "xl/worksheets/sheet1.xml", 100)
    simple_package(path("xlsx_bad_bomb_declared_size.xlsx"),
                   '<row r="1"><c r="A1"><v>1</v></c></row>')
    patch_declared_size(path("xlsx_bad_bomb_declared_size.xlsx"), "xl/worksheets/sheet1.xml",
                        (1 << 30) + 1)

    # An encrypted .xlsx is a compound file around the encrypted package.
    write_compound_file(path("xlsx_bad_encrypted.xlsx"), [
        ("EncryptionInfo", b"\x04\x00\x04\x00\x40\x00\x00\x00" + b"<encryption/>"),
        ("EncryptedPackage", struct.pack("<Q", 1000) + bytes(range(256)) * 4)])


def patch_declared_size(path, part, size):
    """Rewrites the uncompressed size of one entry in both zip headers."""
    data = bytearray(open(path, "rb").read())
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(part)
    struct.pack_into("<I", data, info.header_offset + 22, size)
    # The central directory entry names the same local header offset.
    at = data.find(b"PK\x01\x02")
    while at >= 0:
        name_len = struct.unpack_from("<H", data, at + 28)[0]
        name = bytes(data[at + 46:at + 46 + name_len]).decode()
        if name == part:
            struct.pack_into("<I", data, at + 24, size)
        at = data.find(b"PK\x01\x02", at + 4)
    open(path, "wb").write(bytes(data))


# ----------------------------------------------------------------- compound files

def write_compound_file(path, streams):
    """A version 3 compound file with 512-byte sectors. Streams are padded
    to 4096 bytes so that all of them live in regular sectors (no mini
    stream); readers go by the stream's own records, not its size."""
    SECTOR = 512
    ENDOFCHAIN, FATSECT, FREESECT, NOSTREAM = 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFF, 0xFFFFFFFF
    body = b""
    fat = []
    starts = []
    sizes = []
    for _, data in streams:
        data = data + b"\0" * max(0, 4096 - len(data))
        data += b"\0" * (-len(data) % SECTOR)
        count = len(data) // SECTOR
        first = len(fat)
        starts.append(first)
        sizes.append(len(data))
        fat.extend(list(range(first + 1, first + count)) + [ENDOFCHAIN])
        body += data

    def entry(name, kind, child, right, start, size):
        encoded = (name + "\0").encode("utf-16-le")
        return (encoded.ljust(64, b"\0") + struct.pack("<HBB", len(encoded), kind, 1)
                + struct.pack("<III", NOSTREAM, right, child) + b"\0" * 16
                + struct.pack("<I", 0) + b"\0" * 16 + struct.pack("<IQ", start, size))

    # Children as a chain of right siblings, in the order compound files sort names.
    order = sorted(range(len(streams)), key=lambda i: (len(streams[i][0]), streams[i][0].upper()))
    entries = [None] * (len(streams) + 1)
    entries[0] = entry("Root Entry", 5, order[0] + 1 if order else NOSTREAM, NOSTREAM,
                       ENDOFCHAIN, 0)
    for pos, i in enumerate(order):
        right = order[pos + 1] + 1 if pos + 1 < len(order) else NOSTREAM
        entries[i + 1] = entry(streams[i][0], 2, NOSTREAM, right, starts[i],
                               max(len(streams[i][1]), 4096))
    directory = b"".join(entries)
    directory += b"\0" * (-len(directory) % SECTOR)
    dir_start = len(fat)
    dir_count = len(directory) // SECTOR
    fat.extend(list(range(dir_start + 1, dir_start + dir_count)) + [ENDOFCHAIN])
    # FAT sectors describe themselves too.
    fat_count = 1
    while (len(fat) + fat_count) > fat_count * (SECTOR // 4):
        fat_count += 1
    fat_start = len(fat)
    fat.extend([FATSECT] * fat_count)
    fat.extend([FREESECT] * (fat_count * (SECTOR // 4) - len(fat)))
    fat_bytes = struct.pack("<%dI" % len(fat), *fat)
    difat = list(range(fat_start, fat_start + fat_count)) + [FREESECT] * (109 - fat_count)
    header = (b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 16
              + struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6) + b"\0" * 6
              + struct.pack("<IIIIIIIII", 0, fat_count, dir_start, 0, 4096, ENDOFCHAIN, 0,
                            ENDOFCHAIN, 0)
              + struct.pack("<109I", *difat))
    assert len(header) == SECTOR
    open(path, "wb").write(header + body + directory + fat_bytes)


# ----------------------------------------------------------------- BIFF8 records

def rec(kind, data=b""):
    return struct.pack("<HH", kind, len(data)) + data


def bof(substream):
    return rec(0x0809, struct.pack("<HHHHII", 0x0600, substream, 0x0DBB, 0x07CC, 0, 6))


def biff_string(text, long_count=True):
    """An unformatted BIFF8 string, 8-bit when every character fits."""
    wide = any(ord(c) > 0xFF for c in text)
    count = struct.pack("<H" if long_count else "<B", len(text))
    return count + bytes([1 if wide else 0]) + text.encode("utf-16-le" if wide else "latin-1")


def xf(format_index):
    return rec(0x00E0, struct.pack("<HH", 0, format_index) + b"\0" * 16)


def workbook_stream(globals_records, sheets):
    """sheets: (name, records) with records the body between BOF and EOF.
    BOUNDSHEET positions are filled in once the globals' size is known."""
    def assemble(positions):
        out = bof(0x0005) + b"".join(globals_records)
        for (name, _), pos in zip(sheets, positions):
            out += rec(0x0085, struct.pack("<IBB", pos, 0, 0) + biff_string(name, False))
        return out + rec(0x000A)
    head = assemble([0] * len(sheets))
    positions = []
    body = b""
    for _, records in sheets:
        positions.append(len(head) + len(body))
        body += bof(0x0010) + b"".join(records) + rec(0x000A)
    return assemble(positions) + body


def make_formula_results_biff(outdir):
    """What other writers use and LibreOffice does not: STRING records after
    string formulas (also after a SHRFMLA, also split by CONTINUE), RK
    numbers of each kind, MULRK, LABEL, error and boolean cells."""
    def cell(row, col, xf_index):
        return struct.pack("<HHH", row, col, xf_index)

    def formula(row, col, result, xf_index=0):
        return rec(0x0006, cell(row, col, xf_index) + result + struct.pack("<HIH", 0, 0, 0))

    def special(kind, value=0):
        return bytes([kind, 0, value, 0, 0, 0, 0xFF, 0xFF])

    def rk(value, as_int, x100):
        """An RK value: a 30-bit integer, or the top 30 bits of a double;
        x100 means the number is stored times 100."""
        if as_int:
            raw = (value << 2) | 2
        else:
            raw = (struct.unpack("<Q", struct.pack("<d", value))[0] >> 32) & 0xFFFFFFFC
        return (raw | (1 if x100 else 0)) & 0xFFFFFFFF

    long_text = "Ж" * 3000 + "end"
    split = biff_string(long_text)
    records = [
        formula(0, 0, struct.pack("<d", 3.5)),
        formula(1, 0, special(0)), rec(0x04BC, b"\0" * 10), rec(0x0207, biff_string("shared text")),
        formula(2, 0, special(1, 1)),
        formula(3, 0, special(2, 0x07)),
        formula(4, 0, special(3)),
        formula(5, 0, special(0)),
        rec(0x0207, split[:4001]), rec(0x003C, b"\x01" + split[4001:]),
        rec(0x027E, cell(0, 1, 0) + struct.pack("<I", rk(-12, True, False))),
        rec(0x027E, cell(1, 1, 0) + struct.pack("<I", rk(1234, True, True))),
        rec(0x027E, cell(2, 1, 0) + struct.pack("<I", rk(1.5, False, False))),
        rec(0x027E, cell(3, 1, 0) + struct.pack("<I", rk(200, True, True))),
        rec(0x00BD, struct.pack("<HH", 6, 0) + struct.pack("<HI", 1, rk(7, True, False))
            + struct.pack("<HI", 1, rk(8, True, False)) + struct.pack("<HI", 2, rk(9, True, False))
            + struct.pack("<H", 2)),
        rec(0x0203, cell(4, 1, 0) + struct.pack("<d", 9007199254740992.0)),
        rec(0x0203, cell(5, 1, 0) + struct.pack("<d", 9007199254740991.0)),
        rec(0x0204, cell(7, 0, 0) + biff_string("label text")),
        rec(0x0205, cell(7, 1, 0) + bytes([1, 0])),
        rec(0x0205, cell(7, 2, 0) + bytes([0x2A, 1])),
        # A chart embedded in the sheet brings its own BOF ... EOF.
        bof(0x0020), rec(0x0203, cell(9, 9, 0) + struct.pack("<d", 99.0)), rec(0x000A),
    ]
    globals_records = [
        rec(0x0022, struct.pack("<H", 1)),
        rec(0x041E, struct.pack("<H", 164) + biff_string("0.0")),
        xf(0), xf(164), xf(14),
    ]
    stream = workbook_stream(globals_records, [("Results", records)])
    write_compound_file(os.path.join(outdir, "xls_formula_results_biff.xls"),
                        [("Workbook", stream)])


def make_sst_split_biff(outdir):
    """Shared strings split across CONTINUE records: a string whose first
    part is 8-bit and whose rest is 16-bit (the option byte changes at the
    join), and a rich string whose formatting runs cross the join and
    are skipped."""
    # 1: "abcdef" + "ЖЖЖ": 8-bit in the SST record, 16-bit in the CONTINUE.
    first_part = struct.pack("<HB", 9, 0) + b"abcdef"
    second_part = b"\x01" + "ЖЖЖ".encode("utf-16-le")
    # 2: rich string with 2 runs whose run data crosses the join.
    rich_head = struct.pack("<HBH", 4, 0x08, 2) + b"rich"
    runs = struct.pack("<HHHH", 0, 1, 2, 0)
    sst_body = struct.pack("<II", 4, 4) + biff_string("plain") + first_part
    cont1 = second_part + rich_head + runs[:3]
    cont2 = runs[3:] + biff_string("after")
    records = [rec(0x00FC, sst_body), rec(0x003C, cont1), rec(0x003C, cont2)]
    cells = [rec(0x00FD, struct.pack("<HHHI", r, 0, 0, r)) for r in range(4)]
    stream = workbook_stream(records, [("Split", cells)])
    write_compound_file(os.path.join(outdir, "xls_sst_split_biff.xls"), [("Workbook", stream)])


def make_bad_xls(outdir):
    def path(name):
        return os.path.join(outdir, name)

    cells = [rec(0x0203, struct.pack("<HHHd", 0, 0, 0, 1.0))]
    encrypted = bof(0x0005) + rec(0x002F, struct.pack("<HHH", 1, 1, 1) + b"\0" * 48) + rec(0x000A)
    write_compound_file(path("xls_bad_encrypted.xls"), [("Workbook", encrypted)])

    biff5 = rec(0x0809, struct.pack("<HHHH", 0x0500, 0x0005, 0, 0)) + rec(0x000A)
    write_compound_file(path("xls_bad_biff5.xls"), [("Book", biff5)])

    write_compound_file(path("xls_bad_not_workbook.xls"), [("WordDocument", b"\xEC\xA5" * 64)])

    stream = workbook_stream([], [("Cut", cells * 50)])
    write_compound_file(path("xls_bad_truncated_stream.xls"), [("Workbook", stream[:-200])])

    no_sheets = bof(0x0005) + rec(0x000A)
    write_compound_file(path("xls_bad_no_sheets.xls"), [("Workbook", no_sheets)])

    good = path("xls_values_libreoffice.xls")
    if os.path.exists(good):
        data = open(good, "rb").read()
        open(path("xls_bad_truncated_file.xls"), "wb").write(data[:len(data) // 3])


# ----------------------------------------------------------------- LibreOffice

def save_with_libreoffice(outdir, source, target, filt):
    soffice = shutil.which("soffice")
    if not soffice:
        print("soffice not found: %s left as it is" % target)
        return
    ext = target.rsplit(".", 1)[1]
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([soffice, "-env:UserInstallation=file://" + tmp + "/profile",
                        "--headless", "--convert-to", ext + ":" + filt, "--outdir", tmp,
                        os.path.join(outdir, source)], check=True, stdout=subprocess.DEVNULL)
        shutil.move(os.path.join(tmp, source.rsplit(".", 1)[0] + "." + ext),
                    os.path.join(outdir, target))


def make_libreoffice(outdir):
    xlsx, xls = "Calc MS Excel 2007 XML", "MS Excel 97"
    save_with_libreoffice(outdir, "xlsx_values_xlsxwriter.xlsx", "xlsx_values_libreoffice.xlsx",
                          xlsx)
    save_with_libreoffice(outdir, "xlsx_values_xlsxwriter.xlsx", "xls_values_libreoffice.xls", xls)
    save_with_libreoffice(outdir, "xlsx_formats_xlsxwriter.xlsx", "xlsx_formats_libreoffice.xlsx",
                          xlsx)
    save_with_libreoffice(outdir, "xlsx_formats_xlsxwriter.xlsx", "xls_formats_libreoffice.xls",
                          xls)
    save_with_libreoffice(outdir, "xlsx_sheets_xlsxwriter.xlsx", "xls_sheets_libreoffice.xls", xls)
    save_with_libreoffice(outdir, "xlsx_date1904_xlsxwriter.xlsx", "xls_date1904_libreoffice.xls",
                          xls)
    save_with_libreoffice(outdir, "xlsx_long_strings_xlsxwriter.xlsx",
                          "xls_long_strings_libreoffice.xls", xls)


def main(argv):
    outdir = argv[1] if len(argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(outdir, exist_ok=True)
    make_values_xlsxwriter(outdir)
    make_formats_xlsxwriter(outdir)
    make_sheets_xlsxwriter(outdir)
    make_date1904_xlsxwriter(outdir)
    make_inline_strings_xlsxwriter(outdir)
    make_long_strings_xlsxwriter(outdir)
    make_text_handmade(outdir)
    make_cells_handmade(outdir)
    make_iso_dates_handmade(outdir, False)
    make_iso_dates_handmade(outdir, True)
    make_sheet_order_handmade(outdir)
    make_strict_handmade(outdir)
    make_utf16_handmade(outdir)
    make_formula_results_biff(outdir)
    make_sst_split_biff(outdir)
    make_libreoffice(outdir)
    make_bad_xlsx(outdir)
    make_bad_xls(outdir)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
