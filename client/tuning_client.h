/*
 * A client of the ISP tuning server: the header encoding and every operation
 * of the protocol, for tuning-cli, the tests and the benchmarks.
 *
 * A Client holds one TCP connection. Every operation sends one header (and,
 * for a set, its payload) and reads the whole reply. tuning_server_dn may
 * push a 4-byte notification (01 01 01 01) between two replies; the client
 * recognises one that arrives before a version reply or a status byte, since
 * neither starts with 0x01, counts it and reads on. Before a get or file
 * reply it cannot tell them apart: a reply whose first bytes are 01 01 01 01
 * and a notification followed by the reply look the same, so such bytes are
 * taken as the reply. Use waitNotification() between requests to collect
 * notifications on a connection that also gets parameters.
 */
#ifndef CLIENT_TUNING_CLIENT_H
#define CLIENT_TUNING_CLIENT_H

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tc
{

struct Header {
	uint32_t optMode = 0;
	uint32_t dataMode = 0;
	uint32_t checkDataLen = 0;
	uint32_t optParam = 0;
	uint32_t sensorId = 0;
};

enum OptMode : uint32_t {
	Version = 0,
	Get = 1,
	Set = 2,
	File = 3
};
enum FileKind : uint32_t {
	Raw = 30,
	Nv12 = 31,
	SensorBin = 32
};
enum Status : int {
	Accepted = 2,
	Rejected = 3
};

std::array<uint8_t, 20> encodeHeader(const Header &h);

/* The version number of a version reply (its first four bytes, little-endian). */
std::optional<uint32_t> versionNumber(const std::vector<uint8_t> &reply);

/* "accepted", "rejected" or a description of an unexpected value. */
std::string statusText(int status);

/*
 * A module, or an information record, as the protocol names it: the dataMode
 * of its get and of its set (the AE and AWB information records are read and
 * written under different numbers; noMode where a direction does not exist).
 */
constexpr uint32_t noMode = 0xffffffff;

struct Module {
	std::string name;
	uint32_t getMode;
	uint32_t setMode;
};

const std::vector<Module> &modules();

/* A module by name (e.g. "awb", "ae-info") or by dataMode number. */
std::optional<Module> findModule(const std::string &nameOrNumber);

using Progress = std::function<void(size_t done, size_t total)>;

class Client
{
public:
	Client() = default;
	~Client();
	Client(const Client &) = delete;
	Client &operator=(const Client &) = delete;
	Client(Client &&other) noexcept;
	Client &operator=(Client &&other) noexcept;

	/* host may be "HOST" or "HOST:PORT"; the port then overrides defaultPort. */
	bool connect(const std::string &host, uint16_t defaultPort = 9000);
	void close();
	bool connected() const { return fd_ >= 0; }
	int fd() const { return fd_; }
	const std::string &error() const { return error_; }

	/* Time a receive may wait for the next byte (default 10 s). */
	void setTimeout(std::chrono::milliseconds timeout);

	bool sendHeader(const Header &h);
	bool sendBytes(const void *data, size_t len);
	bool recvExact(uint8_t *data, size_t len, const Progress &progress = {});

	std::optional<std::vector<uint8_t>> version(uint32_t len = 8);
	std::optional<std::vector<uint8_t>> get(uint32_t dataMode, uint32_t len,
						uint32_t optParam = 0, uint32_t sensorId = 0);
	/* The status byte (2 or 3), or -1 when no answer came. */
	int set(uint32_t dataMode, const std::vector<uint8_t> &payload, uint32_t optParam = 0,
		uint32_t sensorId = 0);
	std::optional<std::vector<uint8_t>> file(uint32_t dataMode, uint32_t len,
						 uint32_t optParam = 0, uint32_t sensorId = 0,
						 const Progress &progress = {});

	/* Waits for one notification; false on time-out, a closed connection or other bytes. */
	bool waitNotification(std::chrono::milliseconds timeout);
	unsigned notifications() const { return notifications_; }

	/* True when the server closes the connection within the time-out. */
	bool waitClosed(std::chrono::milliseconds timeout);

private:
	bool skipNotifications();
	bool fail(const std::string &what);

	int fd_ = -1;
	unsigned notifications_ = 0;
	std::chrono::milliseconds timeout_{ 10000 };
	std::string error_;
};

} /* namespace tc */

#endif /* CLIENT_TUNING_CLIENT_H */
