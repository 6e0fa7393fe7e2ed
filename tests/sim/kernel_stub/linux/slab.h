/* SPDX-License-Identifier: MIT */
/* <linux/slab.h>: nothing more than <linux/mm.h> for the simulated driver's core. */
#ifndef STUB_LINUX_SLAB_H
#define STUB_LINUX_SLAB_H
#include <linux/mm.h>
#endif
