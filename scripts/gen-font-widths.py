#!/usr/bin/env python3
# Writes engine/pdf/font_widths.inc: the WinAnsi advance widths of Helvetica and Helvetica-Bold,
# taken from the Nimbus Sans AFM files of Debian's fonts-urw-base35 (metric-compatible clones).
#
# Usage: scripts/gen-font-widths.py [AFM_DIR] [OUTPUT]
#   AFM_DIR defaults to /usr/share/fonts/type1/urw-base35,
#   OUTPUT to engine/pdf/font_widths.inc beside this script's repository.

import os
import sys

# Glyph names of WinAnsiEncoding by code; None where the encoding assigns no glyph.
# 0xA0 shows the space glyph and 0xAD the hyphen, as the PDF standard encodings have it.
WIN_ANSI = [None] * 32 + [
    # 0x20
    "space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand", "quotesingle",
    "parenleft", "parenright", "asterisk", "plus", "comma", "hyphen", "period", "slash",
    # 0x30
    "zero", "one", "two", "three", "four", "five", "six", "seven",
    "eight", "nine", "colon", "semicolon", "less", "equal", "greater", "question",
    # 0x40
    "at", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    # 0x50
    "P", "Q", "R", "S", "T", "U", "V", "W",
    "X", "Y", "Z", "bracketleft", "backslash", "bracketright", "asciicircum", "underscore",
    # 0x60
    "grave", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    # 0x70
    "p", "q", "r", "s", "t", "u", "v", "w",
    "x", "y", "z", "braceleft", "bar", "braceright", "asciitilde", None,
    # 0x80
    "Euro", None, "quotesinglbase", "florin", "quotedblbase", "ellipsis", "dagger", "daggerdbl",
    "circumflex", "perthousand", "Scaron", "guilsinglleft", "OE", None, "Zcaron", None,
    # 0x90
    None, "quoteleft", "quoteright", "quotedblleft", "quotedblright", "bullet", "endash", "emdash",
    "tilde", "trademark", "scaron", "guilsinglright", "oe", None, "zcaron", "Ydieresis",
    # 0xA0
    "space", "exclamdown", "cent", "sterling", "currency", "yen", "brokenbar", "section",
    "dieresis", "copyright", "ordfeminine", "guillemotleft", "logicalnot", "hyphen", "registered",
    "macron",
    # 0xB0
    "degree", "plusminus", "twosuperior", "threesuperior", "acute", "mu", "paragraph",
    "periodcentered", "cedilla", "onesuperior", "ordmasculine", "guillemotright", "onequarter",
    "onehalf", "threequarters", "questiondown",
    # 0xC0
    "Agrave", "Aacute", "Acircumflex", "Atilde", "Adieresis", "Aring", "AE", "Ccedilla",
    "Egrave", "Eacute", "Ecircumflex", "Edieresis", "Igrave", "Iacute", "Icircumflex", "Idieresis",
    # 0xD0
    "Eth", "Ntilde", "Ograve", "Oacute", "Ocircumflex", "Otilde", "Odieresis", "multiply",
    "Oslash", "Ugrave", "Uacute", "Ucircumflex", "Udieresis", "Yacute", "Thorn", "germandbls",
    # 0xE0
    "agrave", "aacute", "acircumflex", "atilde", "adieresis", "aring", "ae", "ccedilla",
    "egrave", "eacute", "ecircumflex", "edieresis", "igrave", "iacute", "icircumflex", "idieresis",
    # 0xF0
    "eth", "ntilde", "ograve", "oacute", "ocircumflex", "otilde", "odieresis", "divide",
    "oslash", "ugrave", "uacute", "ucircumflex", "udieresis", "yacute", "thorn", "ydieresis",
]
assert len(WIN_ANSI) == 256

FONTS = [
    ("HELVETICA_WIDTHS", "Helvetica", "NimbusSans-Regular.afm"),
    ("HELVETICA_BOLD_WIDTHS", "Helvetica-Bold", "NimbusSans-Bold.afm"),
]


def read_widths(path):
    """Glyph name -> advance width from the CharMetrics section of an AFM file."""
    widths = {}
    in_metrics = False
    with open(path, encoding="latin-1") as f:
        for line in f:
            line = line.strip()
            if line.startswith("StartCharMetrics"):
                in_metrics = True
            elif line.startswith("EndCharMetrics"):
                break
            elif in_metrics and line:
                fields = {}
                for part in line.split(";"):
                    words = part.split()
                    if len(words) >= 2:
                        fields[words[0]] = words[1]
                if "N" in fields and "WX" in fields:
                    widths[fields["N"]] = int(round(float(fields["WX"])))
    if not widths:
        sys.exit(f"{path}: no character metrics found")
    return widths


def table(c_name, font_name, afm_path):
    widths = read_widths(afm_path)
    values = []
    for code, glyph in enumerate(WIN_ANSI):
        if glyph is None:
            values.append(0)
        elif glyph in widths:
            values.append(widths[glyph])
        else:
            sys.exit(f"{afm_path}: no width for glyph '{glyph}' (WinAnsi code {code:#04x})")
    lines = [f"// {font_name}, from {os.path.basename(afm_path)}."]
    lines.append(f"constexpr std::array<std::uint16_t, 256> {c_name} = {{")
    for row in range(0, 256, 16):
        cells = ", ".join(f"{v:4d}" for v in values[row:row + 16])
        lines.append(f"    {cells},  // 0x{row:02X}")
    lines.append("};")
    return "\n".join(lines) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    afm_dir = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/fonts/type1/urw-base35"
    output = (sys.argv[2] if len(sys.argv) > 2
              else os.path.join(here, "..", "engine", "pdf", "font_widths.inc"))
    parts = [
        "// WinAnsi advance widths (1/1000 of the font size) of the two standard fonts, by code.\n"
        "// Generated by scripts/gen-font-widths.py; do not edit. Codes without a glyph are 0.\n"
    ]
    for c_name, font_name, afm in FONTS:
        parts.append("\n" + table(c_name, font_name, os.path.join(afm_dir, afm)))
    with open(output, "w", encoding="ascii", newline="\n") as f:
        f.write("".join(parts))


if __name__ == "__main__":
    main()
