/* SPDX-License-Identifier: MIT */
/*
 * BoardLink: tuning-web's one connection to the daemon.
 *
 * A worker thread owns the tc::Client. HTTP handlers hand it jobs (a get, a
 * set, a capture) and wait for them; the worker runs one at a time, so
 * replies and requests never interleave on the connection. Between jobs it
 * watches the connection: tuning_server_dn pushes 01 01 01 01 there between
 * two replies, and each notification the client takes (while idle, or in
 * front of a reply) becomes an entry of the event log with the time it
 * arrived. Each request waits for the daemon as long as the client library
 * allows for its kind.
 *
 * When the connection fails (a refused connect, a closed socket, a reply
 * that does not come) the link says so in its state, answers jobs at once
 * with "board offline", and tries to connect again every second; the event
 * log notes each loss and each return. A board that keeps the connection but
 * stops answering (a stopped daemon) is found by a probe: after
 * probeInterval without a word from the board the worker asks for the
 * version, and a probe (or the version request of a new connection) not
 * answered within probeTimeout counts as a lost connection ("not
 * answering").
 *
 * A job waits only while its client is there: one whose client has gone
 * leaves the queue (a job on the wire runs to its end, which keeps the
 * connection in step), and so does a wait for a change.
 *
 * Everything a page shows of the link (connection, error, the running
 * operation and its progress, the event log) changes a generation number;
 * waitChange() lets a request wait for the next change (long polling).
 */
#ifndef CLIENT_WEB_BOARD_LINK_H
#define CLIENT_WEB_BOARD_LINK_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/core/tuning_client.h"
#include "common/unique_fd.h"

namespace web
{

struct Event {
	uint64_t seq = 0;
	int64_t timeMs = 0; /* milliseconds since the epoch */
	std::string kind;   /* "daynight", "connected", "disconnected", "parameters" */
	std::string text;
};

struct LinkState {
	bool connected = false;
	std::string host;
	std::string error; /* why the last connection attempt or job failed */
	std::optional<uint32_t> version;
	std::string operation; /* the running job ("" when idle) */
	uint64_t done = 0, total = 0;
	uint64_t generation = 0;
	uint64_t nextEvent = 0; /* seq of the next event to come */
};

class BoardLink
{
public:
	/* A job: runs on the worker with the connected client; false on a failure. */
	using Job = std::function<bool(tc::Client &client, const tc::Progress &progress)>;

	struct Options {
		/* For the rest of a notification once its first byte is there. */
		std::chrono::milliseconds notificationTimeout{ 5000 };
		std::chrono::milliseconds retryInterval{ 1000 };
		/* A probe after this long without a word from the board; its wait. */
		std::chrono::milliseconds probeInterval{ 1000 };
		std::chrono::milliseconds probeTimeout{ 3000 };
		size_t maxQueued = 8;
		size_t maxEvents = 1000; /* older events are dropped */
	};

	BoardLink(std::string host, Options options);
	~BoardLink();
	BoardLink(const BoardLink &) = delete;
	BoardLink &operator=(const BoardLink &) = delete;

	/* True once the client a job or a wait is for has gone. */
	using Gone = std::function<bool()>;

	/*
	 * Runs job and waits for it. false with error set when the board is
	 * offline, the queue is full, the job's client is gone before it ran, or
	 * the job failed (then the connection is dropped and made again, since
	 * the stream can no longer be trusted).
	 */
	bool run(const std::string &operation, const Job &job, std::string &error,
		 const Gone &gone = {});

	/*
	 * Ends the worker's loop: jobs and waits return at once from here on; a
	 * job on the wire has its connection shut down under it.
	 */
	void stop();

	/*
	 * Runs on the worker after each new connection (once the version is
	 * in), before any job: a check of the board that came back. A note it
	 * leaves becomes an event of kind "parameters"; false drops the
	 * connection (the client failed on the way).
	 */
	using ConnectHook = std::function<bool(tc::Client &client, std::string &note)>;
	void onConnect(ConnectHook hook);

	LinkState state() const;
	std::vector<Event> eventsSince(uint64_t seq) const;
	/* Returns once the generation differs from seen, after timeout, or once gone. */
	void waitChange(uint64_t seen, std::chrono::milliseconds timeout,
			const Gone &gone = {}) const;

private:
	struct Pending;

	void work();
	bool connectOnce();
	void dropConnection(const std::string &why);
	void watchIdle();
	void probe();
	/* A version request on client, given up (cut set) after probeTimeout. */
	std::optional<std::vector<uint8_t>> askVersion(tc::Client &client, bool &cut);
	void watchReplies(); /* the watchdog of askVersion() */
	void addEvent(const std::string &kind, const std::string &text);
	void changed(); /* with lock_ held */
	void wake();

	const std::string host_;
	const Options options_;
	tc::Client client_; /* the worker's alone */

	mutable std::mutex lock_;
	mutable std::condition_variable change_;
	std::condition_variable finished_; /* a job is done */
	std::condition_variable retry_;	   /* wakes the wait between connection attempts */
	std::deque<Pending *> queue_;
	Pending *running_ = nullptr; /* the job on the worker */
	int runningFd_ = -1;	     /* its connection, open while running_ is set */
	LinkState state_;
	std::deque<Event> events_;
	ConnectHook connectHook_;
	bool stopping_ = false;
	UniqueFd wakeRead_, wakeWrite_;			  /* a byte here wakes the idle worker */
	std::chrono::steady_clock::time_point lastHeard_; /* the worker's alone */
	std::condition_variable watch_;
	int watchFd_ = -1; /* the connection of a version request under way */
	std::chrono::steady_clock::time_point watchUntil_;
	bool watchCut_ = false;
	std::thread worker_;
	std::thread watchdog_;
};

} /* namespace web */

#endif /* CLIENT_WEB_BOARD_LINK_H */
