/* SPDX-License-Identifier: MIT */
/*
 * The poll thread.
 *
 * In tuning_server_dn it waits, with no time-out, until the ISP device is
 * readable, reads the driver's 3-byte event record, logs the day/night mode
 * (its third byte) and, one second later, hands the 4-byte notification
 * 01 01 01 01 to the registered listener, which sends it to the connected
 * client between two messages of the main thread or drops it when no client
 * is connected. In the other deliverables the thread returns at once.
 */
#include <stdio.h>
#include <sys/select.h>
#include <unistd.h>

#include "common/log.h"
#include "common/variant.h"
#include "isp/vpix_context.h"
#include "isp/vpix_poll.h"

uint8_t vpixPollValue[VPIX_EVENT_SIZE];

namespace
{

/* Written before the thread is created, read only by it. */
const VpixPollListener *pollListener = nullptr;

unsigned listenerFlag()
{
	return pollListener ? pollListener->flag() : 0;
}

void notifyListener(const uint8_t *notification, int len)
{
	if (pollListener)
		pollListener->notify(notification, len);
	else
		printf("vpix_poll_intp: no client connected, notification dropped\n");
}

/* Waits until the device is readable; false once it has been closed. */
bool waitForEvent()
{
	for (;;) {
		int fd = __atomic_load_n(&ispFd, __ATOMIC_ACQUIRE);
		if (fd < 0 || fd >= FD_SETSIZE)
			return false;
		fd_set readable;
		FD_ZERO(&readable);
		FD_SET(fd, &readable);
		if (select(fd + 1, &readable, nullptr, nullptr, nullptr) > 0 &&
		    FD_ISSET(fd, &readable))
			return true;
	}
}

} /* namespace */

void vpix_poll_listen(const VpixPollListener *listener)
{
	pollListener = listener;
}

void *vpix_poll_intp(void *arg)
{
	(void)arg;
	if (!variant::dayNight)
		return nullptr;

	const uint8_t notification[4] = { 0x01, 0x01, 0x01, 0x01 };
	ts_line("func is vpix_poll_intp line is 55");

	while (waitForEvent()) {
		ssize_t n = read(__atomic_load_n(&ispFd, __ATOMIC_ACQUIRE), vpixPollValue,
				 sizeof(vpixPollValue));
		if (n <= 0) {
			printf("<app_read> error!\n");
			continue;
		}
		printf("func is %s, line is %d, value is %d, dn Mode is %d \n", "vpix_poll_intp",
		       64, listenerFlag(), unsigned(vpixPollValue[2]));
		sleep(1);
		notifyListener(notification, int(sizeof(notification)));
	}
	return nullptr;
}
