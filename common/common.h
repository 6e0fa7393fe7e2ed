/* SPDX-License-Identifier: MIT */
/*
 * What every layer of the daemon shares: the owners of the resources it
 * obtains, the rules they follow, and the one convention for results.
 *
 * Ownership
 *
 * - One owner. Every descriptor, heap buffer and stdio stream is held by
 *   exactly one UniqueFd, HeapBuffer or UniqueFile from the moment it is
 *   obtained, and is released when that owner goes, on every way out of the
 *   scope. Owners are final and move-only: moving hands the resource over
 *   and leaves the source empty; nothing is ever shared or copied.
 * - Borrowed is not owned. get() and data() lend the raw descriptor,
 *   stream or pointer for the duration of a call; a callee never closes or
 *   frees what it was lent, and keeps it no longer than the call.
 * - Giving up ownership is explicit: release() hands the raw resource to the
 *   caller, who must take it ([[nodiscard]]), e.g. to close a stream and
 *   check the result of fclose().
 * - Process-wide state (the listening socket, the ISP device, the request
 *   block) lives in named globals released by the interrupt path, which may
 *   only make async-signal-safe calls; no owner object holds them.
 *
 * Results
 *
 * - A function that can fail returns int: 0 for success, -1 for failure,
 *   after it has written the line that says why. Callers test "!= 0" or
 *   "< 0" and add no second line for the same failure.
 * - Functions that move bytes return a count instead: the bytes moved, -1 for
 *   a failure (ComSockSend, ComSockRecv, which also return 0 when the peer
 *   closed). The loop beneath them (comsock_move) returns the count and how
 *   it ended, and writes nothing.
 * - bool answers a question ("is there a name?", "did the frame come in
 *   time?", and of an owner "is the resource held?"); it never stands for
 *   the success of an action that writes a line. A function whose answer is
 *   a choice returns an enum that names it.
 * - A function that cannot fail returns nothing, unless its signature is
 *   part of the system's fixed interface (the request handlers, which
 *   return 0, and the accessors, which return the driver's result).
 * - A result that is not examined is dropped in one place, with the reason
 *   beside it (the sends of connection_send(), the status of the capture
 *   shell commands).
 *
 * Header-only, no C++ runtime: the deliverables link against uClibc-ng.
 */
#ifndef COMMON_COMMON_H
#define COMMON_COMMON_H

#include "common/heap_buffer.h"
#include "common/unique_fd.h"
#include "common/unique_file.h"

#endif /* COMMON_COMMON_H */
