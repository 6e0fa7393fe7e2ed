/* SPDX-License-Identifier: MIT */
/*
 * Builder of a sensor-setting block from raw sensor-setting data.
 *
 * init_sensor_setting_buf() reads "update_sensor_m71.bin" from the working
 * directory into the block from offset 12 and writes the header: the magic
 * of the area ("SSET" for areas 1 and 2, "SSE1" for area 3, the caller's
 * bytes for any other number), the data length and the CRC-32 of the data,
 * both little-endian. Only the header and the data bytes of the block change;
 * after a failure the header is left as it was.
 */
#ifndef IQTAG_SENSOR_BLOCK_H
#define IQTAG_SENSOR_BLOCK_H

/*
 * block holds at least 208896 bytes. Returns the number of data bytes
 * (0 or more) on success, -1 on failure.
 */
int init_sensor_setting_buf(unsigned char *block, int area);

/* The same builder on any input file; the daemon passes "update_sensor_m71.bin". */
int sensor_setting_buf_from_file(const char *path, unsigned char *block, int area);

#endif /* IQTAG_SENSOR_BLOCK_H */
