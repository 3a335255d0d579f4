#!/usr/bin/python3
"""Makes the OpenDocument and CSV reader fixtures (tests/data/ods_*, csv_*).

Usage: ods_csv_make_fixtures.py OUTDIR

The .ods and .fods files are LibreOffice's own: a flat document written
here is opened and saved again by soffice, so the tests read what the
producer writes (its styles, its repeated empty rows to the last row).
The CSV files are written byte by byte here.
"""
import os
import shutil
import subprocess
import sys
import tempfile

NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
      'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
      'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
      'xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0" '
      'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" '
      'xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"')

STYLES = """
<office:automatic-styles>
 <number:number-style style:name="N2"><number:number number:decimal-places="2" number:min-decimal-places="2" number:min-integer-digits="1"/></number:number-style>
 <number:number-style style:name="N4"><number:number number:decimal-places="2" number:min-decimal-places="2" number:min-integer-digits="1" number:grouping="true"/></number:number-style>
 <number:percentage-style style:name="N11"><number:number number:decimal-places="1" number:min-decimal-places="1" number:min-integer-digits="1"/><number:text>%</number:text></number:percentage-style>
 <number:currency-style style:name="N120P0" style:volatile="true"><number:number number:decimal-places="2" number:min-decimal-places="2" number:min-integer-digits="1" number:grouping="true"/><number:text> </number:text><number:currency-symbol>€</number:currency-symbol></number:currency-style>
 <number:currency-style style:name="N120"><style:text-properties fo:color="#ff0000"/><number:text>-</number:text><number:number number:decimal-places="2" number:min-decimal-places="2" number:min-integer-digits="1" number:grouping="true"/><number:text> </number:text><number:currency-symbol>€</number:currency-symbol><style:map style:condition="value()&gt;=0" style:apply-style-name="N120P0"/></number:currency-style>
 <number:date-style style:name="N37"><number:year number:style="long"/><number:text>-</number:text><number:month number:style="long"/><number:text>-</number:text><number:day number:style="long"/></number:date-style>
 <number:date-style style:name="N50"><number:day number:style="long"/><number:text>.</number:text><number:month number:style="long"/><number:text>.</number:text><number:year number:style="long"/><number:text> </number:text><number:hours number:style="long"/><number:text>:</number:text><number:minutes number:style="long"/></number:date-style>
 <number:time-style style:name="N41"><number:hours number:style="long"/><number:text>:</number:text><number:minutes number:style="long"/><number:text>:</number:text><number:seconds number:style="long"/></number:time-style>
 <number:time-style style:name="N46" number:truncate-on-overflow="false"><number:hours/><number:text>:</number:text><number:minutes number:style="long"/></number:time-style>
 <number:boolean-style style:name="N99"><number:boolean/></number:boolean-style>
 <style:style style:name="ce1" style:family="table-cell" style:parent-style-name="Default" style:data-style-name="N2"/>
 <style:style style:name="ce2" style:family="table-cell" style:parent-style-name="Default" style:data-style-name="N11"/>
 <style:style style:name="ce3" style:family="table-cell" style:parent-style-name="Default" style:data-style-name="N120"/>
 <style:style style:name="ce4" style:family="table-cell" style:parent-style-name="Default" style:data-style-name="N37"/>
 <style:style style:name="ce5" style:family="table-cell" style:parent-style-name="Default" style:data-style-name="N50"/>
 <style:style style:name="ce6" style:family="table-cell" style:parent-style-name="Default" style:data-style-name="N41"/>
 <style:style style:name="ce7" style:family="table-cell" style:parent-style-name="Default" style:data-style-name="N46"/>
 <style:style style:name="ce8" style:family="table-cell" style:parent-style-name="Default" style:data-style-name="N99"/>
 <style:style style:name="ce9" style:family="table-cell" style:parent-style-name="Default" style:data-style-name="N4"/>
 <style:style style:name="ta1" style:family="table" style:master-page-name="Default"><style:table-properties table:display="true"/></style:style>
 <style:style style:name="ta2" style:family="table" style:master-page-name="Default"><style:table-properties table:display="false"/></style:style>
</office:automatic-styles>
"""


def cell(attrs, text):
    return '<table:table-cell %s><text:p>%s</text:p></table:table-cell>' % (attrs, text)


def row(*cells, repeat=None):
    r = ' table:number-rows-repeated="%d"' % repeat if repeat else ''
    return '<table:table-row%s>%s</table:table-row>' % (r, ''.join(cells))


def label(text):
    return cell('office:value-type="string"', text)


