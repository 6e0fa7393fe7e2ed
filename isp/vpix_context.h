/* SPDX-License-Identifier: MIT */
/*
 * The ISP device context: the device descriptor, the one request block, the
 * top-parameter snapshot and the poll thread.
 *
 * vpix_server_init() builds it once at start-up; vpix_server_exit() releases
 * whatever exists. The request block and initPar belong to the main thread;
 * the poll thread only reads ispFd.
 */
#ifndef ISP_VPIX_CONTEXT_H
#define ISP_VPIX_CONTEXT_H

#include <pthread.h>
#include <stdint.h>

#include "common/vpix_abi.h"

extern int ispFd;
extern vpix_par_ioctl_t *vpix_par_ioctl;
extern pthread_t ptdPollIntp;
extern uint8_t initPar[VPIX_TOP_PAR_SIZE];

/* 0 when the block exists, the device is open and the poll thread runs; -1 otherwise. */
int vpix_server_init();

/* Releases the block and the device; safe in a signal handler, and when called again. */
void vpix_server_exit();

#endif /* ISP_VPIX_CONTEXT_H */
