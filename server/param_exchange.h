/* SPDX-License-Identifier: MIT */
/*
 * The modules a get or a set reaches, by dataMode.
 *
 * The protocol names a module by dataMode, the driver by parId; one table,
 * indexed by dataMode, gives the read and the write accessor of each (null
 * where a direction has none). The get handler (get_handler.cpp) and the set
 * handler (set_handler.cpp) both look their accessor up here.
 */
#ifndef SERVER_PARAM_EXCHANGE_H
#define SERVER_PARAM_EXCHANGE_H

#include <stdint.h>

#include "isp/vpix_accessors.h"

struct Exchange {
	vpix_read_fn get;
	vpix_write_fn set;
};

/* The accessors of dataMode; both null for a dataMode that names no module. */
const Exchange &exchangeFor(uint32_t dataMode);

/* The line of a get or set whose dataMode has no accessor in its direction. */
void dataModeError(const char *who, int line, uint32_t dataMode);

#endif /* SERVER_PARAM_EXCHANGE_H */
