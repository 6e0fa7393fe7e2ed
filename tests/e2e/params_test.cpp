/* SPDX-License-Identifier: MIT */
/*
 * Get and set of module parameters, checked on both sides: what the client
 * receives and what the simulated driver was given.
 */
#include <algorithm>
#include <cstring>
#include <numeric>
#include <sys/socket.h>

#include "common/vpix_abi.h"
#include "tests/e2e/e2e.h"

namespace e2e
{
namespace
{

using namespace std::chrono_literals;

class Params : public Daemon
{
protected:
	void SetUp() override
	{
		REQUIRE_DRIVER();
		start();
		client_ = connect();
	}

	/* A payload of n bytes whose last byte is trailer. */
	static std::vector<uint8_t> payload(size_t n, uint8_t trailer)
	{
		std::vector<uint8_t> p(n);
		std::iota(p.begin(), p.end(), uint8_t(0x30));
		if (n)
			p.back() = trailer;
		return p;
	}

	/* A version round trip: proves that the connection is in step. */
	void expectInStep()
	{
		auto v = client_.version(4);
		ASSERT_TRUE(v) << client_.error();
		EXPECT_EQ(tc::versionNumber(*v), target().versionNumber());
	}

	tc::Client client_;
};

TEST_F(Params, SetWithMatchingTrailerIsAcceptedAndReachesTheDriver)
{
	auto p = payload(300, 5);
	EXPECT_EQ(client_.set(5, p, 0x1234, 1), tc::Accepted);
	auto calls = driver().ioctls();
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].cmd, VPIX_CMD_MODULE_WRITE);
	EXPECT_EQ(calls[0].parId, VPIX_ID_GIB);
	EXPECT_EQ(calls[0].optParam, 0x1234u);
	EXPECT_EQ(calls[0].sensorId, 1u);
	EXPECT_TRUE(std::equal(p.begin(), p.end(), calls[0].data.begin()));
	EXPECT_TRUE(waitOut("func_socket_recv_data:" + std::to_string(target().lineRecvData()) +
			    " checkDataLen is 300, sensor id is 1"))
		<< out();
}

TEST_F(Params, SetTrailerRules)
{
	struct Case {
		uint32_t dataMode;
		uint8_t trailer;
		int status;
		int32_t parId; /* of the one write; -2: no ioctl */
	} cases[] = {
		{ 5, 4, tc::Rejected, -2 },	      { 0, 0, tc::Accepted, VPIX_ID_TOP },
		{ 0, 1, tc::Rejected, -2 },	      { 33, 33, tc::Accepted, VPIX_ID_DATA_INFO },
		{ 33, 25, tc::Rejected, -2 },	      { 19, 19, tc::Accepted, VPIX_ID_HLDC },
		{ 22, 22, tc::Accepted, VPIX_ID_AF }, { 25, 25, tc::Accepted, VPIX_ID_REG_MAP },
	};
	for (const Case &c : cases) {
		driver().clearIoctls();
		EXPECT_EQ(client_.set(c.dataMode, payload(64, c.trailer)), c.status) << c.dataMode;
		auto calls = driver().ioctls();
		if (c.parId == -2) {
			EXPECT_TRUE(calls.empty()) << c.dataMode;
			continue;
		}
		ASSERT_EQ(calls.size(), 1u) << c.dataMode;
		EXPECT_EQ(calls[0].cmd, VPIX_CMD_MODULE_WRITE);
		EXPECT_EQ(calls[0].parId, c.parId) << c.dataMode;
		EXPECT_EQ(calls[0].data[63], c.trailer);
	}
}

TEST_F(Params, InformationAndLimitsWritesUseTheirCommandsAndTheLastParId)
{
	/* Before any module accessor the block's parId is still -1. */
	EXPECT_EQ(client_.set(27, payload(16, 27)), tc::Accepted);
	EXPECT_TRUE(client_.get(9, 16)); /* gamma: parId 9 */
	EXPECT_EQ(client_.set(26, payload(16, 26)), tc::Accepted);
	EXPECT_EQ(client_.set(29, payload(16, 29)), tc::Accepted);
	EXPECT_TRUE(client_.get(24, 16));
	EXPECT_TRUE(client_.get(28, 16));
	auto calls = driver().ioctls();
	const uint32_t cmds[] = { VPIX_CMD_AE_LIMITS_WRITE, VPIX_CMD_MODULE_READ,
				  VPIX_CMD_AE_INFO_WRITE,   VPIX_CMD_AWB_INFO_WRITE,
				  VPIX_CMD_AE_INFO_READ,    VPIX_CMD_AWB_INFO_READ };
	const int32_t ids[] = { -1, 9, 9, 9, 9, 9 };
	ASSERT_EQ(calls.size(), 6u);
	for (size_t i = 0; i < 6; i++) {
		EXPECT_EQ(calls[i].cmd, cmds[i]) << i;
		EXPECT_EQ(calls[i].parId, ids[i]) << i;
	}
	EXPECT_EQ(calls[0].len, 0xffffffffu); /* nothing has been read yet */
}

