/* SPDX-License-Identifier: MIT */
/*
 * Builder of a sensor-setting block.
 *
 * The input's size is found by seeking to its end and checked against the
 * block's room (1 to 208884 bytes) before anything is read. The data go
 * straight into the block behind the header; the header is written only once
 * the data are in, so a failure leaves it untouched. The input descriptor is
 * owned by a scoped object and closed on every way out.
 */
#include "iqtag/sensor_block.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "iqtag/crc32.h"
#include "iqtag/iq_tag_layout.h"

namespace
{

/* Reads up to size bytes, until the end of the file; -1 on a read error. */
ssize_t read_data(int fd, unsigned char *data, size_t size)
{
	size_t got = 0;
	while (got < size) {
		ssize_t n = read(fd, data + got, size - got);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return -1;
		if (n == 0)
			break;
		got += static_cast<size_t>(n);
	}
	return static_cast<ssize_t>(got);
}

} /* namespace */

int sensor_setting_buf_from_file(const char *path, unsigned char *block, int area)
{
	UniqueFd fd(open(path, O_RDONLY));
	if (!fd.isValid()) {
		printf("open %s failed: %s\n", path, strerror(errno));
		return -1;
	}

	off_t size = lseek(fd.get(), 0, SEEK_END);
	if (size == static_cast<off_t>(-1)) {
		printf("lseek %s failed: %s\n", path, strerror(errno));
		return -1;
	}
	if (size == 0) {
		printf("length of %s is 0\n", path);
		return -1;
	}
	if (size > static_cast<off_t>(SSB_DATA_MAX)) {
		printf("length %lld is too large, %d limit\n", static_cast<long long>(size),
		       static_cast<int>(SSB_DATA_MAX));
		return -1;
	}

	ssize_t got = -1;
	if (lseek(fd.get(), 0, SEEK_SET) == 0)
		got = read_data(fd.get(), block + SSB_DATA_OFFSET, SSB_DATA_MAX);
	if (got < 0) {
		printf("read error\n");
		return -1;
	}

	const char *magic = ssb_magic(area);
	if (magic)
		memcpy(block + SSB_MAGIC_OFFSET, magic, 4);

	uint32_t length = static_cast<uint32_t>(got);
	iqtag_store_le32(block + SSB_LENGTH_OFFSET, length);
	printf("update iq buf_len = %d info->len=%d\n", static_cast<int>(got),
	       static_cast<int>(iqtag_load_le32(block + SSB_LENGTH_OFFSET)));

	uint32_t crc = iq_crc32(block + SSB_DATA_OFFSET, length);
	iqtag_store_le32(block + SSB_CRC_OFFSET, crc);
	printf("update iq crc  = %u\n", crc);

	return static_cast<int>(length);
}

int init_sensor_setting_buf(unsigned char *block, int area)
{
	return sensor_setting_buf_from_file(IQTAG_UPDATE_FILE, block, area);
}
