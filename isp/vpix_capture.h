/* SPDX-License-Identifier: MIT */
/*
 * Raw and NV12 frame capture into a request's reply buffer.
 *
 * Both order a frame from the driver side through fixed shell commands, open
 * the frame file, wait through that one descriptor until the file has exactly
 * the frame size, and read it with one call straight into place. Each wait
 * ends after CAPTURE_TIMEOUT_MS; the buffer then keeps what it holds (zeros
 * where no frame was read). A shell command that has not ended after
 * SHELL_TIMEOUT_MS (a driver write that never returns) is killed, so that the
 * daemon goes on serving.
 */
#ifndef ISP_VPIX_CAPTURE_H
#define ISP_VPIX_CAPTURE_H

#include <stdint.h>

enum : uint32_t {
	CAPTURE_TIMEOUT_MS = 5000,
	SHELL_TIMEOUT_MS = 10000,
};

/* One frame of size bytes, or with wdrEnable 1 two frames of size / 2. */
int vpix_get_raw(uint32_t sensorId, uint32_t size, uint8_t *buf);

int vpix_get_nv12(uint32_t sensorId, uint32_t size, uint8_t *buf);

#endif /* ISP_VPIX_CAPTURE_H */
