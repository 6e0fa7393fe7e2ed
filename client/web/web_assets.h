/* SPDX-License-Identifier: MIT */
/*
 * The page's files (assets/), compiled into tuning-web by the build
 * (embed_assets.cmake writes the table), so the program needs nothing
 * installed beside it.
 */
#ifndef CLIENT_WEB_WEB_ASSETS_H
#define CLIENT_WEB_WEB_ASSETS_H

#include <cstddef>

namespace web
{

struct WebAsset {
	const char *path; /* "/index.html" */
	const char *type; /* its Content-Type */
	const unsigned char *data;
	size_t size;
};

extern const WebAsset webAssets[];
extern const size_t webAssetCount;

} /* namespace web */

#endif /* CLIENT_WEB_WEB_ASSETS_H */
