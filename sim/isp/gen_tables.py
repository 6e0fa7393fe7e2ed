#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes sim/isp/visp_tables.c: the integer tables of the simulated ISP.

The library itself holds no floating point, so every value that needs
colour science is worked out here, once, and committed as integers:

- the 24 patches of the colour chart: published sRGB 8-bit (D65) values and
  published CIELAB (D50) values (x100), for comparison (the scene draws the
  patches from measured spectra, worked out in user space: visp_palette.h);
- a sine table for whole degrees 0..90 (Q14).

Python standard library only. Not run by the build:
    python3 sim/isp/gen_tables.py > sim/isp/visp_tables.c && clang-format -i sim/isp/visp_tables.c
"""
import math

SRGB = [
    ("dark skin", 115, 82, 68), ("light skin", 194, 150, 130),
    ("blue sky", 98, 122, 157), ("foliage", 87, 108, 67),
    ("blue flower", 133, 128, 177), ("bluish green", 103, 189, 170),
    ("orange", 214, 126, 44), ("purplish blue", 80, 91, 166),
    ("moderate red", 193, 90, 99), ("purple", 94, 60, 108),
    ("yellow green", 157, 188, 64), ("orange yellow", 224, 163, 46),
    ("blue", 56, 61, 150), ("green", 70, 148, 73), ("red", 175, 54, 60),
    ("yellow", 231, 199, 31), ("magenta", 187, 86, 149),
    ("cyan", 8, 133, 161), ("white 9.5", 243, 243, 242),
    ("neutral 8", 200, 200, 200), ("neutral 6.5", 160, 160, 160),
    ("neutral 5", 122, 122, 121), ("neutral 3.5", 85, 85, 85),
    ("black 2", 52, 52, 52),
]

LAB = [
    (37.54, 14.37, 14.92), (64.66, 19.27, 17.50), (49.32, -3.82, -22.54),
    (43.46, -12.74, 22.72), (54.94, 9.61, -24.79), (70.48, -32.26, -0.37),
    (62.73, 35.83, 56.50), (39.43, 10.75, -45.17), (50.57, 48.64, 16.67),
    (30.10, 22.54, -20.87), (71.77, -24.13, 58.19), (71.51, 18.24, 67.37),
    (28.37, 15.42, -49.80), (54.38, -39.72, 32.27), (42.43, 51.05, 28.62),
    (81.80, 2.67, 80.41), (50.63, 51.28, -14.12), (49.57, -29.71, -28.32),
    (95.19, -1.03, 2.93), (81.29, -0.57, 0.44), (66.89, -0.75, -0.06),
    (50.76, -0.13, 0.14), (35.63, -0.46, -0.48), (20.64, 0.07, -0.46),
]

def main():
    out = []
    w = out.append
    w("/* SPDX-License-Identifier: MIT */")
    w("/*")
    w(" * Integer tables of the simulated ISP, written by gen_tables.py (do not")
    w(" * edit by hand: change the script and run it again). See visp_tables.h.")
    w(" */")
    w('#include "visp_tables.h"')
    w("")
    w("const uint8_t visp_chart_srgb[VISP_PATCHES][3] = {")
    for name, r, g, b in SRGB:
        w("\t{ %d, %d, %d }, /* %s */" % (r, g, b, name))
    w("};")
    w("")
    w("const int16_t visp_chart_lab[VISP_PATCHES][3] = {")
    for (l, a, b), (name, *_rest) in zip(LAB, SRGB):
        w("\t{ %d, %d, %d }, /* %s */" % (round(l * 100), round(a * 100), round(b * 100), name))
    w("};")
    w("")
    w("const uint16_t visp_sine_q14[91] = {")
    vals = [round(math.sin(math.radians(d)) * 16384) for d in range(91)]
    for i in range(0, 91, 10):
        w("\t" + " ".join("%d," % v for v in vals[i:i + 10]))
    w("};")
    print("\n".join(out))


if __name__ == "__main__":
    main()
