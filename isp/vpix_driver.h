/* SPDX-License-Identifier: MIT */
/*
 * The ISP kernel driver's interface, as the daemon uses it.
 *
 * Every call on "/dev/vpix" passes the address of one request block,
 * vpix_par_ioctl_t, whose layout is fixed by the driver (20496 bytes, host
 * byte order, no gaps). The command numbers are _IO('t', n) on MIPS: direction
 * "none" (0x20000000), size 0, type 't'. They are used as they stand on every
 * architecture, since they are the driver's numbers, not the host's encoding.
 * The simulated driver includes this header too.
 */
#ifndef ISP_VPIX_DRIVER_H
#define ISP_VPIX_DRIVER_H

#include <stdint.h>

#include "common/top_block.h"

#define VPIX_DEVICE_PATH "/dev/vpix"

enum : uint32_t {
	VPIX_DATA_SIZE = 20480,
	VPIX_BLOCK_SIZE = 16 + VPIX_DATA_SIZE,
	VPIX_TOP_PAR_SIZE = TOP_BLOCK_SIZE, /* common/top_block.h: its layout */
	/* One driver event record on the device: the third byte is the day/night mode. */
	VPIX_EVENT_SIZE = 3,
};

struct vpix_par_ioctl_t {
	int32_t parId;
	uint32_t len;
	uint32_t optParam;
	uint32_t sensorId;
	uint8_t data[VPIX_DATA_SIZE];
};

static_assert(sizeof(vpix_par_ioctl_t) == VPIX_BLOCK_SIZE, "request block layout");

/* ioctl command numbers (the third ioctl argument is the block's address). */
enum : unsigned long {
	VPIX_CMD_MODULE_READ = 0x20007400,
	VPIX_CMD_MODULE_WRITE = 0x20007401,
	VPIX_CMD_AE_INFO_READ = 0x20007404,
	VPIX_CMD_AE_INFO_WRITE = 0x20007405,
	VPIX_CMD_AE_LIMITS_WRITE = 0x20007406,
	VPIX_CMD_AWB_INFO_READ = 0x20007407,
	VPIX_CMD_AWB_INFO_WRITE = 0x20007408,
};

/* Driver module ids (parId). */
enum vpix_module_id : int32_t {
	VPIX_ID_TOP = 0,
	VPIX_ID_BLC,
	VPIX_ID_LSC,
	VPIX_ID_WDR,
	VPIX_ID_DPC,
	VPIX_ID_GIB,
	VPIX_ID_ADR,
	VPIX_ID_DMSC,
	VPIX_ID_CCM,
	VPIX_ID_GAMMA,
	VPIX_ID_DEFOG,
	VPIX_ID_LCE,
	VPIX_ID_MDNS,
	VPIX_ID_YDNS,
	VPIX_ID_CDNS,
	VPIX_ID_BCSH,
	VPIX_ID_CLM,
	VPIX_ID_YSP,
	VPIX_ID_SDNS,
	VPIX_ID_AF,
	VPIX_ID_HLDC,
	VPIX_ID_AE,
	VPIX_ID_AWB,
	VPIX_ID_TSTP,
	VPIX_ID_REG_MAP,
	VPIX_ID_DATA_INFO,
	VPIX_MODULE_COUNT,
};

#endif /* ISP_VPIX_DRIVER_H */
