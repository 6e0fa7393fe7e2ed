/* SPDX-License-Identifier: MIT */
/*
 * Where the simulated ISP finds its parameters in the driver's module
 * stores: the store of each module (by the driver's parId) and the offset,
 * type and untuned value of each field it reads. All fields are
 * little-endian; bytes of a store not named here are not read. Q10 means
 * value / 1024, Q8 value / 256.
 */
#ifndef VISP_LAYOUT_H
#define VISP_LAYOUT_H

/* Stores, by parId. */
#define VISP_ID_TOP   0
#define VISP_ID_BLC   1
#define VISP_ID_LSC   2
#define VISP_ID_WDR   3
#define VISP_ID_DPC   4
#define VISP_ID_DMSC  7
#define VISP_ID_CCM   8
#define VISP_ID_GAMMA 9
#define VISP_ID_MDNS  12
#define VISP_ID_YDNS  13
#define VISP_ID_CDNS  14
#define VISP_ID_BCSH  15
#define VISP_ID_YSP   17
#define VISP_ID_SDNS  18
#define VISP_ID_AE    21
#define VISP_ID_AWB   22
#define VISP_ID_COUNT 26

/* top: per sensor s (0..2) at s * 144; name u8[96] at +12; wdr_enable u32 at +108. */
#define VISP_TOP_SENSOR_SIZE  144
#define VISP_TOP_WDR_ENABLE   108
#define VISP_TOP_MULTI_SENSOR 432

/* blc: level u16[4] (r, gr, gb, b), DN at the raw bit depth, 0..4095; untuned 0. */
#define VISP_BLC_LEVEL 0

/* lsc: gain u16 [4 channels r, gr, gb, b][15 rows][17 columns], Q10, 0..4095; untuned 1024. */
#define VISP_LSC_GAIN		     0
#define VISP_LSC_COLS		     17
#define VISP_LSC_ROWS		     15
#define VISP_LSC_OFFSET(c, row, col) ((((c)*VISP_LSC_ROWS + (row)) * VISP_LSC_COLS + (col)) * 2)

/* wdr: enable u16 (untuned 0), ratio u16 long/short exposure 1..64 (untuned 16). */
#define VISP_WDR_ENABLE	       0
#define VISP_WDR_RATIO	       2
#define VISP_WDR_RATIO_UNTUNED 16

/* dpc: enable u16 (untuned 0), threshold u16 in DN at the raw bit depth (untuned 64). */
#define VISP_DPC_ENABLE		   0
#define VISP_DPC_THRESHOLD	   2
#define VISP_DPC_THRESHOLD_UNTUNED 64

/* dmsc: method u16: 0 bilinear (untuned), 1 gradient-corrected. */
#define VISP_DMSC_METHOD 0

/* ccm: matrix s16[3][3] Q10 row-major (rows out r,g,b; columns in r,g,b), -8192..8191,
 * untuned identity; offset s16[3] in 12-bit linear codes, -4095..4095, untuned 0. */
#define VISP_CCM_MATRIX 0
#define VISP_CCM_OFFSET 18

/* gamma: enable u16 (untuned 1; 0 bypass), curve u16[1024]: the 12-bit output for the
 * 12-bit input i * 4095 / 1023, linear between points; untuned linear (rounded). The curve
 * ends two bytes before the module's end: a set's trailer byte lies behind it. */
#define VISP_GAMMA_ENABLE 0
#define VISP_GAMMA_CURVE  2
#define VISP_GAMMA_POINTS 1024

/* mdns, ydns, cdns, sdns: strength u16, 0..255, untuned 0 (off). */
#define VISP_DNS_STRENGTH 0

/* ysp: strength u16 Q8 (0..1023, untuned 0), threshold u16 coring in Y codes (untuned 0). */
#define VISP_YSP_STRENGTH  0
#define VISP_YSP_THRESHOLD 2

/* bcsh: brightness s16 Y codes (-128..127), contrast u16 Q8, saturation u16 Q8,
 * hue s16 degrees (-180..180); untuned 0, 256, 256, 0. */
#define VISP_BCSH_BRIGHTNESS 0
#define VISP_BCSH_CONTRAST   2
#define VISP_BCSH_SATURATION 4
#define VISP_BCSH_HUE	     6

/* ae: mode u16 (0 manual, 1 auto), target u16 mean Y (untuned 118), exposure u32 in
 * microseconds (1..1000000, untuned 10000), gain u16 analogue Q8 (256..4096, untuned 256). */
#define VISP_AE_MODE		 0
#define VISP_AE_TARGET		 2
#define VISP_AE_EXPOSURE	 4
#define VISP_AE_GAIN		 8
#define VISP_AE_TARGET_UNTUNED	 118
#define VISP_AE_EXPOSURE_UNTUNED 10000
#define VISP_AE_GAIN_UNTUNED	 256

/* awb: mode u16 (0 manual, 1 grey world; untuned 0), gain u16[4] (r, gr, gb, b) at 4, Q10,
 * 0..8191, untuned 1024. */
#define VISP_AWB_MODE 0
#define VISP_AWB_GAIN 4

#endif /* VISP_LAYOUT_H */
