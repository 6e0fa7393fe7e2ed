/* SPDX-License-Identifier: MIT */
/*
 * The module parameter accessors (see vpix_accessors.h). Every accessor is a
 * one-line call of vpixRead() or vpixWrite(); the list macro writes the
 * module ones. vpix_get_top_par is the only writer of initPar.
 *
 * A driver call that answers -1 has failed: a read then copies nothing (the
 * block's len and data may still hold what an earlier read left, another
 * module's parameters) and a write is reported to the caller; either way a
 * line names the accessor and the error. Any other result is success.
 */
#include "isp/vpix_accessors.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>

#include "isp/vpix_context.h"

namespace
{

uint32_t copyLength(uint32_t len, uint32_t limit)
{
	return len < limit ? len : limit;
}

/*
 * Issues one command; -1, after a line naming the accessor and the error,
 * when the driver failed it (only -1 is a failure: a driver may answer other
 * values on success). what says which kind of call failed.
 */
int vpixCall(const char *who, const char *what, unsigned long cmd, vpix_par_ioctl_t *block)
{
	if (ioctl(ispFd, cmd, block) != -1)
		return 0;
	printf("%s: the driver failed the %s: %s\n", who, what, strerror(errno));
	return -1;
}

/* Issues a read command and copies the driver's answer, bounded by data and dst. */
int vpixRead(const char *who, vpix_par_ioctl_t *block, unsigned long cmd, uint8_t *dst,
	     uint32_t dstSize)
{
	if (vpixCall(who, "read, nothing copied", cmd, block) != 0)
		return -1;
	memcpy(dst, block->data, copyLength(copyLength(block->len, VPIX_DATA_SIZE), dstSize));
	return 0;
}

int vpixModuleRead(const char *who, vpix_par_ioctl_t *block, int32_t id, uint8_t *dst,
		   uint32_t dstSize)
{
	block->parId = id;
	if (vpixRead(who, block, VPIX_CMD_MODULE_READ, dst, dstSize) != 0)
		return -1;

	/*
	 * A top-parameter read also refreshes the snapshot, with the driver's
	 * block whatever the client asked for, at most its 456 bytes.
	 */
	if (id == VPIX_ID_TOP) {
		uint32_t n = copyLength(copyLength(block->len, VPIX_DATA_SIZE), VPIX_TOP_PAR_SIZE);
		memcpy(initPar, block->data, n);
	}
	return 0;
}

int vpixWrite(const char *who, vpix_par_ioctl_t *block, unsigned long cmd)
{
	return vpixCall(who, "write", cmd, block);
}

int vpixModuleWrite(const char *who, vpix_par_ioctl_t *block, int32_t id)
{
	block->parId = id;
	return vpixWrite(who, block, VPIX_CMD_MODULE_WRITE);
}

} /* namespace */

#define VPIX_DEFINE_ACCESSORS(get, set, id)                                                        \
	int get(vpix_par_ioctl_t *block, uint8_t *dst, uint32_t dstSize)                           \
	{                                                                                          \
		return vpixModuleRead(#get, block, id, dst, dstSize);                              \
	}                                                                                          \
	int set(vpix_par_ioctl_t *block)                                                           \
	{                                                                                          \
		return vpixModuleWrite(#set, block, id);                                           \
	}

VPIX_MODULE_ACCESSORS(VPIX_DEFINE_ACCESSORS)
#undef VPIX_DEFINE_ACCESSORS

int vpix_get_ae_info_par(vpix_par_ioctl_t *block, uint8_t *dst, uint32_t dstSize)
{
	return vpixRead("vpix_get_ae_info_par", block, VPIX_CMD_AE_INFO_READ, dst, dstSize);
}

int vpix_get_awb_info_par(vpix_par_ioctl_t *block, uint8_t *dst, uint32_t dstSize)
{
	return vpixRead("vpix_get_awb_info_par", block, VPIX_CMD_AWB_INFO_READ, dst, dstSize);
}

int vpix_set_ae_info_par(vpix_par_ioctl_t *block)
{
	return vpixWrite("vpix_set_ae_info_par", block, VPIX_CMD_AE_INFO_WRITE);
}

int vpix_set_awb_info_par(vpix_par_ioctl_t *block)
{
	return vpixWrite("vpix_set_awb_info_par", block, VPIX_CMD_AWB_INFO_WRITE);
}

int vpix_set_ae_minmax(vpix_par_ioctl_t *block)
{
	return vpixWrite("vpix_set_ae_minmax", block, VPIX_CMD_AE_LIMITS_WRITE);
}

int vpix_write_reg(uint32_t reg, uint32_t value)
{
	vpix_par_ioctl_t *block = vpix_par_ioctl;
	memcpy(block->data, &reg, sizeof(reg));
	memcpy(block->data + sizeof(reg), &value, sizeof(value));
	return vpix_set_reg_map_par(block);
}

int vpix_mode_1()
{
	static const struct {
		uint32_t reg;
		uint32_t value;
	} writes[] = {
		{ 0x13370010, 0x00000010 },
		{ 0x13370014, 0x0B360800 },
		{ 0x13370004, 0x00000010 },
		{ 0x13370000, 0x00000001 },
	};
	int ret = 0;
	for (const auto &w : writes)
		ret = vpix_write_reg(w.reg, w.value);
	return ret;
}
