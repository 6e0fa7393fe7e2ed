/* SPDX-License-Identifier: MIT */
/*
 * ConsoleAccess: the board through a running tuning-web, which holds the
 * daemon's one connection. Each call of tc::BoardAccess is one request of
 * the console's board routes (docs/console-api.md, /api/board/...), so
 * every command of tuning-cli runs through the console with the same code
 * as on its own connection.
 *
 * The console is named by --via URL, or found in the console file that a
 * running tuning-web leaves for its user (client/console_file.h).
 *
 * Every request is bounded, whatever the peer does: a deadline for the
 * whole request (the time-out, plus a second for each kMinRate bytes of a
 * large reply), at most kMostHead bytes of status line and headers, no more
 * body than the answer may hold (the bytes asked for, or kMostJson of JSON,
 * or kMostReason of an error's reason), and JSON nested at most kMostDepth
 * deep. An answer past a bound is refused and said in one line.
 */
#ifndef CLIENT_CLI_CONSOLE_H
#define CLIENT_CLI_CONSOLE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/board_access.h"

namespace cli
{

class ConsoleAccess final : public tc::BoardAccess
{
public:
	/* How long a request may wait for the console without --timeout. */
	static constexpr std::chrono::milliseconds kTimeout{ 30000 };
	static constexpr size_t kMostHead = 32 * 1024;
	static constexpr size_t kMostJson = 64 * 1024;
	static constexpr size_t kMostReason = 64 * 1024;
	static constexpr unsigned kMostDepth = 32;
	static constexpr size_t kMinRate = 256 << 10; /* bytes a second beyond the time-out */

	/*
	 * The console at url ("http://HOST[:PORT][/]", port 8900 by default;
	 * "?token=T" is still taken, with a warning), its token from the URL
	 * or else envToken; nullptr with error when the URL is wrong or no
	 * token is given.
	 */
	static std::unique_ptr<ConsoleAccess> fromUrl(const std::string &url, const char *envToken,
						      std::chrono::milliseconds timeout,
						      std::string &error, bool &tokenInUrl);
	/* The console at address (HOST:PORT) with token, as the console file names it. */
	ConsoleAccess(const std::string &address, const std::string &token,
		      std::chrono::milliseconds timeout);
	~ConsoleAccess() override;
	ConsoleAccess(const ConsoleAccess &) = delete;
	ConsoleAccess &operator=(const ConsoleAccess &) = delete;

	std::optional<uint32_t> version(std::string &error) override;
	std::optional<std::vector<uint8_t>> get(const tc::Module &m, uint32_t len,
						const tc::Where &at, std::string &error) override;
	int set(const tc::Module &m, const std::vector<uint8_t> &payload, const tc::Where &at,
		std::string &error) override;
	/* The top block read first and the request's check made here; the capture is one request.
	 */
	tc::CaptureResult captureRaw(const tc::RawRequest &request, tc::RawCapture &out,
				     std::string &reason) override;
	std::optional<std::vector<uint8_t>> file(uint32_t kind, uint32_t len, const tc::Where &at,
						 const tc::Progress &progress,
						 std::string &error) override;
	std::string name() const override { return "console " + base_; }

	/* Whether the console answers (its state, within wait) and knows the token; else why. */
	bool answers(std::chrono::milliseconds wait, std::string &why);

	const std::string &url() const { return base_; }

	/* A request and its answer as it comes (cli_console.cpp's callbacks fill it). */
	struct Call;
	struct Reply;

private:
	bool request(Call &call, Reply &reply, std::string &error);
	/* request(), and a 200 for an answer; else error from the answer. */
	bool answered(Call &call, Reply &reply, std::string &error);
	/* The body of call's answer, exactly len bytes of it. */
	std::optional<std::vector<uint8_t>> bytes(Call &call, size_t len, std::string &error);
	std::string failed(const Reply &reply, const std::string &what) const;

	std::string base_; /* http://HOST:PORT */
	std::string token_;
	std::chrono::milliseconds timeout_;
	/* The CURL easy handle, kept for its connection to the console. */
	std::unique_ptr<void, void (*)(void *)> curl_;
};

} /* namespace cli */

#endif /* CLIENT_CLI_CONSOLE_H */
