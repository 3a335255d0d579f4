#!/usr/bin/python3
"""Writes the small user-PDF fixtures of the report tests into this folder.

Run it again only when a fixture must change; the PDFs are committed.
The encrypted fixtures need the qpdf command.
"""

import os
import subprocess
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write_pdf(name, objects, root=1, trailer_extra=""):
    """objects: list of (number, body) with bodies as bytes or str."""
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num, body in objects:
        if isinstance(body, str):
            body = body.encode("latin-1")
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + body + b"\nendobj\n"
    size = max(offsets) + 1
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for n in range(1, size):
        if n in offsets:
            out += b"%010d 00000 n \n" % offsets[n]
        else:
            out += b"0000000000 00000 f \n"
    out += ("trailer\n<< /Size %d /Root %d 0 R %s>>\nstartxref\n%d\n%%%%EOF\n"
            % (size, root, trailer_extra, xref)).encode("latin-1")
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(out)
    return bytes(out)


def stream(data, compress=False):
    if isinstance(data, str):
        data = data.encode("latin-1")
    if compress:
        data = zlib.compress(data)
        return b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream"
    return b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def simple_document(name, pages, pages_extra="", font=True):
    """pages: list of (page dictionary extras, content text)."""
    objects = [(1, "<< /Type /Catalog /Pages 2 0 R >>")]
    kids = []
    num = 4
    for extra, content in pages:
        kids.append(num)
        objects.append((num, "<< /Type /Page /Parent 2 0 R %s /Contents %d 0 R >>" % (extra, num + 1)))
        objects.append((num + 1, stream(content)))
        num += 2
    objects.insert(1, (2, "<< /Type /Pages /Kids [%s] /Count %d %s >>"
                       % (" ".join("%d 0 R" % k for k in kids), len(kids), pages_extra)))
    objects.insert(2, (3, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"))
    return write_pdf(name, objects)


RES = "/Resources << /Font << /F1 3 0 R >> >>"


def text(label, x=72, y=700):
    return "BT /F1 18 Tf %d %d Td (%s) Tj ET" % (x, y, label)


def main():
    letter = "/MediaBox [0 0 612 792] " + RES
    three = simple_document(
        "pdf_three_pages_letter.pdf",
        [(letter, text("Letter page %d" % i)) for i in (1, 2, 3)])

    # One page per /Rotate value, so the stamp can be checked on each.
    simple_document(
        "pdf_rotated_pages.pdf",
        [(letter + " /Rotate %d" % r, text("Rotated %d" % r)) for r in (0, 90, 180, 270)])

    # Boxes, rotation and resources inherited from the page tree; a negative
    # rotation that means 270.
    simple_document(
        "pdf_inherited_attributes.pdf",
        [("", text("Inherited 1", 50, 150)), ("/Rotate -90", text("Inherited 2", 50, 150))],
        pages_extra="/MediaBox [0 0 400 300] /Rotate 90 " + RES)

    # A media box away from the origin and a smaller crop box inside it; the
    # second page is also rotated.
    offset = "/MediaBox [100 200 712 992] /CropBox [150 250 650 950] " + RES
    simple_document(
        "pdf_offset_boxes.pdf",
        [(offset, text("Offset", 200, 800)), (offset + " /Rotate 90", text("Offset rotated", 200, 800))])

    # Page content that scales the page, then opens a graphics state it
    # never closes: one Q after it only gets back to the scaled state, so a
    # stamp drawn there without care lands at half its place.
    simple_document(
        "pdf_unbalanced_state.pdf",
        [(letter, "0.5 0 0 0.5 0 0 cm q 2 0 0 2 0 0 cm " + text("Unbalanced"))])

    # A valid file without pages.
    write_pdf("pdf_no_pages.pdf", [
        (1, "<< /Type /Catalog /Pages 2 0 R >>"),
        (2, "<< /Type /Pages /Kids [] /Count 0 >>"),
    ])

    # A page tree whose second kid points at an object the file lacks.
    write_pdf("pdf_damaged_page_tree.pdf", [
        (1, "<< /Type /Catalog /Pages 2 0 R >>"),
        (2, "<< /Type /Pages /Kids [4 0 R 9 0 R] /Count 2 >>"),
        (3, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"),
        (4, "<< /Type /Page /Parent 2 0 R %s /Contents 5 0 R >>" % letter),
        (5, stream(text("Only page"))),
    ])

    # A page whose compressed content stream is garbage: the file opens, the
    # page cannot be drawn.
    broken = b"<< /Length 24 /Filter /FlateDecode >>\nstream\n" + b"this is not deflate data" + b"\nendstream"
    write_pdf("pdf_damaged_content.pdf", [
        (1, "<< /Type /Catalog /Pages 2 0 R >>"),
        (2, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>"),
        (3, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"),
        (4, "<< /Type /Page /Parent 2 0 R %s /Contents 5 0 R >>" % letter),
        (5, broken),
    ])

    # A page whose image cannot be decoded: the page's own content reads,
    # the image's data fails only when the report is written.
    bad_image = b"<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /ASCIIHexDecode /Length 6 >>\nstream\nzz xx>\nendstream"
    write_pdf("pdf_damaged_image.pdf", [
        (1, "<< /Type /Catalog /Pages 2 0 R >>"),
        (2, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>"),
        (3, bad_image),
        (4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 3 0 R >> >> /Contents 5 0 R >>"),
        (5, stream("q 100 0 0 100 72 600 cm /Im1 Do Q")),
    ])

    # The same page object listed twice in the page tree: qpdf repairs it
    # by copying the page, so the file reads as two pages.
    write_pdf("pdf_page_listed_twice.pdf", [
        (1, "<< /Type /Catalog /Pages 2 0 R >>"),
        (2, "<< /Type /Pages /Kids [4 0 R 4 0 R] /Count 2 >>"),
        (3, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"),
        (4, "<< /Type /Page /Parent 2 0 R %s /Contents 5 0 R >>" % letter),
        (5, stream(text("Twice"))),
    ])

    # The three-page file cut in half, as an interrupted download leaves it.
    with open(os.path.join(HERE, "pdf_cut_in_half.pdf"), "wb") as f:
        f.write(three[: len(three) // 2])

    src = os.path.join(HERE, "pdf_three_pages_letter.pdf")
    # Needs a password to open.
    subprocess.run(["qpdf", "--static-id", "--encrypt", "user", "owner", "256", "--",
                    src, os.path.join(HERE, "pdf_password_protected.pdf")], check=True)
    # Encrypted, but with an empty user password: opens without asking.
    subprocess.run(["qpdf", "--static-id", "--allow-weak-crypto", "--encrypt", "", "owner", "256",
                    "--", src, os.path.join(HERE, "pdf_encrypted_empty_password.pdf")], check=True)
    navigation_documents()


def navigation_documents():
    """User PDFs with their own links, named destinations and bookmarks."""
    letter = "/MediaBox [0 0 612 792] " + RES

    def link(rect, target):
        return "<< /Type /Annot /Subtype /Link /Rect [%s] /Border [0 0 0] %s >>" % (rect, target)

    # Three tagged pages (objects 4, 6, 8) whose links go forward, back, by
    # name (both kinds of name), through a GoTo action, to a page the file
    # does not have, and to the web; an outline with a nested item.
    objects = [
        (1, "<< /Type /Catalog /Pages 2 0 R /Outlines 20 0 R /StructTreeRoot 30 0 R"
            " /MarkInfo << /Marked true >> /Dests << /intro [4 0 R /XYZ 0 792 0] >>"
            " /Names << /Dests << /Names [(chapter2) [8 0 R /Fit] (intro) [4 0 R /Fit]] >> >> >>"),
        (2, "<< /Type /Pages /Kids [4 0 R 6 0 R 8 0 R] /Count 3 >>"),
        (3, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"),
        (4, "<< /Type /Page /Parent 2 0 R %s /StructParents 0 /Contents 5 0 R"
            " /Annots [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R] >>" % letter),
        (5, stream(text("Linked page 1"))),
        (6, "<< /Type /Page /Parent 2 0 R %s /StructParents 1 /Contents 7 0 R /Annots [15 0 R] >>" % letter),
        (7, stream(text("Linked page 2"))),
        (8, "<< /Type /Page /Parent 2 0 R %s /StructParents 2 /Contents 9 0 R /Annots [16 0 R] >>" % letter),
        (9, stream(text("Linked page 3"))),
        (10, link("72 600 200 620", "/Dest [8 0 R /Fit] /StructParent 3")),
        (11, link("72 560 200 580", "/A << /S /GoTo /D [6 0 R /XYZ 0 792 null] >>")),
        (12, link("72 520 200 540", "/Dest (chapter2)")),
        (13, link("72 480 200 500", "/Dest [99 0 R /Fit]")),
        (14, link("72 440 200 460", "/A << /S /URI /URI (https://example.org/) >>")),
        (15, link("72 600 200 620", "/Dest /intro")),
        (16, link("72 600 200 620", "/Dest [4 0 R /Fit]")),
        (20, "<< /Type /Outlines /First 21 0 R /Last 23 0 R /Count 3 >>"),
        (21, "<< /Title (Chapter 1) /Parent 20 0 R /Next 23 0 R /First 22 0 R /Last 22 0 R"
             " /Count 1 /Dest [4 0 R /Fit] >>"),
        (22, "<< /Title (Section 1.1) /Parent 21 0 R /A << /S /GoTo /D [6 0 R /Fit] >> >>"),
        (23, "<< /Title (Chapter 2) /Parent 20 0 R /Prev 21 0 R /Dest (chapter2) >>"),
        (30, "<< /Type /StructTreeRoot /K [] /ParentTree << /Nums [] >> >>"),
    ]
    write_pdf("pdf_linked_pages.pdf", objects)

    # Two pages of filled shapes only (no fonts, no transparency): a file a
    # PDF/A report can take; page 1 links to page 2, which has a bookmark.
    shape = "0.2 0.4 0.8 rg 72 500 300 200 re f 0 G 2 w 72 300 m 400 300 l S"
    write_pdf("pdf_shapes.pdf", [
        (1, "<< /Type /Catalog /Pages 2 0 R /Outlines 20 0 R >>"),
        (2, "<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 2 >>"),
        (4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> /Contents 5 0 R /Annots [10 0 R] >>"),
        (5, stream(shape)),
        (6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> /Contents 7 0 R >>"),
        (7, stream(shape)),
        (10, link("72 500 372 700", "/Dest [6 0 R /Fit]")),
        (20, "<< /Type /Outlines /First 21 0 R /Last 21 0 R /Count 1 >>"),
        (21, "<< /Title (Shapes 2) /Parent 20 0 R /Dest [6 0 R /Fit] >>"),
    ])

    # Shapes with what an archival report changes without changing the
    # look: a transparency group with nothing transparent in it, a page
    # action, a link that runs a script, a link without the print flag and a
    # pop-up note.
    write_pdf("pdf_archival_changes.pdf", [
        (1, "<< /Type /Catalog /Pages 2 0 R >>"),
        (2, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>"),
        (4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >>"
            " /Group << /S /Transparency /CS /DeviceRGB >> /AA << /O 12 0 R >>"
            " /Contents 5 0 R /Annots [10 0 R 11 0 R 13 0 R] >>"),
        (5, stream(shape)),
        (10, link("72 500 372 700", "/A 12 0 R")),
        (11, link("72 300 372 400", "/Dest [4 0 R /Fit] /F 0")),
        (12, "<< /S /JavaScript /JS (app.alert\\(1\\)) >>"),
        (13, "<< /Type /Annot /Subtype /Popup /Rect [400 600 500 700] /Open false >>"),
    ])

    # A half-transparent fill: nothing a PDF/A-1 file may hold.
    write_pdf("pdf_transparent.pdf", [
        (1, "<< /Type /Catalog /Pages 2 0 R >>"),
        (2, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>"),
        (3, "<< /Type /ExtGState /ca 0.5 >>"),
        (4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792]"
            " /Resources << /ExtGState << /GS1 3 0 R >> >> /Contents 5 0 R >>"),
        (5, stream("/GS1 gs 1 0 0 rg 72 500 300 200 re f")),
    ])


if __name__ == "__main__":
    main()
