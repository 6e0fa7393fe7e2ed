/* SPDX-License-Identifier: MIT */
/*
 * Fields of the top-parameter snapshot initPar that the capture and
 * sensor-setting requests read: per sensor (0 to 2) a 144-byte record with
 * the sensor name at offset 12 and wdrEnable at offset 108, and the
 * multi-sensor mode behind the three records (common/vpix_abi.h). Every
 * read stays inside the 456 bytes; a sensor id above 2 has no record.
 */
#ifndef ISP_TOP_PARAMS_H
#define ISP_TOP_PARAMS_H

#include <stddef.h>
#include <stdint.h>

#include "common/vpix_abi.h"

enum : uint32_t {
	/* Room for the longest name that fits its record field, with its zero byte. */
	TOP_SENSOR_NAME_MAX = TOP_SENSOR_NAME_SIZE,
};

bool top_sensor_exists(uint32_t sensorId);

/* wdrEnable of the sensor; 0 for a sensor id without a record. */
uint32_t top_wdr_enable(uint32_t sensorId);

uint32_t top_multi_sensor_mode();

/*
 * Copies the sensor's name into name (TOP_SENSOR_NAME_MAX bytes). False when
 * the sensor has no record or its name is not ended by a zero byte before
 * wdrEnable; the name is then empty.
 */
bool top_sensor_name(uint32_t sensorId, char name[TOP_SENSOR_NAME_MAX]);

#endif /* ISP_TOP_PARAMS_H */
