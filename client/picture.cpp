/* SPDX-License-Identifier: MIT */
/*
 * Frame to picture conversion (see picture.h). The raw frame is demosaiced
 * by taking each 2x2 Bayer cell as one colour for its four pixels, which is
 * enough to judge exposure, colour and focus by eye; NV12 uses the BT.601
 * video-range equations.
 */
#include "client/picture.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <png.h>

#include "client/file_writer.h"

namespace tc
{

namespace
{

uint8_t clamp8(int v)
{
	return uint8_t(std::min(255, std::max(0, v)));
}

} /* namespace */

Rgb rawToRgb(const std::vector<uint8_t> &frame, unsigned width, unsigned height, unsigned bits,
	     const std::string &bayer, std::string &error)
{
	Rgb out;
	if (width < 2 || height < 2 || width % 2 || height % 2 || bits < 8 || bits > 16) {
		error = "raw pictures need an even width and height and 8 to 16 bits";
		return out;
	}
	if (frame.size() < size_t(width) * height * 2) {
		error = "the frame holds fewer than width x height 16-bit samples";
		return out;
	}
	static const char *const orders[] = { "RGGB", "BGGR", "GRBG", "GBRG" };
	int order = -1;
	for (int i = 0; i < 4; i++)
		if (bayer == orders[i])
			order = i;
	if (order < 0) {
		error = "Bayer order must be RGGB, BGGR, GRBG or GBRG";
		return out;
	}

	auto sample = [&](unsigned x, unsigned y) {
		size_t i = (size_t(y) * width + x) * 2;
		unsigned v = frame[i] | frame[i + 1] << 8;
		return clamp8(int(v >> (bits - 8)));
	};
	out.width = width;
	out.height = height;
	out.pixels.resize(size_t(width) * height * 3);
	for (unsigned y = 0; y < height; y += 2) {
		for (unsigned x = 0; x < width; x += 2) {
			uint8_t c[4] = { sample(x, y), sample(x + 1, y), sample(x, y + 1),
					 sample(x + 1, y + 1) };
			uint8_t r, g, b;
			switch (order) {
			case 0:
				r = c[0], g = uint8_t((c[1] + c[2]) / 2), b = c[3];
				break;
			case 1:
				b = c[0], g = uint8_t((c[1] + c[2]) / 2), r = c[3];
				break;
			case 2:
				g = uint8_t((c[0] + c[3]) / 2), r = c[1], b = c[2];
				break;
			default:
				g = uint8_t((c[0] + c[3]) / 2), b = c[1], r = c[2];
				break;
			}
			for (unsigned dy = 0; dy < 2; dy++)
				for (unsigned dx = 0; dx < 2; dx++) {
					uint8_t *p =
						&out.pixels[((size_t(y + dy) * width) + x + dx) *
							    3];
					p[0] = r, p[1] = g, p[2] = b;
				}
		}
	}
	return out;
}

Rgb nv12ToRgb(const std::vector<uint8_t> &frame, unsigned width, unsigned height,
	      std::string &error)
{
	Rgb out;
	if (width < 2 || height < 2 || width % 2 || height % 2) {
		error = "NV12 pictures need an even width and height";
		return out;
	}
	size_t luma = size_t(width) * height;
	if (frame.size() < luma + luma / 2) {
		error = "the frame holds fewer than width x height x 1.5 bytes";
		return out;
	}
	out.width = width;
	out.height = height;
	out.pixels.resize(luma * 3);
	for (unsigned y = 0; y < height; y++) {
		for (unsigned x = 0; x < width; x++) {
			int Y = frame[size_t(y) * width + x] - 16;
			size_t uv = luma + size_t(y / 2) * width + (x & ~1u);
			int U = frame[uv] - 128, V = frame[uv + 1] - 128;
			uint8_t *p = &out.pixels[(size_t(y) * width + x) * 3];
			p[0] = clamp8((298 * Y + 409 * V + 128) >> 8);
			p[1] = clamp8((298 * Y - 100 * U - 208 * V + 128) >> 8);
			p[2] = clamp8((298 * Y + 516 * U + 128) >> 8);
		}
	}
	return out;
}

bool writePng(const std::string &path, const Rgb &image, std::string &error)
{
	FileWriter file;
	if (!file.open(path, error))
		return false;
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
	png_infop info = png ? png_create_info_struct(png) : nullptr;
	if (!png || !info) {
		png_destroy_write_struct(&png, &info);
		error = "libpng failed";
		return false;
	}
	if (setjmp(png_jmpbuf(png))) {
		png_destroy_write_struct(&png, &info);
		error = "libpng failed writing " + path;
		return false;
	}
	png_init_io(png, file.stream());
	png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB,
		     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
	png_write_info(png, info);
	for (unsigned y = 0; y < image.height; y++)
		png_write_row(png, image.pixels.data() + size_t(y) * image.width * 3);
	png_write_end(png, nullptr);
	png_destroy_write_struct(&png, &info);
	return file.commit(error);
}

} /* namespace tc */
