/* SPDX-License-Identifier: MIT */
/*
 * The untuned values of the fields the simulated ISP reads (visp_layout.h),
 * written over a module store as the driver holds it after a reset. The
 * caller fills the store first (the boards fill a recognisable byte
 * pattern); bytes of no field keep what they hold.
 */
#ifndef VISP_DEFAULTS_H
#define VISP_DEFAULTS_H

#include "visp_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* par_id: the driver's parId; fields beyond size are left out. */
void visp_store_untuned(uint32_t par_id, uint8_t *store, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif /* VISP_DEFAULTS_H */
