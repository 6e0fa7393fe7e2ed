/* SPDX-License-Identifier: MIT */
/* The mixed workload (see mix.h). */
#include "tests/reliability/mix.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

#include "client/core/tuning_client.h"

namespace mix
{

namespace
{

std::vector<uint8_t> setPayload(size_t n, uint8_t trailer)
{
	std::vector<uint8_t> p(n, 0x5a);
	if (n)
		p.back() = trailer;
	return p;
}

class Connection
{
public:
	Connection(const Workload &w, std::string &why) : w_(w), why_(why) {}

	bool open()
	{
		if (!c_.connect("127.0.0.1", w_.port))
			return fail("connect: " + c_.error());
		c_.setTimeout(w_.timeout);
		return true;
	}

	bool version(uint32_t len)
	{
		auto v = c_.version(len);
		if (!v || v->size() != len)
			return fail("version " + std::to_string(len) + ": " + c_.error());
		if (len >= 4 && tc::versionNumber(*v) != w_.versionNumber)
			return fail("wrong version number");
		return true;
	}

	bool get(uint32_t dataMode, uint32_t len)
	{
		auto r = c_.get(dataMode, len);
		if (!r || r->size() != len)
			return fail("get " + std::to_string(dataMode) + ": " + c_.error());
		return true;
	}

	bool set(uint32_t dataMode, size_t len, uint8_t trailer, int status)
	{
		int got = c_.set(dataMode, setPayload(len, trailer));
		if (got != status)
			return fail("set " + std::to_string(dataMode) + " of " +
				    std::to_string(len) + ": " + tc::statusText(got));
		return true;
	}

	bool sensorFile(uint32_t len)
	{
		auto r = c_.file(tc::SensorBin, len, 0, 0);
		auto expected = mix::sensorFile();
		expected.resize(len);
		if (!r || *r != expected)
			return fail("sensor file: " + (r ? "wrong content" : c_.error()));
		return true;
	}

	bool header(const tc::Header &h)
	{
		if (!c_.sendHeader(h))
			return fail("send: " + c_.error());
		return true;
	}

	bool bytes(const std::vector<uint8_t> &b)
	{
		if (!c_.sendBytes(b.data(), b.size()))
			return fail("send: " + c_.error());
		return true;
	}

	bool closedByDaemon()
	{
		if (!c_.waitClosed(w_.timeout))
			return fail("the daemon kept the connection");
		return true;
	}

private:
	bool fail(const std::string &what)
	{
		why_ = what;
		return false;
	}

	const Workload &w_;
	std::string &why_;
	tc::Client c_;
};

} /* namespace */

std::vector<uint8_t> sensorFile()
{
	std::vector<uint8_t> b(kSensorFileSize);
	for (size_t i = 0; i < b.size(); i++)
		b[i] = uint8_t(i * 31 + 7);
	return b;
}

bool Workload::run(unsigned i, std::string &why) const
{
	Connection c(*this, why);
	if (!c.open())
		return false;
	switch (i % kKinds) {
	case 0:
		return c.version(8);
	case 1:
		return c.get(1, 64) && c.get(21, 4096) && c.get(24, 128);
	case 2:
		return c.set(5, 300, 5, tc::Accepted) && c.set(5, 300, 4, tc::Rejected);
	case 3:
		return c.sensorFile(kSensorFileSize);
	case kUnknownOptMode:
		return c.header({ 9, 0, 8, 0, 0 }) && c.closedByDaemon();
	case 5: {
		/* Ten bytes of a header, then the client goes. */
		auto h = tc::encodeHeader({ 0, 0, 8, 0, 0 });
		return c.bytes(std::vector<uint8_t>(h.begin(), h.begin() + 10));
	}
	case 6:
		return c.header({ 0, 0, 0, 0, 0 }) && c.header({ 1, 1, 0, 0, 0 }) && c.version(4);
	default:
		return c.set(5, 20481, 5, tc::Rejected) && c.get(21, 65536);
	}
}

void limitDescriptors(int pid, unsigned n)
{
	const struct rlimit limit = { n, n };
	if (prlimit(pid, RLIMIT_NOFILE, &limit, nullptr) != 0)
		perror("prlimit");
}

size_t statusKiB(int pid, const std::string &field)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/status");
	std::string line;
	while (std::getline(in, line)) {
		if (line.rfind(field + ":", 0) == 0) {
			std::istringstream value(line.substr(field.size() + 1));
			size_t kib = 0;
			value >> kib;
			return kib;
		}
	}
	return 0;
}

} /* namespace mix */
