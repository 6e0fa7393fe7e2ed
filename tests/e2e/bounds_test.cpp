/* SPDX-License-Identifier: MIT */
/*
 * The bounds of checkDataLen, per operation, as one table: every length
 * class (0, 1, small, at the bound, one above it, all ones) on every optMode.
 * A set is always answered by exactly one byte; a version, get or file reply
 * is exactly checkDataLen bytes (and the connection stays in step), or the
 * connection is closed; nothing hangs. After every case a new client is
 * served, and the daemon's peak memory stays within its largest buffer.
 */
#include <fstream>
#include <sstream>

#include "tests/e2e/e2e.h"

namespace e2e
{
namespace
{

using namespace std::chrono_literals;

constexpr uint32_t kVersionMax = 4096;
constexpr uint32_t kGetMax = 65536;
constexpr uint32_t kSetMax = 20480;
constexpr uint32_t kFileMax = 64u << 20;
constexpr uint32_t kAllOnes = 0xffffffff;
constexpr uint8_t kSetMode = 5;

enum class Outcome {
	Reply,	  /* exactly checkDataLen bytes */
	Nothing,  /* no byte at all, and the next header is read */
	Accepted, /* status 2 */
	Rejected, /* status 3 */
	Closed,	  /* the daemon gives the connection up */
	CutOff,	  /* a payload no client could send: a piece of it, then the client goes */
};

struct Case {
	const char *op;
	uint32_t optMode;
	uint32_t dataMode;
	uint32_t len;
	Outcome outcome;
};

const Case cases[] = {
	{ "version", 0, 0, 0, Outcome::Nothing },
	{ "version", 0, 0, 1, Outcome::Reply },
	{ "version", 0, 0, 8, Outcome::Reply },
	{ "version", 0, 0, kVersionMax, Outcome::Reply },
	{ "version", 0, 0, kVersionMax + 1, Outcome::Closed },
	{ "version", 0, 0, kAllOnes, Outcome::Closed },
	{ "get", 1, 1, 0, Outcome::Nothing },
	{ "get", 1, 1, 1, Outcome::Reply },
	{ "get", 1, 1, 64, Outcome::Reply },
	{ "get", 1, 1, kGetMax, Outcome::Reply },
	{ "get", 1, 1, kGetMax + 1, Outcome::Closed },
	{ "get", 1, 1, kAllOnes, Outcome::Closed },
	{ "set", 2, kSetMode, 0, Outcome::Rejected },
	{ "set", 2, kSetMode, 1, Outcome::Accepted },
	{ "set", 2, kSetMode, 64, Outcome::Accepted },
	{ "set", 2, kSetMode, kSetMax, Outcome::Accepted },
	{ "set", 2, kSetMode, kSetMax + 1, Outcome::Rejected },
	{ "set", 2, kSetMode, kAllOnes, Outcome::CutOff },
	{ "sensor file", 3, 32, 0, Outcome::Nothing },
	{ "sensor file", 3, 32, 1, Outcome::Reply },
	{ "sensor file", 3, 32, 4096, Outcome::Reply },
	{ "sensor file", 3, 32, kFileMax, Outcome::Reply },
	{ "sensor file", 3, 32, kFileMax + 1, Outcome::Closed },
	{ "sensor file", 3, 32, kAllOnes, Outcome::Closed },
	{ "no file kind", 3, 33, 0, Outcome::Nothing },
	{ "no file kind", 3, 33, 1, Outcome::Reply },
	{ "no file kind", 3, 33, 4096, Outcome::Reply },
	{ "no file kind", 3, 33, kFileMax, Outcome::Reply },
	{ "no file kind", 3, 33, kFileMax + 1, Outcome::Closed },
	{ "no file kind", 3, 33, kAllOnes, Outcome::Closed },
};

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
/* The daemon's peak resident memory in KiB (VmHWM), 0 when unknown. */
/* VmHWM of the program: on the emulated board, from the guest's /proc. */
size_t peakKiB(const sim::Board &board, pid_t pid)
{
	const std::string status = "/proc/" + std::to_string(pid) + "/status";
	std::vector<uint8_t> guest;
	if (target().vm)
		guest = board.readFile(status);
	std::istringstream fromGuest(std::string(guest.begin(), guest.end()));
	std::ifstream fromHost(target().vm ? "" : status);
	std::istream &in = target().vm ? static_cast<std::istream &>(fromGuest) : fromHost;
	std::string line;
	while (std::getline(in, line)) {
		if (line.rfind("VmHWM:", 0) == 0) {
			std::istringstream fields(line.substr(6));
			size_t kib = 0;
			fields >> kib;
			return kib;
		}
	}
	return 0;
}
#endif

class Bounds : public Daemon
{
protected:
	void SetUp() override
	{
		/*
		 * initPar is zero until a top read, so the sensor name is empty
		 * and the file is "/etc/sensor/-m71.bin": longer than the
		 * largest reply, so that every reply is a prefix of it.
		 */
		sensorFile_.resize(kFileMax + 4096);
		for (size_t i = 0; i < sensorFile_.size(); i++)
			sensorFile_[i] = uint8_t(i * 7 + (i >> 12));
		board().writeFile("/etc/sensor/-m71.bin", sensorFile_);
		start();
	}

