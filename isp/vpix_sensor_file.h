/* SPDX-License-Identifier: MIT */
/*
 * The sensor-setting (IQ) file of a sensor, for a file request.
 *
 * The file is "/etc/sensor/<name>-m71.bin", the name coming from the sensor's
 * record in the top-parameter snapshot. Where the tag partition exists, a
 * non-zero source flag takes the data from it instead, from the block area
 * that the snapshot's multi-sensor mode and the sensor id choose.
 */
#ifndef ISP_VPIX_SENSOR_FILE_H
#define ISP_VPIX_SENSOR_FILE_H

#include <stdint.h>

#include "common/variant.h"

#if TS_HAS_TAG_PARTITION
int vpix_get_bin(uint32_t sensorId, uint32_t size, uint8_t *buf, uint32_t source);
#else
int vpix_get_bin(uint32_t sensorId, uint32_t size, uint8_t *buf);
#endif

#endif /* ISP_VPIX_SENSOR_FILE_H */
