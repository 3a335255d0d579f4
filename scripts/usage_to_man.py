#!/usr/bin/python3
"""Makes the manual page rowcraft-report.1.gz from the --help text.

usage: usage_to_man.py USAGE_TXT PREVIEW_STATE_CPP VERSION OUT.1.gz

The --help text (src/cli/usage.txt) is the one source: its paragraphs become
the page's sections, its option lines the OPTIONS list. "%1" stands for the
language names, read from the program's own list so they never differ.
"""
import gzip
import re
import sys


def languages(source):
    text = open(source, encoding="utf-8").read()
    block = re.search(r"SUPPORTED_LANGUAGES = \{(.*?)\};", text, re.S)
    if not block:
        sys.exit("usage_to_man: no SUPPORTED_LANGUAGES list in " + source)
    return re.findall(r'u"([^"]+)"_s', block.group(1))


def esc(text):
    # Backslashes, leading dots and hyphens of option names, as troff wants them.
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return text


def line(text):
    text = esc(text)
    return "\\&" + text if text.startswith((".", "'")) else text


def main():
    usage, state_cpp, version, out = sys.argv[1:5]
    help_text = open(usage, encoding="utf-8").read().replace("%1", ", ".join(languages(state_cpp)))
    blocks = help_text.rstrip("\n").split("\n\n")
    page = ['.TH ROWCRAFT\\-REPORT 1 "" "rowcraft %s" "User Commands"' % version,
            ".SH NAME", "rowcraft\\-report \\- make one PDF report from workbook sheets and PDF files",
            ".SH SYNOPSIS"]
    synopsis = blocks[0].splitlines()
    for s in synopsis:
        s = s.strip()
        if s.startswith("Usage:"):
            s = s[len("Usage:"):].strip()
        page += [".PP", line(s)]
    page += [".SH DESCRIPTION", line(" ".join(blocks[1].split()))]
    for block in blocks[2:]:
        lines = block.splitlines()
        head = lines[0]
        if head == "Options:":
            page.append(".SH OPTIONS")
            item = None
            for l in lines[1:]:
                m = re.match(r"  (-\S.*?)(?:\s{2,}(.*))?$", l)
                if m:
                    page += [".TP", "\\fB%s\\fR" % esc(m.group(1))]
                    if m.group(2):
                        page.append(line(m.group(2)))
                    item = True
                elif item:
                    page.append(line(l.strip()))
        elif head.startswith("The job file"):
            page += [".SH JOB FILE", line(head.rstrip(":") + "."), ".PP", ".nf", ".RS 2"]
            rest = lines[1:]
            prose = [i for i, l in enumerate(rest) if l.startswith("  Paths ")]
            code = rest[: prose[0]] if prose else rest
            page += [line(l[2:]) for l in code]
            page += [".RE", ".fi"]
            if prose:
                page += [".PP", line(" ".join(" ".join(rest[prose[0]:]).split()))]
        elif head.startswith("Exit status"):
            page += [".SH EXIT STATUS", line(" ".join(block.split()))]
        else:
            page += [".PP", line(" ".join(block.split()))]
    page += [".SH SEE ALSO", "\\fBrowcraft\\fR, the desktop program that makes the same reports."]
    data = ("\n".join(page) + "\n").encode("utf-8")
    # No time stamp in the archive, so builds of one source give one file.
    with open(out, "wb") as f:
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, mtime=0) as z:
            z.write(data)


if __name__ == "__main__":
    main()