VALUES = [
    row(label("Kind"), label("Value")),
    row(label("float"), cell('table:style-name="ce1" office:value-type="float" office:value="1234.5"', "1234.50")),
    row(label("whole"), cell('office:value-type="float" office:value="42"', "42")),
    row(label("grouped"), cell('table:style-name="ce9" office:value-type="float" office:value="-1234567.891"', "-1,234,567.89")),
    row(label("percentage"), cell('table:style-name="ce2" office:value-type="percentage" office:value="0.256"', "25.6%")),
    row(label("currency"), cell('table:style-name="ce3" office:value-type="currency" office:currency="EUR" office:value="1234.5"', "1.234,50 €")),
    row(label("date"), cell('table:style-name="ce4" office:value-type="date" office:date-value="2024-03-15"', "2024-03-15")),
    row(label("date-time"), cell('table:style-name="ce5" office:value-type="date" office:date-value="2024-03-15T10:30:00"', "15.03.2024 10:30")),
    row(label("time"), cell('table:style-name="ce6" office:value-type="time" office:time-value="PT10H30M15S"', "10:30:15")),
    row(label("duration"), cell('table:style-name="ce7" office:value-type="time" office:time-value="PT26H30M00S"', "26:30")),
    row(label("boolean"), cell('table:style-name="ce8" office:value-type="boolean" office:boolean-value="true"', "TRUE")),
    row(label("string"), label('Plain <text:span>bold</text:span> and <text:span>more</text:span>')),
    row(label("lines"), '<table:table-cell office:value-type="string"><text:p>first<text:line-break/>second</text:p><text:p>third<text:s text:c="3"/>spaced</text:p></table:table-cell>'),
    row(label("early date"), cell('office:value-type="date" office:date-value="1850-06-01"', "1850-06-01")),
    row(label("error"), cell('table:formula="of:=1/0" office:value-type="float" office:value="0"', "#DIV/0!")),
    row(label("formula"), cell('table:formula="of:=[.B3]*2" office:value-type="float" office:value="84"', "84")),
]

REPEATS = [
    row(label("A"), label("B"), label("C"), label("D")),
    row('<table:table-cell table:number-columns-repeated="3" office:value-type="float" office:value="7"><text:p>7</text:p></table:table-cell>'),
    row(label("twice"), cell('office:value-type="float" office:value="2"', "2"), repeat=2),
    row('<table:table-cell table:number-columns-spanned="2" office:value-type="string"><text:p>merged</text:p></table:table-cell>'
        '<table:covered-table-cell office:value-type="string"><text:p>under</text:p></table:covered-table-cell>'
        + label("after")),
    row('<table:table-cell table:number-columns-repeated="1020"/>', repeat=1000),
    row(label("after the gap")),
    row('<table:table-cell table:number-columns-repeated="1024"/>', repeat=1047570),
]


def table(name, style, rows):
    return ('<table:table table:name="%s" table:style-name="%s">'
            '<table:table-column table:number-columns-repeated="4"/>%s</table:table>'
            % (name, style, ''.join(rows)))


def document():
    body = (table("Values", "ta1", VALUES) + table("Repeats", "ta1", REPEATS)
            + table("Hidden", "ta2", [row(label("secret"))])
            + table("Last", "ta1", [row(label("end"))]))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<office:document %s office:version="1.3" '
            'office:mimetype="application/vnd.oasis.opendocument.spreadsheet">'
            '%s<office:body><office:spreadsheet>%s</office:spreadsheet>'
            '</office:body></office:document>\n' % (NS, STYLES, body))


# Written as is, not through LibreOffice (which drops line breaks in cells
# and comments' placement): what other producers put in text:p.
TEXTS = [
    row(label('Plain <text:span text:style-name="T1">bold</text:span> and '
              '<text:span>nested <text:span>deeper</text:span></text:span>')),
    row('<table:table-cell office:value-type="string"><text:p>first<text:line-break/>'
        'second</text:p><text:p>third<text:s text:c="3"/>spaced<text:tab/>tab</text:p>'
        '</table:table-cell>'),
    row('<table:table-cell office:value-type="string"><office:annotation><text:p>a comment'
        '</text:p></office:annotation><text:p>shown <text:a xlink:href="#x">link</text:a>'
        '</text:p></table:table-cell>'),
    row('<table:table-cell office:value-type="string" office:string-value="stored">'
        '<text:p>shown</text:p></table:table-cell>'),
    row('<table:table-cell><text:p>no value type</text:p></table:table-cell>'),
    row('<table:table-cell office:value-type="float" office:value="oops"><text:p>n/a</text:p>'
        '</table:table-cell>'),
    row('<table:table-cell office:value-type="time" office:time-value="-PT1H30M">'
        '<text:p>-01:30</text:p></table:table-cell>'
        '<table:table-cell office:value-type="currency" office:currency="USD" office:value="5">'
        '<text:p>$5.00</text:p></table:table-cell>'
        '<table:table-cell office:value-type="percentage" office:value="0.5"><text:p>50%</text:p>'
        '</table:table-cell>'),
    row('<table:table-cell table:number-columns-repeated="99999" office:value-type="float" '
        'office:value="1"><text:p>1</text:p></table:table-cell>', repeat=2),
]


