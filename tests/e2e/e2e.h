/* SPDX-License-Identifier: MIT */
/*
 * End-to-end tests: the real deliverable, launched in a simulated board, and
 * the client library talking to it over loopback.
 *
 * The deliverable under test comes from the environment, so one test program
 * serves every build of it (native, or mipsel under qemu-user):
 *   TS_BINARY        host path of the program (default: the host build's
 *                    tuning_server)
 *   TS_VARIANT       "std" (tuning_server, tuning_server_uclibc) or "dn"
 *   TS_QEMU_SYSROOT  run under qemu-mipsel with this sysroot (default: native)
 *   TS_PRELOAD       the simulated driver's preload library for the program;
 *                    "none" for a static program, which the driver cannot
 *                    reach: tests that need the driver's answers are skipped.
 *   TS_BOARD_VM      run directory of an emulated board (scripts/vm/vm.sh):
 *                    the program runs there, on a MIPS kernel with the
 *                    simulated driver as a kernel module; the two variables
 *                    above do not apply.
 */
#ifndef TESTS_E2E_E2E_H
#define TESTS_E2E_E2E_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/tuning_client.h"
#include "common/vpix_abi.h"
#include "sim/board.h"

/* Skips a test that needs the simulated driver's answers. */
#define REQUIRE_DRIVER()                                                                           \
	do {                                                                                       \
		if (!e2e::target().driver)                                                         \
			GTEST_SKIP() << "the simulated driver cannot reach a static program";      \
	} while (0)

namespace e2e
{

struct Target {
	std::string binary;
	bool dn = false;
	bool underQemu = false;
	bool vm = false;    /* on the emulated board (a MIPS kernel in qemu-system-mipsel) */
	bool driver = true; /* the simulated driver answers the program's ioctls */
	sim::Runner runner;

	/* Texts and numbers that differ between the deliverables. */
	const char *version() const { return dn ? "V-20210813" : "V-20220424"; }
	uint32_t versionNumber() const { return dn ? 20210813u : 20220424u; }
	int lineSendDataMode() const { return dn ? 323 : 324; }
	int lineRecvData() const { return dn ? 361 : 362; }
	int lineRecvDataMode() const { return dn ? 630 : 631; }
	int lineSendFile() const { return dn ? 653 : 656; }
	int lineSendFileMode() const { return dn ? 665 : 668; }
	std::chrono::milliseconds slack() const; /* longer waits under emulation */
	bool mips() const { return underQemu || vm; }
	/* Error numbers as the program prints them: MIPS numbers some differently. */
	int eaddrnotavail() const;
	int eaddrinuse() const;
};

const Target &target();

/* The 20 header bytes as the wire carries them. */
std::vector<uint8_t> headerBytes(uint32_t optMode, uint32_t dataMode, uint32_t len,
				 uint32_t optParam = 0, uint32_t sensorId = 0);

/* Equal bytes, or where the first difference lies. */
::testing::AssertionResult sameBytes(const std::vector<uint8_t> &actual,
				     const std::vector<uint8_t> &expected);

class Daemon : public ::testing::Test
{
protected:
	/*
	 * Stops a daemon that is still running and fails the test when its
	 * standard error holds a sanitizer report. A fixture that has a
	 * TearDown() of its own calls this one at its end.
	 */
	void TearDown() override;

	/* Options of the board, for fixtures that need another one. */
	virtual sim::Board::Options boardOptions() const { return {}; }

	/* Starts the program on 127.0.0.1 and a free port, waiting until it accepts. */
	void start();
	/* Starts it with these arguments; waits only for the banner. */
	void startWithArgs(const std::vector<std::string> &args);

	/* A connected client with a time-out that suits the target. */
	tc::Client connect();

	/* The program's stdout so far, with the pty's "\r\n" as "\n". */
	std::string out() const;
	/* Count of text in the program's stdout. */
	size_t count(const std::string &text) const;
	bool waitOut(const std::string &text, size_t occurrences = 1) const;

	/* The board, made on first use (so that boardOptions() of a derived fixture applies). */
	sim::Board &board() const;
	sim::Driver &driver() { return board().driver(); }
	uint16_t port() const { return port_; }

	/* Every module store of the board's driver, by parId: what a test compares before and
	 * after. */
	std::vector<std::vector<uint8_t>> driverModules()
	{
		std::vector<std::vector<uint8_t>> all;
		for (int id = 0; id < VPIX_MODULE_COUNT; id++)
			all.push_back(driver().module(id));
		return all;
	}

private:
	mutable std::unique_ptr<sim::Board> board_;
	uint16_t port_ = 0;
};

} /* namespace e2e */

#endif /* TESTS_E2E_E2E_H */
