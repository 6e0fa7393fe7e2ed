/* SPDX-License-Identifier: MIT */
/*
 * What a board is made of behind sim::Board: one of two backends, chosen when
 * the Board is made. The simulated board of this process (board.cpp) runs the
 * program chrooted on the host; the emulated board (vm_board.cpp) runs it in
 * a qemu-system-mipsel guest reached through the guest agent. Board's methods
 * forward to these, one for one.
 */
#ifndef SIM_BOARD_IMPL_H
#define SIM_BOARD_IMPL_H

#include <memory>

#include "sim/board.h"

namespace sim
{

class Board::Impl
{
public:
	virtual ~Impl() = default;

	virtual const std::string &root() const = 0;
	virtual std::string hostPath(const std::string &boardPath) const = 0;
	virtual Driver &driver() = 0;

	virtual void writeFile(const std::string &boardPath, const std::vector<uint8_t> &bytes,
			       mode_t mode) = 0;
	virtual std::vector<uint8_t> readFile(const std::string &boardPath) const = 0;
	virtual bool exists(const std::string &boardPath) const = 0;
	virtual void removeFile(const std::string &boardPath) = 0;
	virtual void makeSymlink(const std::string &target, const std::string &boardPath) = 0;
	virtual bool isSymlink(const std::string &boardPath) const = 0;
	virtual void makeFifo(const std::string &boardPath) = 0;
	virtual void startIntruder(const std::string &dir, const std::string &name,
				   const std::string &target) = 0;
	virtual void stopIntruder() = 0;
	virtual std::vector<std::string> descriptors() const = 0;
	virtual bool limitDescriptors(unsigned n) = 0;

	virtual void start(const std::string &hostBinary, const std::vector<std::string> &args,
			   const Runner &runner) = 0;
	virtual pid_t pid() const = 0;
	virtual bool running() = 0;
	virtual std::string out() const = 0;
	virtual std::string err() const = 0;
	virtual bool waitFor(bool fromOut, const std::string &text,
			     std::chrono::milliseconds timeout, size_t occurrences) const = 0;
	virtual int stop(int sig, std::chrono::milliseconds grace) = 0;
	virtual int wait(std::chrono::milliseconds timeout) = 0;
};

/* The emulated board's backend, when TS_BOARD_VM names a running one (vm_board.cpp). */
std::unique_ptr<Board::Impl> makeVmBoard(const Board::Options &options, const std::string &runDir);

} /* namespace sim */

#endif /* SIM_BOARD_IMPL_H */
