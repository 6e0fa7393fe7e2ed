/* SPDX-License-Identifier: MIT */
/*
 * Reader of the tag partition, on image files generated per test.
 *
 * Every call runs in a private working directory that already holds a stale
 * copy file, so that the re-creation of "read_sensor_m71.bin" shows. The
 * destination carries a sentinel pattern and guard bytes behind its 204800
 * bytes: a failure must leave all of it alone, a success must fill exactly
 * the 204800 bytes. The public entry point on "/dev/mtdblock1" is checked
 * once, in a private mount namespace.
 */
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "iqtag/iq_tag.h"
#include "tests/iqtag/work_dir.h"

namespace
{

using tag_image::Bytes;
using tag_image::Image;

constexpr size_t kGuard = 64;
constexpr uint8_t kSentinel = 0xA5;

/* The 204800 bytes the reader delivers from a block. */
Bytes delivered(const Bytes &block)
{
	return Bytes(block.begin() + SSB_DATA_OFFSET,
		     block.begin() + SSB_DATA_OFFSET + IQTAG_DELIVER_SIZE);
}

Bytes full_block(const char *magic, uint8_t seed)
{
	return tag_image::make_block(magic, tag_image::sensor_data(SSB_DATA_MAX, seed));
}

struct ReadResult {
	int rc;
	std::string out;
	Bytes dst;  /* the 204800 bytes of the destination */
	Bytes tail; /* the guard bytes behind them */
	Bytes copy; /* content of the copy file afterwards */
	bool copyExists;
};

class ReaderTest : public WorkDirTest
{
protected:
	/* Reads from an image file written with bytes, or from a missing one when null. */
	ReadResult read_image(const Bytes *bytes, int area, int offset)
	{
		std::string device = path("tag.img");
		if (bytes) {
			EXPECT_TRUE(tag_image::write_file(device, *bytes));
		}
		EXPECT_TRUE(tag_image::write_file(IQTAG_COPY_FILE, Bytes(1000, 0x11)));

		Bytes dst(IQTAG_DELIVER_SIZE + kGuard, kSentinel);
		ReadResult result;
		result.out = capture_stdout([&] {
			result.rc = iq_tag_read_device(device.c_str(), area, offset, dst.data());
		});
		result.dst.assign(dst.begin(), dst.begin() + IQTAG_DELIVER_SIZE);
		result.tail.assign(dst.begin() + IQTAG_DELIVER_SIZE, dst.end());
		result.copyExists = std::filesystem::is_regular_file(IQTAG_COPY_FILE);
		result.copy = tag_image::read_file(IQTAG_COPY_FILE);
		return result;
	}

	ReadResult read_image(const Image &image, int area, int offset)
	{
		Bytes bytes = tag_image::render(image);
		return read_image(&bytes, area, offset);
	}

	static void expect_delivered(const ReadResult &r, const Bytes &block)
	{
		EXPECT_EQ(r.rc, 0);
		EXPECT_EQ(r.out, "");
		EXPECT_TRUE(r.dst == delivered(block));
		EXPECT_TRUE(r.copy == delivered(block));
		EXPECT_EQ(r.tail, Bytes(kGuard, kSentinel));
	}

