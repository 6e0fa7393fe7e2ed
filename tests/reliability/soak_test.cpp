/* SPDX-License-Identifier: MIT */
/*
 * Soak: 10,000 sequential connections of the mixed workload (mix.h) against
 * one daemon. Every connection must get exactly what the protocol owes it,
 * and the daemon's resident memory must not grow: VmRSS after a warm-up and
 * at the end differ by at most 64 KiB, and it holds as many descriptors at the
 * end as after the warm-up (under a limit of 64, so that a leak fails early).
 * TS_SOAK_CONNECTIONS changes the count.
 */
#include <cstdlib>

#include "tests/e2e/e2e.h"
#include "tests/reliability/mix.h"

namespace e2e
{
namespace
{

using Clock = std::chrono::steady_clock;

class Soak : public Daemon
{
protected:
	void SetUp() override
	{
		board().writeFile("/etc/sensor/-m71.bin", mix::sensorFile());
		start();
		mix::limitDescriptors(board().pid(), 64);
	}
};

TEST_F(Soak, TenThousandMixedConnections)
{
	const char *count = std::getenv("TS_SOAK_CONNECTIONS");
	const unsigned connections = count ? unsigned(std::strtoul(count, nullptr, 10)) : 10000;
	/* Long enough for every buffer and stdio stream to exist at its largest. */
	const unsigned warmUp = std::min(500u, connections / 4);
	const mix::Workload workload{ port(), target().versionNumber(), target().slack() };
	const int pid = board().pid();

	unsigned failures = 0;
	std::string firstFailure;
	size_t rssStart = 0;
	size_t descriptorsStart = 0;
	const auto started = Clock::now();
	for (unsigned i = 0; i < connections; i++) {
		if (i == warmUp) {
			rssStart = mix::statusKiB(pid, "VmRSS");
			tc::Client served = connect();
			EXPECT_TRUE(served.version(4)) << served.error();
			descriptorsStart = board().descriptors().size();
		}
		std::string why;
		if (!workload.run(i, why)) {
			if (failures++ == 0)
				firstFailure = "connection " + std::to_string(i) + ": " + why;
			/* Each failure may have waited for a time-out: a broken daemon ends the
			 * run. */
			if (failures == 3)
				break;
		}
	}
	const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

	/* The last connection's end is logged before the daemon measures anything. */
	tc::Client last = connect();
	ASSERT_TRUE(last.version(4)) << last.error();
	const size_t rssEnd = mix::statusKiB(pid, "VmRSS");
	const size_t descriptorsEnd = board().descriptors().size();
	const size_t hwm = mix::statusKiB(pid, "VmHWM");

	printf("soak: %u connections in %.1f s, %u failures, VmRSS %zu KiB after %u, %zu KiB at "
	       "the end, VmHWM %zu KiB\n",
	       connections, seconds, failures, rssStart, warmUp, rssEnd, hwm);
	RecordProperty("connections", std::to_string(connections));
	RecordProperty("failures", std::to_string(failures));
	RecordProperty("rss_start_KiB", std::to_string(rssStart));
	RecordProperty("rss_end_KiB", std::to_string(rssEnd));
	RecordProperty("hwm_KiB", std::to_string(hwm));

	EXPECT_EQ(failures, 0u) << firstFailure;
	EXPECT_EQ(descriptorsEnd, descriptorsStart) << "the daemon's open descriptors changed";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
	/* A sanitizer's quarantine and shadow memory grow by design: native builds only. */
	if (!target().underQemu) {
		ASSERT_GT(rssStart, 0u);
		EXPECT_LE(rssEnd, rssStart + 64) << "VmRSS grew from " << rssStart << " KiB";
	}
#endif
}

} /* namespace */
} /* namespace e2e */
