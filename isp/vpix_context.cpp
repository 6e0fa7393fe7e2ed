/* SPDX-License-Identifier: MIT */
/*
 * The ISP device context (see vpix_context.h).
 *
 * The request block is mapped with mmap() rather than malloc(): it lives for
 * the whole process, and the interrupt path must release it from inside the
 * SIGINT handler, where munmap(), a plain system call, is safe and free() is
 * not. The poll thread is created with SIGINT blocked, so the interrupt is
 * always taken by the main thread, which never resumes after it.
 */
#include "isp/vpix_context.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "common/log.h"
#include "isp/vpix_poll.h"

int ispFd = -1;
vpix_par_ioctl_t *vpix_par_ioctl = nullptr;
pthread_t ptdPollIntp;
uint8_t initPar[VPIX_TOP_PAR_SIZE];

int vpix_server_init()
{
	void *block = mmap(nullptr, sizeof(vpix_par_ioctl_t), PROT_READ | PROT_WRITE,
			   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (block == MAP_FAILED) {
		printf("vpix_server_init: no memory for the %u-byte request block\n",
		       unsigned(sizeof(vpix_par_ioctl_t)));
		return -1;
	}
	vpix_par_ioctl = static_cast<vpix_par_ioctl_t *>(block);
	memset(vpix_par_ioctl, 0xff, sizeof(vpix_par_ioctl_t));

	int fd = open(VPIX_DEVICE_PATH, O_RDWR);
	__atomic_store_n(&ispFd, fd, __ATOMIC_RELEASE);
	if (fd < 0) {
		ts_line("Can not open /dev/vpix");
		return -1;
	}
	/*
	 * Not inherited by a capture's shell. The open itself takes no other
	 * flag; should this fail, a shell holds the device for its short life.
	 */
	(void)fcntl(fd, F_SETFD, FD_CLOEXEC);

	/*
	 * The main thread takes SIGINT, and SIGCHLD, which the capture waits
	 * for with sigtimedwait(): a thread that took it would lose it.
	 */
	sigset_t block_int, old;
	sigemptyset(&block_int);
	sigaddset(&block_int, SIGINT);
	sigaddset(&block_int, SIGCHLD);
	pthread_sigmask(SIG_BLOCK, &block_int, &old);
	int ret = pthread_create(&ptdPollIntp, nullptr, vpix_poll_intp, nullptr);
	pthread_sigmask(SIG_SETMASK, &old, nullptr);
	if (ret != 0) {
		printf("pthread_create ptdPollIntp error\n");
		return -1;
	}
	pthread_detach(ptdPollIntp);
	return 0;
}

void vpix_server_exit()
{
	vpix_par_ioctl_t *block = __atomic_exchange_n(&vpix_par_ioctl, nullptr, __ATOMIC_ACQ_REL);
	if (block)
		munmap(block, sizeof(vpix_par_ioctl_t));

	int fd = __atomic_exchange_n(&ispFd, -1, __ATOMIC_ACQ_REL);
	if (fd >= 0)
		close(fd);
}
