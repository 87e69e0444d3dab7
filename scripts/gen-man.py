#!/usr/bin/env python3
"""Writes the manual pages labelgen-cli(1) and labelgen(1) from the README's sections, so that the
README stays the one text of the manual:
    python3 scripts/gen-man.py README.md PAGE VERSION OUT[.gz]

The README's Markdown is the small set it uses: headings, paragraphs, indented and fenced code
blocks, tables, lists, `code`, **strong**, *emphasis*, links and pictures (left out). A section
that a page names but the README lacks is an error, so a renamed heading cannot empty a page.
"""
import gzip
import re
import sys
from pathlib import Path

# Each page: its one-line summary, its synopsis (None: the first code block of the first section),
# the opening of the README paragraph that leads its description, the page's own words on how the
# installed program starts (None: its synopsis says it), and its sections in the manual's order as
# (manual heading, README heading); FILES is the page's own text below. A README subsection that
# is a section of its own is left out of the section it stands in.
PAGES = {
    "labelgen-cli": {
        "summary": "build a PDF of labels from a text export and a JSON layout",
        "synopsis": None,
        "intro": "The Quellmar Label Generator turns",
        "start": None,
        "sections": [
            ("OPTIONS", "The command line"),
            ("EXIT STATUS", "Exit status"),
            ("PRE-FLIGHT CHECK", "Pre-flight check"),
            ("INPUT", "Input"),
            ("LAYOUT", "The layout"),
            ("DIAGNOSTICS", "What can go wrong"),
            ("FILES", None),
            ("EXAMPLES", "Examples"),
        ],
        "see_also": "labelgen",
    },
    "labelgen": {
        "summary": "the window of the Quellmar Label Generator",
        "synopsis": ["labelgen"],
        "intro": "The Quellmar Label Generator turns",
        "start": "Start \\fBlabelgen\\fR from a shell, or \\fIQuellmar Label Generator\\fR from the "
                 "desktop's menu of applications.",
        "sections": [
            ("DESCRIPTION", "The window"),
            ("INPUT", "Input"),
            ("LAYOUT", "The layout"),
            ("DIAGNOSTICS", "What can go wrong"),
            ("FILES", None),
        ],
        "see_also": "labelgen-cli",
    },
}

# The manual is about the installed programs: a README sentence that names a file of the source
# tree's build folder (`build/labelgen`) is left out of it.
SOURCE_TREE = re.compile(r"`build/")

FILES = (
    "The programs and their data files share one folder, \\fBlib/quellmar\\-labelgen\\fR under the "
    "installation prefix: \\fB/usr/lib/quellmar\\-labelgen\\fR for the package, "
    "\\fB/usr/local/lib/quellmar\\-labelgen\\fR for a source build installed with "
    "\\fBcmake \\-\\-install\\fR. Its \\fBlayout.json\\fR is the window's layout; the package "
    "keeps it as \\fB/etc/quellmar\\-labelgen/layout.json\\fR, which upgrades leave as edited. "
    "\\fBsample.txt\\fR and the images in the folder are a sample to build from there."
)


def sections(text):
    """README heading (without #) -> (level, its lines up to the next heading of its level or above)."""
    lines = text.splitlines()
    found = {}
    heads = [(i, len(m.group(1)), m.group(2).strip())
             for i, line in enumerate(lines) if (m := re.match(r"(#+) (.*)", line))]
    in_fence = False
    fenced = set()
    for i, line in enumerate(lines):
        if line.startswith("```"):
            in_fence = not in_fence
        elif in_fence:
            fenced.add(i)
    heads = [h for h in heads if h[0] not in fenced]
    for n, (i, level, title) in enumerate(heads):
        end = next((j for j, lv, _ in heads[n + 1:] if lv <= level), len(lines))
        found[title] = (level, lines[i + 1:end])
    return found


def escape(text):
    """Roff-safe running text: backslashes, and a leading dot or quote that would be a request."""
    return text.replace("\\", "\\e")


def code_text(text):
    # A literal: every minus a real minus, so that options copied from the page work.
    return escape(text).replace("-", "\\-")


