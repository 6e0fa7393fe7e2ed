/* SPDX-License-Identifier: MIT */
/*
 * The simulated driver's stores and its ioctl command table, shared by the
 * host simulator (sim/driver.cpp) and the kernel module (sim/kmod/).
 *
 * The stores: one per parId (the module stores), the AE and AWB
 * information records and the last AE limits write. A fresh driver holds in
 * each module store a byte pattern of the store's size, with the fields the
 * simulated ISP reads at their untuned values (sim/isp/visp_defaults.h) and,
 * in the top block, the default sensor names, WDR off and multi-sensor mode
 * 0; the AE and AWB records hold patterns too (the AWB record's decision
 * fields zero: nothing decided yet), the AE limits zeros.
 *
 * Every command is looked up in one table that names the store it reads or
 * writes. A read copies the store into data (at most 20480 bytes) and
 * reports its size (or, for a module, the reported-length override) in len.
 * A write takes the first (store size, at most 20480) bytes of data: the
 * block's len is whatever the last read left, so it says nothing about the
 * write. The caller holds its lock around every call and records the call.
 */
#ifndef VCORE_STORES_H
#define VCORE_STORES_H

#include "common/vpix_abi.h"
#include "vcore_base.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vcore_buf {
	uint8_t *data; /* vcore_alloc'd; NULL only before the first defaults */
	uint32_t len;
};

struct vcore_stores {
	struct vcore_buf modules[VPIX_MODULE_COUNT];
	uint8_t has_reported[VPIX_MODULE_COUNT];
	uint32_t reported[VPIX_MODULE_COUNT];
	uint8_t fail_writes[VPIX_MODULE_COUNT]; /* module writes of the parId fail with EIO */
	struct vcore_buf ae_info, awb_info, ae_limits;
	uint8_t fail_all; /* every command fails with EIO */
	uint32_t gen;	  /* counts changes of the stores' bytes */
};

/* The size of a fresh module store of par_id (0: no such parId). */
uint32_t vcore_module_size(int32_t par_id);
/* A fresh store's bytes: module par_id's, or (par_id VCORE_AE_INFO, VCORE_AWB_INFO) a record's. */
#define VCORE_AE_INFO  (-101)
#define VCORE_AWB_INFO (-102)
void vcore_default_bytes(int32_t par_id, uint8_t *data, uint32_t len);

/* Every store as a fresh driver has it, the failures and overrides off; 0 or -ENOMEM. */
int vcore_stores_defaults(struct vcore_stores *s);
void vcore_stores_free(struct vcore_stores *s);

/* Replaces buf's bytes by len bytes (bytes NULL: zeros); 0 or -ENOMEM (buf kept). */
int vcore_set_buf(struct vcore_stores *s, struct vcore_buf *buf, const uint8_t *bytes,
		  uint32_t len);

/*
 * What the image pipeline decided for a frame's white balance, into the
 * awb-info record (its other bytes kept). Not a change of the stores that
 * frames depend on: gen stays.
 */
struct visp_awb;
void vcore_put_awb_info(struct vcore_stores *s, const struct visp_awb *decision);

/* The top block (parId 0): 32-bit words (0 past its end) and the sensor names. */
uint32_t vcore_top_word(const struct vcore_stores *s, uint32_t offset);
void vcore_put_top_word(struct vcore_stores *s, uint32_t offset, uint32_t value);
void vcore_put_name(struct vcore_stores *s, uint32_t sensor, const uint8_t *name, uint32_t len);

/*
 * One ioctl: block is the 20496-byte request block, changed in place by a
 * read (*read set then: the caller copies the block back). Returns 0 or a
 * positive error number: EIO (failing), ENOTTY (no such command), EINVAL
 * (no such parId).
 */
int vcore_handle(struct vcore_stores *s, uint32_t cmd, uint8_t *block, int *read);

#ifdef __cplusplus
}
#endif

#endif /* VCORE_STORES_H */
