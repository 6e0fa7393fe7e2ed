/*
 * Frame capture (see vpix_capture.h).
 *
 * The wait polls the file's size with lseek(SEEK_END) on the descriptor
 * opened before the frame is written: a writer that replaced the file would
 * never be seen. It does not sleep between polls but yields the processor,
 * which on the board the frame writer needs. Only an exact size ends the
 * wait; a file that grows past it waits for the time-out.
 */
#include "isp/vpix_capture.h"

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "isp/top_params.h"
#include "server/variant.h"

namespace
{

const char *const rawCommand[] = {
	"cd /proc/qv/isp/; echo \"snapraw 0 1\" > isp-w02",
	"cd /proc/qv/isp/; echo \"snapraw 1 1\" > isp-w02",
};

struct Nv12File {
	const char *touch;
	const char *path;
};

const Nv12File nv12File[] = {
	{ "touch /tmp/mountdir/ispsnap0.nv12", "/tmp/mountdir/ispsnap0.nv12" },
	{ "touch /tmp/mountdir/ispsnap3.nv12", "/tmp/mountdir/ispsnap3.nv12" },
};

/* Runs one fixed command line through the shell; its status is not used. */
void runShell(const char *command)
{
	int status = system(command);
	(void)status;
}

int64_t nowMs()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool waitForSize(int fd, const char *path, uint32_t size)
{
	const int64_t deadline = nowMs() + CAPTURE_TIMEOUT_MS;
	for (;;) {
		if (lseek(fd, 0, SEEK_END) == off_t(size))
			return true;
		if (nowMs() >= deadline)
			break;
		sched_yield();
	}
	printf("%s did not reach %u bytes within %u ms, sending what was read\n", path, size,
	       CAPTURE_TIMEOUT_MS);
	return false;
}

/* Byte i of the reply for the read-count message; 0 past a short buffer. */
int replyByte(const uint8_t *buf, uint32_t bufSize, uint32_t i)
{
	return i < bufSize ? buf[i] : 0;
}

/*
 * Waits for path to hold frameSize bytes and reads them into dst. False when
 * the file cannot be opened, which ends the capture.
 */
bool readFrame(const char *path, uint8_t *dst, uint32_t frameSize, const uint8_t *buf,
	       uint32_t bufSize)
{
	UniqueFd fd(open(path, O_RDONLY));
	if (!fd.isValid()) {
		printf("open error !\n");
		return false;
	}
	if (!waitForSize(fd.get(), path, frameSize))
		return true;

	lseek(fd.get(), 0, SEEK_SET);
	ssize_t n = read(fd.get(), dst, frameSize);
	printf("read number is %d, size is %d, buf is %d,%d,%d,%d\n", int(n), int(frameSize),
	       replyByte(buf, bufSize, 0), replyByte(buf, bufSize, 5), replyByte(buf, bufSize, 10),
	       replyByte(buf, bufSize, 20));
	return true;
}

} /* namespace */

int vpix_get_raw(uint32_t sensorId, uint32_t size, uint8_t *buf)
{
	const uint32_t wdr = top_wdr_enable(sensorId);
	runShell(rawCommand[sensorId == 0 ? 0 : 1]);

	const uint32_t frameSize = wdr ? size / 2 : size;
	printf("get raw into!!!%d,%d,%d,%d\n", int(size), int(frameSize), int(wdr), int(sensorId));

	if (!readFrame("/tmp/snap0.raw", buf, frameSize, buf, size))
		return 0;
	if (wdr == 1) {
		printf("get raw wdr into!!!\n");
		readFrame("/tmp/snap1.raw", buf + frameSize, frameSize, buf, size);
	}
	return 0;
}

int vpix_get_nv12(uint32_t sensorId, uint32_t size, uint8_t *buf)
{
	if (variant::nv12SizeLine)
		printf("size is %d \n", int(size));

	runShell("rm -rf /tmp/mountdir");
	runShell("mkdir /tmp/mountdir");
	runShell("echo 3 > /proc/sys/vm/drop_caches");

	const Nv12File &file = nv12File[sensorId == 0 ? 0 : 1];
	runShell(file.touch);
	readFrame(file.path, buf, size, buf, size);
	return 0;
}
