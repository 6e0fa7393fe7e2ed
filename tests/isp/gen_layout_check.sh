#!/bin/sh
# SPDX-License-Identifier: MIT
# The simulated board's layout header written from its profile
# (sim/isp/gen_layout.py) is checked by the compiler: it builds as C99 and
# as C++17 with the project's strictness; a profile whose top block differs
# from the driver interface (common/vpix_abi.h), or that lacks a module's
# size, fails the build.
#   gen_layout_check.sh PYTHON CC CXX SOURCE_DIR WORK_DIR
set -eu
python=$1 cc=$2 cxx=$3 src=$4 work=$5
profile=$src/client/profiles/board-sim.profile
rm -rf "$work"
mkdir -p "$work"
cat >"$work/use.c" <<'C'
#include "visp_layout.h"
static const unsigned sizes[VPIX_MODULE_COUNT] = { VISP_STORE_SIZES };
static const char *const names[TOP_SENSOR_COUNT] = { VISP_SENSOR_NAMES };
unsigned use(unsigned i);
unsigned use(unsigned i)
{
	return sizes[i % VPIX_MODULE_COUNT] + (unsigned)names[i % TOP_SENSOR_COUNT][0];
}
C
cp "$work/use.c" "$work/use.cpp"

# build NAME PROFILE: writes the header from PROFILE and compiles both users against it.
build() {
	mkdir -p "$work/$1"
	"$python" "$src/sim/isp/gen_layout.py" "$2" "$work/$1/visp_board.h"
	"$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror -I"$work/$1" -I"$src" -I"$src/sim/isp" \
		-c "$work/use.c" -o "$work/$1/use.o" 2>"$work/$1/c.log" &&
		"$cxx" -std=c++17 -Wall -Wextra -Wpedantic -Werror -fno-exceptions -fno-rtti \
			-I"$work/$1" -I"$src" -I"$src/sim/isp" -c "$work/use.cpp" -o "$work/$1/use.opp" \
			2>"$work/$1/cxx.log"
}

build real "$profile" || {
	echo "FAIL: the profile's layout does not build"
	cat "$work/real/c.log" "$work/real/cxx.log"
	exit 1
}
sed 's/^module top 456$/module top 460/' "$profile" >"$work/top.profile"
sed 's/^field top sensor.wdr_enable  u32\[3\]    @108/field top sensor.wdr_enable  u32[3]    @104/' \
	"$profile" >"$work/wdr.profile"
grep -v '^module hldc ' "$profile" >"$work/hldc.profile"
for case in top wdr hldc; do
	! cmp -s "$profile" "$work/$case.profile" || {
		echo "FAIL: the $case case changed nothing in the profile"
		exit 1
	}
	if build "$case" "$work/$case.profile"; then
		echo "FAIL: a profile with a wrong $case builds"
		exit 1
	fi
done
grep -q "the top block differs from common/vpix_abi.h" "$work/top/c.log"
grep -q "the top block differs from common/vpix_abi.h" "$work/wdr/c.log"
grep -q "VISP_HLDC_SIZE" "$work/hldc/c.log"
echo "the profile's layout builds; a wrong top block or a missing size does not"
