#!/usr/bin/python3
"""Writes the fixtures of the older .xls formats (xls_biff5_*, xls_biff2_*,
xls_biff3_*, xls_biff4_*) with a small record writer: no tool we can install
writes Excel 5/95 or the single-sheet files before it any more.

Usage: /usr/bin/python3 old_xls_make_fixtures.py [OUTDIR]   (default: this folder)

Each BIFF5 file has a BIFF8 twin built from the same cells (*_biff8.xls),
so a test can ask that both read alike. Expected values live in
tests/workbook/test_old_xls.cpp.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from workbook_make_fixtures import write_compound_file, rec  # noqa: E402


def cell8(row, col, xf):
    return struct.pack("<HHH", row, col, xf)


def rk_int(value):
    return ((value << 2) | 2) & 0xFFFFFFFF


class Writer:
    """String and record layouts of one BIFF version: 8 (Unicode strings),
    5 (byte strings in the workbook's code page)."""

    def __init__(self, version, encoding):
        self.version = version
        self.encoding = encoding

    def text(self, value, long_count=True):
        if self.version == 8:
            wide = any(ord(c) > 0xFF for c in value)
            count = struct.pack("<H" if long_count else "<B", len(value))
            return count + bytes([1 if wide else 0]) + value.encode(
                "utf-16-le" if wide else "latin-1")
        data = value.encode(self.encoding)
        return struct.pack("<H" if long_count else "<B", len(data)) + data

    def bof(self, kind):
        if self.version == 8:
            return rec(0x0809, struct.pack("<HHHHII", 0x0600, kind, 0x0DBB, 0x07CC, 0, 6))
        return rec(0x0809, struct.pack("<HHHH", 0x0500, kind, 0x0DBB, 0x07CC))

    def format(self, index, code):
        return rec(0x041E, struct.pack("<H", index) + self.text(code, self.version == 8))

    def label(self, row, col, value, xf=0):
        return rec(0x0204, cell8(row, col, xf) + self.text(value))

    def string(self, value):
        return rec(0x0207, self.text(value))


def formula(row, col, result, xf=0):
    return rec(0x0006, cell8(row, col, xf) + result + struct.pack("<HIH", 0, 0, 0))


def special(kind, value=0):
    return bytes([kind, 0, value, 0, 0, 0, 0xFF, 0xFF])


def workbook(w, codepage, sheets, date1904=False):
    """sheets: (name, visibility, kind, records); kind 0 worksheet, 2 chart."""
    globals_records = [rec(0x0042, struct.pack("<H", codepage)),
                       rec(0x0022, struct.pack("<H", 1 if date1904 else 0)),
                       w.format(164, "0.0"), w.format(165, "yyyy-mm-dd")]
    for fmt in (0, 164, 14, 165):
        globals_records.append(rec(0x00E0, struct.pack("<HH", 0, fmt) + b"\0" * (16 if w.version == 8 else 12)))

    def assemble(positions):
        out = w.bof(0x0005) + b"".join(globals_records)
        for (name, visibility, kind, _), pos in zip(sheets, positions):
            out += rec(0x0085, struct.pack("<IBB", pos, visibility, kind) + w.text(name, False))
        return out + rec(0x000A)
    head = assemble([0] * len(sheets))
    positions, body = [], b""
    for _, _, kind, records in sheets:
        positions.append(len(head) + len(body))
        body += w.bof(0x0020 if kind == 2 else 0x0010) + b"".join(records) + rec(0x000A)
    return assemble(positions) + body


def values_sheet(w, words):
    """One sheet of every cell record both versions share."""
    return [
        w.label(0, 0, words[0]),
        rec(0x0203, cell8(0, 1, 1) + struct.pack("<d", 2.25)),
        rec(0x027E, cell8(1, 0, 0) + struct.pack("<I", rk_int(-12))),
        rec(0x00BD, struct.pack("<HH", 1, 1) + struct.pack("<HI", 1, rk_int(7))
            + struct.pack("<HI", 2, rk_int(37438)) + struct.pack("<H", 2)),
        rec(0x0205, cell8(2, 0, 0) + bytes([1, 0])),
        rec(0x0205, cell8(2, 1, 0) + bytes([0x07, 1])),
        formula(3, 0, struct.pack("<d", 3.5)),
        formula(3, 1, special(0)), rec(0x04BC, b"\0" * 10), w.string(words[1]),
        formula(3, 2, special(1, 0)),
        rec(0x00D6, cell8(4, 0, 0) + w.text(words[2]) + b"\x00"),
        rec(0x0203, cell8(4, 1, 3) + struct.pack("<d", 45000.0)),
    ]


def make_biff5(outdir, name, codepage, encoding, words, seeds=None):
    for version in (5, 8):
        w = Writer(version, encoding)
        sheets = [(words[3], 0, 0, values_sheet(w, words)),
                  ("Hidden", 1, 0, [w.label(0, 0, "hidden")]),
                  ("Empty", 0, 0, [])]
        stream = workbook(w, codepage if version == 5 else 1200, sheets)
        suffix = "biff5" if version == 5 else "biff8"
        if seeds and version == 5:
            open(os.path.join(seeds, "stream_%s_biff5.bin" % name), "wb").write(stream)
        write_compound_file(os.path.join(outdir, "xls_%s_%s.xls" % (name, suffix)),
                            [("Book" if version == 5 else "Workbook", stream)])


def make_quirks_biff8(outdir):
    """A BIFF8 sheet with a formula under the BIFF4 record id 0x0406, and
    dates under the East Asian built-in formats 50-58 (XF n+1 uses format
    50+n), one per row of column B."""
    w = Writer(8, None)
    records = [w.label(r, 0, "row %d" % (r + 1)) for r in range(3)]
    records.append(rec(0x0406, cell8(3, 0, 0) + struct.pack("<d", 4.0)
                       + struct.pack("<HIH", 0, 0, 0)))
    records += [rec(0x0203, cell8(r, 1, r + 1) + struct.pack("<d", 37438.0)) for r in range(9)]
    globals_records = [rec(0x00E0, struct.pack("<HH", 0, fmt) + b"\0" * 16)
                       for fmt in [0] + list(range(50, 59))]
    out = w.bof(0x0005) + b"".join(globals_records)
    sheet_at = len(out) + len(rec(0x0085, struct.pack("<IBB", 0, 0, 0) + w.text("Quirks", False))) + 4
    out += rec(0x0085, struct.pack("<IBB", sheet_at, 0, 0) + w.text("Quirks", False)) + rec(0x000A)
    out += w.bof(0x0010) + b"".join(records) + rec(0x000A)
    write_compound_file(os.path.join(outdir, "xls_quirks_biff.xls"), [("Workbook", out)])


# ----------------------------------------------------------------- BIFF2-4

def old_cell(version, row, col, fmt):
    """BIFF2 cells carry three attribute bytes (the format index in the
    second), later ones an XF index."""
    if version == 2:
        return struct.pack("<HH", row, col) + bytes([0, fmt & 0x3F, 0])
    return struct.pack("<HHH", row, col, fmt)


def old_text(version, value, encoding="cp1252", long_count=None):
    data = value.encode(encoding)
    if long_count is None:
        long_count = version >= 3
    return struct.pack("<H" if long_count else "<B", len(data)) + data


def make_single_sheet(outdir, version, sheet_kind=0x0010):
    """A bare BIFF2, BIFF3 or BIFF4 worksheet stream (no compound file)."""
    bof_id = {2: 0x0009, 3: 0x0209, 4: 0x0409}[version]
    out = rec(bof_id, struct.pack("<HH", 0x0000 if version == 2 else 0x0006 * version,
                                  sheet_kind) + (b"" if version == 2 else b"\0\0"))
    out += rec(0x0042, struct.pack("<H", 1252))
    out += rec(0x0022, struct.pack("<H", 0))
    # Formats by position: 0 General, 1 "0.00", 2 a date.
    codes = ["General", "0.00", "d-mmm-yy"]
    for code in codes:
        if version == 4:
            out += rec(0x041E, struct.pack("<H", 0) + old_text(version, code, long_count=False))
        else:
            out += rec(0x001E, old_text(version, code, long_count=False))
    if version >= 3:
        xf_id = {3: 0x0243, 4: 0x0443}[version]
        for fmt in range(3):
            out += rec(xf_id, bytes([0, fmt]) + b"\0" * (10 if version == 3 else 14))
    number_id = 0x0003 if version == 2 else 0x0203
    label_id = 0x0004 if version == 2 else 0x0204
    boolerr_id = 0x0005 if version == 2 else 0x0205
    formula_id = {2: 0x0006, 3: 0x0206, 4: 0x0406}[version]
    string_id = 0x0007 if version == 2 else 0x0207
    formula_tail = b"\0\0" if version == 2 else b"\0\0\0\0"
    out += rec(label_id, old_cell(version, 0, 0, 0) + old_text(version, "Größe"))
    out += rec(number_id, old_cell(version, 0, 1, 1) + struct.pack("<d", 1234.5))
    out += rec(number_id, old_cell(version, 1, 1, 2) + struct.pack("<d", 37438.0))
    out += rec(boolerr_id, old_cell(version, 1, 0, 0) + bytes([1, 0]))
    out += rec(formula_id, old_cell(version, 2, 0, 0) + struct.pack("<d", 6.5) + formula_tail)
    out += rec(formula_id, old_cell(version, 2, 1, 0) + special(0) + formula_tail)
    out += rec(string_id, old_text(version, "result"))
    if version == 2:
        out += rec(0x0002, old_cell(version, 3, 0, 0) + struct.pack("<H", 65535))
    else:
        out += rec(0x027E, old_cell(version, 3, 0, 0) + struct.pack("<I", rk_int(65535)))
    out += rec(0x000A)
    name = "xls_biff%d_sheet.xls" % version if sheet_kind == 0x0010 else "xls_biff4_workbook.xls"
    open(os.path.join(outdir, name), "wb").write(out)


def main(argv):
    outdir = argv[1] if len(argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    # The fuzzer of the older formats starts from these files.
    seeds = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fuzz", "corpus",
                         "fuzz_old_xls")
    os.makedirs(seeds, exist_ok=True)
    make_biff5(outdir, "cyrillic", 1251, "cp1251", ["Привет", "Ёлка", "Жук", "Лист1"], seeds)
    make_biff5(outdir, "japanese", 932, "cp932", ["東京", "ｶﾀｶﾅ", "表計算", "シート"], seeds)
    make_quirks_biff8(outdir)
    for version in (2, 3, 4):
        make_single_sheet(outdir, version)
    make_single_sheet(outdir, 4, sheet_kind=0x0100)
    for version in (2, 3, 4):
        name = "xls_biff%d_sheet.xls" % version
        open(os.path.join(seeds, name), "wb").write(open(os.path.join(outdir, name), "rb").read())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
