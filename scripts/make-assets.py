#!/usr/bin/env python3
"""Draws the images that ship in data/: the logo, the label background and the window icon.

Pure Python (zlib and struct only), so the output is the same on every machine:
    python3 scripts/make-assets.py [data-folder]
"""
import math
import struct
import sys
import zlib
from pathlib import Path


def png_bytes(width, height, rows, colour_type):
    """rows: list of bytes objects, one per row, already in the channel layout of colour_type."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def clamp(v):
    return max(0, min(255, int(round(v))))


def coverage(d):
    """Anti-aliased coverage of a shape edge at signed distance d (pixels, negative inside)."""
    return max(0.0, min(1.0, 0.5 - d))


def logo(width=300, height=150):
    """A teal ring around a wave, with the brand bar beside it, on a transparent ground."""
    rows = []
    cx, cy, r_out, r_in = 75.0, 75.0, 62.0, 44.0
    for y in range(height):
        row = bytearray()
        for x in range(width):
            px, py = x + 0.5, y + 0.5
            d = math.hypot(px - cx, py - cy)
            ring = min(coverage(d - r_out), coverage(r_in - d))
            wave_y = cy + 10.0 * math.sin((px - cx) / 9.0)
            wave = coverage(abs(py - wave_y) - 5.0) if d < r_in else 0.0
            bars = 0.0
            for i, length in enumerate((130, 100, 70)):
                top = 45 + i * 24
                if 150 <= px <= 150 + length and top <= py <= top + 14:
                    bars = 1.0
            a_teal = max(ring, bars)
            a_orange = wave
            a = max(a_teal, a_orange)
            if a <= 0:
                row += b"\x00\x00\x00\x00"
                continue
            if a_orange > a_teal:
                colour = (236, 112, 38)
            else:
                colour = (0, 121, 128)
            row += bytes((*colour, clamp(255 * a)))
        rows.append(bytes(row))
    return png_bytes(width, height, rows, 6)


def background(width=1181, height=709):
    """A pale paper tone with a soft gradient and a thin frame, light enough to print over."""
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            t = x / (width - 1)
            base = (252 - 10 * t, 250 - 4 * t, 244 + 6 * t)
            edge = min(x, y, width - 1 - x, height - 1 - y)
            if 18 <= edge <= 21:
                base = (0, 121, 128)
            elif edge < 18:
                base = (235, 244, 244)
            row += bytes(clamp(c) for c in base)
        rows.append(bytes(row))
    return png_bytes(width, height, rows, 2)


def icon_png(size):
    rows = []
    c = size / 2.0
    for y in range(size):
        row = bytearray()
        for x in range(size):
            d = math.hypot(x + 0.5 - c, y + 0.5 - c)
            a = min(coverage(d - size * 0.46), 1.0)
            inner = coverage(d - size * 0.30)
            colour = (255, 255, 255) if inner > 0.5 else (0, 121, 128)
            row += bytes((*colour, clamp(255 * a)))
        rows.append(bytes(row))
    return png_bytes(size, size, rows, 6)


ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def icon_svg():
    """The icon of icon_png as a drawing: a teal disc holding a white one."""
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 100 100">\n'
            '  <circle cx="50" cy="50" r="46" fill="#007980"/>\n'
            '  <circle cx="50" cy="50" r="30" fill="#ffffff"/>\n'
            '</svg>\n')


def ico(sizes=(16, 32, 48, 64)):
    images = [icon_png(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def main():
    root = Path(__file__).resolve().parent.parent
    folder = Path(sys.argv[1]) if len(sys.argv) > 1 else root / "data"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "logo.png").write_bytes(logo())
    (folder / "background.png").write_bytes(background())
    (folder / "quellmarorvanta.ico").write_bytes(ico())
    # The desktop menu's icon, installed with the desktop entry: at the sizes menus, docks and
    # launchers ask the icon theme for, and drawn for any size.
    icons = Path(sys.argv[2]) if len(sys.argv) > 2 else root / "desktop" / "icons"
    for size in ICON_SIZES:
        (icons / f"{size}x{size}").mkdir(parents=True, exist_ok=True)
        (icons / f"{size}x{size}" / "quellmar-labelgen.png").write_bytes(icon_png(size))
    (icons / "scalable").mkdir(parents=True, exist_ok=True)
    (icons / "scalable" / "quellmar-labelgen.svg").write_text(icon_svg())


if __name__ == "__main__":
    main()
