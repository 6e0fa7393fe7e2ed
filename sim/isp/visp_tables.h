/* SPDX-License-Identifier: MIT */
/*
 * Constant tables of the simulated ISP (visp_tables.c, written offline by
 * gen_tables.py from textbook colour science and published chart values).
 *
 * The chart is the classic 24-patch colour checker, patches numbered row by
 * row from the top left (0 dark skin ... 5 bluish green, 18 white ... 23
 * black). Reference values: sRGB 8-bit under D65 and CIELAB under D50
 * (L, a, b times 100), kept for comparison: the scene draws each patch from
 * its measured spectrum (visp_palette.h).
 */
#ifndef VISP_TABLES_H
#define VISP_TABLES_H

#include "visp_base.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VISP_PATCHES 24

extern const uint8_t visp_chart_srgb[VISP_PATCHES][3];
extern const int16_t visp_chart_lab[VISP_PATCHES][3];
extern const uint16_t visp_sine_q14[91]; /* sin(d degrees) * 16384, d = 0..90 */

#ifdef __cplusplus
}
#endif

#endif /* VISP_TABLES_H */
