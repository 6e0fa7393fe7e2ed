/* SPDX-License-Identifier: MIT */
/*
 * Untuned field values (see visp_defaults.h): one row per run of equal
 * 16- or 32-bit fields, and the gamma curve, which is a ramp.
 */
#include "visp_defaults.h"

#include "visp_layout.h"

static const struct {
	uint8_t id;
	uint8_t bytes; /* 2 or 4 */
	uint16_t offset;
	uint16_t count;
	uint16_t stride;
	uint32_t value;
} fields[] = {
	{ VISP_ID_BLC, 2, VISP_BLC_LEVEL, 4, 2, 0 },
	{ VISP_ID_LSC, 2, VISP_LSC_GAIN, 4 * VISP_LSC_ROWS *VISP_LSC_COLS, 2, 1024 },
	{ VISP_ID_WDR, 2, VISP_WDR_ENABLE, 1, 2, 0 },
	{ VISP_ID_WDR, 2, VISP_WDR_RATIO, 1, 2, VISP_WDR_RATIO_UNTUNED },
	{ VISP_ID_DPC, 2, VISP_DPC_ENABLE, 1, 2, 0 },
	{ VISP_ID_DPC, 2, VISP_DPC_THRESHOLD, 1, 2, VISP_DPC_THRESHOLD_UNTUNED },
	{ VISP_ID_DMSC, 2, VISP_DMSC_METHOD, 1, 2, 0 },
	{ VISP_ID_CCM, 2, VISP_CCM_MATRIX, 9, 2, 0 },
	{ VISP_ID_CCM, 2, VISP_CCM_MATRIX, 3, 8, 1024 }, /* the diagonal */
	{ VISP_ID_CCM, 2, VISP_CCM_OFFSET, 3, 2, 0 },
	{ VISP_ID_GAMMA, 2, VISP_GAMMA_ENABLE, 1, 2, 1 },
	{ VISP_ID_GAMMA, 2, VISP_GAMMA_ENABLE + 2, 1, 2, 0 },
	{ VISP_ID_MDNS, 2, VISP_DNS_STRENGTH, 1, 2, 0 },
	{ VISP_ID_YDNS, 2, VISP_DNS_STRENGTH, 1, 2, 0 },
	{ VISP_ID_CDNS, 2, VISP_DNS_STRENGTH, 1, 2, 0 },
	{ VISP_ID_SDNS, 2, VISP_DNS_STRENGTH, 1, 2, 0 },
	{ VISP_ID_YSP, 2, VISP_YSP_STRENGTH, 1, 2, 0 },
	{ VISP_ID_YSP, 2, VISP_YSP_THRESHOLD, 1, 2, 0 },
	{ VISP_ID_BCSH, 2, VISP_BCSH_BRIGHTNESS, 1, 2, 0 },
	{ VISP_ID_BCSH, 2, VISP_BCSH_CONTRAST, 2, 2, 256 }, /* contrast, saturation */
	{ VISP_ID_BCSH, 2, VISP_BCSH_HUE, 1, 2, 0 },
	{ VISP_ID_AE, 2, VISP_AE_MODE, 1, 2, 0 },
	{ VISP_ID_AE, 2, VISP_AE_TARGET, 1, 2, VISP_AE_TARGET_UNTUNED },
	{ VISP_ID_AE, 4, VISP_AE_EXPOSURE, 1, 4, VISP_AE_EXPOSURE_UNTUNED },
	{ VISP_ID_AE, 2, VISP_AE_GAIN, 1, 2, VISP_AE_GAIN_UNTUNED },
	{ VISP_ID_AWB, 2, VISP_AWB_MODE, 1, 2, 0 },
	{ VISP_ID_AWB, 2, VISP_AWB_GAIN, 4, 2, 1024 },
};

void visp_store_untuned(uint32_t par_id, uint8_t *store, uint32_t size)
{
	uint32_t i, k;

	for (i = 0; i < sizeof(fields) / sizeof(fields[0]); i++) {
		if (fields[i].id != par_id)
			continue;
		for (k = 0; k < fields[i].count; k++) {
			uint32_t at = fields[i].offset + k * fields[i].stride;

			if (fields[i].bytes == 4)
				visp_put32(store, size, at, fields[i].value);
			else
				visp_put16(store, size, at, fields[i].value);
		}
	}
	if (par_id == VISP_ID_GAMMA)
		for (k = 0; k < VISP_GAMMA_POINTS; k++)
			visp_put16(store, size, VISP_GAMMA_CURVE + 2 * k,
				   (k * 4095 + (VISP_GAMMA_POINTS - 1) / 2) / (VISP_GAMMA_POINTS - 1));
}
