/* SPDX-License-Identifier: MIT */
/* The fake ISP driver of the fuzzing program (see fake_vpix.h). */
#include "tests/fuzz/fake_vpix.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "common/vpix_abi.h"
#include "isp/vpix_context.h"

namespace fake_vpix
{

namespace
{

using Store = std::vector<uint8_t>;

/*
 * Length of each module store, by parId: the top block, small and large ones, 0 and the whole
 * data (not the simulated board's sizes: lengths that reach the bounds).
 */
const uint32_t moduleLengths[VPIX_MODULE_COUNT] = {
	VPIX_TOP_PAR_SIZE,
	64,
	2048,
	300,
	120,
	96,
	1024,
	200,
	36,
	1032,
	180,
	256,
	4096,
	768,
	512,
	48,
	160,
	640,
	128,
	0,
	3000,
	900,
	1400,
	20,
	VPIX_DATA_SIZE,
	333,
};

constexpr uint32_t kAeInfoLength = 256;
constexpr uint32_t kAwbInfoLength = 192;
constexpr uint32_t kAeLimitsLength = 64;

struct Stores {
	Store modules[VPIX_MODULE_COUNT];
	Store aeInfo, awbInfo, aeLimits;
};

Stores stores;

Store pattern(uint32_t len, uint8_t seed)
{
	Store s(len);
	for (uint32_t i = 0; i < len; i++)
		s[i] = uint8_t(seed + i * 13);
	return s;
}

/* The top block names sensors 0 and 1, as a board with two sensors would. */
Store topBlock()
{
	Store s(moduleLengths[VPIX_ID_TOP], 0);
	static const char *const names[] = { "imx307", "gc2053" };
	for (unsigned i = 0; i < 2; i++)
		memcpy(&s[i * TOP_SENSOR_RECORD_SIZE + TOP_SENSOR_NAME_OFFSET], names[i],
		       strlen(names[i]));
	return s;
}

void read(vpix_par_ioctl_t *block, const Store &store)
{
	block->len = uint32_t(store.size());
	if (!store.empty())
		memcpy(block->data, store.data(), store.size());
}

void write(const vpix_par_ioctl_t *block, Store &store)
{
	if (!store.empty())
		memcpy(store.data(), block->data, store.size());
}

Store *module(const vpix_par_ioctl_t *block)
{
	if (block->parId < 0 || block->parId >= VPIX_MODULE_COUNT)
		return nullptr;
	return &stores.modules[block->parId];
}

int answer(unsigned long cmd, vpix_par_ioctl_t *block)
{
	/* The daemon has one request block and passes nothing else. */
	if (block != vpix_par_ioctl) {
		fprintf(stderr, "fake_vpix: ioctl with %p, not the request block\n",
			static_cast<void *>(block));
		abort();
	}
	switch (cmd) {
	case VPIX_CMD_MODULE_READ:
	case VPIX_CMD_MODULE_WRITE: {
		Store *store = module(block);
		if (!store) {
			errno = EINVAL;
			return -1;
		}
		if (cmd == VPIX_CMD_MODULE_READ)
			read(block, *store);
		else
			write(block, *store);
		return 0;
	}
	case VPIX_CMD_AE_INFO_READ:
		read(block, stores.aeInfo);
		return 0;
	case VPIX_CMD_AE_INFO_WRITE:
		write(block, stores.aeInfo);
		return 0;
	case VPIX_CMD_AWB_INFO_READ:
		read(block, stores.awbInfo);
		return 0;
	case VPIX_CMD_AWB_INFO_WRITE:
		write(block, stores.awbInfo);
		return 0;
	case VPIX_CMD_AE_LIMITS_WRITE:
		write(block, stores.aeLimits);
		return 0;
	default:
		errno = ENOTTY;
		return -1;
	}
}

} /* namespace */

void reset()
{
	stores.modules[VPIX_ID_TOP] = topBlock();
	for (int id = 1; id < VPIX_MODULE_COUNT; id++)
		stores.modules[id] = pattern(moduleLengths[id], uint8_t(id));
	stores.aeInfo = pattern(kAeInfoLength, 0xa0);
	stores.awbInfo = pattern(kAwbInfoLength, 0xb0);
	stores.aeLimits = Store(kAeLimitsLength, 0);
}

} /* namespace fake_vpix */

extern "C" int ioctl(int fd, unsigned long cmd, ...) noexcept
{
	va_list ap;
	va_start(ap, cmd);
	void *arg = va_arg(ap, void *);
	va_end(ap);
	if (fd == fake_vpix::kFd)
		return fake_vpix::answer(cmd, static_cast<vpix_par_ioctl_t *>(arg));
	return int(syscall(SYS_ioctl, fd, cmd, arg));
}
