#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The console API's Python example (client/examples/console_fields.py) run
# against tuning-web and the daemon on the simulated board, which
# web-browser-test starts and answers "@@" requests for (the driver's
# module stores). Exits 0 when every check holds, 1 on the first that does not.
import os
import subprocess
import sys

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "client",
                       "examples", "console_fields.py")
URL = os.environ["TS_WEB_URL"]
AWB, CCM = 22, 8


def board(command):
    print("@@ " + command, flush=True)
    answer = sys.stdin.readline().strip()
    if not answer.startswith("ok"):
        raise AssertionError(command + ": " + answer)
    return answer[2:].strip()


def store(par_id):
    return bytes.fromhex(board("store %d" % par_id).split(" ")[1])


def example(*args):
    run = subprocess.run([sys.executable, EXAMPLE, URL] + list(args), capture_output=True,
                         text=True, timeout=60)
    return run.returncode, run.stdout, run.stderr


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def main():
    # Reads: one element by name, a text row, every field of a module.
    for args, want in [(("awb", "gain.r"), "awb gain.r = 1.0\n"),
                       (("top", "sensor.name[1]"), 'top sensor.name[1] = "gc2053"\n'),
                       (("ccm", "matrix[2]"), "ccm matrix[2] = [0.0, 0.0, 1.0]\n")]:
        status, out, err = example(*args)
        check(status == 0 and out == want, "%s: %d %r %r" % (args, status, out, err))
    status, out, _ = example("awb")
    check(status == 0 and "awb gain = [1.0, 1.0, 1.0, 1.0]" in out, "all awb fields: " + out)

    # Sets land as codes at the schema's offsets; the answer says old and new.
    before = store(AWB)
    status, out, err = example("awb", "gain.r=1.25", "gain.b=0.5")
    check(status == 0, "set awb: " + err)
    check(out == "awb gain.r: 1.0 -> 1.25\nawb gain.b: 1.0 -> 0.5\n", "set awb said " + out)
    awb = store(AWB)
    check(awb[4:6] == bytes([0x00, 0x05]) and awb[10:12] == bytes([0x00, 0x02]),
          "awb gains in the store: " + awb[4:12].hex())
    status, out, err = example("ccm", "matrix[1]=0.5,0.25,-1")
    check(status == 0, "set ccm: " + err)
    check(store(CCM)[6:12] == bytes([0x00, 0x02, 0x00, 0x01, 0x00, 0xfc]), "ccm row 1 in the store")

    # Refusals: nothing reaches the driver, the error is tuning-web's.
    awb = store(AWB)
    for args, says in [(("awb", "gain.r=9"), "out of range"),
                       (("awb", "gain.w=1"), "gain"),
                       (("gib", "x=1"), "names no fields")]:
        status, out, err = example(*args)
        check(status == 1 and "400: " in err and says in err, "%s: %d %r" % (args, status, err))
    check(store(AWB) == awb, "a refused set reached the driver")

    # Undo: the block before the last set of awb, then the one before that.
    status, out, err = example("--undo", "awb")
    check(status == 0 and "0 more to undo" in out, "undo: %r %r" % (out, err))
    check(store(AWB)[:-1] == before[:-1], "undo did not bring awb back")
    status, out, err = example("--undo", "awb")
    check(status == 1 and "409: nothing to undo" in err, "a second undo: %r" % err)


try:
    main()
except AssertionError as e:
    print("example test failed: %s" % e, file=sys.stderr)
    sys.exit(1)
print("example test: every check passed", file=sys.stderr)