	static void expect_failed(const ReadResult &r, const std::string &out)
	{
		EXPECT_EQ(r.rc, -1);
		EXPECT_EQ(r.out, out);
		EXPECT_TRUE(r.dst == Bytes(IQTAG_DELIVER_SIZE, kSentinel));
		EXPECT_EQ(r.tail, Bytes(kGuard, kSentinel));
		EXPECT_TRUE(r.copyExists);
		EXPECT_EQ(r.copy.size(), 0u);
	}
};

TEST_F(ReaderTest, DeliversTheBlockOfEachLayout)
{
	Bytes single = full_block("SSET", 1);
	Bytes first = full_block("SSET", 2);
	Bytes second = full_block("SSE1", 3);
	Image dual = tag_image::dual_layout(first, second);
	Image singleImage = tag_image::single_layout(single);
	Image singleMin = singleImage;
	singleMin.size = IQTAG_MIN_SIZE;
	Image dualMin = dual;
	dualMin.size = IQTAG_MIN_SIZE;
	/* Both end magics: each area number looks only at its own. */
	Image both = tag_image::dual_layout(first, second);
	both.endSingle = IQTAG_END_MAGIC;

	struct Case {
		const char *name;
		const Image &image;
		int area;
		uint32_t offset;
		const Bytes &block;
	} cases[] = {
		{ "single, area 1", singleImage, 1, IQTAG_AREA1_OFFSET, single },
		{ "single, 294912 bytes", singleMin, 1, IQTAG_AREA1_OFFSET, single },
		{ "dual, area 2", dual, 2, IQTAG_AREA2_OFFSET, first },
		{ "dual, area 3", dual, 3, IQTAG_AREA3_OFFSET, second },
		{ "dual, 294912 bytes, area 2", dualMin, 2, IQTAG_AREA2_OFFSET, first },
		{ "dual, area 0 takes the two-sensor end", dual, 0, IQTAG_AREA2_OFFSET, first },
		{ "both ends, area 1", both, 1, IQTAG_AREA2_OFFSET, first },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		expect_delivered(read_image(c.image, c.area, c.offset), c.block);
	}
}

TEST_F(ReaderTest, IgnoresTheBlockHeader)
{
	Bytes data = tag_image::sensor_data(SSB_DATA_MAX, 7);
	Bytes blank = tag_image::blank_header_block(data);
	Bytes wrongCrc = tag_image::make_block("SSET", data);
	wrongCrc[SSB_CRC_OFFSET] ^= 1;
	Bytes shortData = tag_image::make_block("XXXX", tag_image::sensor_data(100, 8));

	for (const Bytes *block : { &blank, &wrongCrc, &shortData }) {
		expect_delivered(
			read_image(tag_image::single_layout(*block), 1, IQTAG_AREA1_OFFSET),
			*block);
	}
}

TEST_F(ReaderTest, RejectsBrokenPartitions)
{
	Bytes block = full_block("SSET", 4);
	Image single = tag_image::single_layout(block);
	Image dual = tag_image::dual_layout(block, block);

	Image tooShort = single;
	tooShort.size = IQTAG_MIN_SIZE - 1;
	Image tiny = single;
	tiny.size = 1000;
	Image swappedHead = single;
	swappedHead.head = __builtin_bswap32(IQTAG_HEAD_MAGIC);
	Image noHead = single;
	noHead.head.reset();
	Image swappedEnd = single;
	swappedEnd.endSingle = __builtin_bswap32(IQTAG_END_MAGIC);
	Image empty = single;
	empty.size = 0;
	/* The block of area 3 ends at 0x7A000: past the end of a 294912-byte device. */
	Image dualMin = dual;
	dualMin.size = IQTAG_MIN_SIZE;

	const std::string shortRead = "read file from tag failed\n"
				      "failed to read senser setting from tag file\n";
	struct Case {
		const char *name;
		const Image &image;
		int area;
		int offset;
		const char *out;
	} cases[] = {
		{ "empty", empty, 1, IQTAG_AREA1_OFFSET, "empty tag file\n" },
		{ "294911 bytes", tooShort, 1, IQTAG_AREA1_OFFSET, "invalid tag size:294911\n" },
		{ "1000 bytes", tiny, 1, IQTAG_AREA1_OFFSET, "invalid tag size:1000\n" },
		{ "byte-swapped head", swappedHead, 1, IQTAG_AREA1_OFFSET, "invalid tag head\n" },
		{ "erased head", noHead, 1, IQTAG_AREA1_OFFSET, "invalid tag head\n" },
		{ "byte-swapped end", swappedEnd, 1, IQTAG_AREA1_OFFSET, "invalid tag end\n" },
		{ "two-sensor end, area 1", dual, 1, IQTAG_AREA1_OFFSET, "invalid tag end\n" },
		{ "single-sensor end, area 2", single, 2, IQTAG_AREA2_OFFSET, "invalid tag end\n" },
		{ "single-sensor end, area 3", single, 3, IQTAG_AREA3_OFFSET, "invalid tag end\n" },
		{ "block past the end", dualMin, 3, IQTAG_AREA3_OFFSET, shortRead.c_str() },
		{ "block partly past the end", dual, 2, IQTAG_HEAD_READ_SIZE - 100,
		  shortRead.c_str() },
		{ "negative offset", dual, 2, -1, shortRead.c_str() },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		expect_failed(read_image(c.image, c.area, c.offset), c.out);
	}
}

TEST_F(ReaderTest, MissingDevice)
{
	expect_failed(read_image(nullptr, 1, IQTAG_AREA1_OFFSET),
		      path("tag.img") + " can't be read/write: No such file or directory\n");
}

/*
 * Whatever is planted under the copy file's name is neither followed nor
 * written through (the daemon runs as root, its working directory may be a
 * world-writable /tmp): the open is refused with a line, the file that the
 * name points to keeps its bytes, and the data still reaches the caller.
 */
TEST_F(ReaderTest, NothingPlantedUnderTheCopyFileIsWritten)
{
	const Bytes block = full_block("SSET", 5);
	const std::string device = path("tag.img");
	ASSERT_TRUE(
		tag_image::write_file(device, tag_image::render(tag_image::single_layout(block))));
	const std::string victim = path("victim");
	const Bytes victimBytes(100, 0x42);

	struct Case {
		const char *what;
		std::function<void()> plant;
		const char *why;
	} cases[] = {
		{ "symbolic link to a file",
		  [&] { std::filesystem::create_symlink(victim, IQTAG_COPY_FILE); },
		  "Too many levels of symbolic links" },
		{ "dangling symbolic link",
		  [&] { std::filesystem::create_symlink(path("new"), IQTAG_COPY_FILE); },
		  "Too many levels of symbolic links" },
		{ "hard link to a file",
		  [&] { std::filesystem::create_hard_link(victim, IQTAG_COPY_FILE); },
		  "not a regular file of its own" },
		{ "FIFO without a reader", [&] { ASSERT_EQ(mkfifo(IQTAG_COPY_FILE, 0666), 0); },
		  "No such device or address" },
		{ "directory", [&] { ASSERT_EQ(mkdir(IQTAG_COPY_FILE, 0755), 0); },
		  "Is a directory" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		std::filesystem::remove_all(IQTAG_COPY_FILE);
		ASSERT_TRUE(tag_image::write_file(victim, victimBytes));
		c.plant();

		Bytes dst(IQTAG_DELIVER_SIZE, kSentinel);
		int rc = -1;
		std::string out = capture_stdout([&] {
			rc = iq_tag_read_device(device.c_str(), 1, IQTAG_AREA1_OFFSET, dst.data());
		});
		EXPECT_EQ(rc, 0);
		EXPECT_EQ(out, std::string("open iq file failed\n") + IQTAG_COPY_FILE + ": " +
				       c.why + "; the data is delivered without a copy\n");
		EXPECT_TRUE(dst == delivered(block));
		EXPECT_TRUE(tag_image::read_file(victim) == victimBytes);
		EXPECT_FALSE(std::filesystem::exists(path("new")));
	}
}

/* A copy file the reader creates is 0644 whatever the umask lets through. */
TEST_F(ReaderTest, NewCopyFileIsReadableByAllWritableByOwner)
{
	const Bytes block = full_block("SSET", 6);
	const std::string device = path("tag.img");
	ASSERT_TRUE(
		tag_image::write_file(device, tag_image::render(tag_image::single_layout(block))));
	Bytes dst(IQTAG_DELIVER_SIZE);
	mode_t saved = umask(0);
	int rc = iq_tag_read_device(device.c_str(), 1, IQTAG_AREA1_OFFSET, dst.data());
	umask(saved);
	ASSERT_EQ(rc, 0);
	struct stat st;
	ASSERT_EQ(lstat(IQTAG_COPY_FILE, &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	EXPECT_EQ(st.st_mode & 07777, 0644u);
	EXPECT_TRUE(tag_image::read_file(IQTAG_COPY_FILE) == delivered(block));
}

/*
 * Read_camera_iq_from_tag() itself, on "/dev/mtdblock1": a child process
 * mounts a tmpfs over /dev in a mount namespace of its own and puts the image
 * there. Skipped where mount namespaces are not allowed.
 */
TEST_F(ReaderTest, PublicEntryReadsMtdblock1)
{
	enum {
		kOk = 0,
		kMismatch = 1,
		kNoNamespace = 77
	};
	Bytes first = full_block("SSET", 6);
	Bytes second = full_block("SSE1", 9);
	Bytes image = tag_image::render(tag_image::dual_layout(first, second));

	fflush(stdout);
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		if (unshare(CLONE_NEWNS) != 0 ||
		    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
		    mount("tmpfs", "/dev", "tmpfs", 0, "size=1m") != 0)
			_exit(kNoNamespace);
		if (!tag_image::write_file(IQTAG_DEVICE_PATH, image))
			_exit(kMismatch);
		Bytes dst(IQTAG_DELIVER_SIZE);
		int rc = Read_camera_iq_from_tag(3, IQTAG_AREA3_OFFSET, dst.data());
		_exit(rc == 0 && dst == delivered(second) ? kOk : kMismatch);
	}

	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	ASSERT_TRUE(WIFEXITED(status));
	if (WEXITSTATUS(status) == kNoNamespace)
		GTEST_SKIP() << "no private mount namespace here";
	EXPECT_EQ(WEXITSTATUS(status), kOk);
	EXPECT_TRUE(tag_image::read_file(IQTAG_COPY_FILE) == delivered(second));
}

} /* namespace */
