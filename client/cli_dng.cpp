/* SPDX-License-Identifier: MIT */
/*
 * The DNG's black level and description text for "raw --dng" (see
 * cli_dng.h). The parameter snapshot decodes each small field with the
 * profile's codec, so it reads as "get MODULE" with field names would.
 */
#include "client/cli_dng.h"

#include <cctype>
#include <cstdlib>
#include <ctime>

namespace tc
{

bool parseBlack(const std::optional<std::string> &text, unsigned bits, uint16_t black[4],
		std::string &error)
{
	for (int i = 0; i < 4; i++)
		black[i] = 0;
	if (!text)
		return true;
	unsigned long v[4];
	int n = 0;
	const char *p = text->c_str();
	while (n < 4 && std::isdigit(static_cast<unsigned char>(*p))) {
		char *end = nullptr;
		v[n++] = std::strtoul(p, &end, 10);
		p = end;
		if (*p != ',')
			break;
		p++;
	}
	bool ok = *p == '\0' && (n == 1 || n == 4);
	for (int i = 0; ok && i < 4; i++) {
		black[i] = uint16_t(v[n == 1 ? 0 : i]);
		ok = v[n == 1 ? 0 : i] < (1ul << bits);
	}
	if (!ok)
		error = "--black is N or R,GR,GB,B, each below 2^" + std::to_string(bits) +
			": not \"" + *text + "\"";
	return ok;
}

std::optional<std::string> captureText(BoardAccess &board, const BoardProfile *profile,
				       uint32_t sensor, uint32_t optParam, const DngImage &image,
				       std::string &error)
{
	char when[32];
	time_t now = time(nullptr);
	tm local{};
	localtime_r(&now, &local);
	strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S %z", &local);
	std::string text = "tuning-cli raw capture\nhost " + board.name() + "\ntime " + when +
			   "\nsensor " + std::to_string(sensor) + "\nopt-param " +
			   std::to_string(optParam) + "\nframe " + std::to_string(image.width) +
			   "x" + std::to_string(image.height) + ", " + std::to_string(image.bits) +
			   " bits, " + image.bayer + "\nblack (r gr gb b)";
	for (uint16_t b : image.black)
		text += " " + std::to_string(b);
	text += "\n";
	if (!profile)
		return text;
	text += "profile " + profile->path + "\nparameters read before the capture:\n";
	for (const auto &[name, fields] : profile->schema) {
		auto module = findModule(name);
		auto size = profile->moduleSize(name);
		if (!module || !size || fields.empty())
			continue;
		auto block = board.get(*module, *size, { 0, sensor }, error);
		if (!block)
			return std::nullopt;
		for (const Field &f : fields) {
			std::vector<double> values;
			std::string why;
			if (f.text || f.count() > 16 ||
			    !decodeField(FieldRef{ &f, 0, f.count() }, *block, values, why))
				continue;
			text += name + "." + f.name + " =";
			for (double v : values)
				text += " " + formatValue(f, v);
			text += "\n";
		}
	}
	return text;
}

} /* namespace tc */
