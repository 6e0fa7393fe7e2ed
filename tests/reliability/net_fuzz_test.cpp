/* SPDX-License-Identifier: MIT */
/*
 * Network fuzzing of the real daemon in the simulated board: 3000 request
 * streams, random ones and mutations of the seed streams (request_stream.h),
 * each on a connection of its own, written while the replies are read and
 * then half-closed. The replies are checked against the stream's plan, and
 * after every stream a version request on a new connection must be answered.
 *
 * Where the daemon gives a connection up while the client's bytes are still
 * unread, its kernel resets the connection and may drop the end of a reply
 * still in flight: such a stream must get a prefix of its replies; every
 * other stream must get them all. The run is bounded by count (3000,
 * TS_NETFUZZ_STREAMS) and by time (60 s) and prints what it did; the seed of
 * the generator is fixed (TS_NETFUZZ_SEED changes it). The daemon runs
 * under a limit of 64 descriptors, and holds as many at the end as after the
 * seed streams, so that a descriptor it leaks fails the run.
 */
#include <cstdlib>

#include "tests/e2e/e2e.h"
#include "tests/fuzz/request_stream.h"
#include "tests/reliability/mix.h"

namespace e2e
{
namespace
{

using Clock = std::chrono::steady_clock;

/* The end of the daemon's log, where a failure shows. */
std::string tail(const std::string &log)
{
	constexpr size_t kShown = 4096;
	return log.size() <= kShown ? log : log.substr(log.size() - kShown);
}

unsigned envNumber(const char *name, unsigned fallback)
{
	const char *v = std::getenv(name);
	return v && *v ? unsigned(std::strtoul(v, nullptr, 10)) : fallback;
}

struct Counts {
	unsigned streams = 0;
	unsigned requests = 0;
	unsigned givenUp = 0; /* connections the daemon ended before the stream's end */
	unsigned resets = 0;
	uint64_t sent = 0;
	uint64_t received = 0;
};

class NetFuzz : public Daemon
{
protected:
	void SetUp() override
	{
		start();
		mix::limitDescriptors(board().pid(), 64);
	}

	/* One stream on its own connection; false after reporting a failure. */
	bool runStream(const rs::Bytes &input, Counts &counts)
	{
		const rs::Plan plan = rs::plan(input, 16u << 20);
		rs::ReplyChecker checker(plan, target().versionNumber());
		tc::Client c = connect();
		rs::ExchangeResult result =
			rs::exchange(c.fd(), plan.bytes, target().slack(),
				     [&](const uint8_t *p, size_t n) { checker.feed(p, n); });
		counts.streams++;
		counts.requests += plan.requests;
		counts.givenUp += plan.closedByDaemon;
		counts.resets += result.reset;
		counts.sent += plan.bytes.size();
		counts.received += checker.received();

		const bool unread = plan.closedByDaemon && plan.consumed < plan.bytes.size();
		EXPECT_FALSE(result.timedOut) << "the daemon stalled on stream " << counts.streams;
		EXPECT_EQ(checker.why(), "") << "stream " << counts.streams;
		if (!unread) {
			EXPECT_TRUE(checker.complete())
				<< "stream " << counts.streams << ": " << checker.received()
				<< " of " << plan.replyBytes << " bytes";
		}
		return !result.timedOut && checker.why().empty() && (unread || checker.complete());
	}
};

TEST_F(NetFuzz, RandomAndMutatedStreamsNeverStopTheDaemon)
{
	const unsigned streams = envNumber("TS_NETFUZZ_STREAMS", 3000);
	std::mt19937 rng(envNumber("TS_NETFUZZ_SEED", 20210813));
	const auto deadline = Clock::now() + std::chrono::seconds(60);

	std::vector<rs::Bytes> pool = rs::seedStreams();
	Counts counts;
	size_t descriptors = 0; /* while a client is served, once the seeds have run */
	for (unsigned i = 0; i < streams && Clock::now() < deadline; i++) {
		const rs::Bytes input = i < pool.size() ? pool[i]
					: i % 2		? rs::randomStream(rng)
						: rs::mutate(pool[rng() % pool.size()], rng);
		ASSERT_TRUE(runStream(input, counts)) << tail(out());

		tc::Client next = connect();
		auto v = next.version(4);
		ASSERT_TRUE(v) << "after stream " << counts.streams << ": " << next.error() << "\n"
			       << tail(out());
		ASSERT_EQ(tc::versionNumber(*v), target().versionNumber());
		if (i + 1 == pool.size())
			descriptors = board().descriptors().size();
	}
	tc::Client last = connect();
	ASSERT_TRUE(last.version(4)) << last.error();
	EXPECT_EQ(board().descriptors().size(), descriptors)
		<< "the daemon's open descriptors changed: "
		<< ::testing::PrintToString(board().descriptors());

	printf("net fuzz: %u streams, %u requests acted on, %u connections given up by the daemon "
	       "(%u reset), %llu bytes sent, %llu received\n",
	       counts.streams, counts.requests, counts.givenUp, counts.resets,
	       static_cast<unsigned long long>(counts.sent),
	       static_cast<unsigned long long>(counts.received));
	RecordProperty("streams", std::to_string(counts.streams));
	RecordProperty("requests", std::to_string(counts.requests));
	/* The bound keeps a slow build's run short; it is reported, not judged. */
	if (counts.streams < streams)
		printf("net fuzz: the 60 s bound ended the run after %u of %u streams\n",
		       counts.streams, streams);
}

} /* namespace */
} /* namespace e2e */
