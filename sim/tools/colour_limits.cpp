// SPDX-License-Identifier: MIT
/*
 * spectral-limits: what a 3x3 colour matrix allows the measured cameras
 * under the CIE lights, as Markdown tables.
 *
 *     spectral-limits [--data DIR] [--step NM]
 *     spectral-limits [--data DIR] --write-table FILE
 *
 * The spectra are sampled from 380 to 780 nm every 5 nm (--step: 1 to 20).
 * For each camera and light: the light's CCT and Duv; the least-squares
 * matrix's and the CIEDE2000-minimising matrix's mean / max CIEDE2000 over
 * the chart against its D65 references; and the cost of the D65
 * least-squares matrix used under that light. A second table works the
 * figures out against each light's own XYZ taken to D65 by Bradford (the
 * method of the data's README), least squares only.
 *
 * --write-table writes the client's table of the chart's measured
 * references (client/calib/chart_measured.cpp): the patches' reflectances
 * under D65 with the CIE 1931 2-degree observer, as XYZ at the sRGB
 * standard's D65 white, CIELAB (D65) and 8-bit sRGB, on the 5 nm grid.
 */
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "client/calib/chart.h"

#include "sim/spectral/light.h"
#include "sim/spectral/limit/colour_limit.h"

namespace
{

const char *const kCameras[] = { "D5100", "SD Merrill" };
const char *const kLights[] = { "A", "D50", "D65", "FL2", "FL11", "LED-B3" };

std::string pair(const spectral::MatrixFit &f)
{
	char text[32];
	std::snprintf(text, sizeof text, "%.2f / %.2f", f.mean, f.max);
	return text;
}

const char kUsage[] =
	"usage: spectral-limits [--data DIR] [--step NM]\n"
	"       spectral-limits [--data DIR] --write-table FILE\n"
	"The 3x3 colour matrix's limit (CIEDE2000 mean / max over the chart) for each\n"
	"measured camera under CIE lights, as Markdown tables. The chart's references\n"
	"are its measured reflectances under D65 with the CIE 1931 2-degree observer\n"
	"(XYZ at the sRGB D65 white, CIELAB D65): what a camera balanced to any light\n"
	"should show. --write-table FILE writes them as the client's table\n"
	"(client/calib/chart_measured.cpp), which tuning-cli and tuning-web use as\n"
	"their default references ('measured'; 'published' the chart's sRGB values).\n"
	"--step NM samples the spectra every NM nm (1 to 20; 5 by default).\n";

/* The client's table of the measured references, as chart_measured.cpp holds it. */
bool writeTable(const spectral::SpectralData &data, const char *path)
{
	const std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path, "w"), std::fclose);
	if (!file) {
		std::fprintf(stderr, "spectral-limits: cannot write %s\n", path);
		return false;
	}
	std::fprintf(file.get(),
		     "/* SPDX-License-Identifier: MIT */\n"
		     "/*\n"
		     " * The chart's measured references (chart_reference.h): each patch's\n"
		     " * reflectance under D65 with the CIE 1931 2-degree observer, as XYZ\n"
		     " * (white Y = 1), CIELAB (D65) and 8-bit sRGB. Written by\n"
		     " * 'spectral-limits --write-table' from sim/spectral/data: do not edit.\n"
		     " */\n"
		     "#include \"client/calib/chart_reference.h\"\n\n"
		     "namespace tc\n{\n\n"
		     "const MeasuredPatch kChartMeasured[kChartPatches] = {\n");
	const std::vector<spectral::Reference> refs = spectral::chartReferences(data);
	for (unsigned i = 0; i < refs.size(); i++) {
		const spectral::Reference &r = refs[i];
		std::fprintf(file.get(),
			     "\t/* %s */\n"
			     "\t{ { %.7f, %.7f, %.7f },\n"
			     "\t  { %.4f, %.4f, %.4f },\n"
			     "\t  { %.3f, %.3f, %.3f } },\n",
			     tc::kChart[i].name, r.xyz[0], r.xyz[1], r.xyz[2], r.lab[0], r.lab[1],
			     r.lab[2], r.srgb[0], r.srgb[1], r.srgb[2]);
	}
	std::fprintf(file.get(), "};\n\n} /* namespace tc */\n");
	return std::ferror(file.get()) == 0;
}

} /* namespace */

