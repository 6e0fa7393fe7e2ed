// SPDX-License-Identifier: GPL-2.0-only
/*
 * The simulated ISP driver's device "/dev/vpix" and the module's entry.
 *
 * ioctl: the seven commands of the ISP driver, each taking the address of
 * the 20496-byte request block, which is copied in, handled (vpix_state.c)
 * and, for a read, copied back; a bad address gives -EFAULT.
 *
 * read/poll: the event queue. An event is the 3-byte record 00 00 mode; a
 * read returns the bytes of the records at the head of the queue (at most
 * count; a record may be read in parts). An injected failure at the head
 * makes that read fail with EIO, an injected empty read makes it return 0.
 * An empty queue blocks (interruptibly) or gives EAGAIN with O_NONBLOCK.
 */
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/poll.h>
#include <linux/slab.h>
#include <linux/uaccess.h>

#include "vpix_sim.h"

static unsigned int max_records = VPIX_CTL_MAX_RECORDS;
module_param(max_records, uint, 0444);
MODULE_PARM_DESC(max_records, "ioctl calls recorded before the oldest is dropped (1..1024)");

static long vpix_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	void __user *user = (void __user *)arg;
	u8 *block;
	long ret;

	block = kvmalloc(VPIX_BLOCK_SIZE, GFP_KERNEL);
	if (!block)
		return -ENOMEM;
	if (copy_from_user(block, user, VPIX_BLOCK_SIZE)) {
		kvfree(block);
		return -EFAULT;
	}
	ret = vpix_handle(cmd, block, user);
	kvfree(block);
	return ret;
}

static bool events_pending(void)
{
	return !kfifo_is_empty(&vpix.events);
}

static ssize_t vpix_read(struct file *file, char __user *ubuf, size_t count, loff_t *ppos)
{
	u8 out[48];
	struct vpix_event ev;
	ssize_t n = 0;

	if (!count)
		return 0;
	for (;;) {
		if (mutex_lock_interruptible(&vpix.ev_lock))
			return -ERESTARTSYS;
		if (events_pending())
			break;
		mutex_unlock(&vpix.ev_lock);
		if (file->f_flags & O_NONBLOCK)
			return -EAGAIN;
		if (wait_event_interruptible(vpix.ev_wait, events_pending()))
			return -ERESTARTSYS;
	}
	while (n < count && n < sizeof(out) && kfifo_peek(&vpix.events, &ev)) {
		size_t take;

		if (ev.kind != VPIX_EV_RECORD) {
			if (!n) {
				kfifo_skip(&vpix.events);
				n = ev.kind == VPIX_EV_FAIL ? -EIO : 0;
			}
			break;
		}
		take = min3(count - n, sizeof(out) - n, (size_t)(3 - vpix.ev_offset));
		memcpy(out + n, ev.bytes + vpix.ev_offset, take);
		n += take;
		vpix.ev_offset += take;
		if (vpix.ev_offset == 3) {
			kfifo_skip(&vpix.events);
			vpix.ev_offset = 0;
		}
	}
	mutex_unlock(&vpix.ev_lock);
	if (n > 0 && copy_to_user(ubuf, out, n))
		return -EFAULT;
	return n;
}

static __poll_t vpix_poll(struct file *file, poll_table *wait)
{
	poll_wait(file, &vpix.ev_wait, wait);
	return events_pending() ? EPOLLIN | EPOLLRDNORM : 0;
}

static const struct file_operations vpix_fops = {
	.owner = THIS_MODULE,
	.unlocked_ioctl = vpix_ioctl,
	.read = vpix_read,
	.poll = vpix_poll,
	.llseek = noop_llseek,
};

static struct miscdevice vpix_device = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "vpix",
	.fops = &vpix_fops,
	.mode = 0666,
};

static int __init vpix_init(void)
{
	int ret;

	BUILD_BUG_ON(sizeof(struct vpix_ctl_req) != 16);
	BUILD_BUG_ON(sizeof(struct vpix_ctl_raw_settings) != 36);
	BUILD_BUG_ON(sizeof(struct vpix_ctl_ioctl) != 32 + VPIX_DATA_SIZE);

	ret = vpix_state_init(max_records);
	if (ret)
		return ret;
	ret = vpix_frames_init();
	if (ret)
		goto state;
	ret = misc_register(&vpix_device);
	if (ret)
		goto frames;
	ret = vpix_control_init();
	if (ret)
		goto device;
	pr_info("vpix_sim: /dev/vpix, /dev/vpix_ctl and /proc/qv/isp/isp-w02 ready\n");
	return 0;

device:
	misc_deregister(&vpix_device);
frames:
	vpix_frames_exit();
state:
	vpix_state_exit();
	return ret;
}

static void __exit vpix_exit(void)
{
	vpix_control_exit();
	misc_deregister(&vpix_device);
	vpix_frames_exit();
	vpix_state_exit();
}

module_init(vpix_init);
module_exit(vpix_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Simulated ISP driver of the emulated camera board");