TEST_F(Params, FirstIoctlSeesTheBlockAllOnesButTheRequestFields)
{
	ASSERT_TRUE(client_.get(1, 32, 7, 2));
	auto calls = driver().ioctls();
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].parId, VPIX_ID_BLC);
	EXPECT_EQ(calls[0].len, 0xffffffffu);
	EXPECT_EQ(calls[0].optParam, 7u);
	EXPECT_EQ(calls[0].sensorId, 2u);
	EXPECT_TRUE(std::all_of(calls[0].data.begin(), calls[0].data.end(),
				[](uint8_t b) { return b == 0xff; }));
}

TEST_F(Params, GetSendsTheRemappedModuleIds)
{
	struct Case {
		uint32_t dataMode;
		uint32_t cmd;
		int32_t parId; /* -2: whatever the last module read left */
	} cases[] = {
		{ 0, VPIX_CMD_MODULE_READ, 0 },	    { 18, VPIX_CMD_MODULE_READ, 18 },
		{ 19, VPIX_CMD_MODULE_READ, 20 },   { 20, VPIX_CMD_MODULE_READ, 21 },
		{ 21, VPIX_CMD_MODULE_READ, 22 },   { 22, VPIX_CMD_MODULE_READ, 19 },
		{ 23, VPIX_CMD_MODULE_READ, 23 },   { 25, VPIX_CMD_MODULE_READ, 24 },
		{ 33, VPIX_CMD_MODULE_READ, 25 },   { 24, VPIX_CMD_AE_INFO_READ, -2 },
		{ 28, VPIX_CMD_AWB_INFO_READ, -2 },
	};
	for (const Case &c : cases) {
		driver().clearIoctls();
		ASSERT_TRUE(client_.get(c.dataMode, 8)) << c.dataMode;
		auto calls = driver().ioctls();
		ASSERT_EQ(calls.size(), 1u) << c.dataMode;
		EXPECT_EQ(calls[0].cmd, c.cmd) << c.dataMode;
		if (c.parId != -2) {
			EXPECT_EQ(calls[0].parId, c.parId) << c.dataMode;
		}
	}
}

TEST_F(Params, DataModesWithoutAnAccessor)
{
	const uint32_t noGet[] = { 26, 27, 29, 30, 31, 32, 34, 1000, 0xffffffff };
	const uint32_t noSet[] = { 24, 28, 30, 31, 32, 34, 0xffffffff };
	for (uint32_t mode : noGet) {
		auto reply = client_.get(mode, 16);
		ASSERT_TRUE(reply) << mode;
		EXPECT_EQ(*reply, std::vector<uint8_t>(16, 0)) << mode;
		EXPECT_TRUE(waitOut(
			"func_socket_send_data" + std::to_string(target().lineSendDataMode()) +
			"data Mode error !!! data mode is " + std::to_string(int(mode))))
			<< out();
	}
	for (uint32_t mode : noSet) {
		EXPECT_EQ(client_.set(mode, payload(16, uint8_t(mode))), tc::Rejected) << mode;
		EXPECT_TRUE(waitOut(
			"func_socket_recv_data" + std::to_string(target().lineRecvDataMode()) +
			"data Mode error !!! data mode is " + std::to_string(int(mode))))
			<< out();
	}
	EXPECT_TRUE(driver().ioctls().empty());
	EXPECT_TRUE(waitOut("data mode is -1\n", 2)) << out();
}

/*
 * The length warning is three lines, each flushed on its own (the console is
 * a terminal): wait for the whole block, so that its closing line is counted
 * too.
 */
static std::string warningBlock(int checkDataLen, int ioctlCheckSize)
{
	const std::string hashes(52, '#');
	return hashes + "\n######## checkDataLen " + std::to_string(checkDataLen) +
	       ", ioctlCheckSize " + std::to_string(ioctlCheckSize) + " ########\n" + hashes + "\n";
}

TEST_F(Params, ReplyIsExactlyCheckDataLenWhateverTheDriversLen)
{
	std::vector<uint8_t> module(200);
	std::iota(module.begin(), module.end(), uint8_t(1));
	driver().setModule(VPIX_ID_CCM, module);

	auto shorter = client_.get(8, 300);
	ASSERT_TRUE(shorter);
	std::vector<uint8_t> expected = module;
	expected.resize(300, 0);
	EXPECT_EQ(*shorter, expected);
	EXPECT_TRUE(waitOut(warningBlock(300, 200))) << out();

	auto longer = client_.get(8, 50);
	ASSERT_TRUE(longer);
	EXPECT_EQ(*longer, std::vector<uint8_t>(module.begin(), module.begin() + 50));
	EXPECT_TRUE(waitOut(warningBlock(50, 200))) << out();

	size_t warnings = count("ioctlCheckSize");
	auto exact = client_.get(8, 200);
	ASSERT_TRUE(exact);
	EXPECT_EQ(*exact, module);
	expectInStep();
	EXPECT_EQ(count("ioctlCheckSize"), warnings);
	EXPECT_EQ(count("####################################################\n"), 2 * warnings);
}

