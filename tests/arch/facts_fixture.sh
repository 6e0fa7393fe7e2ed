#!/bin/sh
# SPDX-License-Identifier: MIT
# scripts/arch-facts.py finds what it is there to find: in a small tree
# holding the real driver interface, an include against the arrows (isp/
# including server/), an include that names no file and stray copies of
# layout numbers (the shading grid in sim/isp/, the request block size in
# client/) and a command that branches on its path (client/cli/) each
# fail it with their own line; the same tree without them passes (where
# the file that chooses the path, cli_context.cpp, names both paths).
#   facts_fixture.sh PYTHON SOURCE_DIR WORK_DIR
set -eu
python=$1 src=$2 work=$3
rm -rf "$work"
mkdir -p "$work/common" "$work/isp" "$work/server" "$work/sim/isp" "$work/client/cli"
cp "$src/common/vpix_abi.h" "$work/common/"
cat >"$work/isp/ok.h" <<'C'
#include "common/vpix_abi.h"
C
echo 'int x;' >"$work/server/x.h"
cat >"$work/client/cli/cli_context.cpp" <<'C'
tc::BoardAccess *Context::access()
{
	return console ? console.get() : &direct.emplace(*connection());
}
C
cat >"$work/client/cli/cli_get.cpp" <<'C'
int cmdGet(Context &c)
{
	tc::BoardAccess *board = c.access();
	return board ? Ok : c.connectStatus;
}
C
"$python" "$src/scripts/arch-facts.py" --root "$work" >/dev/null || {
	echo "FAIL: the clean tree does not pass"
	exit 1
}
cat >"$work/isp/bad.h" <<'C'
#include "server/x.h"
#include "isp/missing.h"
C
cat >"$work/sim/isp/bad.c" <<'C'
/* 17 columns, 15 rows: a comment is no copy */
static const unsigned lscCols = 17;
C
cat >"$work/client/bad.cpp" <<'C'
const unsigned blockBytes = 20496;
C
cat >"$work/client/cli/cli_set.cpp" <<'C'
/* c.console: a comment is no branch */
int cmdSet(Context &c,
	   int flags)
{
	if (c.console)
		return Failed;
	return Ok;
}
C
status=0
"$python" "$src/scripts/arch-facts.py" --root "$work" >/dev/null 2>"$work/faults" || status=$?
[ $status -eq 1 ] || {
	echo "FAIL: exit status $status with faults in the tree"
	exit 1
}
for line in 'isp/bad.h:1: isp includes server ("server/x.h"): against the arrows' \
	'isp/bad.h:2: "isp/missing.h" names no file of the tree' \
	'sim/isp/bad.c:2: a stray copy of the simulated board: shading grid 17 x 15' \
	'client/bad.cpp:1: a stray copy of the request block: size 20496' \
	'client/cli/cli_set.cpp:5: cmdSet names one path (.console)'; do
	grep -qF "$line" "$work/faults" || {
		echo "FAIL: no line \"$line\" in:"
		cat "$work/faults"
		exit 1
	}
done
[ "$(grep -c "^arch-facts.py: " "$work/faults")" -eq 5 ] || {
	echo "FAIL: more faults than the five planted:"
	cat "$work/faults"
	exit 1
}
echo "the planted faults are found, and only they"
