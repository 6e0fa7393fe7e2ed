/* SPDX-License-Identifier: MIT */
/*
 * What tells the three deliverables apart, fixed at build time.
 *
 * The build compiles the same sources twice: once with TS_VARIANT_DN=0 for
 * tuning_server and tuning_server_uclibc, once with TS_VARIANT_DN=1 for
 * tuning_server_dn. Every difference between them is a constant here and
 * nowhere else: the version string, the day/night poll thread, the tag
 * partition, the line numbers that handler messages carry and the NV12
 * "size is" line.
 */
#ifndef COMMON_VARIANT_H
#define COMMON_VARIANT_H

#include <stdint.h>

#ifndef TS_VARIANT_DN
#error "TS_VARIANT_DN must be defined by the build (0 or 1)"
#endif

/* The tag partition reader exists only where the day/night thread does not. */
#define TS_HAS_TAG_PARTITION (!TS_VARIANT_DN)

namespace variant
{

#if TS_VARIANT_DN
constexpr const char *version = "V-20210813";
constexpr bool dayNight = true;
constexpr int lineSendDataMode = 323;
constexpr int lineRecvData = 361;
constexpr int lineRecvDataMode = 630;
constexpr int lineSendFile = 653;
constexpr int lineSendFileMode = 665;
constexpr bool nv12SizeLine = false;
#else
constexpr const char *version = "V-20220424";
constexpr bool dayNight = false;
constexpr int lineSendDataMode = 324;
constexpr int lineRecvData = 362;
constexpr int lineRecvDataMode = 631;
constexpr int lineSendFile = 656;
constexpr int lineSendFileMode = 668;
constexpr bool nv12SizeLine = true;
#endif

/* The handshake number: the version string less its "V-", read as decimal. */
constexpr uint32_t versionNumber(const char *s)
{
	uint32_t n = 0;
	for (s += 2; *s >= '0' && *s <= '9'; s++)
		n = n * 10 + static_cast<uint32_t>(*s - '0');
	return n;
}

constexpr uint32_t versionNum = versionNumber(version);

} /* namespace variant */

#endif /* COMMON_VARIANT_H */
