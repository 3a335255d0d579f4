#!/usr/bin/python3
"""Writes the .xlsx fixtures of small irregularities a reader steps over
(xlsx_tolerant_*) with the hand-made part writers of workbook_make_fixtures.

Usage: /usr/bin/python3 tolerant_make_fixtures.py [OUTDIR]   (default: this folder)

Expected values and warnings live in tests/workbook/test_tolerant_xlsx.cpp.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from workbook_make_fixtures import (MAIN_NS, REL_NS, content_types, package_rels,  # noqa: E402
                                    rels, sheet_xml, workbook_xml, write_zip, xml_decl)

BETA_MAIN_NS = "http://schemas.microsoft.com/office/excel/2006/2"
BETA_REL_NS = "http://schemas.microsoft.com/office/2006/relationships"

SHARED = xml_decl('<sst xmlns="%s" count="2" uniqueCount="2"><si><t>first</t></si>'
                  '<si><t>second</t></si></sst>' % MAIN_NS)
ROWS = ('<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>1.5</v></c></row>'
        '<row r="2"><c r="A2" t="s"><v>1</v></c></row>')


def package(path, sheets, entries, sheet_parts, rels_part=True, shared=True):
    """sheets: (name, sheetId, r:id, state); entries: workbook relationships;
    sheet_parts: (part name, rows)."""
    parts = [("[Content_Types].xml", content_types([p for p, _ in sheet_parts],
                                                   shared_strings=shared)),
             ("_rels/.rels", package_rels()),
             ("xl/workbook.xml", workbook_xml(sheets))]
    parts += [(p, sheet_xml(rows)) for p, rows in sheet_parts]
    if shared:
        parts.append(("xl/sharedStrings.xml", SHARED))
    if rels_part is True:
        parts.append(("xl/_rels/workbook.xml.rels", rels(entries)))
    elif rels_part:
        parts.append(("xl/_rels/workbook.xml.rels", rels_part))
    write_zip(path, parts)


def main(argv):
    outdir = argv[1] if len(argv) > 1 else os.path.dirname(os.path.abspath(__file__))

    def path(name):
        return os.path.join(outdir, "xlsx_tolerant_%s.xlsx" % name)

    one = [("Sheet1", 1, "rId1", None)]
    one_entries = [("rId1", "worksheet", "worksheets/sheet1.xml"),
                   ("rId2", "sharedStrings", "sharedStrings.xml")]
    # Shared-text cells with an empty <v/>, an index past the table and no number.
    package(path("shared_text_index"), one, one_entries, [(
        "xl/worksheets/sheet1.xml",
        ROWS + '<row r="3"><c r="A3" t="s"><v/></c><c r="B3" t="s"><v>7</v></c>'
        '<c r="C3" t="s"><v>x</v></c><c r="D3"><v>4</v></c></row>')])
    # A sheet entry with an empty relationship id (a macro module, say) and
    # one whose id names no relationship.
    package(path("sheet_without_part"),
            [("Data", 1, "rId1", None), ("Module", 2, "", None), ("Lost", 3, "rId9", None)],
            one_entries, [("xl/worksheets/sheet1.xml", ROWS)])
    # No workbook relationships at all, and relationships that are not XML:
    # the sheets are at their usual part names (the second has none).
    two = [("First", 1, "rId1", None), ("Second", 2, "rId2", None), ("Third", 3, "rId3", None)]
    two_parts = [("xl/worksheets/sheet1.xml", ROWS),
                 ("xl/worksheets/sheet3.xml", '<row r="1"><c r="A1"><v>3</v></c></row>')]
    package(path("no_relationships"), two, [], two_parts, rels_part=False)
    package(path("broken_relationships"), two, [], two_parts,
            rels_part=xml_decl('<Relationships xmlns="x"><Relationship Id="rId1"'))
    # The 2007 beta namespaces throughout.
    beta_sheet = xml_decl('<worksheet xmlns="%s" xmlns:r="%s"><sheetData>%s</sheetData>'
                          '</worksheet>' % (BETA_MAIN_NS, BETA_REL_NS, ROWS))
    beta_rels = xml_decl(
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="%s/worksheet" Target="worksheets/sheet1.xml"/>'
        '<Relationship Id="rId2" Type="%s/sharedStrings" Target="sharedStrings.xml"/>'
        '</Relationships>' % (BETA_REL_NS, BETA_REL_NS))
    write_zip(path("beta_namespace"), [
        ("[Content_Types].xml", content_types(["xl/worksheets/sheet1.xml"], shared_strings=True)),
        ("_rels/.rels", xml_decl(
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="%s/officeDocument" Target="xl/workbook.xml"/>'
            '</Relationships>' % BETA_REL_NS)),
        ("xl/workbook.xml", xml_decl(
            '<workbook xmlns="%s" xmlns:r="%s"><sheets><sheet name="Beta" sheetId="1" '
            'r:id="rId1"/></sheets></workbook>' % (BETA_MAIN_NS, BETA_REL_NS))),
        ("xl/_rels/workbook.xml.rels", beta_rels),
        ("xl/worksheets/sheet1.xml", beta_sheet),
        ("xl/sharedStrings.xml", SHARED.replace(MAIN_NS, BETA_MAIN_NS))])
    # Visible, hidden and very hidden worksheets, a chart sheet, a dialog
    # sheet and a macro sheet, in that order.
    kinds = [("Shown", 1, "rId1", None), ("Hidden", 2, "rId2", "hidden"),
             ("Secret", 3, "rId3", "veryHidden"), ("Chart", 4, "rId4", None),
             ("Dialog", 5, "rId5", None), ("Macros", 6, "rId6", None)]
    chart = xml_decl('<chartsheet xmlns="%s"/>' % MAIN_NS)
    macro_type = "http://schemas.microsoft.com/office/2006/relationships/xlMacrosheet"
    kind_rels = xml_decl(
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        + "".join('<Relationship Id="rId%d" Type="%s/worksheet" Target="worksheets/sheet%d.xml"/>'
                  % (i, REL_NS, i) for i in (1, 2, 3))
        + '<Relationship Id="rId4" Type="%s/chartsheet" Target="chartsheets/sheet1.xml"/>' % REL_NS
        + '<Relationship Id="rId5" Type="%s/dialogsheet" Target="dialogsheets/sheet1.xml"/>'
        % REL_NS
        + '<Relationship Id="rId6" Type="%s" Target="macrosheets/sheet1.xml"/>' % macro_type
        + '<Relationship Id="rId7" Type="%s/sharedStrings" Target="sharedStrings.xml"/>' % REL_NS
        + '</Relationships>')
    write_zip(path("sheet_kinds"), [
        ("[Content_Types].xml", content_types(["xl/worksheets/sheet%d.xml" % i for i in (1, 2, 3)],
                                              ["xl/chartsheets/sheet1.xml"], shared_strings=True)),
        ("_rels/.rels", package_rels()),
        ("xl/workbook.xml", workbook_xml(kinds)),
        ("xl/_rels/workbook.xml.rels", kind_rels),
        ("xl/worksheets/sheet1.xml", sheet_xml(ROWS)),
        ("xl/worksheets/sheet2.xml", sheet_xml(ROWS)),
        ("xl/worksheets/sheet3.xml", sheet_xml(ROWS)),
        ("xl/chartsheets/sheet1.xml", chart),
        ("xl/dialogsheets/sheet1.xml", chart.replace("chartsheet", "dialogsheet")),
        ("xl/macrosheets/sheet1.xml", sheet_xml("")),
        ("xl/sharedStrings.xml", SHARED)])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
