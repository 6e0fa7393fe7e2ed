/* SPDX-License-Identifier: MIT */
/*
 * The module accessors against a fake driver: this program defines ioctl()
 * itself, which the accessors then call, and keeps every call for the tests.
 */
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <vector>

#include "isp/vpix_accessors.h"
#include "isp/vpix_context.h"
#include "tests/support/stdout_capture.h"

int ispFd = 42;
vpix_par_ioctl_t *vpix_par_ioctl = nullptr;
uint8_t initPar[VPIX_TOP_PAR_SIZE];

namespace
{

struct Call {
	unsigned long cmd;
	vpix_par_ioctl_t block;
};
std::vector<Call> calls;
/* What the fake driver answers a read with: len and the data bytes. */
uint32_t answerLen = 0;
uint8_t answerByte = 0;
/* The result of every call; with -1 the call fails with EIO and writes nothing. */
int answerResult = 0;

} /* namespace */

extern "C" int ioctl(int fd, unsigned long cmd, ...) noexcept
{
	va_list ap;
	va_start(ap, cmd);
	auto *block = va_arg(ap, vpix_par_ioctl_t *);
	va_end(ap);
	EXPECT_EQ(fd, 42);
	calls.push_back({ cmd, *block });
	if (answerResult == -1) {
		errno = EIO;
		return -1;
	}
	if (cmd == VPIX_CMD_MODULE_READ || cmd == VPIX_CMD_AE_INFO_READ ||
	    cmd == VPIX_CMD_AWB_INFO_READ) {
		block->len = answerLen;
		memset(block->data, answerByte, sizeof(block->data));
	}
	return answerResult;
}

namespace
{

class Accessors : public ::testing::Test
{
protected:
	void SetUp() override
	{
		memset(&block, 0xff, sizeof(block));
		vpix_par_ioctl = &block;
		memset(initPar, 0, sizeof(initPar));
		calls.clear();
		answerResult = 0;
	}
	void TearDown() override { vpix_par_ioctl = nullptr; }

	vpix_par_ioctl_t block;
};

TEST_F(Accessors, ReadCopiesTheDriversLenBoundedByData)
{
	struct Case {
		uint32_t len;
		uint32_t dstSize;
		uint32_t copied;
	} cases[] = {
		{ 100, 200, 100 },
		{ 0, 200, 0 },
		{ 300, 200, 200 },	      /* never more than the destination */
		{ 0xffffffff, 30000, 20480 }, /* never more than data */
	};
	for (const Case &c : cases) {
		answerLen = c.len;
		answerByte = 0x5a;
		std::vector<uint8_t> dst(c.dstSize + 16, 0x11);
		EXPECT_EQ(vpix_get_blc_par(&block, dst.data(), c.dstSize), 0);
		EXPECT_EQ(block.parId, VPIX_ID_BLC);
		size_t copied = 0;
		while (copied < dst.size() && dst[copied] == 0x5a)
			copied++;
		EXPECT_EQ(copied, c.copied) << c.len;
		EXPECT_EQ(dst[copied], 0x11);
	}
}

TEST_F(Accessors, TopReadRefreshesInitParUpToLenAndAtMost456Bytes)
{
	std::vector<uint8_t> dst(20480);
	answerLen = 100;
	answerByte = 1;
	vpix_get_top_par(&block, dst.data(), uint32_t(dst.size()));
	answerLen = 50;
	answerByte = 2;
	vpix_get_top_par(&block, dst.data(), uint32_t(dst.size()));
	EXPECT_EQ(initPar[49], 2);
	EXPECT_EQ(initPar[50], 1); /* a shorter read leaves the rest */
	EXPECT_EQ(initPar[100], 0);

	answerLen = 5000;
	answerByte = 3;
	vpix_get_top_par(&block, dst.data(), 8); /* the client asked for 8 bytes only */
	EXPECT_EQ(initPar[455], 3);
	EXPECT_EQ(dst[8], 2);

	answerLen = 0;
	uint8_t before[sizeof(initPar)];
	memcpy(before, initPar, sizeof(before));
	vpix_get_top_par(&block, dst.data(), 8);
	EXPECT_EQ(memcmp(before, initPar, sizeof(before)), 0);

	vpix_get_blc_par(&block, dst.data(), 8); /* only the top read writes initPar */
	answerLen = 456;
	answerByte = 9;
	vpix_get_ae_info_par(&block, dst.data(), 8);
	EXPECT_EQ(memcmp(before, initPar, sizeof(before)), 0);
}

TEST_F(Accessors, CommandsAndIdsOfEveryAccessor)
{
	answerLen = 0;
	uint8_t dst[4];
	vpix_get_af_par(&block, dst, 4);
	vpix_set_hldc_par(&block);
	vpix_get_data_info(&block, dst, 4);
	vpix_set_reg_map_par(&block);
	ASSERT_EQ(calls.size(), 4u);
	EXPECT_EQ(calls[0].cmd, 0x20007400u);
	EXPECT_EQ(calls[0].block.parId, 19);
	EXPECT_EQ(calls[1].cmd, 0x20007401u);
	EXPECT_EQ(calls[1].block.parId, 20);
	EXPECT_EQ(calls[2].block.parId, 25);
	EXPECT_EQ(calls[3].block.parId, 24);
}

TEST_F(Accessors, InformationAccessorsKeepTheLastParId)
{
	uint8_t dst[4];
	vpix_get_ae_info_par(&block, dst, 4); /* before any module accessor */
	vpix_set_gamma_par(&block);
	vpix_get_ae_info_par(&block, dst, 4);
	vpix_set_ae_info_par(&block);
	vpix_set_ae_minmax(&block);
	vpix_get_awb_info_par(&block, dst, 4);
	vpix_set_awb_info_par(&block);
	const unsigned long cmds[] = { 0x20007404, 0x20007401, 0x20007404, 0x20007405,
				       0x20007406, 0x20007407, 0x20007408 };
	const int32_t ids[] = { -1, 9, 9, 9, 9, 9, 9 };
	ASSERT_EQ(calls.size(), 7u);
	for (size_t i = 0; i < calls.size(); i++) {
		EXPECT_EQ(calls[i].cmd, cmds[i]) << i;
		EXPECT_EQ(calls[i].block.parId, ids[i]) << i;
	}
}

TEST_F(Accessors, WriteLeavesLenAndTheRestOfTheBlock)
{
	block.len = 1234;
	block.data[0] = 0x42;
	vpix_set_awb_par(&block);
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].block.len, 1234u);
	EXPECT_EQ(calls[0].block.data[0], 0x42);
	EXPECT_EQ(calls[0].block.parId, 22);
	EXPECT_EQ(block.len, 1234u);
}