def inline(text):
    out = []
    # Code spans first: nothing inside them is Markdown.
    pos = 0
    for m in re.finditer(r"(`+)(.+?)\1", text):
        out.append(prose(text[pos:m.start()]))
        out.append("\\fB" + code_text(m.group(2).strip()) + "\\fR")
        pos = m.end()
    out.append(prose(text[pos:]))
    return "".join(out)


def prose(text):
    text = re.sub(r"!\[[^\]]*\]\([^)]*\)", "", text)
    text = re.sub(r"\[([^\]]+)\]\(#[^)]*\)", r"\1", text)
    text = re.sub(r"\[([^\]]+)\]\(([^)]+)\)", r"\1 <\2>", text)
    text = escape(text)
    text = re.sub(r"\*\*(.+?)\*\*", r"\\fB\1\\fR", text)
    text = re.sub(r"(?<![\w*])\*(?!\s)(.+?)(?<!\s)\*(?![\w*])", r"\\fI\1\\fR", text)
    return text


def line(text):
    """One output line of running text; a leading dot or quote is kept from being a request."""
    return "\\&" + text if text[:1] in (".", "'") else text


def cells(row):
    """The cells of a table row, split at bars outside code spans."""
    row = row.strip().strip("|")
    out, cur, in_code = [], "", False
    for ch in row:
        if ch == "`":
            in_code = not in_code
        if ch == "|" and not in_code:
            out.append(cur.strip())
            cur = ""
        else:
            cur += ch
    out.append(cur.strip())
    return out


def table(rows):
    """A table as tagged paragraphs: the tag is the first column whose values are all distinct,
    with the other columns but the last as 'header: value' (in the tag when short, else on the
    first line of the paragraph); the last column is the paragraph."""
    header = cells(rows[0])
    body = [cells(r) for r in rows[2:]]
    key = next((c for c in range(len(header) - 1)
                if len({r[c] for r in body}) == len(body)), 0)
    out = []
    for r in body:
        r = r + [""] * (len(header) - len(r))
        extra = [f"\\fI{escape(header[c])}:\\fR {inline(r[c])}"
                 for c in range(len(header) - 1) if c != key and r[c]]
        short = all(len(r[c]) <= 24 for c in range(len(header) - 1) if c != key)
        tag = inline(r[key])
        if extra and short:
            tag += " (" + "; ".join(extra) + ")"
        out += [".TP", line(tag)]
        if extra and not short:
            out += [line("; ".join(extra)), ".br"]
        out.append(line(inline(r[-1])))
    return out


def code_block(lines):
    out = [".PP", ".RS 4", ".nf"]
    out += [line(code_text(l)) if l else "" for l in lines]
    return out + [".fi", ".RE"]


def blocks(lines, base_level):
    """Roff for the lines of one README section (its subheadings become .SS)."""
    out = []
    i = 0
    para = []

    def flush():
        text = installed(" ".join(para))
        if text:
            out.extend([".PP", line(inline(text))])
        para.clear()

    while i < len(lines):
        l = lines[i]
        if not l.strip():
            flush()
            i += 1
        elif m := re.match(r"(#+) (.*)", l):
            flush()
            out += [".SS", line(inline(m.group(2)))] if len(m.group(1)) > base_level else []
            i += 1
        elif l.startswith("```"):
            flush()
            j = next(j for j in range(i + 1, len(lines)) if lines[j].startswith("```"))
            out += code_block(lines[i + 1:j])
            i = j + 1
        elif l.startswith("    ") and not para:
            j = i
            while j < len(lines) and (lines[j].startswith("    ") or not lines[j].strip()):
                j += 1
            while not lines[j - 1].strip():
                j -= 1
            out += code_block([x[4:] for x in lines[i:j]])
            i = j
        elif l.startswith("|"):
            flush()
            j = i
            while j < len(lines) and lines[j].startswith("|"):
                j += 1
            out += table(lines[i:j])
            i = j
        elif m := re.match(r"- (.*)", l):
            flush()
            item = [m.group(1)]
            i += 1
            while i < len(lines) and lines[i].startswith("  ") and lines[i].strip():
                item.append(lines[i].strip())
                i += 1
            out += [".IP \\(bu 2", line(inline(" ".join(item)))]
        elif re.match(r"!\[[^\]]*\]\([^)]*\)\s*$", l):
            i += 1
        elif re.match(r"<!--.*-->\s*$", l):
            # A comment, such as the mark of an example the tests run: nothing on the page.
            i += 1
        else:
            para.append(l.strip())
            i += 1
    flush()
    return out


