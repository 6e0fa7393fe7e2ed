/* SPDX-License-Identifier: MIT */
/*
 * The worker of BoardLink (see board_link.h). Its loop: connect when not
 * connected (again every retryInterval), run the next queued job, probe a
 * board not heard from for probeInterval, or else wait up to a second for
 * the connection to become readable (a day/night notification, or the board
 * closing it) or for a new job (a byte on the wake pipe). A second thread,
 * the watchdog, shuts down the connection under a version request that has
 * not been answered in time; the worker, which owns the socket, then finds
 * the request failed.
 */
#include "client/web/board_link.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client/core/param_files.h"

namespace web
{

struct BoardLink::Pending {
	const Job *job = nullptr;
	std::string operation;
	bool finished = false;
	bool ok = false;
	std::string error;
};

namespace
{

int64_t nowMs()
{
	using namespace std::chrono;
	return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} /* namespace */

BoardLink::BoardLink(std::string host, Options options) : host_(std::move(host)), options_(options)
{
	state_.host = host_;
	int fds[2];
	if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
		wakeRead_.reset(fds[0]);
		wakeWrite_.reset(fds[1]);
	}
	lastHeard_ = std::chrono::steady_clock::now();
	worker_ = std::thread(&BoardLink::work, this);
	watchdog_ = std::thread(&BoardLink::watchReplies, this);
}

BoardLink::~BoardLink()
{
	stop();
	worker_.join();
	watchdog_.join();
}

void BoardLink::stop()
{
	{
		std::lock_guard<std::mutex> guard(lock_);
		stopping_ = true;
		/* The worker still owns the socket: it ends the job and closes it. */
		if (runningFd_ >= 0)
			shutdown(runningFd_, SHUT_RDWR);
		change_.notify_all();
		finished_.notify_all();
		watch_.notify_all();
	}
	retry_.notify_all();
	wake();
}

void BoardLink::wake()
{
	char byte = 1;
	if (write(wakeWrite_.get(), &byte, 1) < 0) {
		/* Full: the worker has wake-ups enough. */
	}
}

void BoardLink::changed()
{
	state_.generation++;
	change_.notify_all();
}

void BoardLink::addEvent(const std::string &kind, const std::string &text)
{
	std::lock_guard<std::mutex> guard(lock_);
	events_.push_back({ state_.nextEvent++, nowMs(), kind, text });
	while (events_.size() > options_.maxEvents)
		events_.pop_front();
	changed();
}

bool BoardLink::run(const std::string &operation, const Job &job, std::string &error,
		    const Gone &gone)
{
	Pending pending;
	pending.job = &job;
	pending.operation = operation;
	std::unique_lock<std::mutex> guard(lock_);
	if (stopping_) {
		error = "shutting down";
		return false;
	}
	if (!state_.connected) {
		error = "board offline: " + state_.error;
		return false;
	}
	if (queue_.size() >= options_.maxQueued) {
		error = "busy: too many requests waiting for the board";
		return false;
	}
	queue_.push_back(&pending);
	wake();
	/*
	 * A job still queued when the link stops, or when its client has gone, is
	 * taken back; a running one ends soon.
	 */
	for (;;) {
		if (pending.finished)
			break;
		bool queued = running_ != &pending;
		bool left = queued && gone && gone();
		if (queued && (stopping_ || left)) {
			queue_.erase(std::remove(queue_.begin(), queue_.end(), &pending),
				     queue_.end());
			error = left ? "the client went away" : "shutting down";
			return false;
		}
		finished_.wait_for(guard, std::chrono::milliseconds(gone ? 100 : 1000));
	}
	error = pending.error;
	return pending.ok;
}

LinkState BoardLink::state() const
{
	std::lock_guard<std::mutex> guard(lock_);
	return state_;
}

std::vector<Event> BoardLink::eventsSince(uint64_t seq) const
{
	std::lock_guard<std::mutex> guard(lock_);
	std::vector<Event> out;
	for (const Event &e : events_)
		if (e.seq >= seq)
			out.push_back(e);
	return out;
}

void BoardLink::waitChange(uint64_t seen, std::chrono::milliseconds timeout, const Gone &gone) const
{
	using std::chrono::steady_clock;
	const auto until = steady_clock::now() + timeout;
	std::unique_lock<std::mutex> guard(lock_);
	while (state_.generation == seen && !stopping_ && steady_clock::now() < until) {
		if (gone && gone())
			return;
		change_.wait_until(guard, std::min(until, steady_clock::now() +
								  std::chrono::milliseconds(200)));
	}
}

std::optional<std::vector<uint8_t>> BoardLink::askVersion(tc::Client &client, bool &cut)
{
	{
		std::lock_guard<std::mutex> guard(lock_);
		watchFd_ = client.fd();
		watchUntil_ = std::chrono::steady_clock::now() + options_.probeTimeout;
		watchCut_ = false;
		watch_.notify_all();
	}
	auto reply = client.version(8);
	std::lock_guard<std::mutex> guard(lock_);
	watchFd_ = -1;
	cut = watchCut_;
	return reply;
}

void BoardLink::watchReplies()
{
	std::unique_lock<std::mutex> guard(lock_);
	while (!stopping_) {
		if (watchFd_ < 0 || watchCut_) {
			watch_.wait(guard);
			continue;
		}
		if (std::chrono::steady_clock::now() < watchUntil_) {
			watch_.wait_until(guard, watchUntil_);
			continue;
		}
		/* The worker owns the socket and clears watchFd_ before it closes it. */
		shutdown(watchFd_, SHUT_RDWR);
		watchCut_ = true;
	}
}

namespace
{

std::string notAnswering(const std::string &what, std::chrono::milliseconds wait)
{
	char seconds[32];
	std::snprintf(seconds, sizeof(seconds), "%.1f", double(wait.count()) / 1000);
	return "the board is not answering: " + what + " within " + seconds + " s";
}

} /* namespace */

bool BoardLink::connectOnce()
{
	tc::Client client;
	client.onNotification([this] { addEvent("daynight", "day/night notification"); });
	std::optional<std::vector<uint8_t>> reply;
	bool cut = false;
	if (client.connect(host_))
		reply = askVersion(client, cut);
	std::string error = reply ? ""
			    : cut ? notAnswering("connected, but no reply to a version request "
						 "(another tool connected? the daemon stopped?)",
						 options_.probeTimeout)
				  : client.error();
	auto number = reply ? tc::versionNumber(*reply) : std::nullopt;
	if (reply && (!number || !tc::plausibleVersion(*number)))
		error = "the reply (" + (reply->empty() ? "nothing" : tc::hexBytes(*reply, 8)) +
			") is not a version number: is " + host_ + " a tuning server?";
	if (!error.empty()) {
		std::lock_guard<std::mutex> guard(lock_);
		if (state_.error != error) {
			state_.error = error;
			changed();
		}
		return false;
	}
	client_ = std::move(client);
	lastHeard_ = std::chrono::steady_clock::now();
	{
		std::lock_guard<std::mutex> guard(lock_);
		state_.connected = true;
		state_.error.clear();
		state_.version = number;
		changed();
	}
	addEvent("connected", "connected to " + host_ + ", version " + std::to_string(*number));
	ConnectHook hook;
	{
		std::lock_guard<std::mutex> guard(lock_);
		hook = connectHook_;
	}
	std::string note;
	if (hook) {
		bool ok = hook(client_, note);
		lastHeard_ = std::chrono::steady_clock::now();
		if (!note.empty())
			addEvent("parameters", note);
		if (!ok)
			dropConnection("checking the parameters: " + client_.error());
	}
	/* A connection the check dropped is tried again after the interval, as any other. */
	return client_.connected();
}

void BoardLink::onConnect(ConnectHook hook)
{
	std::lock_guard<std::mutex> guard(lock_);
	connectHook_ = std::move(hook);
}

void BoardLink::dropConnection(const std::string &why)
{
	client_.close();
	{
		std::lock_guard<std::mutex> guard(lock_);
		state_.connected = false;
		state_.error = why;
		/* Jobs queued behind the one that failed would meet a closed connection. */
		for (Pending *p : queue_) {
			p->error = "board offline: " + why;
			p->finished = true;
		}
		queue_.clear();
		finished_.notify_all();
		changed();
	}
	addEvent("disconnected", why);
}

void BoardLink::watchIdle()
{
	using namespace std::chrono;
	auto probeIn = duration_cast<milliseconds>(lastHeard_ + options_.probeInterval -
						   steady_clock::now());
	pollfd fds[2] = { { client_.fd(), POLLIN, 0 }, { wakeRead_.get(), POLLIN, 0 } };
	if (poll(fds, 2, int(std::clamp<int64_t>(probeIn.count(), 0, 1000))) <= 0)
		return;
	if (fds[1].revents) {
		char sink[64];
		while (read(wakeRead_.get(), sink, sizeof(sink)) > 0) {
		}
	}
	if (!fds[0].revents)
		return;
	if (!client_.waitNotification(options_.notificationTimeout))
		dropConnection("connection lost: " + client_.error());
	else
		lastHeard_ = steady_clock::now();
}

void BoardLink::probe()
{
	bool cut = false;
	auto reply = askVersion(client_, cut);
	lastHeard_ = std::chrono::steady_clock::now();
	auto number = reply ? tc::versionNumber(*reply) : std::nullopt;
	if (!reply)
		return dropConnection(
			cut ? notAnswering("no reply to a version request", options_.probeTimeout)
			    : "connection lost: " + client_.error());
	if (!number || !tc::plausibleVersion(*number))
		return dropConnection("out of step: the reply to a version request is " +
				      (reply->empty() ? "nothing" : tc::hexBytes(*reply, 8)));
	std::lock_guard<std::mutex> guard(lock_);
	if (state_.version != number) {
		state_.version = number;
		changed();
	}
}

void BoardLink::work()
{
	for (;;) {
		Pending *next = nullptr;
		{
			std::unique_lock<std::mutex> guard(lock_);
			if (stopping_)
				break;
			if (!client_.connected()) {
				guard.unlock();
				if (connectOnce())
					continue;
				guard.lock();
				retry_.wait_for(guard, options_.retryInterval,
						[this] { return stopping_; });
				continue;
			}
			if (!queue_.empty()) {
				next = queue_.front();
				queue_.pop_front();
				running_ = next;
				runningFd_ = client_.fd();
				state_.operation = next->operation;
				state_.done = state_.total = 0;
				changed();
			}
		}
		if (!next) {
			if (std::chrono::steady_clock::now() - lastHeard_ >= options_.probeInterval)
				probe();
			else
				watchIdle();
			continue;
		}

		tc::Progress progress = [this](size_t done, size_t total) {
			std::lock_guard<std::mutex> guard(lock_);
			/* A change for each further 2 % keeps the page's polling light. */
			bool step = total && (done * 50 / total != state_.done * 50 / total);
			state_.done = done;
			state_.total = total;
			if (step || done == total)
				changed();
		};
		bool ok = (*next->job)(client_, progress);
		lastHeard_ = std::chrono::steady_clock::now();
		std::string error = ok ? "" : next->operation + ": " + client_.error();
		{
			std::lock_guard<std::mutex> guard(lock_);
			state_.operation.clear();
			state_.done = state_.total = 0;
			running_ = nullptr;
			runningFd_ = -1;
			next->ok = ok;
			next->error = error;
			next->finished = true;
			finished_.notify_all();
			changed();
		}
		if (!ok)
			dropConnection(error);
	}

	std::lock_guard<std::mutex> guard(lock_);
	for (Pending *p : queue_) {
		p->error = "shutting down";
		p->finished = true;
	}
	queue_.clear();
	finished_.notify_all();
	change_.notify_all();
	watch_.notify_all();
}

} /* namespace web */