TEST_F(Accessors, WriteRegAndMode1)
{
	block.data[8] = 0x77;
	vpix_write_reg(0x13370000, 1);
	const uint8_t expected[8] = { 0x00, 0x00, 0x37, 0x13, 0x01, 0x00, 0x00, 0x00 };
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(memcmp(calls[0].block.data, expected, 8), 0);
	EXPECT_EQ(calls[0].block.data[8], 0x77);
	EXPECT_EQ(calls[0].cmd, 0x20007401u);
	EXPECT_EQ(calls[0].block.parId, 24);

	calls.clear();
	EXPECT_EQ(vpix_mode_1(), 0);
	const uint32_t regs[] = { 0x13370010, 0x13370014, 0x13370004, 0x13370000 };
	const uint32_t values[] = { 0x10, 0x0B360800, 0x10, 1 };
	ASSERT_EQ(calls.size(), 4u);
	for (size_t i = 0; i < 4; i++) {
		uint32_t reg, value;
		memcpy(&reg, calls[i].block.data, 4);
		memcpy(&value, calls[i].block.data + 4, 4);
		EXPECT_EQ(reg, regs[i]);
		EXPECT_EQ(value, values[i]);
		EXPECT_EQ(calls[i].block.parId, 24);
		EXPECT_EQ(calls[i].cmd, 0x20007401u);
	}
	const uint8_t fourth[8] = { 0x04, 0x00, 0x37, 0x13, 0x10, 0x00, 0x00, 0x00 };
	EXPECT_EQ(memcmp(calls[2].block.data, fourth, 8), 0);
}

} /* namespace */

/*
 * Only -1 is a failure. A failed read copies nothing, although the block
 * still holds an earlier read's len and data (another module's); a failed
 * write returns -1. Each failure writes one line naming the accessor.
 */
TEST_F(Accessors, OnlyAResultOfMinusOneFailsAndAFailedReadCopiesNothing)
{
	using Read = int (*)(vpix_par_ioctl_t *, uint8_t *, uint32_t);
	using Write = int (*)(vpix_par_ioctl_t *);
	const struct {
		const char *name;
		Read read;
		Write write;
	} accessors[] = {
		{ "vpix_get_blc_par", vpix_get_blc_par, nullptr },
		{ "vpix_get_top_par", vpix_get_top_par, nullptr },
		{ "vpix_get_ae_info_par", vpix_get_ae_info_par, nullptr },
		{ "vpix_get_awb_info_par", vpix_get_awb_info_par, nullptr },
		{ "vpix_set_gib_par", nullptr, vpix_set_gib_par },
		{ "vpix_set_ae_info_par", nullptr, vpix_set_ae_info_par },
		{ "vpix_set_awb_info_par", nullptr, vpix_set_awb_info_par },
		{ "vpix_set_ae_minmax", nullptr, vpix_set_ae_minmax },
	};
	for (const auto &a : accessors) {
		for (int result : { -1, 1, -2 }) {
			SCOPED_TRACE(std::string(a.name) + " answered " + std::to_string(result));
			/* An earlier read left 64 bytes of 0x5a in the block. */
			answerResult = 0;
			answerLen = 64;
			answerByte = 0x5a;
			uint8_t dst[64];
			vpix_get_awb_par(&block, dst, sizeof(dst));
			memset(initPar, 0, sizeof(initPar));

			answerResult = result;
			answerByte = 0x77;
			memset(dst, 0, sizeof(dst));
			StdoutCapture out;
			int ret = a.read ? a.read(&block, dst, sizeof(dst)) : a.write(&block);
			const std::string text = out.text();
			const bool failed = result == -1;
			EXPECT_EQ(ret, failed ? -1 : 0);
			const std::string line = std::string(a.name) + ": the driver failed the " +
						 (a.read ? "read, nothing copied" : "write") +
						 ": Input/output error\n";
			EXPECT_EQ(text, failed ? line : "");
			if (a.read) {
				const uint8_t expected = failed ? 0 : 0x77;
				EXPECT_EQ(dst[0], expected);
				EXPECT_EQ(dst[63], expected);
				if (a.read == vpix_get_top_par) {
					EXPECT_EQ(initPar[0], expected);
				}
			}
		}
	}
}
