/* SPDX-License-Identifier: MIT */
/*
 * The DNG writer (see dng_writer.h). A DNG is a TIFF whose first image is
 * the raw data: Photometric CFA, a 2x2 CFARepeatPatternDim, CFAPattern in
 * the TIFF colour codes (0 red, 1 green, 2 blue) in row order, the black
 * level of each cell position (BlackLevelRepeatDim 2x2) and the white level
 * 2^bits - 1. Samples keep their 16-bit containers; rows go out one strip
 * each, in the host's byte order (libtiff records it in the header).
 */
#include "client/dng_writer.h"

#include <ctime>
#include <memory>
#include <tiffio.h>
#include <unistd.h>

#include "client/file_writer.h"
#include "client/frame_stats.h"

namespace tc
{

namespace
{

/* For each cell position (row-major): the channel (r, gr, gb, b) and its CFA colour. */
bool cellLayout(const std::string &bayer, unsigned channel[4], uint8_t colour[4])
{
	static const uint8_t colourOf[4] = { 0, 1, 1, 2 }; /* r, gr, gb, b */
	if (!bayerChannels(bayer, channel))
		return false;
	for (int i = 0; i < 4; i++)
		colour[i] = colourOf[channel[i]];
	return true;
}

std::string tiffTime()
{
	time_t now = time(nullptr);
	tm local{};
	localtime_r(&now, &local);
	char text[20];
	strftime(text, sizeof(text), "%Y:%m:%d %H:%M:%S", &local);
	return text;
}

} /* namespace */

bool writeDng(const std::string &path, const std::vector<uint8_t> &frame, const DngImage &image,
	      std::string &error)
{
	unsigned channel[4];
	uint8_t cfa[4];
	if (image.width == 0 || image.height == 0 || image.bits < 1 || image.bits > 16) {
		error = "a DNG needs a width, a height and 1 to 16 bits";
		return false;
	}
	if (!cellLayout(image.bayer, channel, cfa)) {
		error = "Bayer order must be RGGB, BGGR, GRBG or GBRG";
		return false;
	}
	if (frame.size() < uint64_t(image.width) * image.height * 2) {
		error = "the frame holds fewer than width x height 16-bit samples";
		return false;
	}
	/* libtiff writes on a descriptor of its own (and closes it); the writer checks, renames. */
	FileWriter file;
	if (!file.open(path, error))
		return false;
	const int fd = ::dup(fileno(file.stream()));
	std::unique_ptr<TIFF, void (*)(TIFF *)> tif(
		fd < 0 ? nullptr : TIFFFdOpen(fd, path.c_str(), "w"), TIFFClose);
	if (!tif) {
		if (fd >= 0)
			::close(fd);
		error = "cannot write " + path;
		return false;
	}
	TIFF *t = tif.get();
	const uint8_t version[4] = { 1, 4, 0, 0 }, backward[4] = { 1, 1, 0, 0 };
	const uint16_t dim[2] = { 2, 2 };
	float black[4];
	for (int i = 0; i < 4; i++)
		black[i] = float(image.black[channel[i]]);
	uint32_t white = (1u << image.bits) - 1;
	const std::string when = tiffTime();
	bool ok = TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0) &&
		  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, image.width) &&
		  TIFFSetField(t, TIFFTAG_IMAGELENGTH, image.height) &&
		  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16) &&
		  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1) &&
		  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
		  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
		  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA) &&
		  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
		  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
		  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1) &&
		  TIFFSetField(t, TIFFTAG_SOFTWARE, "tuning-cli") &&
		  TIFFSetField(t, TIFFTAG_DATETIME, when.c_str()) &&
		  TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, image.description.c_str()) &&
		  TIFFSetField(t, TIFFTAG_DNGVERSION, version) &&
		  TIFFSetField(t, TIFFTAG_DNGBACKWARDVERSION, backward) &&
		  TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, image.camera.c_str()) &&
		  TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, dim) &&
		  TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, cfa) &&
		  TIFFSetField(t, TIFFTAG_CFALAYOUT, 1) &&
		  TIFFSetField(t, TIFFTAG_BLACKLEVELREPEATDIM, dim) &&
		  TIFFSetField(t, TIFFTAG_BLACKLEVEL, 4, black) &&
		  TIFFSetField(t, TIFFTAG_WHITELEVEL, 1, &white);
	std::vector<uint16_t> row(image.width);
	for (unsigned y = 0; ok && y < image.height; y++) {
		const uint8_t *in = frame.data() + size_t(y) * image.width * 2;
		for (unsigned x = 0; x < image.width; x++)
			row[x] = uint16_t(in[x * 2] | in[x * 2 + 1] << 8);
		ok = TIFFWriteScanline(t, row.data(), y, 0) == 1;
	}
	ok = ok && TIFFWriteDirectory(t) && TIFFFlush(t);
	tif.reset();
	if (!ok) {
		error = "libtiff failed writing " + path;
		return false;
	}
	return file.commit(error);
}

} /* namespace tc */
