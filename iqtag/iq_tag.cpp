/*
 * Reader of the tag partition.
 *
 * One call, in this order: re-create the copy file, fetch the partition head
 * with a single read of 512 KiB into a 0xFF-filled buffer, check its size,
 * head magic and end magic, then fetch the block with a single read of
 * 208896 bytes and deliver the data part. The copy file, the device and both
 * buffers are owned by scoped objects, so every way out releases them; the
 * copy file is written last, so that it stays empty after any failure.
 */
#include "iqtag/iq_tag.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include "common/heap_buffer.h"
#include "common/unique_fd.h"
#include "common/unique_file.h"
#include "iqtag/iq_tag_layout.h"

static_assert(IQTAG_END_OFFSET_DUAL + 4 <= IQTAG_MIN_SIZE, "end magics lie in the checked head");
static_assert(SSB_DATA_OFFSET + IQTAG_DELIVER_SIZE <= SSB_SIZE, "delivered data lie in the block");

namespace
{

/* A heap buffer filled with 0xFF, the content of erased flash. */
bool allocate_erased(HeapBuffer &buffer, size_t size)
{
	if (!buffer.allocate(size))
		return false;
	memset(buffer.data(), 0xFF, size);
	return true;
}

/* Reads the head and checks its size and magics; false after logging why. */
bool check_head(int fd, unsigned char *head, int area)
{
	ssize_t got = read(fd, head, IQTAG_HEAD_READ_SIZE);
	if (got < 0) {
		printf("read tag file failed:%s\n", strerror(errno));
		return false;
	}
	if (got == 0) {
		printf("empty tag file\n");
		return false;
	}
	if (got < static_cast<ssize_t>(IQTAG_MIN_SIZE)) {
		printf("invalid tag size:%d\n", static_cast<int>(got));
		return false;
	}
	if (iqtag_load_le32(head + IQTAG_HEAD_MAGIC_OFFSET) != IQTAG_HEAD_MAGIC) {
		printf("invalid tag head\n");
		return false;
	}
	if (iqtag_load_le32(head + iqtag_end_offset(area)) != IQTAG_END_MAGIC) {
		printf("invalid tag end\n");
		return false;
	}
	return true;
}

/* Reads the whole block at offset; a failed seek counts as a short read. */
bool read_block(int fd, int offset, unsigned char *block)
{
	if (lseek(fd, offset, SEEK_SET) == static_cast<off_t>(-1) ||
	    read(fd, block, SSB_SIZE) != static_cast<ssize_t>(SSB_SIZE)) {
		printf("read file from tag failed\n");
		printf("failed to read senser setting from tag file\n");
		return false;
	}
	return true;
}

} /* namespace */

int iq_tag_read_device(const char *device, int area, int offset, unsigned char *dst)
{
	UniqueFile copy(fopen(IQTAG_COPY_FILE, "wb"));
	if (!copy.isValid()) {
		printf("open iq file failed\n");
		return -1;
	}

	HeapBuffer head;
	if (!allocate_erased(head, IQTAG_HEAD_READ_SIZE)) {
		printf("malloc tag buffer failed:%s\n", strerror(errno));
		return -1;
	}

	UniqueFd fd(open(device, O_RDWR));
	if (!fd.isValid()) {
		printf("%s can't be read/write: %s\n", device, strerror(errno));
		return -1;
	}

	if (!check_head(fd.get(), head.data(), area))
		return -1;

	HeapBuffer block;
	if (!allocate_erased(block, SSB_SIZE)) {
		printf("malloc sensor setting buf failed:%s\n", strerror(errno));
		return -1;
	}

	if (!read_block(fd.get(), offset, block.data()))
		return -1;

	/*
	 * The copy file is a by-product for the board engineer: a short write
	 * to it does not keep the data from the caller.
	 */
	const unsigned char *data = block.data() + SSB_DATA_OFFSET;
	size_t written = fwrite(data, 1, IQTAG_DELIVER_SIZE, copy.get());
	(void)written;
	memcpy(dst, data, IQTAG_DELIVER_SIZE);
	return 0;
}

int Read_camera_iq_from_tag(int area, int offset, unsigned char *dst)
{
	return iq_tag_read_device(IQTAG_DEVICE_PATH, area, offset, dst);
}