def installed(text):
    """A paragraph without its sentences about the source tree's build folder."""
    if not SOURCE_TREE.search(text):
        return text
    sentences = re.split(r"(?<=[.;])\s+(?=[A-Z*`(])", text)
    return " ".join(t for t in sentences if not SOURCE_TREE.search(t))


def without_subsections(lines, titles):
    """The lines of a section without its subsections named in `titles`."""
    out, skip_level = [], None
    for l in lines:
        if (m := re.match(r"(#+) (.*)", l)):
            level = len(m.group(1))
            if skip_level is not None and level <= skip_level:
                skip_level = None
            if skip_level is None and m.group(2).strip() in titles:
                skip_level = level
        if skip_level is None:
            out.append(l)
    return out


def first_code_block(lines, title):
    i = next((i for i, l in enumerate(lines) if l.startswith("    ")), None)
    if i is None:
        raise SystemExit(f"README.md: section '{title}' has no indented synopsis block")
    j = i
    while j < len(lines) and lines[j].startswith("    "):
        j += 1
    return i, j


def page(readme, name, version):
    entry = PAGES[name]
    found = sections(readme)
    titles = [title for _, title in entry["sections"] if title is not None]
    missing = [title for title in titles if title not in found]
    if missing:
        raise SystemExit(f"README.md: no section named {', '.join(repr(m) for m in missing)}")
    # A heading used twice would give its page one of the two sections, unannounced.
    heads = re.findall(r"^#+ (.*)$", re.sub(r"(?ms)^```.*?^```", "", readme), re.M)
    twice = [title for title in titles if heads.count(title) > 1]
    if twice:
        raise SystemExit(f"README.md: more than one section named {', '.join(map(repr, twice))}")
    intro = next((p for p in re.split(r"\n\s*\n", readme) if p.startswith(entry["intro"])), None)
    if intro is None:
        raise SystemExit(f"README.md: no paragraph starting '{entry['intro']}'")

    roff_name = code_text(name)
    out = ["'\\\" -*- coding: utf-8 -*-",
           f'.TH {roff_name.upper()} 1 "" "labelgen {version}" "User Commands"',
           # Left-aligned and unhyphenated, so paths and options stay whole.
           ".nh", ".ad l",
           ".SH NAME", f"{roff_name} \\- {entry['summary']}",
           ".SH SYNOPSIS", ".nf"]
    first_title = titles[0]
    level, first = found[first_title]
    skip = None
    if entry["synopsis"] is None:
        i, j = first_code_block(first, first_title)
        out += [line(code_text(l[4:])) for l in first[i:j]]
        skip = (i, j)
    else:
        out += [line(code_text(l)) for l in entry["synopsis"]]
    out += [".fi"]

    # The README's opening paragraph leads the description, which the first section continues
    # when it is the description itself.
    out += [".SH DESCRIPTION", ".PP", line(inline(" ".join(intro.split())))]
    if entry["start"]:
        out += [".PP", entry["start"]]
    for n, (heading, title) in enumerate(entry["sections"]):
        if title is None:
            out += [".SH FILES", ".PP", FILES]
            continue
        level, lines = found[title]
        if n == 0 and skip:
            lines = lines[:skip[0]] + lines[skip[1]:]
        lines = without_subsections(lines, set(titles) - {title})
        if heading != "DESCRIPTION":
            out += [".SH " + heading]
        out += blocks(lines, level)
    out += [".SH SEE ALSO", f"\\fB{code_text(entry['see_also'])}\\fR(1)"]
    return "\n".join(out) + "\n"


def main():
    readme, name, version, dest = sys.argv[1:5]
    text = page(Path(readme).read_text(encoding="utf-8"), name, version).encode("utf-8")
    if dest.endswith(".gz"):
        # Fixed time stamp and no file name in the header: the same bytes on every build.
        text = gzip.compress(text, compresslevel=9, mtime=0)
    Path(dest).write_bytes(text)


if __name__ == "__main__":
    main()
