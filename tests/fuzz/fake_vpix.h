/* SPDX-License-Identifier: MIT */
/*
 * A fake ISP driver inside the fuzzing program.
 *
 * The program defines ioctl() itself (fake_vpix.cpp), so the accessors'
 * calls on the fake device descriptor land here and never reach the system.
 * It answers like the driver: a module store per parId (0 to 25), each of a
 * fixed length between 0 and the request block's 20480 data bytes, read back
 * with that length and overwritten by a write; the AE and AWB information
 * records and the AE limits have stores of their own; a module command with
 * a parId outside 0 to 25 fails with EINVAL. Every other descriptor goes on
 * to the system call.
 */
#ifndef TESTS_FUZZ_FAKE_VPIX_H
#define TESTS_FUZZ_FAKE_VPIX_H

namespace fake_vpix
{

/* The descriptor the fake device answers on: never a real one. */
constexpr int kFd = 0x7ffe;

/* Puts every store back to its first content, so that each input starts alike. */
void reset();

} /* namespace fake_vpix */

#endif /* TESTS_FUZZ_FAKE_VPIX_H */
