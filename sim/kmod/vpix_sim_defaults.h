/* SPDX-License-Identifier: (GPL-2.0-only OR MIT) */
/*
 * The simulated driver's stores as they stand after a reset, shared by the
 * kernel module and the host simulator so that both boards start alike.
 * Each is a list for an array initialiser; VPIX_TOP_PAR_SIZE comes from the
 * including side's own driver header.
 */
#ifndef VPIX_SIM_DEFAULTS_H
#define VPIX_SIM_DEFAULTS_H

/* Store sizes, by parId: top, blc, lsc, ... data_info. */
#define VPIX_SIM_MODULE_SIZES                                                                      \
	VPIX_TOP_PAR_SIZE, 256, 3380, 512, 320, 272, 1024, 384, 288, 2052, 512, 640, 768, 384,     \
		320, 256, 416, 448, 352, 1200, 2304, 1536, 1024, 256, 512, 4400

/* The sensor names of the top block's three sensors. */
#define VPIX_SIM_SENSOR_NAMES "imx307", "gc2053", ""

#endif /* VPIX_SIM_DEFAULTS_H */
