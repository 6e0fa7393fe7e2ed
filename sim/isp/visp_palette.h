/* SPDX-License-Identifier: MIT */
/*
 * What the sensor's three colour channels see of the scene's materials
 * under the scene's light: the small table that the spectral integrals
 * (worked out in user space from measured spectra) hand to the renderer.
 *
 * Every value is a channel's response (r, g, b of the sensor's colour
 * filters) relative to the green response of a spectrally flat perfect
 * white under the same light, Q12: white[1] is always 4096, and a green of
 * 4096 reaches the full range at the frame's centre at light level 1000,
 * 10 ms and unit gain. A spectrally flat (neutral) surface of reflectance
 * k (Q12) gives k * white[c] >> 12; each chart patch has its own response.
 */
#ifndef VISP_PALETTE_H
#define VISP_PALETTE_H

#include "visp_base.h"
#include "visp_tables.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VISP_PALETTE_ONE 4096u

struct visp_palette {
	uint32_t white[3];		 /* a 100% flat reflector: r, g (4096), b */
	uint32_t patch[VISP_PATCHES][3]; /* each chart patch, row by row from the top left */
};

#ifdef __cplusplus
}
#endif

#endif /* VISP_PALETTE_H */
