#!/usr/bin/python3
"""Writes the compound files with a damaged sector table (xls_mended_*).

Usage: /usr/bin/python3 compound_make_fixtures.py [OUTDIR]   (default: this folder)

Fuzzed .xls files often carry table entries that point past the end of the
file, or a header that names table sectors which do not exist; LibreOffice
reads such files, following only the chains it needs. Each fixture is a
small BIFF8 workbook in a compound file written by workbook_make_fixtures.py,
then damaged here:

- xls_mended_free_entry.xls: a free entry of the table points nowhere, and
  the header claims DIFAT sectors it does not have (reads, with a warning)
- xls_mended_missing_sector.xls: the header names a second table sector
  past the end of the file (reads, with a warning)
- xls_mended_cut_chain.xls: an entry inside the workbook stream's own chain
  points nowhere (still refused: the stream is cut short)

Expected results live in tests/workbook/test_bad_workbooks.cpp.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from workbook_make_fixtures import write_compound_file, rec, bof, workbook_stream  # noqa: E402

SECTOR = 512


def plain(path):
    cells = [rec(0x0203, struct.pack("<HHHd", row, 0, 0, row * 2.5)) for row in range(300)]
    write_compound_file(path, [("Workbook", workbook_stream([], [("Mended", cells)]))])
    return bytearray(open(path, "rb").read())


def fat_sector(data):
    return struct.unpack_from("<I", data, 76)[0]


def fat_entry_at(data, index):
    return SECTOR + fat_sector(data) * SECTOR + 4 * index


def main(argv):
    outdir = argv[1] if len(argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(outdir, exist_ok=True)

    path = os.path.join(outdir, "xls_mended_free_entry.xls")
    data = plain(path)
    free = [i for i in range(SECTOR // 4)
            if struct.unpack_from("<I", data, fat_entry_at(data, i))[0] == 0xFFFFFFFF]
    struct.pack_into("<I", data, fat_entry_at(data, free[-1]), 0x00123456)
    struct.pack_into("<II", data, 68, 0x00ABCDEF, 3)
    open(path, "wb").write(data)

    path = os.path.join(outdir, "xls_mended_missing_sector.xls")
    data = plain(path)
    struct.pack_into("<I", data, 44, 2)
    struct.pack_into("<I", data, 80, 0x7FFF)
    open(path, "wb").write(data)

    path = os.path.join(outdir, "xls_mended_cut_chain.xls")
    data = plain(path)
    # The workbook stream starts at sector 0; its third sector's entry breaks.
    struct.pack_into("<I", data, fat_entry_at(data, 2), 0x00123456)
    open(path, "wb").write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
