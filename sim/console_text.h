/* SPDX-License-Identifier: MIT */
/*
 * What a board keeps of one of a program's output streams.
 *
 * All of it up to a bound; past that, its beginning and its latest part,
 * with a line in between that says how many bytes fell out. A program that
 * floods its console (a loop that writes a line each time it retries) would
 * otherwise fill the memory of the test that launched it.
 */
#ifndef SIM_CONSOLE_TEXT_H
#define SIM_CONSOLE_TEXT_H

#include <cstddef>
#include <string>

namespace sim
{

class ConsoleText
{
public:
	static constexpr size_t kHeadBytes = size_t(8) << 20;
	static constexpr size_t kTailBytes = size_t(8) << 20;

	explicit ConsoleText(size_t head = kHeadBytes, size_t tail = kTailBytes)
	    : head_(head), tail_(tail)
	{
	}

	void append(const char *data, size_t n);
	void clear();

	/* What is kept; between its two parts, a line about the bytes that fell out, if any. */
	std::string text() const;
	/* How often what occurs in what is kept (not across the gap). */
	size_t count(const std::string &what) const;

private:
	size_t head_, tail_;
	/* The first head_ bytes, then at most twice tail_ of the latest ones. */
	std::string kept_;
	size_t dropped_ = 0; /* bytes that fell out after the first head_ */
};

} /* namespace sim */

#endif /* SIM_CONSOLE_TEXT_H */
