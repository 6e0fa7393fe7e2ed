/* SPDX-License-Identifier: MIT */
/* The modules a get or a set reaches, by dataMode (see param_exchange.h). */
#include "server/param_exchange.h"

#include "common/log.h"
#include "common/wire.h"

namespace
{

/*
 * Indexed by dataMode (the names are in common/wire.h's WIRE_MODULES); 30 to
 * 32 are file kinds, 34 and above name nothing.
 */
const Exchange exchanges[] = {
	/* 0 */ { vpix_get_top_par, vpix_set_top_par },
	/* 1 */ { vpix_get_blc_par, vpix_set_blc_par },
	/* 2 */ { vpix_get_lsc_par, vpix_set_lsc_par },
	/* 3 */ { vpix_get_wdr_par, vpix_set_wdr_par },
	/* 4 */ { vpix_get_dpc_par, vpix_set_dpc_par },
	/* 5 */ { vpix_get_gib_par, vpix_set_gib_par },
	/* 6 */ { vpix_get_adr_par, vpix_set_adr_par },
	/* 7 */ { vpix_get_dmsc_par, vpix_set_dmsc_par },
	/* 8 */ { vpix_get_ccm_par, vpix_set_ccm_par },
	/* 9 */ { vpix_get_gamma_par, vpix_set_gamma_par },
	/* 10 */ { vpix_get_defog_par, vpix_set_defog_par },
	/* 11 */ { vpix_get_lce_par, vpix_set_lce_par },
	/* 12 */ { vpix_get_mdns_par, vpix_set_mdns_par },
	/* 13 */ { vpix_get_ydns_par, vpix_set_ydns_par },
	/* 14 */ { vpix_get_cdns_par, vpix_set_cdns_par },
	/* 15 */ { vpix_get_bcsh_par, vpix_set_bcsh_par },
	/* 16 */ { vpix_get_clm_par, vpix_set_clm_par },
	/* 17 */ { vpix_get_ysp_par, vpix_set_ysp_par },
	/* 18 */ { vpix_get_sdns_par, vpix_set_sdns_par },
	/* 19 */ { vpix_get_hldc_par, vpix_set_hldc_par },
	/* 20 */ { vpix_get_ae_par, vpix_set_ae_par },
	/* 21 */ { vpix_get_awb_par, vpix_set_awb_par },
	/* 22 */ { vpix_get_af_par, vpix_set_af_par },
	/* 23 */ { vpix_get_tstp_par, vpix_set_tstp_par },
	/* 24 */ { vpix_get_ae_info_par, nullptr },
	/* 25 */ { vpix_get_reg_map_par, vpix_set_reg_map_par },
	/* 26 */ { nullptr, vpix_set_ae_info_par },
	/* 27 */ { nullptr, vpix_set_ae_minmax },
	/* 28 */ { vpix_get_awb_info_par, nullptr },
	/* 29 */ { nullptr, vpix_set_awb_info_par },
	/* 30 */ { nullptr, nullptr },
	/* 31 */ { nullptr, nullptr },
	/* 32 */ { nullptr, nullptr },
	/* 33 */ { vpix_get_data_info, vpix_set_data_info },
};

static_assert(sizeof(exchanges) / sizeof(exchanges[0]) == DATA_MODE_COUNT, "one row per dataMode");

const Exchange noExchange = { nullptr, nullptr };

} /* namespace */

const Exchange &exchangeFor(uint32_t dataMode)
{
	if (dataMode >= sizeof(exchanges) / sizeof(exchanges[0]))
		return noExchange;
	return exchanges[dataMode];
}

void dataModeError(const char *who, int line, uint32_t dataMode)
{
	ts_line("%s%ddata Mode error !!! data mode is %d", who, line, int(dataMode));
}
