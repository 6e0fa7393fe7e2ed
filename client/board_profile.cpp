// SPDX-License-Identifier: MIT
/*
 * Board profiles (see board_profile.h): a line-by-line parser of the text
 * format (field lines go to board_profile_schema.cpp), lookups by module
 * name and dataMode, frame sizes from geometry, and the search for the
 * default profile.
 */
#include "client/board_profile.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "client/board_profile_schema.h"
#include "client/param_files.h"
#include "client/tuning_client.h"

namespace tc
{

namespace
{

bool isFile(const std::string &path)
{
	struct stat st {
	};
	return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string upper(std::string s)
{
	for (char &c : s)
		c = char(std::toupper(static_cast<unsigned char>(c)));
	return s;
}

std::vector<std::string> wordsOf(const std::string &text)
{
	std::vector<std::string> words;
	std::istringstream in(text);
	for (std::string w; in >> w;)
		words.push_back(w);
	return words;
}

/* One line's words after its keyword; the keyword's handler fills the profile. */
struct Line {
	std::vector<std::string> words;
	std::string meaning; /* a field line's text after ':' */
	unsigned lineNumber = 0;
	std::string error;

	bool fail(const std::string &what)
	{
		error = what;
		return false;
	}
	bool count(size_t min, size_t max, const char *form)
	{
		if (words.size() < min || words.size() > max)
			return fail(std::string("expected \"") + form + "\"");
		return true;
	}
	bool number(size_t i, const char *what, uint32_t &value, uint32_t min = 0,
		    uint32_t max = UINT32_MAX)
	{
		if (!parseUnsigned(words[i], value))
			return fail(std::string("bad ") + what + " \"" + words[i] + "\"");
		if (value < min || value > max)
			return fail(std::string(what) + " " + words[i] + " is out of range " +
				    std::to_string(min) + ".." + std::to_string(max));
		return true;
	}
};

/* Frames are limited to what one reply can carry (64 MiB: two 4K frames of 16 bits). */
constexpr uint32_t maxSide = 8192;

bool parseLine(Line &l, BoardProfile &p)
{
	const std::string &key = l.words[0];
	uint32_t a = 0, b = 0, c = 0;
	if (key == "board") {
		if (!l.count(2, 2, "board NAME"))
			return false;
		p.name = l.words[1];
	} else if (key == "module") {
		if (!l.count(3, 3, "module NAME BYTES") || !l.number(2, "size", a, 1, 65536))
			return false;
		std::string name = canonicalModuleName(l.words[1]);
		bool known = false;
		for (const Module &m : modules())
			known = known || m.name == name;
		if (!known)
			return l.fail("unknown module \"" + l.words[1] + "\"");
		if (p.modules.count(name))
			return l.fail("module " + name + " is given twice");
		p.modules[name] = a;
	} else if (key == "raw") {
		if (!l.count(4, 5, "raw WIDTH HEIGHT BITS [BAYER]") ||
		    !l.number(1, "width", a, 2, maxSide) || !l.number(2, "height", b, 2, maxSide) ||
		    !l.number(3, "bit depth", c, 1, 16))
			return false;
		std::string bayer = l.words.size() > 4 ? upper(l.words[4]) : "RGGB";
		if (bayer != "RGGB" && bayer != "BGGR" && bayer != "GRBG" && bayer != "GBRG")
			return l.fail("bad Bayer order \"" + l.words[4] +
				      "\" (RGGB, BGGR, GRBG or GBRG)");
		p.raw = { a, b, c, bayer };
	} else if (key == "nv12") {
		if (!l.count(3, 3, "nv12 WIDTH HEIGHT") || !l.number(1, "width", a, 2, maxSide) ||
		    !l.number(2, "height", b, 2, maxSide))
			return false;
		if (a % 2 || b % 2)
			return l.fail("NV12 width and height must be even");
		p.nv12 = { a, b, 0, "" };
	} else if (key == "wdr") {
		if (!l.count(3, 3, "wdr SENSOR 0|1") || !l.number(1, "sensor", a, 0, 255) ||
		    !l.number(2, "WDR flag", b, 0, 1))
			return false;
		p.wdr[a] = b == 1;
	} else if (key == "sensor") {
		if (!l.count(3, 3, "sensor SENSOR NAME") || !l.number(1, "sensor", a, 0, 255))
			return false;
		p.sensors[a] = l.words[2];
	} else if (key == "iq" || key == "iq-tag") {
		if (!l.count(2, 2, "iq BYTES") || !l.number(1, "size", a, 1, 64u << 20))
			return false;
		(key == "iq" ? p.iqBytes : p.iqTagBytes) = a;
	} else if (key == "verify") {
		if (!l.count(4, 4, "verify MAX-MEAN MAX MAX-GREY-CHROMA"))
			return false;
		VerifyLimits v;
		double *bounds[3] = { &v.maxMean, &v.max, &v.maxGreyChroma };
		for (size_t i = 0; i < 3; i++) {
			char *end = nullptr;
			*bounds[i] = std::strtod(l.words[i + 1].c_str(), &end);
			if (l.words[i + 1].empty() || *end || !(*bounds[i] >= 0) ||
			    *bounds[i] > 1000)
				return l.fail("bad verify bound \"" + l.words[i + 1] +
					      "\" (a number 0..1000, 0: none)");
		}
		p.verify = v;
	} else if (key == "field") {
		return parseFieldLine({ l.words.begin() + 1, l.words.end() }, l.meaning,
				      l.lineNumber, p, l.error);
	} else {
		return l.fail("unknown setting \"" + key + "\"");
	}
	return true;
}

} /* namespace */

std::string canonicalModuleName(const std::string &name)
{
	std::string s = name;
	for (char &c : s)
		c = c == '_' ? '-' : char(std::tolower(static_cast<unsigned char>(c)));
	return s;
}

uint64_t rawFrameBytes(unsigned width, unsigned height)
{
	return uint64_t(width) * height * 2;
}

uint64_t nv12FrameBytes(unsigned width, unsigned height)
{
	return uint64_t(width) * height * 3 / 2;
}

std::optional<uint32_t> BoardProfile::moduleSize(const std::string &moduleName) const
{
	auto it = modules.find(canonicalModuleName(moduleName));
	if (it == modules.end())
		return std::nullopt;
	return it->second;
}

std::optional<uint32_t> BoardProfile::moduleSizeByMode(uint32_t dataMode) const
{
	for (const Module &m : tc::modules())
		if (m.getMode == dataMode || m.setMode == dataMode)
			return moduleSize(m.name);
	return std::nullopt;
}

bool BoardProfile::wdrOn(unsigned sensor) const
{
	auto it = wdr.find(sensor);
	return it != wdr.end() && it->second;
}

uint64_t BoardProfile::rawReplyBytes(unsigned sensor) const
{
	return rawFrameBytes(raw.width, raw.height) * (wdrOn(sensor) ? 2 : 1);
}

uint64_t BoardProfile::nv12ReplyBytes() const
{
	return nv12FrameBytes(nv12.width, nv12.height);
}

std::optional<BoardProfile> parseProfile(const std::string &text, const std::string &origin,
					 std::string &error)
{
	BoardProfile p;
	std::istringstream in(text);
	std::string raw;
	for (unsigned number = 1; std::getline(in, raw); number++) {
		std::string content = raw.substr(0, raw.find('#'));
		Line l;
		l.lineNumber = number;
		l.words = wordsOf(content);
		if (l.words.empty())
			continue;
		/* A field line: its words up to the first ':', its meaning after it. */
		const size_t colon = content.find(':');
		if (l.words[0] == "field" && colon != std::string::npos) {
			l.words = wordsOf(content.substr(0, colon));
			l.meaning = content.substr(colon + 1);
			l.meaning.erase(0, l.meaning.find_first_not_of(" \t"));
			l.meaning.erase(l.meaning.find_last_not_of(" \t\r") + 1);
		}
		if (!parseLine(l, p)) {
			error = origin + ":" + std::to_string(number) + ": " + l.error;
			return std::nullopt;
		}
	}
	unsigned line = 0;
	if (!checkSchema(p, line, error)) {
		error = origin + ":" + std::to_string(line) + ": " + error;
		return std::nullopt;
	}
	return p;
}

std::optional<BoardProfile> loadProfile(const std::string &path, std::string &error)
{
	std::vector<uint8_t> bytes;
	std::string reason;
	if (readRegularFile(path, bytes, reason) != FileRead::Ok) {
		error = "cannot read profile " + path + ": " + reason;
		return std::nullopt;
	}
	std::string text(bytes.begin(), bytes.end());
	auto p = parseProfile(text, path, error);
	if (p)
		p->path = path;
	return p;
}

std::vector<std::string> defaultProfilePaths()
{
	std::vector<std::string> paths;
	if (const char *env = std::getenv("TUNING_PROFILE"); env && *env)
		paths.push_back(env);
	if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
		paths.push_back(std::string(xdg) + "/tuning-cli/profile");
	else if (const char *home = std::getenv("HOME"); home && *home)
		paths.push_back(std::string(home) + "/.config/tuning-cli/profile");

	/* Beside the program: PREFIX/bin/tuning-cli finds PREFIX/share/tuning-cli. */
	char exe[PATH_MAX];
	ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
	if (n > 0) {
		std::string dir(exe, size_t(n));
		dir = dir.substr(0, dir.rfind('/'));
		std::string share = dir.substr(0, dir.rfind('/')) + "/share/tuning-cli/profiles/";
		paths.push_back(share + "default.profile");
		paths.push_back(share + "board-sim.profile");
	}
#ifdef TC_PROFILE_INSTALL_DIR
	paths.push_back(TC_PROFILE_INSTALL_DIR "/default.profile");
	paths.push_back(TC_PROFILE_INSTALL_DIR "/board-sim.profile");
#endif
#ifdef TC_PROFILE_SOURCE_DIR
	paths.push_back(TC_PROFILE_SOURCE_DIR "/board-sim.profile");
#endif
	return paths;
}

std::optional<BoardProfile> loadDefaultProfile(std::string &error)
{
	/* A profile named by the environment must be there: no silent fallback. */
	if (const char *env = std::getenv("TUNING_PROFILE"); env && *env)
		return loadProfile(env, error);
	std::string tried;
	for (const std::string &path : defaultProfilePaths()) {
		if (isFile(path))
			return loadProfile(path, error);
		tried += (tried.empty() ? "" : ", ") + path;
	}
	error = "no board profile found (tried " + tried + ")";
	return std::nullopt;
}

} /* namespace tc */
