/* SPDX-License-Identifier: MIT */
/*
 * BoardAccess: what a tool asks of a board, whichever way its requests go.
 *
 * The tools reach a board either over their own connection to the daemon
 * (ClientAccess, over a tc::Client) or through a running tuning-web, which
 * holds the daemon's only connection. Code that reads, changes and checks a
 * board (a set by field names, a tuning file's dump and restore, a
 * calibration and its apply, a verification) is written once against this
 * interface, so it runs the same both ways.
 *
 * Every call makes one request of the board and returns its answer, or says
 * why none came in error (one line, no "tuning-cli:" in front). After a
 * failure the path may be out of step: ClientAccess closes its connection.
 *
 * BlockKeeper holds the blocks a change may set, read before the first set,
 * so that a change that fails part of the way can put the board back as it
 * was: every kept block set again and read back byte for byte.
 */
#ifndef CLIENT_CORE_BOARD_ACCESS_H
#define CLIENT_CORE_BOARD_ACCESS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/core/tuning_client.h"

namespace tc
{

/* The address words of a request: the header's optParam and sensorId. */
struct Where {
	uint32_t optParam = 0;
	uint32_t sensor = 0;
};

class BoardAccess
{
public:
	virtual ~BoardAccess() = default;

	/* The daemon's version number. */
	virtual std::optional<uint32_t> version(std::string &error) = 0;
	/* len bytes of module m. */
	virtual std::optional<std::vector<uint8_t>> get(const Module &m, uint32_t len,
							const Where &at, std::string &error) = 0;
	/*
	 * The daemon's answer to a set of payload (trailer byte included):
	 * STATUS_ACCEPTED or STATUS_REJECTED; -1 with error when none came.
	 */
	virtual int set(const Module &m, const std::vector<uint8_t> &payload, const Where &at,
			std::string &error) = 0;
	/* A raw capture as Client::captureRaw makes it. */
	virtual CaptureResult captureRaw(const RawRequest &request, RawCapture &out,
					 std::string &reason) = 0;
	/* The reply of a file request of kind (Nv12, SensorBin; Raw as it stands), len bytes. */
	virtual std::optional<std::vector<uint8_t>> file(uint32_t kind, uint32_t len,
							 const Where &at, const Progress &progress,
							 std::string &error) = 0;
	/* How the board is reached, for messages: "127.0.0.1:9000", "console http://...". */
	virtual std::string name() const = 0;
};

/* BoardAccess over a connected tc::Client (the tools' own connection, tuning-web's worker). */
class ClientAccess final : public BoardAccess
{
public:
	ClientAccess(Client &client, std::string name) : client_(client), name_(std::move(name)) {}

	std::optional<uint32_t> version(std::string &error) override;
	std::optional<std::vector<uint8_t>> get(const Module &m, uint32_t len, const Where &at,
						std::string &error) override;
	int set(const Module &m, const std::vector<uint8_t> &payload, const Where &at,
		std::string &error) override;
	CaptureResult captureRaw(const RawRequest &request, RawCapture &out,
				 std::string &reason) override;
	std::optional<std::vector<uint8_t>> file(uint32_t kind, uint32_t len, const Where &at,
						 const Progress &progress,
						 std::string &error) override;
	std::string name() const override { return name_; }

	Client &client() { return client_; }

private:
	std::string failed(std::string &error);
	Client &client_;
	std::string name_;
};

/*
 * The blocks a change may set, kept as they were read before it. keep()
 * a block just before its set, or hold() every block first and mark each
 * with setting() just before its set; on a failure putBack() sets every
 * block kept or marked again (with its trailer byte) and reads it back: a
 * block held but never set is left alone and named nowhere. Nothing is put
 * back by the destructor: a change that succeeds simply drops the keeper.
 */
class BlockKeeper
{
public:
	explicit BlockKeeper(BoardAccess &board) : board_(board) {}

	/*
	 * Reads module m (len bytes) and keeps it to be put back, unless it is
	 * kept already (a held block is then marked); false with error when the
	 * read failed or the module cannot be set.
	 */
	bool keep(const Module &m, uint32_t len, const Where &at, std::string &error);
	/* As keep(), but the block is put back only once setting() marks it. */
	bool hold(const Module &m, uint32_t len, const Where &at, std::string &error);
	/* The held block of m is about to be set: put back on a failure. */
	void setting(const Module &m, const Where &at);
	/* The block of m as it was kept; nullptr when it is not. */
	const std::vector<uint8_t> *kept(const Module &m, const Where &at) const;

	/*
	 * Sets every block to put back again and reads it back. True when each
	 * came back byte for byte as kept (all but the trailer byte's place), a
	 * block whose set was refused included when it reads back so (a refused
	 * set changes nothing); otherwise false with error naming the blocks
	 * that did not (the others are put back all the same).
	 */
	bool putBack(std::string &error);

	size_t size() const { return blocks_.size(); }
	/* The blocks putBack() sets: those kept, and those held and marked. */
	size_t toPutBack() const;

private:
	struct Block {
		Module module;
		Where at;
		std::vector<uint8_t> bytes;
		bool set = false; /* put back on a failure */
	};
	const Block *find(const Module &m, const Where &at) const;
	BoardAccess &board_;
	std::vector<Block> blocks_;
};

} /* namespace tc */

#endif /* CLIENT_CORE_BOARD_ACCESS_H */
