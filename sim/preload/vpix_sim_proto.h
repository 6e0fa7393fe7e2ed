/* SPDX-License-Identifier: MIT */
/*
 * What passes between the preload library and the simulated driver.
 *
 * The preload library forwards each ioctl on "/dev/vpix" over a stream
 * socket: a request of the command number followed by the whole request
 * block, answered by the result, the errno value and the block as the
 * simulated driver left it. Both ends run on little-endian hosts (x86 and
 * mipsel under qemu-user), so the words travel in host order.
 *
 * The command numbers and the block come from the driver interface
 * (common/vpix_abi.h). This header is plain C so that the preload library
 * builds for every target.
 */
#ifndef SIM_VPIX_SIM_PROTO_H
#define SIM_VPIX_SIM_PROTO_H

#include <stdint.h>

#include "common/vpix_abi.h"

#define VPIX_SIM_SOCKET_ENV "VPIX_SIM_SOCKET"
/* Value prefix naming an inherited, already connected descriptor ("fd:7"). */
#define VPIX_SIM_FD_PREFIX "fd:"
/*
 * Set by a runner whose own programs stand between it and the daemon and
 * load the library first (valgrind's launcher and tool): the library then
 * leaves LD_PRELOAD and the socket's name in the environment, so that they
 * still reach the daemon.
 */
#define VPIX_SIM_KEEP_ENV "VPIX_SIM_KEEP_ENV"

/* Reserved event records: the wrapped read fails with EIO, or returns 0. */
#define VPIX_SIM_RECORD_FAIL  0xfeu
#define VPIX_SIM_RECORD_EMPTY 0xfdu
#define VPIX_SIM_RECORD_MARK  0xffu /* bytes 0 and 1 of a reserved record */

struct vpix_sim_request {
	uint32_t cmd;
	uint8_t block[VPIX_BLOCK_SIZE];
};

struct vpix_sim_reply {
	int32_t result;
	int32_t error;
	uint8_t block[VPIX_BLOCK_SIZE];
};

#endif /* SIM_VPIX_SIM_PROTO_H */
