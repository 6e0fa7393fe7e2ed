/* SPDX-License-Identifier: MIT */
/*
 * What the tests of the simulated camera share: small frames (the chart at
 * 320 x 240 keeps them quick), a capture over the client connection, and an
 * edit of a module as a tool makes it (get, change, trailer in place, set).
 */
#ifndef TESTS_E2E_SCENE_FIXTURE_H
#define TESTS_E2E_SCENE_FIXTURE_H

#include <functional>

#include "tests/e2e/e2e.h"

namespace e2e
{

constexpr unsigned kSceneWidth = 320, kSceneHeight = 240;

/* Raw and NV12 frames of width x height on the board's writers. */
inline void smallFrames(sim::Driver &driver, unsigned width = kSceneWidth,
			unsigned height = kSceneHeight)
{
	driver.setFrameSize(width, height);
}

class SceneDaemon : public Daemon
{
protected:
	using Bytes = std::vector<uint8_t>;

	/* The daemon started on the board as set up so far, and a client of it. */
	void startServing()
	{
		start();
		client_ = connect();
	}

	Bytes capture(uint32_t dataMode, uint32_t size)
	{
		auto reply = client_.file(dataMode, size);
		EXPECT_TRUE(reply) << client_.error() << "\n" << out();
		return reply ? *reply : Bytes();
	}

	/*
	 * Get a module of size bytes, change it, set it back (its last byte the
	 * set's trailer). Returns the bytes sent, or nothing if the get failed.
	 */
	Bytes edit(uint32_t dataMode, uint32_t size, const std::function<void(Bytes &)> &change)
	{
		auto got = client_.get(dataMode, size);
		EXPECT_TRUE(got) << client_.error();
		if (!got)
			return {};
		Bytes bytes = *got;
		change(bytes);
		bytes.back() = static_cast<uint8_t>(dataMode);
		EXPECT_EQ(client_.set(dataMode, bytes), tc::Accepted) << client_.error();
		return bytes;
	}

	tc::Client client_;
};

} /* namespace e2e */

#endif /* TESTS_E2E_SCENE_FIXTURE_H */
