/* SPDX-License-Identifier: MIT */
/*
 * Untuned field values (see visp_defaults.h): one row per run of equal
 * 16- or 32-bit fields, one per list of its own values (the tables'
 * temperatures), and the gamma curve, which is a ramp. The codes are the
 * profile's defaults (visp_board.h); the identity matrices and the ramp are
 * worked out here.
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
	{ VPIX_ID_BLC, 2, VISP_BLC_LEVEL, VISP_BLC_LEVEL_LEN0, 2, VISP_BLC_LEVEL_UNTUNED },
	{ VPIX_ID_LSC, 2, VISP_LSC_GAIN, VISP_LSC_GAIN_LEN0 *VISP_LSC_ROWS *VISP_LSC_COLS, 2,
	  VISP_LSC_GAIN_UNTUNED },
	{ VPIX_ID_WDR, 2, VISP_WDR_ENABLE, 1, 2, VISP_WDR_ENABLE_UNTUNED },
	{ VPIX_ID_WDR, 2, VISP_WDR_RATIO, 1, 2, VISP_WDR_RATIO_UNTUNED },
	{ VPIX_ID_DPC, 2, VISP_DPC_ENABLE, 1, 2, VISP_DPC_ENABLE_UNTUNED },
	{ VPIX_ID_DPC, 2, VISP_DPC_THRESHOLD, 1, 2, VISP_DPC_THRESHOLD_UNTUNED },
	{ VPIX_ID_DMSC, 2, VISP_DMSC_METHOD, 1, 2, VISP_DMSC_METHOD_UNTUNED },
	{ VPIX_ID_CCM, 2, VISP_CCM_MATRIX, VISP_CCM_MATRIX_LEN0 *VISP_CCM_MATRIX_LEN1, 2, 0 },
	/* the diagonal: 1.0 in Q10 */
	{ VPIX_ID_CCM, 2, VISP_CCM_MATRIX, VISP_CCM_MATRIX_LEN0, (VISP_CCM_MATRIX_LEN1 + 1) * 2,
	  1024 },
	{ VPIX_ID_CCM, 2, VISP_CCM_OFFSET, VISP_CCM_OFFSET_LEN0, 2, VISP_CCM_OFFSET_UNTUNED },
	{ VPIX_ID_GAMMA, 2, VISP_GAMMA_ENABLE, 1, 2, VISP_GAMMA_ENABLE_UNTUNED },
	{ VPIX_ID_GAMMA, 2, VISP_GAMMA_ENABLE + 2, 1, 2, 0 },
	{ VPIX_ID_MDNS, 2, VISP_MDNS_STRENGTH, 1, 2, VISP_MDNS_STRENGTH_UNTUNED },
	{ VPIX_ID_YDNS, 2, VISP_YDNS_STRENGTH, 1, 2, VISP_YDNS_STRENGTH_UNTUNED },
	{ VPIX_ID_CDNS, 2, VISP_CDNS_STRENGTH, 1, 2, VISP_CDNS_STRENGTH_UNTUNED },
	{ VPIX_ID_SDNS, 2, VISP_SDNS_STRENGTH, 1, 2, VISP_SDNS_STRENGTH_UNTUNED },
	{ VPIX_ID_YSP, 2, VISP_YSP_STRENGTH, 1, 2, VISP_YSP_STRENGTH_UNTUNED },
	{ VPIX_ID_YSP, 2, VISP_YSP_THRESHOLD, 1, 2, VISP_YSP_THRESHOLD_UNTUNED },
	{ VPIX_ID_BCSH, 2, VISP_BCSH_BRIGHTNESS, 1, 2, VISP_BCSH_BRIGHTNESS_UNTUNED },
	{ VPIX_ID_BCSH, 2, VISP_BCSH_CONTRAST, 1, 2, VISP_BCSH_CONTRAST_UNTUNED },
	{ VPIX_ID_BCSH, 2, VISP_BCSH_SATURATION, 1, 2, VISP_BCSH_SATURATION_UNTUNED },
	{ VPIX_ID_BCSH, 2, VISP_BCSH_HUE, 1, 2, VISP_BCSH_HUE_UNTUNED },
	{ VPIX_ID_AE, 2, VISP_AE_MODE, 1, 2, VISP_AE_MODE_UNTUNED },
	{ VPIX_ID_AE, 2, VISP_AE_TARGET, 1, 2, VISP_AE_TARGET_UNTUNED },
	{ VPIX_ID_AE, 4, VISP_AE_EXPOSURE, 1, 4, VISP_AE_EXPOSURE_UNTUNED },
	{ VPIX_ID_AE, 2, VISP_AE_GAIN, 1, 2, VISP_AE_GAIN_UNTUNED },
	{ VPIX_ID_AWB, 2, VISP_AWB_MODE, 1, 2, VISP_AWB_MODE_UNTUNED },
	{ VPIX_ID_AWB, 2, VISP_AWB_GAIN, VISP_AWB_GAIN_LEN0, 2, VISP_AWB_GAIN_UNTUNED },
	{ VPIX_ID_LSC, 2, VISP_LSC_TABLE_COUNT, 1, 2, VISP_LSC_TABLE_COUNT_UNTUNED },
	{ VPIX_ID_LSC, 2, VISP_LSC_TABLE_R, VISP_LSC_TABLES *VISP_LSC_CROWS *VISP_LSC_CCOLS, 2,
	  VISP_LSC_TABLE_R_UNTUNED },
	{ VPIX_ID_LSC, 2, VISP_LSC_TABLE_B, VISP_LSC_TABLES *VISP_LSC_CROWS *VISP_LSC_CCOLS, 2,
	  VISP_LSC_TABLE_B_UNTUNED },
	{ VPIX_ID_CCM, 2, VISP_CCM_TABLE_COUNT, 1, 2, VISP_CCM_TABLE_COUNT_UNTUNED },
	{ VPIX_ID_AWB, 2, VISP_AWB_KELVIN, 1, 2, VISP_AWB_KELVIN_UNTUNED },
	{ VPIX_ID_AWB, 2, VISP_AWB_CURVE_COUNT, 1, 2, VISP_AWB_CURVE_COUNT_UNTUNED },
	{ VPIX_ID_AWB, 2, VISP_AWB_CURVE_RG, VISP_AWB_CURVE_POINTS, 2, VISP_AWB_CURVE_RG_UNTUNED },
	{ VPIX_ID_AWB, 2, VISP_AWB_CURVE_BG, VISP_AWB_CURVE_POINTS, 2, VISP_AWB_CURVE_BG_UNTUNED },
	{ VPIX_ID_AWB, 2, VISP_AWB_BOUND_SIDE, VISP_AWB_BOUND_SIDE_LEN0, 2,
	  VISP_AWB_BOUND_SIDE_UNTUNED },
};

