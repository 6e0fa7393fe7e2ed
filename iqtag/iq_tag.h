/* SPDX-License-Identifier: MIT */
/*
 * Reader of the tag partition: the sensor-setting data of one block.
 *
 * Read_camera_iq_from_tag() checks the partition's head and end magics, reads
 * the block at the given offset and hands its 204800 data bytes (block
 * offsets 12 to 204811) to the caller and to the copy file
 * "read_sensor_m71.bin" in the working directory. It does not look at the
 * block's magic, length or CRC. Every failure is logged on standard output
 * and returns -1 with the destination untouched and the copy file empty. A
 * copy file that cannot be opened safely (a link or anything but a regular
 * file planted under its name) is logged and skipped: the data still reaches
 * the caller. The device is opened read-only.
 */
#ifndef IQTAG_IQ_TAG_H
#define IQTAG_IQ_TAG_H

/*
 * area picks the end-magic position (1: single-sensor layout, any other
 * number: two-sensor layout); offset is the block's byte offset in the
 * partition. dst must hold at least 204800 bytes. Returns 0 or -1.
 */
int Read_camera_iq_from_tag(int area, int offset, unsigned char *dst);

/* The same reader on any device or image file; the daemon passes "/dev/mtdblock1". */
int iq_tag_read_device(const char *device, int area, int offset, unsigned char *dst);

#endif /* IQTAG_IQ_TAG_H */
