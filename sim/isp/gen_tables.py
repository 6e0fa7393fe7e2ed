#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes sim/isp/visp_tables.c: the integer tables of the simulated ISP.

The library itself holds no floating point, so every value that needs
colour science is worked out here, once, and committed as integers:

- the 24 patches of the colour chart: published sRGB 8-bit (D65) values,
  published CIELAB (D50) values (x100), and the sRGB values decoded to
  linear light (Q12: 4096 = a perfect white reflector);
- the illuminant's white point from 2000 K to 12000 K in steps of 100 K:
  the Planckian locus (Kim et al. cubic approximation) gives CIE xy, xy
  with Y = 1 gives XYZ, the sRGB matrix gives linear RGB, scaled so that
  G = 4096;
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

XYZ_TO_SRGB = [
    (3.2404542, -1.5371385, -0.4985314),
    (-0.9692660, 1.8760108, 0.0415560),
    (0.0556434, -0.2040259, 1.0572252),
]


def decode(v):
    c = v / 255.0
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def planck_xy(t):
    """Kim et al. (2002) approximation of the Planckian locus, 1667..25000 K."""
    if t <= 4000:
        x = -0.2661239e9 / t**3 - 0.2343589e6 / t**2 + 0.8776956e3 / t + 0.179910
    else:
        x = -3.0258469e9 / t**3 + 2.1070379e6 / t**2 + 0.2226347e3 / t + 0.240390
    if t <= 2222:
        y = -1.1063814 * x**3 - 1.34811020 * x**2 + 2.18555832 * x - 0.20219683
    elif t <= 4000:
        y = -0.9549476 * x**3 - 1.37418593 * x**2 + 2.09137015 * x - 0.16748867
    else:
        y = 3.0817580 * x**3 - 5.87338670 * x**2 + 3.75112997 * x - 0.37001483
    return x, y


def white_rgb(t):
    x, y = planck_xy(t)
    xyz = (x / y, 1.0, (1 - x - y) / y)
    rgb = [sum(m * v for m, v in zip(row, xyz)) for row in XYZ_TO_SRGB]
    return [c / rgb[1] for c in rgb]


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
    w("const uint16_t visp_chart_linear[VISP_PATCHES][3] = {")
    for name, r, g, b in SRGB:
        w("\t{ %d, %d, %d }, /* %s */" % tuple([round(decode(c) * 4096) for c in (r, g, b)] + [name]))
    w("};")
    w("")
    w("const uint16_t visp_illuminant_rgb[VISP_KELVIN_STEPS][3] = {")
    for i in range(101):
        t = 2000 + 100 * i
        rgb = white_rgb(t)
        w("\t{ %d, %d, %d }, /* %d K */" % (round(rgb[0] * 4096), 4096, round(rgb[2] * 4096), t))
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