	std::vector<uint8_t> expectedReply(const Case &c) const
	{
		std::vector<uint8_t> reply(c.len, 0);
		if (c.optMode == 0) {
			const uint32_t n = target().versionNumber();
			for (uint32_t i = 0; i < c.len && i < 4; i++)
				reply[i] = uint8_t(n >> (8 * i));
		} else if (c.optMode == 3 && c.dataMode == 32) {
			std::copy_n(sensorFile_.begin(), c.len, reply.begin());
		}
		return reply;
	}

	/* The connection is in step: a version request gets exactly its reply. */
	void expectInStep(tc::Client &c)
	{
		auto v = c.version(4);
		ASSERT_TRUE(v) << c.error();
		EXPECT_EQ(tc::versionNumber(*v), target().versionNumber());
	}

	void run(const Case &c)
	{
		tc::Client client = connect();
		if (c.outcome == Outcome::CutOff) {
			auto h = headerBytes(c.optMode, c.dataMode, c.len);
			h.resize(h.size() + 4096, kSetMode);
			ASSERT_TRUE(client.sendBytes(h.data(), h.size())) << client.error();
			return;
		}
		if (c.optMode == 2) {
			std::vector<uint8_t> payload(c.len, 0x42);
			if (c.len)
				payload.back() = kSetMode;
			/* Where the simulated driver cannot answer, every driver call fails: 3. */
			const bool accepted = c.outcome == Outcome::Accepted && target().driver;
			EXPECT_EQ(client.set(c.dataMode, payload),
				  accepted ? tc::Accepted : tc::Rejected);
			expectInStep(client);
			return;
		}

		size_t failures = count("Socket send data fail !!!");
		ASSERT_TRUE(client.sendHeader({ c.optMode, c.dataMode, c.len, 0, 0 }))
			<< client.error();
		switch (c.outcome) {
		case Outcome::Reply: {
			std::vector<uint8_t> reply(c.len);
			ASSERT_TRUE(client.recvExact(reply.data(), reply.size())) << client.error();
			/* A get reply holds the driver's bytes; the others are known. */
			if (c.optMode != 1) {
				EXPECT_TRUE(reply == expectedReply(c));
			}
			expectInStep(client);
			break;
		}
		case Outcome::Nothing:
			expectInStep(client);
			break;
		case Outcome::Closed:
			EXPECT_TRUE(client.waitClosed(target().slack()));
			EXPECT_TRUE(waitOut("Socket send data fail !!!", failures + 1)) << out();
			break;
		default:
			FAIL() << "no such outcome";
		}
	}

	std::vector<uint8_t> sensorFile_;
};

TEST_F(Bounds, EveryLengthClassOfEveryOperation)
{
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.op) + ", checkDataLen " + std::to_string(c.len));
		run(c);
		/* Whatever happened, the next client is served. */
		tc::Client next = connect();
		expectInStep(next);
	}

	/*
	 * The largest buffer is a 64 MiB file reply; everything else fits in
	 * 8 MiB. A sanitizer's shadow memory and quarantine, or an emulator's
	 * own memory, would count in the peak: the check is for native builds.
	 */
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
	if (!target().underQemu) {
		size_t peak = peakKiB(board(), board().pid());
		ASSERT_GT(peak, 0u);
		EXPECT_LT(peak, (64u + 8u) * 1024u) << "VmHWM " << peak << " KiB";
		RecordProperty("daemon_VmHWM_KiB", std::to_string(peak));
	}
#endif
}

} /* namespace */
} /* namespace e2e */
