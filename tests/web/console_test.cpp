/* SPDX-License-Identifier: MIT */
/*
 * tuning-web's board link and HTTP routes against tuning_server_dn on the
 * simulated board, through a real HTTP client: requests from many threads
 * share the one connection in turn, notifications between them reach the
 * event log, refused and malformed requests stop at the server (a token in the
 * URL opens only the page), a set reports the
 * daemon's status byte, raw captures follow the top block's WDR flag, a
 * sensor-setting download comes from the file of the sensor's name, and a
 * board that goes away is reported and reconnected.
 */
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>
#include <thread>

#include "client/tuning_client.h"
#include "client/web/board_link.h"
#include "client/web/console_server.h"
#include "client/web/http_server.h"
#include "client/web/request_guard.h"
#include "common/vpix_abi.h"
#include "sim/board.h"
#include "tests/web/console_fixture.h"

namespace web
{
namespace
{

class Console : public ConsoleFixture
{
};

TEST_F(Console, RequestsFromManyThreadsShareTheConnectionInTurn)
{
	const std::vector<uint8_t> awb = sim::defaultModule(VPIX_ID_AWB);
	const std::vector<uint8_t> gib = sim::defaultModule(VPIX_ID_GIB);
	std::atomic<int> wrong{ 0 };
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++)
		threads.emplace_back([&, t] {
			httplib::Client c("127.0.0.1", port_);
			c.set_default_headers({ { "X-Tuning-Token", kToken } });
			c.set_read_timeout(30, 0);
			for (int i = 0; i < 10; i++) {
				bool odd = (t + i) % 2;
				auto r = c.Get(odd ? "/api/module?name=awb&len=1024"
						   : "/api/module?name=gib&len=272");
				if (!r || r->status != 200 || bytes(r) != (odd ? awb : gib))
					wrong++;
			}
		});
	for (auto &t : threads)
		t.join();
	EXPECT_EQ(wrong, 0);
}

TEST_F(Console, NotificationsBetweenRequestsReachTheLogInStep)
{
	for (uint8_t mode : { 1, 0 }) {
		size_t before = link_->eventsSince(0).size();
		board_.driver().injectEvent(mode);
		auto until = Clock::now() + 10s;
		while (link_->eventsSince(0).size() == before && Clock::now() < until)
			std::this_thread::sleep_for(10ms);
		auto events = link_->eventsSince(0);
		ASSERT_GT(events.size(), before) << state();
		EXPECT_EQ(events.back().kind, "daynight");
		auto r = client_->Get("/api/module?name=awb&len=1024");
		EXPECT_EQ(bytes(r), sim::defaultModule(VPIX_ID_AWB)) << "out of step";
	}
	/* One entry each, with rising sequence numbers and times. */
	auto events = link_->eventsSince(0);
	ASSERT_EQ(events.size(), 3u); /* connected, two notifications */
	EXPECT_LT(events[1].seq, events[2].seq);
	EXPECT_LE(events[1].timeMs, events[2].timeMs);
	EXPECT_NE(state().find("\"kind\":\"daynight\""), std::string::npos);
}

TEST_F(Console, MalformedRequestsGet4xxAndReachNothing)
{
	struct Case {
		const char *method, *path;
		std::string body;
		int status;
	} cases[] = {
		{ "GET", "/api/module?name=awb", "", 400 },
		{ "GET", "/api/module?name=awb&len=0", "", 400 },
		{ "GET", "/api/module?name=awb&len=65537", "", 400 },
		{ "GET", "/api/module?name=awb&len=12abc", "", 400 },
		{ "GET", "/api/module?name=awb&len=-1", "", 400 },
		{ "GET", "/api/module?name=nosuch&len=8", "", 400 },
		{ "GET", "/api/module?name=ae-limits&len=64", "", 400 },
		{ "GET", "/api/module?name=awb&len=8&sensor=4294967296", "", 400 },
		{ "POST", "/api/module?name=awb", "", 400 },
		{ "POST", "/api/module?name=nosuch", "x", 400 },
		{ "POST", "/api/module?name=awb&sensor=x", "\x15", 400 },
		{ "POST", "/api/module?name=awb", std::string(MAX_SET_BYTES + 1, '\x15'), 413 },
		{ "GET", "/api/frame?kind=jpeg&width=64&height=32", "", 400 },
		{ "GET", "/api/frame?kind=raw&width=63&height=32", "", 400 },
		{ "GET", "/api/frame?kind=nv12&width=64", "", 400 },
		{ "GET", "/api/frame?kind=nv12&width=65536&height=32", "", 400 },
		{ "GET", "/api/frame?kind=nv12&width=16384&height=16384", "", 400 },
		{ "GET", "/api/frame?kind=raw&width=8192&height=4098", "", 400 },
		{ "GET", "/api/frame?kind=raw&width=64&height=32&sensor=3", "", 400 },
		{ "GET", "/api/iq?source=usb&bytes=64", "", 400 },
		{ "GET", "/api/iq?source=file&bytes=67108865", "", 400 },
		{ "GET", "/api/state?wait=99999999", "", 400 },
	};
	board_.driver().clearIoctls();
	size_t writes = board_.driver().controlWrites().size();
	for (const Case &c : cases) {
		auto r = std::string(c.method) == "GET"
				 ? client_->Get(c.path)
				 : client_->Post(c.path, c.body, "application/octet-stream");
		ASSERT_TRUE(r) << c.path;
		EXPECT_EQ(r->status, c.status) << c.method << " " << c.path << ": " << r->body;
	}
	EXPECT_TRUE(board_.driver().ioctls().empty());
	EXPECT_EQ(board_.driver().controlWrites().size(), writes);
	/* And the connection is still in step. */
	EXPECT_EQ(bytes(client_->Get("/api/module?name=gib&len=272")),
		  sim::defaultModule(VPIX_ID_GIB));
	auto version = client_->Get("/api/version");
	ASSERT_TRUE(version);
	EXPECT_EQ(version->body, "{\"version\":20210813}");
}

TEST_F(Console, RefusedRequestsGet403AndReachNothing)
{
	httplib::Client bare("127.0.0.1", port_);
	const std::string host = "127.0.0.1:" + std::to_string(port_);
	const httplib::Headers cases[] = {
		{},
		{ { "X-Tuning-Token", "ffeeddccbbaa99887766554433221100" } },
		{ { "X-Tuning-Token", kToken },
		  { "Host", "rebound.example:" + std::to_string(port_) } },
		{ { "X-Tuning-Token", kToken }, { "Origin", "http://evil.example" } },
	};
	board_.driver().clearIoctls();
	for (const auto &headers : cases) {
		for (const char *path : { "/api/module?name=awb&len=1024",
					  "/api/frame?kind=nv12&width=64&height=32" }) {
			auto r = bare.Get(path, headers);
			ASSERT_TRUE(r);
			EXPECT_EQ(r->status, 403) << path;
		}
		auto r = bare.Post("/api/module?name=awb", headers, std::string(1024, '\x15'),
				   "application/octet-stream");
		ASSERT_TRUE(r);
		EXPECT_EQ(r->status, 403);
	}
	/* The token in the URL opens the page and its files, not the API. */
	for (auto [path, status] : { std::pair{ "/", 200 }, std::pair{ "/app.js", 200 },
				     std::pair{ "/api/module?name=awb&len=1024", 403 },
				     std::pair{ "/api/version", 403 } }) {
		const std::string url = std::string(path) + (std::strchr(path, '?') ? "&" : "?") +
					"token=" + kToken;
		auto r = bare.Get(url);
		ASSERT_TRUE(r);
		EXPECT_EQ(r->status, status) << url;
	}
	EXPECT_TRUE(board_.driver().ioctls().empty());
	EXPECT_TRUE(board_.driver().controlWrites().empty());
}

TEST_F(Console, SetReportsTheDaemonsStatusByte)
{
	std::vector<uint8_t> payload = sim::defaultModule(VPIX_ID_AWB);
	payload[7] = 0x5a;
	payload.back() = 21; /* awb's dataMode: accepted */
	board_.driver().clearIoctls();
	auto r = client_->Post("/api/module?name=awb", std::string(payload.begin(), payload.end()),
			       "application/octet-stream");
	ASSERT_TRUE(r);
	EXPECT_NE(r->body.find("\"status\":2"), std::string::npos) << r->body;
	EXPECT_EQ(board_.driver().module(VPIX_ID_AWB), payload);

	payload.back() = 20; /* not the trailer: rejected, nothing written */
	board_.driver().clearIoctls();
	r = client_->Post("/api/module?name=awb", std::string(payload.begin(), payload.end()),
			  "application/octet-stream");
	ASSERT_TRUE(r);
	EXPECT_NE(r->body.find("\"status\":3"), std::string::npos) << r->body;
	EXPECT_TRUE(board_.driver().ioctls().empty());
}

TEST_F(Console, RawCaptureFollowsTheTopBlocksWdrFlag)
{
	sim::RawFrameSettings raw = board_.driver().raw();
	raw.width = 64;
	raw.frameSize = 64 * 32 * 2;
	board_.driver().setRaw(raw);
	const std::vector<uint8_t> first = sim::rawPattern(raw, 0),
				   second = sim::rawPattern(raw, 1);

	auto r = client_->Get("/api/frame?kind=raw&width=64&height=32");
	ASSERT_TRUE(r);
	EXPECT_EQ(r->get_header_value("X-Frames"), "1");
	EXPECT_EQ(bytes(r), first);

	board_.driver().setWdrEnable(0, 1);
	r = client_->Get("/api/frame?kind=raw&width=64&height=32");
	ASSERT_TRUE(r);
	EXPECT_EQ(r->get_header_value("X-Frames"), "2");
	std::vector<uint8_t> both = first;
	both.insert(both.end(), second.begin(), second.end());
	EXPECT_EQ(bytes(r), both);

	/* One frame within the bound, two of them past it: refused once the flag is known. */
	r = client_->Get("/api/frame?kind=raw&width=4096&height=4098");
	ASSERT_TRUE(r);
	EXPECT_EQ(r->status, 400);
	EXPECT_NE(r->body.find("a reply of 67141632 bytes is too large"), std::string::npos)
		<< r->body;
	EXPECT_EQ(bytes(client_->Get("/api/module?name=gib&len=272")),
		  sim::defaultModule(VPIX_ID_GIB));
}

TEST_F(Console, SensorSettingDownloadTellsTheDaemonTheSensorNamesFirst)
{
	/* The daemon learns the names from a top read; a fresh one knows none. */
	std::vector<uint8_t> file(4096);
	for (size_t i = 0; i < file.size(); i++)
		file[i] = uint8_t(i * 13 + 7);
	board_.writeFile("/etc/sensor/gc2053-m71.bin", file);
	auto r = client_->Get("/api/iq?source=file&bytes=4096&sensor=1");
	ASSERT_TRUE(r);
	EXPECT_EQ(r->status, 200) << r->body;
	EXPECT_EQ(bytes(r), file);
	EXPECT_NE(r->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
}

TEST_F(Console, BoardAwayIsReportedAndTheLinkReconnects)
{
	board_.stop(SIGINT);
	ASSERT_TRUE(waitState("\"connected\":false")) << state();
	auto r = client_->Get("/api/module?name=awb&len=1024");
	ASSERT_TRUE(r);
	EXPECT_EQ(r->status, 503);
	EXPECT_NE(r->body.find("board offline"), std::string::npos) << r->body;

	startDaemon();
	ASSERT_TRUE(waitState("\"connected\":true")) << state();
	EXPECT_EQ(bytes(client_->Get("/api/module?name=awb&len=1024")),
		  sim::defaultModule(VPIX_ID_AWB));
	std::vector<std::string> kinds;
	for (const Event &e : link_->eventsSince(0))
		kinds.push_back(e.kind);
	EXPECT_EQ(kinds, (std::vector<std::string>{ "connected", "disconnected", "connected" }));
}

TEST_F(Console, StateRequestWaitsForTheNextChange)
{
	LinkState now = link_->state();
	std::string body;
	std::thread waiter([&] {
		auto r = client_->Get("/api/state?since=" + std::to_string(now.nextEvent) +
				      "&gen=" + std::to_string(now.generation) + "&wait=25000");
		if (r)
			body = r->body;
	});
	board_.driver().injectEvent(1);
	waiter.join();
	/* Woken by the notification, not by the end of the wait. */
	EXPECT_NE(body.find("\"kind\":\"daynight\""), std::string::npos) << body;
}

} /* namespace */
} /* namespace web */
