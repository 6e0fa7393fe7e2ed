/* SPDX-License-Identifier: (GPL-2.0-only OR MIT) */
/*
 * The ISP driver's interface, defined once for every side of "/dev/vpix":
 * the daemon (isp/), the simulated driver (the kernel module sim/kmod/, the
 * host simulator and its preload library), the simulated ISP (sim/isp/),
 * the tools, the tests and the benchmarks.
 *
 * - The request block vpix_par_ioctl_t: parId, len, optParam, sensorId and
 *   20480 bytes of data, 20496 bytes in all, host byte order, no gaps. Every
 *   ioctl passes its address as the third argument.
 * - The seven command numbers: _IO('t', n) on MIPS (direction "none",
 *   0x20000000, size 0, type 't'), used as they stand on every architecture,
 *   since they are the driver's numbers, not the host's encoding.
 * - The driver's module ids (parId) and names, in one list.
 * - The top-parameter block (module "top"): 456 bytes, little-endian, three
 *   144-byte sensor records (the sensor's name at 12, its wdrEnable at 108)
 *   and the multi-sensor mode behind them, at 432.
 * - A driver event record: 3 bytes, the third the day/night mode.
 *
 * Plain C that compiles as C99, as C++ without its runtime, and in a Linux
 * kernel module: macros, one structure, one enum and two inline functions.
 */
#ifndef COMMON_VPIX_ABI_H
#define COMMON_VPIX_ABI_H

#ifdef __KERNEL__
#include <linux/types.h>
#else
#include <stdint.h>
#endif

#define VPIX_DEVICE_PATH "/dev/vpix"

/* The request block. */
#define VPIX_DATA_SIZE	20480u
#define VPIX_BLOCK_SIZE (16u + VPIX_DATA_SIZE)

struct vpix_par_ioctl_t {
	int32_t parId;
	uint32_t len;
	uint32_t optParam;
	uint32_t sensorId;
	uint8_t data[VPIX_DATA_SIZE];
};
typedef struct vpix_par_ioctl_t vpix_par_ioctl_t;
#ifdef __cplusplus
static_assert(sizeof(vpix_par_ioctl_t) == VPIX_BLOCK_SIZE, "request block layout");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(vpix_par_ioctl_t) == VPIX_BLOCK_SIZE, "request block layout");
#endif

/* One driver event record on the device: the third byte is the day/night mode. */
#define VPIX_EVENT_SIZE 3u

/* ioctl command numbers. */
#define VPIX_CMD_MODULE_READ	 0x20007400u
#define VPIX_CMD_MODULE_WRITE	 0x20007401u
#define VPIX_CMD_AE_INFO_READ	 0x20007404u
#define VPIX_CMD_AE_INFO_WRITE	 0x20007405u
#define VPIX_CMD_AE_LIMITS_WRITE 0x20007406u
#define VPIX_CMD_AWB_INFO_READ	 0x20007407u
#define VPIX_CMD_AWB_INFO_WRITE	 0x20007408u

/*
 * The driver's modules by parId: X(ID, name) for each, in parId order. The
 * name is the one the accessors carry (vpix_get_NAME_par).
 */
#define VPIX_MODULES(X)                                                                            \
	X(TOP, top)                                                                                \
	X(BLC, blc)                                                                                \
	X(LSC, lsc)                                                                                \
	X(WDR, wdr)                                                                                \
	X(DPC, dpc)                                                                                \
	X(GIB, gib)                                                                                \
	X(ADR, adr)                                                                                \
	X(DMSC, dmsc)                                                                              \
	X(CCM, ccm)                                                                                \
	X(GAMMA, gamma)                                                                            \
	X(DEFOG, defog)                                                                            \
	X(LCE, lce)                                                                                \
	X(MDNS, mdns)                                                                              \
	X(YDNS, ydns)                                                                              \
	X(CDNS, cdns)                                                                              \
	X(BCSH, bcsh)                                                                              \
	X(CLM, clm)                                                                                \
	X(YSP, ysp)                                                                                \
	X(SDNS, sdns)                                                                              \
	X(AF, af)                                                                                  \
	X(HLDC, hldc)                                                                              \
	X(AE, ae)                                                                                  \
	X(AWB, awb)                                                                                \
	X(TSTP, tstp)                                                                              \
	X(REG_MAP, reg_map)                                                                        \
	X(DATA_INFO, data_info)

/* VPIX_ID_TOP = 0 ... VPIX_ID_DATA_INFO = 25, then the count. */
#define VPIX_MODULE_ID_ENTRY(ID, name) VPIX_ID_##ID,
enum vpix_module_id {
	VPIX_MODULES(VPIX_MODULE_ID_ENTRY) VPIX_MODULE_COUNT
};
#undef VPIX_MODULE_ID_ENTRY

/* For an array of the names by parId: { VPIX_MODULES(VPIX_MODULE_NAME_ENTRY) }. */
#define VPIX_MODULE_NAME_ENTRY(ID, name) #name,

/* The top-parameter block. */
#define TOP_BLOCK_SIZE		     456u
#define TOP_SENSOR_RECORD_SIZE	     144u
#define TOP_SENSOR_COUNT	     3u
#define TOP_SENSOR_NAME_OFFSET	     12u
#define TOP_WDR_ENABLE_OFFSET	     108u
#define TOP_MULTI_SENSOR_MODE_OFFSET 432u
/* The size of the top block as the driver reads and writes it: the block itself. */
#define VPIX_TOP_PAR_SIZE TOP_BLOCK_SIZE
/* The bytes of a sensor's name field, its zero included. */
#define TOP_SENSOR_NAME_SIZE (TOP_WDR_ENABLE_OFFSET - TOP_SENSOR_NAME_OFFSET)

/* Offset of a sensor's wdrEnable (a 32-bit word), for a sensor below TOP_SENSOR_COUNT. */
static inline uint32_t top_wdr_enable_offset(uint32_t sensor)
{
	return sensor * TOP_SENSOR_RECORD_SIZE + TOP_WDR_ENABLE_OFFSET;
}

/* Offset of a sensor's name, for a sensor below TOP_SENSOR_COUNT. */
static inline uint32_t top_sensor_name_offset(uint32_t sensor)
{
	return sensor * TOP_SENSOR_RECORD_SIZE + TOP_SENSOR_NAME_OFFSET;
}

#if TOP_WDR_ENABLE_OFFSET + 4 > TOP_SENSOR_RECORD_SIZE ||                                          \
	TOP_SENSOR_RECORD_SIZE * TOP_SENSOR_COUNT > TOP_MULTI_SENSOR_MODE_OFFSET ||                \
	TOP_MULTI_SENSOR_MODE_OFFSET + 4 > TOP_BLOCK_SIZE || TOP_BLOCK_SIZE > VPIX_DATA_SIZE
#error "the sensor records and the multi-sensor mode lie inside the top block, the block in data"
#endif

#endif /* COMMON_VPIX_ABI_H */
