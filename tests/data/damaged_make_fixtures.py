#!/usr/bin/python3
"""Writes the damaged_* fixtures of tests/cli/test_damaged_inputs.cpp: workbooks
whose damage sits in one part that the other fixtures keep sound.

Usage: /usr/bin/python3 damaged_make_fixtures.py [OUTDIR]   (default: this folder)

The zip, compound-file and BIFF8 helpers come from workbook_make_fixtures.py
beside this script.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import workbook_make_fixtures as w  # noqa: E402


def make_broken_shared_strings(outdir):
    """A sound sheet whose sharedStrings.xml stops in the middle of a text."""
    path = os.path.join(outdir, "damaged_xlsx_broken_shared_strings.xlsx")
    w.simple_package(path, '<row r="1"><c r="A1" t="s"><v>0</v></c></row>'
                           '<row r="2"><c r="A2" t="s"><v>1</v></c></row>',
                     shared=["<si><t>Header</t></si>", "<si><t>cut he"])


def make_broken_sst(outdir):
    """An SST that promises three strings, the second 200 characters long,
    while its record ends after five of them (and no CONTINUE follows)."""
    sst = (struct.pack("<II", 3, 3) + w.biff_string("Header")
           + struct.pack("<HB", 200, 0) + b"short")
    cells = [w.rec(0x00FD, struct.pack("<HHHI", 0, 0, 0, 0)),
             w.rec(0x00FD, struct.pack("<HHHI", 1, 0, 0, 1))]
    stream = w.workbook_stream([w.rec(0x00FC, sst)], [("Sheet1", cells)])
    w.write_compound_file(os.path.join(outdir, "damaged_xls_broken_sst.xls"),
                          [("Workbook", stream)])


def main(argv):
    outdir = argv[1] if len(argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    make_broken_shared_strings(outdir)
    make_broken_sst(outdir)


if __name__ == "__main__":
    main(sys.argv)
