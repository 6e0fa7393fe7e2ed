/* SPDX-License-Identifier: MIT */
/*
 * Where the simulated ISP finds its parameters in the driver's module
 * stores: the store of each module (by the driver's parId, VPIX_ID_* of
 * common/vpix_abi.h) and the offset, shape and untuned code of each field it
 * reads. The numbers are the board profile's (client/profiles/board-sim.profile,
 * the page docs/board-sim-layout.md): the build writes them into
 * visp_board.h (sim/isp/gen_layout.py), and this header names what the
 * pipeline takes from them. All fields are little-endian; bytes of a store
 * not named there are not read. Q10 means value / 1024, Q8 value / 256.
 */
#ifndef VISP_LAYOUT_H
#define VISP_LAYOUT_H

#include "common/vpix_abi.h"
#include "visp_board.h"

/* The store sizes by parId, for an array initialiser: { VISP_STORE_SIZES }. */
#define VISP_STORE_SIZE_ENTRY(ID, name) VISP_##ID##_SIZE,
#define VISP_STORE_SIZES		VPIX_MODULES(VISP_STORE_SIZE_ENTRY)

/* lsc: gain u16 [4 channels r, gr, gb, b][rows][columns], Q10. */
#define VISP_LSC_ROWS		     VISP_LSC_GAIN_LEN1
#define VISP_LSC_COLS		     VISP_LSC_GAIN_LEN2
#define VISP_LSC_OFFSET(c, row, col) ((((c)*VISP_LSC_ROWS + (row)) * VISP_LSC_COLS + (col)) * 2)

/*
 * lsc colour tables t (0 .. VISP_LSC_TABLES - 1): r's and b's ratio to gr's
 * gain on a coarse grid of VISP_LSC_CROWS rows by VISP_LSC_CCOLS columns (Q10).
 */
#define VISP_LSC_TABLES VISP_LSC_TABLE_KELVIN_LEN0
#define VISP_LSC_CROWS	VISP_LSC_TABLE_R_LEN1
#define VISP_LSC_CCOLS	VISP_LSC_TABLE_R_LEN2
#define VISP_LSC_TABLE_AT(base, t, row, col)                                                       \
	((base) + ((((t)*VISP_LSC_CROWS + (row)) * VISP_LSC_CCOLS) + (col)) * 2)

/* ccm tables t: its kelvin, and element k (row-major) of its matrix (Q10). */
#define VISP_CCM_TABLES		    VISP_CCM_TABLE_KELVIN_LEN0
#define VISP_CCM_TABLE_KELVIN_AT(t) (VISP_CCM_TABLE_KELVIN + (t)*VISP_CCM_TABLE_KELVIN_STRIDE)
#define VISP_CCM_TABLE_M_AT(t, k)   (VISP_CCM_TABLE_M + (t)*VISP_CCM_TABLE_M_STRIDE + 2 * (k))

/* awb: the curve's points (kelvin, r/g and b/g in Q12). */
#define VISP_AWB_CURVE_POINTS VISP_AWB_CURVE_KELVIN_LEN0

/* gamma: the curve's points; it ends two bytes before the module's end, where a
 * set's trailer byte lies. */
#define VISP_GAMMA_POINTS VISP_GAMMA_CURVE_LEN0

/* mdns, ydns, cdns, sdns: one strength field, at the same offset in each. */
#define VISP_DNS_STRENGTH VISP_MDNS_STRENGTH
#if VISP_YDNS_STRENGTH != VISP_DNS_STRENGTH || VISP_CDNS_STRENGTH != VISP_DNS_STRENGTH ||          \
	VISP_SDNS_STRENGTH != VISP_DNS_STRENGTH
#error "the denoisers' strengths lie at one offset"
#endif

#endif /* VISP_LAYOUT_H */
