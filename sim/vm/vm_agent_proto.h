/* SPDX-License-Identifier: MIT */
/*
 * What passes between the host and the guest agent of the emulated board, on
 * the virtio-serial control port.
 *
 * Each request is a header (magic, sequence number, operation, payload
 * length) and the payload; each reply a header (magic, the request's
 * sequence number, status, payload length) and the payload. Words are
 * little-endian (host and guest are both). The agent skips bytes until it
 * finds a magic word, so a request cut off by a host that went away does not
 * confuse the next host; the host drops replies whose sequence number is not
 * the one it waits for. Status is 0 or a positive errno value.
 *
 * Plain C: the agent is a static C program built for mipsel.
 */
#ifndef SIM_VM_AGENT_PROTO_H
#define SIM_VM_AGENT_PROTO_H

#include <stdint.h>

#define VMA_REQUEST_MAGIC 0x51474154u /* "TAGQ" */
#define VMA_REPLY_MAGIC	  0x50474154u /* "TAGP" */
#define VMA_PORT_NAME	  "ts.agent"
/* Changes with every change of the operations below. */
#define VMA_VERSION "2"

/* Largest payload either way: a 64 MiB file reply and some room. */
#define VMA_MAX_PAYLOAD (65u * 1024u * 1024u)
/* Output kept of each program stream; further bytes are counted, not kept. */
#define VMA_MAX_OUTPUT	 (8u * 1024u * 1024u)
#define VMA_MAX_PROGRAMS 4u

struct vma_header {
	uint32_t magic;
	uint32_t seq;
	uint32_t op; /* request: the operation; reply: the status */
	uint32_t len;
};

enum vma_op {
	/* -> "agent VMA_VERSION kernel RELEASE" */
	VMA_HELLO = 0,
	/* u32 mode, path, NUL, bytes: the file is replaced (parents made); with
	 * VMA_PUT_APPEND in mode the bytes are added at its end instead */
	VMA_PUT = 1,
	/* path -> the file's bytes (read to its end: /proc files too) */
	VMA_GET = 2,
	/* path -> u32 exists, u32 size */
	VMA_STAT = 3,
	/* path: removed, recursively */
	VMA_REMOVE = 4,
	/* u32 flags (VMA_START_*), then NUL-ended words: argv..., "", env... -> u32 slot, u32 pid
	 */
	VMA_START = 5,
	/* u32 slot, u32 signal: to the program; SIGKILL goes to its process group too */
	VMA_SIGNAL = 6,
	/* u32 slot -> u32 running, i32 status (exit code or 128 + signal), u32 out, u32 err */
	VMA_STATUS = 7,
	/* u32 slot, u32 stream (0 stdout, 1 stderr), u32 offset -> bytes from there (at most 1 MiB)
	 */
	VMA_OUTPUT = 8,
	/* one request of the driver's control device (vpix_sim_ctl.h) -> its whole response */
	VMA_CTL = 9,
	/* u32 timeout ms, words argv... -> i32 status, then stdout and stderr (at most 64 KiB) */
	VMA_EXEC = 10,
	/* kills every program, forgets their slots */
	VMA_KILL_ALL = 11,
	/* u32 slot, u32 n: the running program's descriptor limit (RLIMIT_NOFILE's soft one) */
	VMA_LIMIT = 12,
};

enum {
	VMA_PUT_APPEND = 1u << 31,
	VMA_START_NETNS_LOOPBACK = 1u, /* a network namespace of its own with only lo up */
};

#endif /* SIM_VM_AGENT_PROTO_H */
