/* SPDX-License-Identifier: MIT */
/*
 * Fuzz target over the daemon's whole request path, in process.
 *
 * Each input is the byte stream of one client connection. It goes into one
 * end of a socketpair (by a helper thread, which also reads the replies and
 * half-closes once the input is sent); the daemon's own connection loop,
 * socket_server::func_socket_serve(), serves the other end on this thread:
 * header decoding, the dispatch and every handler, the accessors against the
 * fake driver of fake_vpix.cpp, the sensor-setting files and the tag
 * partition reader (whose device does not exist here). The replies are
 * checked against the plan of request_stream.h: exactly the bytes the
 * protocol owes, the version number, the right status byte of each set.
 * Any difference aborts, as a crash the fuzzer keeps.
 *
 * Raw and NV12 frame requests (optMode 3, dataMode 30 and 31) run shell
 * commands and wait up to seconds for a frame: the plan rewrites their
 * dataMode before the daemon sees them, and posix_spawn() is defined here
 * to abort, so that a request the filter missed shows as a crash and no command
 * ever runs on the fuzzing machine.
 *
 * Every input starts from the same state: the request block all 0xFF, as
 * vpix_server_init() leaves it, initPar zero and the fake driver's stores
 * reset. The request block is a heap block of its exact size, so that the
 * address sanitizer sees any access past it.
 */
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "common/variant.h"
#include "isp/vpix_context.h"
#include "server/socket_server.h"
#include "tests/fuzz/fake_vpix.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/fuzz/request_stream.h"

namespace
{

/*
 * File replies beyond this total are cut to 1 MiB: the lengths above the
 * bound still reach the daemon, but no input spends its time on 64 MiB
 * buffers (the end-to-end bounds test sends those).
 */
constexpr uint64_t kFileBudget = 1u << 20;

} /* namespace */

extern "C" int posix_spawn(pid_t *, const char *path, const posix_spawn_file_actions_t *,
			   const posix_spawnattr_t *, char *const argv[], char *const[])
{
	fprintf(stderr, "request_fuzz: a capture request reached the shell: %s %s\n", path,
		argv[0] && argv[1] && argv[2] ? argv[2] : "");
	abort();
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	signal(SIGPIPE, SIG_IGN);
	/* The daemon's console log would cost more than the requests. */
	if (!getenv("TS_FUZZ_LOG") && !freopen("/dev/null", "w", stdout))
		perror("request_fuzz: /dev/null");

	vpix_par_ioctl = static_cast<vpix_par_ioctl_t *>(malloc(sizeof(vpix_par_ioctl_t)));
	ispFd = fake_vpix::kFd;
	socket_def = new socket_server();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	memset(vpix_par_ioctl, 0xff, sizeof(vpix_par_ioctl_t));
	memset(initPar, 0, sizeof(initPar));
	fake_vpix::reset();

	const rs::Plan plan = rs::plan(rs::Bytes(data, data + size), kFileBudget);
	rs::ReplyChecker checker(plan, variant::versionNum);

	int sv[2];
	if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
		perror("request_fuzz: socketpair");
		abort();
	}
	rs::ExchangeResult result;
	std::thread peer([&] {
		result = rs::exchange(sv[1], plan.bytes, std::chrono::seconds(20),
				      [&](const uint8_t *p, size_t n) { checker.feed(p, n); });
	});
	socket_def->func_socket_serve(sv[0]);
	close(sv[0]);
	peer.join();
	close(sv[1]);

	if (result.timedOut || !checker.why().empty() || !checker.complete()) {
		fprintf(stderr, "request_fuzz: %s; %llu bytes received of %llu planned\n",
			result.timedOut		? "the exchange stalled"
			: checker.why().empty() ? "replies missing"
						: checker.why().c_str(),
			static_cast<unsigned long long>(checker.received()),
			static_cast<unsigned long long>(plan.replyBytes));
		abort();
	}
	return 0;
}