def text_document():
    body = table("Texts", "ta1", TEXTS) + table("Hidden", "ta2", [row(label("secret"))])
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<office:document %s xmlns:xlink="http://www.w3.org/1999/xlink" '
            'office:version="1.3" '
            'office:mimetype="application/vnd.oasis.opendocument.spreadsheet">'
            '%s<office:body><office:spreadsheet>%s</office:spreadsheet>'
            '</office:body></office:document>\n' % (NS, STYLES, body))


def convert(source, fmt, outdir):
    profile = tempfile.mkdtemp(prefix="lo-profile-")
    try:
        subprocess.run(["soffice", "-env:UserInstallation=file://" + profile,
                        "--headless", "--convert-to", fmt, "--outdir", outdir,
                        source], check=True, stdout=subprocess.DEVNULL)
    finally:
        shutil.rmtree(profile, ignore_errors=True)


CSV = {
    "csv_comma.csv": "Name,Amount,Note\r\nAlice,12.5,plain\r\nBob,-3,\"with, comma\"\r\n",
    "csv_semicolon.csv": "Name;Amount;Note\nAlice;12,5;x\nBob;1e3;\"a;b\"\n",
    "csv_tab.tsv": "Name\tAmount\nAlice\t7\n\"Tab\tinside\"\t8\n",
    "csv_pipe.csv": "a|b|c\n1|2|3\n",
    "csv_quotes.csv": ('id,text\n1,"say ""hi"""\n2,"two\nlines"\n3,"cr\r\nlf"\n'
                       '4,\'single\'\n'),
    "csv_ragged.csv": "a,b,c\n1\n1,2,3,4,5\n\n7,8\n",
}


def write_csv(outdir):
    for name, text in CSV.items():
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(text.encode("utf-8"))
    text = "Città,Größe\nZürich,1\n東京,2\n"
    with open(os.path.join(outdir, "csv_utf8_bom.csv"), "wb") as f:
        f.write(b"\xef\xbb\xbf" + text.encode("utf-8"))
    with open(os.path.join(outdir, "csv_utf16le.csv"), "wb") as f:
        f.write(b"\xff\xfe" + text.encode("utf-16-le"))
    with open(os.path.join(outdir, "csv_utf16be.csv"), "wb") as f:
        f.write(b"\xfe\xff" + text.encode("utf-16-be"))
    with open(os.path.join(outdir, "csv_latin1.csv"), "wb") as f:
        f.write("Stadt;Größe\nKöln;3\n".encode("cp1252"))


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    outdir = argv[1]
    work = tempfile.mkdtemp(prefix="ods-fixtures-")
    try:
        source = os.path.join(work, "ods_values.fods")
        with open(source, "w", encoding="utf-8") as f:
            f.write(document())
        convert(source, "ods", work)
        shutil.copy(os.path.join(work, "ods_values.ods"), outdir)
        # LibreOffice's own flat file, from its .ods.
        flat = os.path.join(work, "flat")
        os.makedirs(flat)
        convert(os.path.join(work, "ods_values.ods"), "fods", flat)
        shutil.copy(os.path.join(flat, "ods_values.fods"), outdir)
        # The macro-enabled and template kinds of .xlsx, as LibreOffice writes them.
        for ext, name in (("xlsm", "Calc MS Excel 2007 VBA XML"),
                          ("xltx", "Calc MS Excel 2007 XML Template")):
            convert(os.path.join(work, "ods_values.ods"), ext + ":" + name, flat)
            shutil.copy(os.path.join(flat, "ods_values." + ext),
                        os.path.join(outdir, "xlsx_kind_values." + ext))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    with open(os.path.join(outdir, "ods_texts.fods"), "w", encoding="utf-8") as f:
        f.write(text_document())
    write_csv(outdir)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
