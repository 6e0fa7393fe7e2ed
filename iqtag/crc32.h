/* SPDX-License-Identifier: MIT */
/*
 * CRC-32 of the sensor-setting data (ISO-HDLC / IEEE 802.3, zlib's).
 *
 * Reflected polynomial 0xEDB88320, initial value 0xFFFFFFFF, result
 * complemented; the CRC of zero bytes is 0.
 */
#ifndef IQTAG_CRC32_H
#define IQTAG_CRC32_H

#include <stddef.h>
#include <stdint.h>

uint32_t iq_crc32(const unsigned char *data, size_t size);

#endif /* IQTAG_CRC32_H */
