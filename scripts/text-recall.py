#!/usr/bin/python3
"""Character recall of a report's text layer, per script and reader.

One CSV workbook per script goes through rowcraft-report; poppler
(pdftotext), mupdf (mutool draw -F txt) and pdfminer read the PDF back.
Recall is the longest common subsequence of the cell's characters and the
page's text (both composed, without white space or direction marks) over
the cell's length, so characters read out of order count as lost. "words"
is the share of the cell's words found whole in the page's text (lines
joined by a space), which also counts a word that a reader breaks with a
space or a line break as lost.

pdf.js (pdfjs-dist 3, legacy build) joins in when node finds it, e.g. after
`npm install pdfjs-dist@3` in a folder named by NODE_PATH=folder/node_modules.

usage: scripts/text-recall.py [path/to/rowcraft-report] [work-dir]
"""
import os, subprocess, sys, tempfile, unicodedata

SAMPLES = [
    ("latin", "Żółć gęślą jaźń Ångström naïve façade"),
    ("cyrillic", "Съешь же ещё этих мягких булок"),
    ("greek", "Καλημέρα κόσμε"),
    ("arabic", "مرحبا بالعالم"),
    ("arabic harakat", "مَرْحَبًا بِالْعَالَمِ"),
    ("hebrew", "שלום עולם"),
    ("devanagari", "नमस्ते संस्कृत हिन्दी"),
    ("bengali", "বাংলা ভাষা"),
    ("tamil", "தமிழ் மொழி"),
    ("thai", "สวัสดี ภาษาไทย"),
    ("khmer", "ភាសាខ្មែរ"),
    ("armenian", "Բարեւ Հայաստան"),
    ("georgian", "გამარჯობა საქართველო"),
    ("ethiopic", "ሰላም ዓለም"),
    ("gujarati", "ગુજરાતી ભાષા"),
    ("sinhala", "සිංහල භාෂාව"),
    ("chinese", "北京欢迎你"),
    ("japanese", "こんにちは東京カタカナ"),
    ("korean", "안녕하세요 서울"),
    ("emoji", "Emoji ❤ 😀 👍🏽 👨\u200d👩\u200d👧"),
    ("combining", "e\u0301 a\u0308 o\u0302\u0323"),
]

def squeeze(s):
    s = unicodedata.normalize("NFC", s)
    return "".join(c for c in s if not c.isspace()
                   and c not in "\u200e\u200f\u202a\u202b\u202c\u202d\u202e")

def plain(s):
    s = unicodedata.normalize("NFC", s)
    s = "".join(c for c in s if c not in "\u200e\u200f\u202a\u202b\u202c\u202d\u202e")
    return " ".join(s.split())

def words_found(text, page):
    page = " " + plain(page) + " "
    words = plain(text).split()
    return sum(1 for w in words if w in page) / len(words)

def lcs(a, b):
    prev = [0] * (len(b) + 1)
    for ca in a:
        cur = [0]
        for j, cb in enumerate(b):
            cur.append(prev[j] + 1 if ca == cb else max(prev[j + 1], cur[j]))
        prev = cur
    return prev[-1]

PDFJS = r"""
const pdfjs = require("pdfjs-dist/legacy/build/pdf.js");
(async () => {
  const data = new Uint8Array(require("fs").readFileSync(process.argv[1]));
  const doc = await pdfjs.getDocument({data, verbosity: 0}).promise;
  let out = "";
  for (let p = 1; p <= doc.numPages; ++p) {
    const content = await (await doc.getPage(p)).getTextContent();
    for (const item of content.items) out += item.str + (item.hasEOL ? "\n" : "");
    out += "\n";
  }
  process.stdout.write(out);
})();
"""

def have_pdfjs():
    try:
        return subprocess.run(["node", "-e", "require.resolve('pdfjs-dist/legacy/build/pdf.js')"],
                              capture_output=True).returncode == 0
    except OSError:
        return False

def extract(reader, pdf):
    if reader == "poppler":
        cmd = ["pdftotext", pdf, "-"]
    elif reader == "mupdf":
        cmd = ["mutool", "draw", "-q", "-F", "txt", "-o", "-", pdf]
    elif reader == "pdf.js":
        cmd = ["node", "-e", PDFJS, pdf]
    else:
        cmd = ["/usr/bin/python3", "-c",
               "import sys; from pdfminer.high_level import extract_text; "
               "sys.stdout.write(extract_text(sys.argv[1]))", pdf]
    # pdf.js prints warnings about rendering on standard output, before the text.
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          check=True).stdout.decode()

def main():
    exe = sys.argv[1] if len(sys.argv) > 1 else "build/src/cli/rowcraft-report"
    work = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="recall-")
    readers = ["poppler", "mupdf", "pdfminer"] + (["pdf.js"] if have_pdfjs() else [])
    print("%-16s" % "script" + "".join("%10s" % r for r in readers)
          + "   words: " + " ".join("%8s" % r for r in readers))
    for name, text in SAMPLES:
        base = os.path.join(work, name.replace(" ", "_"))
        with open(base + ".csv", "w", encoding="utf-8") as f:
            f.write("#\n" + text + "\n")
        subprocess.run([exe, "-o", base + ".pdf", base + ".csv"], check=True,
                       capture_output=True)
        want = squeeze(text)
        row, words = "%-16s" % name, "   words: "
        for r in readers:
            page = extract(r, base + ".pdf")
            got = squeeze(page)
            row += "%10.2f" % (lcs(want, got) / len(want))
            words += " %8.2f" % words_found(text, page)
        print(row + words, flush=True)

main()
