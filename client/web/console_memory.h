/* SPDX-License-Identifier: MIT */
/*
 * ModuleMemory: what the console remembers of the board's parameter blocks.
 *
 * - The last block it read or set of each module and sensor, so that a
 *   board that comes back (a new connection) can be read again and compared:
 *   one that lost or changed parameters meanwhile is reported by name.
 * - An undo stack for each module and sensor: the block read just before
 *   each accepted set, newest on top, at most MAX_UNDO_DEPTH deep.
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
	MAX_MEMORY_BYTES = 8u << 20,
	MAX_KNOWN_BLOCKS = 64,
};

class ModuleMemory
{
public:
	using Key = std::pair<std::string, uint32_t>; /* module, sensor */
	using Block = std::vector<uint8_t>;

	/* The block now on the board (just read, or just set and accepted). */
	void remember(const Key &key, const Block &bytes);
	std::map<Key, Block> known() const;

	void push(const Key &key, const Block &before);
	/* The newest previous block, taken off the stack; nullopt when there is none. */
	std::optional<Block> pop(const Key &key);
	size_t depth(const Key &key) const;
	/* Every stack that is not empty, with its depth. */
	std::map<Key, size_t> depths() const;

private:
	struct Entry {
		uint64_t seq;
		Block bytes;
	};

	void add(Entry &slot, const Block &bytes); /* with lock_ held */
	void trim();				   /* with lock_ held */

	mutable std::mutex lock_;
	std::map<Key, Entry> known_;
	std::map<Key, std::deque<Entry>> undo_; /* oldest first */
	uint64_t seq_ = 0;
	size_t bytes_ = 0;
};

} /* namespace web */

#endif /* CLIENT_WEB_CONSOLE_MEMORY_H */
