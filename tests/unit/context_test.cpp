/* SPDX-License-Identifier: MIT */
/*
 * The ISP device context over a device the test owns: this program defines
 * open(), close() and munmap() itself, passes every other use through to the
 * kernel, and records what the context did with the device and the request
 * block, so a double unmap or a stray close shows as the call it is.
 */
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "isp/vpix_context.h"
#include "isp/vpix_poll.h"

namespace
{

int deviceFd = -1;	 /* what an open of the device returns */
bool recording = false;	 /* record close() and munmap() calls */
std::vector<int> closes; /* descriptors given to close() while recording */
std::vector<void *> unmaps;

bool isOpen(int fd)
{
	return fcntl(fd, F_GETFD) != -1;
}

} /* namespace */

extern "C" int open(const char *path, int flags, ...)
{
	mode_t mode = 0;
	if (flags & O_CREAT) {
		va_list ap;
		va_start(ap, flags);
		mode = mode_t(va_arg(ap, int));
		va_end(ap);
	}
	if (strcmp(path, VPIX_DEVICE_PATH) == 0) {
		if (deviceFd < 0)
			errno = ENOENT;
		return deviceFd;
	}
	return int(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

extern "C" int close(int fd)
{
	if (recording)
		closes.push_back(fd);
	return int(syscall(SYS_close, fd));
}

extern "C" int munmap(void *addr, size_t length)
{
	if (recording)
		unmaps.push_back(addr);
	return int(syscall(SYS_munmap, addr, length));
}

/* The poll thread's body is not under test here. */
void *vpix_poll_intp(void *)
{
	return nullptr;
}

namespace
{

/* Calls vpix_server_exit() once, recording what it releases. */
void releaseRecorded()
{
	closes.clear();
	unmaps.clear();
	recording = true;
	vpix_server_exit();
	recording = false;
}

TEST(Context, FailedOpenFreesTheBlockAndClosesNothing)
{
	int owned[2];
	ASSERT_EQ(pipe(owned), 0);
	deviceFd = -1;
	ASSERT_EQ(vpix_server_init(), -1);
	EXPECT_EQ(ispFd, -1);
	ASSERT_NE(vpix_par_ioctl, nullptr);
	void *block = vpix_par_ioctl;

	releaseRecorded();
	EXPECT_EQ(vpix_par_ioctl, nullptr);
	EXPECT_EQ(ispFd, -1);
	EXPECT_EQ(unmaps, std::vector<void *>{ block });
	EXPECT_TRUE(closes.empty()) << "closed " << closes.front();

	releaseRecorded(); /* again: nothing left to release */
	EXPECT_TRUE(unmaps.empty());
	EXPECT_TRUE(closes.empty());
	EXPECT_TRUE(isOpen(0) || errno != EBADF);
	EXPECT_TRUE(isOpen(owned[0]) && isOpen(owned[1]));
	::close(owned[0]);
	::close(owned[1]);
}

TEST(Context, SecondReleaseLeavesADescriptorThatReusedTheNumberAlone)
{
	int device[2];
	ASSERT_EQ(pipe(device), 0);
	deviceFd = device[0];
	ASSERT_EQ(vpix_server_init(), 0);
	EXPECT_EQ(ispFd, device[0]);
	void *block = vpix_par_ioctl;

	releaseRecorded();
	EXPECT_EQ(closes, std::vector<int>{ device[0] });
	EXPECT_EQ(unmaps, std::vector<void *>{ block });
	EXPECT_FALSE(isOpen(device[0]));
	EXPECT_EQ(ispFd, -1);

	/* The lowest free number is the device's old one: a second release must not close it. */
	int reused = ::open("/dev/null", O_RDONLY);
	ASSERT_EQ(reused, device[0]);
	releaseRecorded();
	EXPECT_TRUE(closes.empty());
	EXPECT_TRUE(unmaps.empty());
	EXPECT_TRUE(isOpen(reused));
	::close(reused);
	::close(device[1]);
	deviceFd = -1;
}

} /* namespace */