TEST_F(Params, DriverLenBeyondTheBlockIsCutToTheReply)
{
	driver().setReportedLen(VPIX_ID_AWB, 0xffffff00u);
	auto reply = client_.get(21, 30000);
	ASSERT_TRUE(reply);
	auto module = driver().module(VPIX_ID_AWB);
	ASSERT_LE(module.size(), 20480u);
	EXPECT_TRUE(std::equal(module.begin(), module.end(), reply->begin()));
	expectInStep();
}

TEST_F(Params, GetWithLengthZeroRunsTheAccessorAndSendsNothing)
{
	auto header = headerBytes(1, 1, 0);
	ASSERT_TRUE(client_.sendBytes(header.data(), header.size()));
	expectInStep();
	EXPECT_EQ(driver().ioctls().size(), 1u);
	EXPECT_TRUE(waitOut("ComSockSend:invalid param")) << out();
}

TEST_F(Params, GetAboveTheBoundClosesTheConnection)
{
	auto header = headerBytes(1, 1, 65537);
	ASSERT_TRUE(client_.sendBytes(header.data(), header.size()));
	EXPECT_TRUE(client_.waitClosed(target().slack()));
	EXPECT_TRUE(driver().ioctls().empty());
	EXPECT_TRUE(waitOut("Socket send data fail !!!")) << out();
	EXPECT_TRUE(connect().get(1, 65536));
}

TEST_F(Params, EmptyAndOversizedSetsAreRejectedAndTheConnectionStaysInStep)
{
	for (size_t n : { size_t(0), size_t(20481), size_t(100000) }) {
		EXPECT_EQ(client_.set(5, payload(n, 5)), tc::Rejected) << n;
		expectInStep();
	}
	/* The largest payload the block holds is accepted. */
	EXPECT_EQ(client_.set(5, payload(20480, 5)), tc::Accepted);
	auto calls = driver().ioctls();
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].data[20479], 5);
}

/*
 * The driver takes a module's whole size from the block, whatever the
 * payload's length: behind a short payload it finds zeros, never the bytes
 * that a read of another module left there. The calls stay one read, one
 * write.
 */
TEST_F(Params, ShortSetCarriesZerosNotAnotherModulesBytes)
{
	const size_t awbSize = driver().module(VPIX_ID_AWB).size();
	auto gamma = client_.get(9, 1024);
	ASSERT_TRUE(gamma) << client_.error();
	ASSERT_TRUE(std::any_of(gamma->begin() + 1, gamma->end(), [](uint8_t b) { return b != 0; }))
		<< "the gamma store should not be zeros";

	EXPECT_EQ(client_.set(21, { 21 }), tc::Accepted);
	auto calls = driver().ioctls();
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[0].cmd, VPIX_CMD_MODULE_READ);
	EXPECT_EQ(calls[0].parId, VPIX_ID_GAMMA);
	EXPECT_EQ(calls[1].cmd, VPIX_CMD_MODULE_WRITE);
	EXPECT_EQ(calls[1].parId, VPIX_ID_AWB);
	std::vector<uint8_t> expected(awbSize);
	expected[0] = 21;
	EXPECT_EQ(driver().module(VPIX_ID_AWB), expected);
	EXPECT_TRUE(std::all_of(calls[1].data.begin() + 1, calls[1].data.end(),
				[](uint8_t b) { return b == 0; }));

	auto back = client_.get(21, uint32_t(awbSize));
	ASSERT_TRUE(back) << client_.error();
	EXPECT_EQ(*back, expected);
}

TEST_F(Params, SetCutOffByThePeerIsRejectedWithoutReachingTheDriver)
{
	auto header = headerBytes(2, 5, 100);
	ASSERT_TRUE(client_.sendBytes(header.data(), header.size()));
	auto p = payload(40, 5);
	ASSERT_TRUE(client_.sendBytes(p.data(), p.size()));
	shutdown(client_.fd(), SHUT_WR);
	uint8_t status = 0;
	ASSERT_TRUE(client_.recvExact(&status, 1)) << client_.error();
	EXPECT_EQ(status, tc::Rejected);
	EXPECT_TRUE(
		waitOut("recv data is no match check data len, iDataNum 0, checkdatalen 100!!!"))
		<< out();
	EXPECT_NE(out().find("recvTotalSize=40 bytes has closed"), std::string::npos) << out();
	EXPECT_TRUE(waitOut("Intenet break!!!", 2));
	EXPECT_TRUE(driver().ioctls().empty());
}

TEST_F(Params, EveryModuleRoundTrips)
{
	for (const tc::Module &m : tc::modules()) {
		if (m.getMode == tc::noMode || m.setMode != m.getMode)
			continue;
		auto p = payload(8, uint8_t(m.setMode));
		ASSERT_EQ(client_.set(m.setMode, p), tc::Accepted) << m.name;
		auto back = client_.get(m.getMode, 8);
		ASSERT_TRUE(back) << m.name;
		EXPECT_EQ(*back, p) << m.name;
	}
}

} /* namespace */
} /* namespace e2e */
