#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs puppeteer-core (from the npm registry, without its browser
# download: the test uses Debian's chromium) for the browser test into the
# build tree: tests/web/setup.sh [BUILD_DIR], default build/host.
set -eu
cd "$(dirname "$0")/../.."
dest="${1:-build/host}/tests/web"
mkdir -p "$dest"
cp tests/web/package.json tests/web/package-lock.json "$dest/"
stamp="$dest/node_modules/.lock-installed"
if ! cmp -s tests/web/package-lock.json "$stamp" 2>/dev/null; then
	(cd "$dest" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
	cp tests/web/package-lock.json "$stamp"
fi
