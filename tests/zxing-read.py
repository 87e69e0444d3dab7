#!/usr/bin/python3
"""Reads the codes on raw PBM pages with ZXing, a second reader beside zbar, as it sees the
bitmap without any processing of ours: one line per page, its path, a tab and the codes found
as FORMAT:text separated by tabs (none: nothing after the path)."""
import sys

import numpy
import zxingcpp


def read_pbm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 3:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P4":
        raise SystemExit(path + ": not a raw PBM")
    width, height = int(fields[1]), int(fields[2])
    row = (width + 7) // 8
    bits = numpy.frombuffer(data, numpy.uint8, row * height, at + 1).reshape(height, row)
    dark = numpy.unpackbits(bits, axis=1)[:, :width]
    return numpy.ascontiguousarray(numpy.where(dark == 1, 0, 255), numpy.uint8)


def read_codes(image):
    # ZXing's own search for turned and for smaller codes fails an assertion on a turned EAN-13
    # (Debian 12's 1.4.0): the page is read as it stands and a quarter turned, at its size.
    codes = []
    for turned in (image, numpy.ascontiguousarray(numpy.rot90(image))):
        for code in zxingcpp.read_barcodes(turned, try_rotate=False, try_downscale=False):
            if (code.format, code.text) not in [(c.format, c.text) for c in codes]:
                codes.append(code)
    return codes


for path in sys.argv[1:]:
    found = read_codes(read_pbm(path))
    print("\t".join([path] + ["%s:%s" % (c.format.name, c.text) for c in found]))
