/* SPDX-License-Identifier: MIT */
/*
 * The module parameter accessors: the only code that issues ioctls on the
 * ISP device.
 *
 * Each ISP module has one read and one write accessor, generated from the
 * list below (name of the read accessor, of the write accessor, driver id).
 * A read sets parId, issues the module read command and copies the driver's
 * len bytes out of the block's data into the destination: never more than
 * the 20480 bytes of data nor than the destination's size, the excess being
 * dropped. A write sets parId and issues the module write command. The AE and
 * AWB information records and the AE limits have commands of their own and
 * leave parId as the last module accessor left it. Every accessor returns 0,
 * or -1 when the driver answered its call with -1: a failed read copies
 * nothing (not even to initPar), and either kind writes a line naming the
 * accessor and the error. vpix_write_reg and vpix_mode_1 pass the result on.
 */
#ifndef ISP_VPIX_ACCESSORS_H
#define ISP_VPIX_ACCESSORS_H

#include <stdint.h>

#include "common/vpix_abi.h"

#define VPIX_MODULE_ACCESSORS(X)                                                                   \
	X(vpix_get_top_par, vpix_set_top_par, VPIX_ID_TOP)                                         \
	X(vpix_get_blc_par, vpix_set_blc_par, VPIX_ID_BLC)                                         \
	X(vpix_get_lsc_par, vpix_set_lsc_par, VPIX_ID_LSC)                                         \
	X(vpix_get_wdr_par, vpix_set_wdr_par, VPIX_ID_WDR)                                         \
	X(vpix_get_dpc_par, vpix_set_dpc_par, VPIX_ID_DPC)                                         \
	X(vpix_get_gib_par, vpix_set_gib_par, VPIX_ID_GIB)                                         \
	X(vpix_get_adr_par, vpix_set_adr_par, VPIX_ID_ADR)                                         \
	X(vpix_get_dmsc_par, vpix_set_dmsc_par, VPIX_ID_DMSC)                                      \
	X(vpix_get_ccm_par, vpix_set_ccm_par, VPIX_ID_CCM)                                         \
	X(vpix_get_gamma_par, vpix_set_gamma_par, VPIX_ID_GAMMA)                                   \
	X(vpix_get_defog_par, vpix_set_defog_par, VPIX_ID_DEFOG)                                   \
	X(vpix_get_lce_par, vpix_set_lce_par, VPIX_ID_LCE)                                         \
	X(vpix_get_mdns_par, vpix_set_mdns_par, VPIX_ID_MDNS)                                      \
	X(vpix_get_ydns_par, vpix_set_ydns_par, VPIX_ID_YDNS)                                      \
	X(vpix_get_cdns_par, vpix_set_cdns_par, VPIX_ID_CDNS)                                      \
	X(vpix_get_bcsh_par, vpix_set_bcsh_par, VPIX_ID_BCSH)                                      \
	X(vpix_get_clm_par, vpix_set_clm_par, VPIX_ID_CLM)                                         \
	X(vpix_get_ysp_par, vpix_set_ysp_par, VPIX_ID_YSP)                                         \
	X(vpix_get_sdns_par, vpix_set_sdns_par, VPIX_ID_SDNS)                                      \
	X(vpix_get_af_par, vpix_set_af_par, VPIX_ID_AF)                                            \
	X(vpix_get_hldc_par, vpix_set_hldc_par, VPIX_ID_HLDC)                                      \
	X(vpix_get_ae_par, vpix_set_ae_par, VPIX_ID_AE)                                            \
	X(vpix_get_awb_par, vpix_set_awb_par, VPIX_ID_AWB)                                         \
	X(vpix_get_tstp_par, vpix_set_tstp_par, VPIX_ID_TSTP)                                      \
	X(vpix_get_reg_map_par, vpix_set_reg_map_par, VPIX_ID_REG_MAP)                             \
	X(vpix_get_data_info, vpix_set_data_info, VPIX_ID_DATA_INFO)

/* A read accessor: the block, the destination and its size in bytes. */
typedef int (*vpix_read_fn)(vpix_par_ioctl_t *block, uint8_t *dst, uint32_t dstSize);
/* A write accessor: the block, its data already filled by the caller. */
typedef int (*vpix_write_fn)(vpix_par_ioctl_t *block);

#define VPIX_DECLARE_ACCESSORS(get, set, id)                                                       \
	int get(vpix_par_ioctl_t *block, uint8_t *dst, uint32_t dstSize);                          \
	int set(vpix_par_ioctl_t *block);
VPIX_MODULE_ACCESSORS(VPIX_DECLARE_ACCESSORS)
#undef VPIX_DECLARE_ACCESSORS

int vpix_get_ae_info_par(vpix_par_ioctl_t *block, uint8_t *dst, uint32_t dstSize);
int vpix_get_awb_info_par(vpix_par_ioctl_t *block, uint8_t *dst, uint32_t dstSize);
int vpix_set_ae_info_par(vpix_par_ioctl_t *block);
int vpix_set_awb_info_par(vpix_par_ioctl_t *block);
int vpix_set_ae_minmax(vpix_par_ioctl_t *block);

/* Writes one register through the register-map module. */
int vpix_write_reg(uint32_t reg, uint32_t value);

/* The four register writes of mode 1. */
int vpix_mode_1();

#endif /* ISP_VPIX_ACCESSORS_H */
