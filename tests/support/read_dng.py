#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads back the first image of a DNG (a TIFF) with nothing but the
standard library, for the tests of the DNG writer: prints its size, sample
bits, photometric interpretation, CFA layout, black and white levels, DNG
version and description as "key values" lines, and, given the raw file the
DNG was made from (16-bit little-endian samples), whether the samples equal
the file's ("samples equal" or "samples differ at N")."""
import struct
import sys

TYPES = {1: "B", 2: "s", 3: "H", 4: "I", 5: "II", 7: "B", 9: "i", 10: "ii", 11: "f", 12: "d", 16: "Q"}
SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 7: 1, 9: 4, 10: 8, 11: 4, 12: 8, 16: 8}


def tags(data):
    order = {b"II": "<", b"MM": ">"}[data[:2]]
    magic, ifd = struct.unpack(order + "HI", data[2:8])
    assert magic == 42, "not a classic TIFF"
    (count,) = struct.unpack(order + "H", data[ifd:ifd + 2])
    out = {}
    for i in range(count):
        entry = data[ifd + 2 + 12 * i:ifd + 14 + 12 * i]
        tag, kind, n = struct.unpack(order + "HHI", entry[:8])
        size = SIZES[kind] * n
        where = entry[8:12] if size <= 4 else data[struct.unpack(order + "I", entry[8:12])[0]:][:size]
        if kind == 2:
            out[tag] = where[:size].rstrip(b"\0").decode("utf-8", "replace")
            continue
        values = struct.unpack(order + TYPES[kind] * n, where[:size])
        if kind in (5, 10):
            values = [values[j] / values[j + 1] for j in range(0, len(values), 2)]
        out[tag] = list(values)
    return order, out


def main():
    data = open(sys.argv[1], "rb").read()
    order, t = tags(data)
    fmt = lambda v: " ".join("%g" % x for x in v)
    print("size", t[256][0], t[257][0])
    print("bits", fmt(t[258]))
    print("photometric", t[262][0])
    print("cfa_dim", fmt(t.get(33421, [])))
    print("cfa", fmt(t.get(33422, [])))
    print("black_dim", fmt(t.get(50713, [])))
    print("black", fmt(t.get(50714, [])))
    print("white", fmt(t.get(50717, [])))
    print("dng_version", fmt(t.get(50706, [])))
    print("camera", t.get(50708, ""))
    print("description", t.get(270, "").replace("\n", "|"))
    if len(sys.argv) > 2:
        assert t[259][0] == 1 and t[258][0] == 16, "only uncompressed 16-bit samples are read"
        pixels = b"".join(data[o:o + n] for o, n in zip(t[273], t[279]))
        samples = struct.unpack(order + "H" * (len(pixels) // 2), pixels)
        raw = open(sys.argv[2], "rb").read()
        want = struct.unpack("<" + "H" * (t[256][0] * t[257][0]), raw[:t[256][0] * t[257][0] * 2])
        bad = [i for i, (a, b) in enumerate(zip(samples, want)) if a != b]
        if len(samples) != len(want):
            print("samples differ in number", len(samples), len(want))
        elif bad:
            print("samples differ at", bad[0])
        else:
            print("samples equal")


main()
