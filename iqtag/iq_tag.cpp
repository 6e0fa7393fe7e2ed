/* SPDX-License-Identifier: MIT */
/*
 * Reader of the tag partition.
 *
 * One call, in this order: re-create the copy file (without following what
 * may be planted under its name, see open_copy_file), fetch the partition
 * head with a single read of 512 KiB into a 0xFF-filled buffer, check its
 * size, head magic and end magic, then fetch the block with a single read of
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
#include "common/own_file.h"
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

/*
 * The copy file, created or cut to zero length. The working directory may be
 * a world-writable /tmp and the daemon runs as root, so nothing planted under
 * the name is followed or written through: a symbolic link fails the open, a
 * FIFO is never waited on, and anything but a regular file with one link (a
 * hard link to another file, a device) is refused before it is cut. A refusal
 * is logged; the caller goes on without a copy.
 */
UniqueFile open_copy_file()
{
	UniqueFd fd(open(IQTAG_COPY_FILE,
			 O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
			 0644));
	const char *why = nullptr;
	if (!fd.isValid())
		why = strerror(errno);
	else if (!ts_is_own_file(fd.get()))
		why = "not a regular file of its own";
	else if (ftruncate(fd.get(), 0) != 0)
		why = strerror(errno);
	FILE *file = why ? nullptr : fdopen(fd.get(), "wb");
	if (!why && !file)
		why = strerror(errno);
	if (why) {
		printf("open iq file failed\n");
		printf("%s: %s; the data is delivered without a copy\n", IQTAG_COPY_FILE, why);
		return UniqueFile();
	}
	(void)fd.release(); /* the stream owns the descriptor now */
	return UniqueFile(file);
}

} /* namespace */

int iq_tag_read_device(const char *device, int area, int offset, unsigned char *dst)
{
	UniqueFile copy = open_copy_file();

	HeapBuffer head;
	if (!allocate_erased(head, IQTAG_HEAD_READ_SIZE)) {
		printf("malloc tag buffer failed:%s\n", strerror(errno));
		return -1;
	}

	UniqueFd fd(open(device, O_RDONLY | O_CLOEXEC));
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
	if (copy.isValid()) {
		size_t written = fwrite(data, 1, IQTAG_DELIVER_SIZE, copy.get());
		(void)written;
	}
	memcpy(dst, data, IQTAG_DELIVER_SIZE);
	return 0;
}

int Read_camera_iq_from_tag(int area, int offset, unsigned char *dst)
{
	return iq_tag_read_device(IQTAG_DEVICE_PATH, area, offset, dst);
}