int main(int argc, char **argv)
{
	std::string dir = spectral::defaultDataDir();
	spectral::Grid grid;
	const char *table = nullptr;
	for (int i = 1; i < argc; i++) {
		unsigned step = 0;
		if (!std::strcmp(argv[i], "--data") && i + 1 < argc) {
			dir = argv[++i];
		} else if (!std::strcmp(argv[i], "--write-table") && i + 1 < argc) {
			table = argv[++i];
		} else if (!std::strcmp(argv[i], "--step") && i + 1 < argc &&
			   std::sscanf(argv[++i], "%u", &step) == 1 && step >= 1 && step <= 20) {
			grid.step = step;
			grid.count = 400 / step + 1;
		} else {
			const bool help = !std::strcmp(argv[i], "--help");
			std::fprintf(help ? stdout : stderr, "%s", kUsage);
			return help ? 0 : 2;
		}
	}
	spectral::SpectralData data;
	std::string error;
	if (!spectral::loadSpectralData(dir, grid, data, error)) {
		std::fprintf(stderr, "spectral-limits: %s\n", error.c_str());
		return 1;
	}
	if (table && grid.step != spectral::Grid().step) {
		std::fprintf(stderr,
			     "spectral-limits: the table is of the 5 nm grid (no --step)\n");
		return 2;
	}
	if (table)
		return writeTable(data, table) ? 0 : 1;
	std::vector<spectral::Vec3> reference;
	for (const spectral::Reference &r : spectral::chartReferences(data))
		reference.push_back(r.xyz);

	std::string check =
		"| camera | light | its own matrix | the D65 matrix |\n|---|---|---|---|\n";
	std::printf("| camera | light | CCT K | Duv | least squares | least CIEDE2000 | "
		    "the D65 matrix |\n|---|---|---|---|---|---|---|\n");
	for (const char *name : kCameras) {
		const spectral::Camera &camera = *spectral::findCamera(data, name);
		spectral::Spectrum d65;
		spectral::namedLight(data, "D65", d65, error);
		const std::vector<spectral::Vec3> rgb65 =
			spectral::balancedChart(data, camera, d65);
		const spectral::Mat3 m65 = spectral::fitLeastSquares(rgb65, reference).m;
		const spectral::Mat3 b65 =
			spectral::fitLeastSquares(rgb65, spectral::adaptedXyz(data, d65)).m;
		for (const char *light : kLights) {
			spectral::Spectrum s;
			if (!spectral::namedLight(data, light, s, error)) {
				std::fprintf(stderr, "spectral-limits: %s\n", error.c_str());
				return 1;
			}
			const spectral::Whiteness w = spectral::whiteness(data, s);
			const std::vector<spectral::Vec3> rgb =
				spectral::balancedChart(data, camera, s);
			const spectral::Limit limit = spectral::colourLimit(rgb, reference);
			std::printf("| %s | %s | %.0f | %+.5f | %s | %s | %s |\n", name, light,
				    w.cct, w.duv, pair(limit.leastSquares).c_str(),
				    pair(limit.deltaE).c_str(),
				    pair(spectral::assess(m65, rgb, reference)).c_str());
			const std::vector<spectral::Vec3> adapted = spectral::adaptedXyz(data, s);
			check += std::string("| ") + name + " | " + light + " | " +
				 pair(spectral::fitLeastSquares(rgb, adapted)) + " | " +
				 pair(spectral::assess(b65, rgb, adapted)) + " |\n";
		}
	}
	std::printf("\nAgainst each light's XYZ taken to D65 by Bradford (least squares):\n\n%s",
		    check.c_str());
	return 0;
}
