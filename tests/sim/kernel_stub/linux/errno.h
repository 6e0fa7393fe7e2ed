/* SPDX-License-Identifier: MIT */
/* The error numbers the simulated driver's core takes from <linux/errno.h>. */
#ifndef STUB_LINUX_ERRNO_H
#define STUB_LINUX_ERRNO_H
#define EIO    5
#define ENOMEM 12
#define EINVAL 22
#define ENOTTY 25
#endif