static const uint16_t lsc_kelvin[] = { VISP_LSC_TABLE_KELVIN_UNTUNED_LIST };
static const uint16_t ccm_kelvin[] = { VISP_CCM_TABLE_KELVIN_UNTUNED_LIST };
static const uint16_t curve_kelvin[] = { VISP_AWB_CURVE_KELVIN_UNTUNED_LIST };
static const uint16_t bound_kelvin[] = { VISP_AWB_BOUND_KELVIN_UNTUNED_LIST };

/* Fields of one 16-bit value per element. */
static const struct {
	uint8_t id;
	uint16_t offset;
	uint16_t stride;
	uint16_t count;
	const uint16_t *values;
} lists[] = {
	{ VPIX_ID_LSC, VISP_LSC_TABLE_KELVIN, 2, VISP_LSC_TABLES, lsc_kelvin },
	{ VPIX_ID_CCM, VISP_CCM_TABLE_KELVIN, VISP_CCM_TABLE_KELVIN_STRIDE, VISP_CCM_TABLES,
	  ccm_kelvin },
	{ VPIX_ID_AWB, VISP_AWB_CURVE_KELVIN, 2, VISP_AWB_CURVE_POINTS, curve_kelvin },
	{ VPIX_ID_AWB, VISP_AWB_BOUND_KELVIN, 2, VISP_AWB_BOUND_KELVIN_LEN0, bound_kelvin },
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
	for (i = 0; i < sizeof(lists) / sizeof(lists[0]); i++)
		for (k = 0; k < lists[i].count && lists[i].id == par_id; k++)
			visp_put16(store, size, lists[i].offset + k * lists[i].stride,
				   lists[i].values[k]);
	if (par_id == VPIX_ID_CCM) /* every table the identity */
		for (i = 0; i < VISP_CCM_TABLES; i++)
			for (k = 0; k < 9; k++)
				visp_put16(store, size, VISP_CCM_TABLE_M_AT(i, k),
					   k % 4 == 0 ? 1024 : 0);
	if (par_id == VPIX_ID_GAMMA)
		for (k = 0; k < VISP_GAMMA_POINTS; k++)
			visp_put16(store, size, VISP_GAMMA_CURVE + 2 * k,
				   (k * 4095 + (VISP_GAMMA_POINTS - 1) / 2) /
					   (VISP_GAMMA_POINTS - 1));
}
