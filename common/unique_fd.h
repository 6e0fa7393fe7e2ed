/* SPDX-License-Identifier: MIT */
/*
 * UniqueFd: a file descriptor with one owner, closed when the owner goes.
 *
 * Moving hands the descriptor over; release() gives it up without closing.
 * The ownership rules are in common.h. Header-only; uses close(2).
 */
#ifndef COMMON_UNIQUE_FD_H
#define COMMON_UNIQUE_FD_H

#include <unistd.h>

class UniqueFd final
{
public:
	UniqueFd() = default;
	explicit UniqueFd(int fd) : fd_(fd) {}
	~UniqueFd() { reset(); }

	UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
	UniqueFd &operator=(UniqueFd &&other) noexcept
	{
		if (this != &other)
			reset(other.release());
		return *this;
	}
	UniqueFd(const UniqueFd &) = delete;
	UniqueFd &operator=(const UniqueFd &) = delete;

	int get() const { return fd_; }
	bool isValid() const { return fd_ >= 0; }

	[[nodiscard]] int release()
	{
		int fd = fd_;
		fd_ = -1;
		return fd;
	}

	void reset(int fd = -1)
	{
		if (fd_ >= 0)
			close(fd_);
		fd_ = fd;
	}

private:
	int fd_ = -1;
};

#endif /* COMMON_UNIQUE_FD_H */
