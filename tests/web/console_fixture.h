/* SPDX-License-Identifier: MIT */
/*
 * The fixture of the tests of tuning-web's routes: tuning_server_dn on the
 * simulated board, a BoardLink to it, the console's routes on an HttpServer
 * on a free port, and an HTTP client that carries the token. A test that
 * needs a board profile in the console's configuration loads it in
 * configure(), which runs before the routes are installed.
 */
#ifndef TESTS_WEB_CONSOLE_FIXTURE_H
#define TESTS_WEB_CONSOLE_FIXTURE_H

#include <chrono>
#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/tuning_client.h"
#include "client/web/board_link.h"
#include "client/web/console_server.h"
#include "client/web/http_server.h"
#include "client/web/request_guard.h"
#include "sim/board.h"

namespace web
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline const std::string kToken = "00112233445566778899aabbccddeeff";

/* tuning_server_dn on board, listening on 127.0.0.1:port within 10 s. */
inline void startBoardDaemon(sim::Board &board, uint16_t port)
{
	board.start(TS_DAEMON_DN, { "127.0.0.1", std::to_string(port) });
	auto until = Clock::now() + 10s;
	tc::Client probe;
	while (!probe.connect("127.0.0.1", port) && Clock::now() < until)
		std::this_thread::sleep_for(10ms);
	ASSERT_TRUE(probe.connected()) << board.out();
}

class ConsoleFixture : public ::testing::Test
{
protected:
	virtual void configure() {}
	/* Where the console's link connects: the daemon, unless a test puts something between. */
	virtual std::string linkHost() { return "127.0.0.1:" + std::to_string(daemonPort_); }

	/* The console as tuning-web --profile runs it: the simulated board's profile. */
	void useBoardProfile()
	{
		std::string error;
		config_.profile = tc::loadProfile(TS_PROFILE, error);
		ASSERT_TRUE(config_.profile) << error;
		config_.boardName = config_.profile->name;
		config_.moduleSizes = config_.profile->modules;
	}

	void SetUp() override
	{
		configure();
		daemonPort_ = sim::freePort();
		startDaemon();
		link_ = std::make_unique<BoardLink>(linkHost(), BoardLink::Options{});
		HttpLimits limits;
		limits.maxBody = MAX_SET_BYTES;
		http_ = std::make_unique<HttpServer>(limits);
		port_ = http_->bind("127.0.0.1", 0);
		int port = port_;
		ASSERT_GT(port, 0);
		guard_ = std::make_unique<RequestGuard>(kToken, "127.0.0.1", uint16_t(port));
		installConsole(*http_, *link_, *guard_, config_);
		ASSERT_TRUE(http_->start());
		client_ = std::make_unique<httplib::Client>("127.0.0.1", port);
		client_->set_default_headers({ { "X-Tuning-Token", kToken } });
		client_->set_read_timeout(30, 0);
		ASSERT_TRUE(waitState("\"connected\":true")) << state();
	}

	void TearDown() override
	{
		link_->stop();
		http_.reset();
		link_.reset();
	}

	void startDaemon() { startBoardDaemon(board_, daemonPort_); }

	std::string state()
	{
		auto r = client_->Get("/api/state");
		return r ? r->body : "no answer";
	}

	bool waitState(const std::string &text, std::chrono::seconds timeout = 10s)
	{
		auto until = Clock::now() + timeout;
		while (Clock::now() < until) {
			if (state().find(text) != std::string::npos)
				return true;
			std::this_thread::sleep_for(20ms);
		}
		return false;
	}

	std::vector<uint8_t> bytes(const httplib::Result &r)
	{
		return r ? std::vector<uint8_t>(r->body.begin(), r->body.end())
			 : std::vector<uint8_t>{};
	}

	sim::Board board_;
	uint16_t daemonPort_ = 0;
	int port_ = 0;
	ConsoleConfig config_;
	std::unique_ptr<BoardLink> link_;
	std::unique_ptr<RequestGuard> guard_;
	std::unique_ptr<HttpServer> http_;
	std::unique_ptr<httplib::Client> client_;
};

} /* namespace web */

#endif /* TESTS_WEB_CONSOLE_FIXTURE_H */
