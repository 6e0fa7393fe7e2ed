/* SPDX-License-Identifier: MIT */
/*
 * The poll thread and the listener it tells of each event.
 *
 * The thread (vpix_poll_intp, started by vpix_server_init) belongs to the ISP
 * side: it waits on the device and logs each event. The client connection it
 * notifies belongs to the layer above, which registers a listener before the
 * thread starts; the ISP side knows only the listener's two calls.
 */
#ifndef ISP_VPIX_POLL_H
#define ISP_VPIX_POLL_H

#include <stdint.h>

#include "common/vpix_abi.h"

/* The last event record read from the device. */
extern uint8_t vpixPollValue[VPIX_EVENT_SIZE];

/* What the thread calls for each event. */
struct VpixPollListener {
	/* The value that the event line shows (the server's connection flag). */
	unsigned (*flag)();
	/*
	 * Sends the notification whole to the connected client, between two
	 * of the main thread's messages, or drops it with a line when no
	 * client is connected.
	 */
	void (*notify)(const uint8_t *notification, int len);
};

/*
 * Registers the listener, which must outlive the thread; called before
 * vpix_server_init() starts it. Without one, an event is logged with the
 * value 0 and its notification dropped with a line.
 */
void vpix_poll_listen(const VpixPollListener *listener);

/* The thread's entry. */
void *vpix_poll_intp(void *arg);

#endif /* ISP_VPIX_POLL_H */
