/* SPDX-License-Identifier: MIT */
/*
 * _dl_find_object() for uClibc-ng.
 *
 * Debian's libgcc_eh.a was built against glibc and asks _dl_find_object(), a
 * glibc 2.35 function, for the unwind table of a code address. uClibc-ng's
 * threads pull the unwinder into every threaded static program, so the
 * function must exist. This one answers from dl_iterate_phdr(): it finds the
 * object one of whose loadable segments holds the address and reports the
 * span of its loadable segments and its PT_GNU_EH_FRAME segment (none in a
 * static program, whose tables crtbeginT.o registers with the unwinder).
 */
#define _GNU_SOURCE
#include <link.h>
#include <stddef.h>
#include <stdint.h>

/* glibc's layout for MIPS: no dlfo_eh_dbase, no dlfo_eh_count. */
struct dl_find_object {
	unsigned long long dlfo_flags;
	void *dlfo_map_start;
	void *dlfo_map_end;
	struct link_map *dlfo_link_map;
	void *dlfo_eh_frame;
	unsigned long long dlfo_reserved[7];
};

int _dl_find_object(void *pc, struct dl_find_object *result);

struct lookup {
	uintptr_t pc;
	struct dl_find_object *result;
};

static int visit(struct dl_phdr_info *info, size_t size, void *data)
{
	struct lookup *lookup = data;
	uintptr_t start = UINTPTR_MAX;
	uintptr_t end = 0;
	void *eh_frame = NULL;
	int hit = 0;

	(void)size;
	for (ElfW(Half) i = 0; i < info->dlpi_phnum; i++) {
		const ElfW(Phdr) *ph = &info->dlpi_phdr[i];
		uintptr_t lo = info->dlpi_addr + ph->p_vaddr;

		if (ph->p_type == PT_GNU_EH_FRAME) {
			eh_frame = (void *)lo;
		} else if (ph->p_type == PT_LOAD) {
			if (lo < start)
				start = lo;
			if (lo + ph->p_memsz > end)
				end = lo + ph->p_memsz;
			if (lookup->pc - lo < ph->p_memsz)
				hit = 1;
		}
	}
	if (!hit)
		return 0;

	*lookup->result = (struct dl_find_object){
		.dlfo_map_start = (void *)start,
		.dlfo_map_end = (void *)end,
		.dlfo_eh_frame = eh_frame,
	};
	return 1;
}

int _dl_find_object(void *pc, struct dl_find_object *result)
{
	struct lookup lookup = { (uintptr_t)pc, result };

	return dl_iterate_phdr(visit, &lookup) ? 0 : -1;
}
