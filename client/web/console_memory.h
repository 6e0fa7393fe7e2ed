/* SPDX-License-Identifier: MIT */
/*
 * ModuleMemory: what the console remembers of the board's parameter blocks.
 *
 * - The last block it read or set of each module and sensor, so that a
 *   board that comes back (a new connection) can be read again and compared:
 *   one that lost or changed parameters meanwhile is reported by name.
 * - An undo stack for each page (pageOf() of console_routes.h), module and
 *   sensor: for each accepted set of that page, the block read just before
 *   it and the block the set left, newest on top, at most MAX_UNDO_DEPTH
 *   deep. A page undoes only its own sets, and only while the board still
 *   holds what its set left. At most MAX_UNDO_PAGES pages have stacks: a
 *   new one drops the stacks of the page used least recently.
 *
 * Both share one bound of MAX_MEMORY_BYTES, and at most MAX_KNOWN_BLOCKS
 * blocks are known (each costs a read when the board comes back); past
 * either the oldest entries go first. Every method takes the memory's own lock, so the
 * handlers' threads and the board link's worker may use it at once.
 */
#ifndef CLIENT_WEB_CONSOLE_MEMORY_H
#define CLIENT_WEB_CONSOLE_MEMORY_H

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace web
{

enum : uint32_t {
	MAX_UNDO_DEPTH = 16,
	MAX_UNDO_PAGES = 8,
	MAX_MEMORY_BYTES = 8u << 20,
	MAX_KNOWN_BLOCKS = 64,
};

class ModuleMemory
{
public:
	using Key = std::pair<std::string, uint32_t>; /* module, sensor */
	using Block = std::vector<uint8_t>;

	/* One accepted set of a page: the block it replaced, and the block it left. */
	struct Change {
		Block before, after;
	};

	/* The block now on the board (just read, or just set and accepted). */
	void remember(const Key &key, const Block &bytes);
	std::map<Key, Block> known() const;

	void push(const std::string &page, const Key &key, const Change &change);
	/* The page's newest change, taken off its stack; nullopt when there is none. */
	std::optional<Change> pop(const std::string &page, const Key &key);
	size_t depth(const std::string &page, const Key &key) const;
	/* Every stack of the page that is not empty, with its depth. */
	std::map<Key, size_t> depths(const std::string &page) const;

private:
	struct Entry {
		uint64_t seq;
		Block bytes;
	};
	struct Undo {
		uint64_t seq;
		Change change;
	};
	struct Page {
		uint64_t used = 0;
		std::map<Key, std::deque<Undo>> stacks; /* oldest first */
	};

	/* With lock_ held: */
	void add(Entry &slot, const Block &bytes);
	void dropPage(std::map<std::string, Page>::iterator page);
	void trim();

	mutable std::mutex lock_;
	std::map<Key, Entry> known_;
	std::map<std::string, Page> pages_;
	uint64_t seq_ = 0;
	size_t bytes_ = 0;
};

} /* namespace web */

#endif /* CLIENT_WEB_CONSOLE_MEMORY_H */
