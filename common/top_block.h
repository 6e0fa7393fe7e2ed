/* SPDX-License-Identifier: MIT */
/*
 * The layout of the top-parameter block (module "top", dataMode 0), as the
 * driver fills it and as a get returns it: 456 bytes, the board's
 * little-endian order, three 144-byte sensor records (the sensor's name at
 * 12, its wdrEnable at 108) and the multi-sensor mode behind them.
 *
 * The daemon reads its copy of the block (isp/top_params.h) to size a raw
 * capture and to name a sensor-setting file; the tools read a fetched one
 * to know what a raw capture will bring. Both take the numbers from here.
 * Plain constants: no C++ runtime, usable by the daemon and the tools alike.
 */
#ifndef COMMON_TOP_BLOCK_H
#define COMMON_TOP_BLOCK_H

#include <stdint.h>

enum : uint32_t {
	TOP_BLOCK_SIZE = 456,
	TOP_SENSOR_RECORD_SIZE = 144,
	TOP_SENSOR_COUNT = 3,
	TOP_SENSOR_NAME_OFFSET = 12,
	TOP_WDR_ENABLE_OFFSET = 108,
	TOP_MULTI_SENSOR_MODE_OFFSET = 432,
};

static_assert(TOP_WDR_ENABLE_OFFSET + 4 <= TOP_SENSOR_RECORD_SIZE &&
		      TOP_SENSOR_RECORD_SIZE * TOP_SENSOR_COUNT <= TOP_MULTI_SENSOR_MODE_OFFSET &&
		      TOP_MULTI_SENSOR_MODE_OFFSET + 4 <= TOP_BLOCK_SIZE,
	      "the sensor records and the multi-sensor mode lie inside the block");

/* Offset of a sensor's wdrEnable (a 32-bit word), for a sensor below TOP_SENSOR_COUNT. */
constexpr uint32_t top_wdr_enable_offset(uint32_t sensorId)
{
	return sensorId * TOP_SENSOR_RECORD_SIZE + TOP_WDR_ENABLE_OFFSET;
}

#endif /* COMMON_TOP_BLOCK_H */
