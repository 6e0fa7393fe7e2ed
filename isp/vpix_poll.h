/* SPDX-License-Identifier: MIT */
/*
 * The poll thread and what it needs from the layer above.
 *
 * The thread (vpix_poll_intp, started by vpix_server_init) belongs to the ISP
 * side: it waits on the device and logs each event. The client connection it
 * notifies belongs to the server; the server provides the two functions
 * below, so the ISP side reaches the connection without knowing it.
 */
#ifndef ISP_VPIX_POLL_H
#define ISP_VPIX_POLL_H

#include <stdint.h>

#include "common/vpix_abi.h"

/* The last event record read from the device. */
extern uint8_t vpixPollValue[VPIX_EVENT_SIZE];

/* The thread's entry. */
void *vpix_poll_intp(void *arg);

/* Provided by the server: the connection flag that the event line shows. */
unsigned vpix_poll_connection_flag();

/*
 * Provided by the server: sends the notification whole to the connected
 * client, between two of the main thread's messages, or drops it with a line
 * when no client is connected.
 */
void vpix_poll_notify(const uint8_t *notification, int len);

#endif /* ISP_VPIX_POLL_H */
