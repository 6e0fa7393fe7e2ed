#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes visp_board.h, the simulated board's layout, from its profile.

The profile (client/profiles/board-sim.profile) is the one writing of the
simulated board's blocks: the tools read it at run time, and the simulated
driver and ISP (plain C, host and kernel module) take the same numbers from
the header written here at build time:

- VISP_<MODULE>_SIZE: the bytes of each store ("module" lines; "reg-map" is
  REG_MAP), the AE and AWB records and the AE limits included;
- VISP_SENSOR_NAMES: the sensors' names ("sensor" lines), one per record of
  the top block, "" where none is given;
- per field of a "field" line, VISP_<MODULE>_<NAME> (dots as "_"): its
  offset; VISP_<MODULE>_<NAME>_LEN<k>: its dimensions, for a list, matrix
  or grid; VISP_<MODULE>_<NAME>_UNTUNED: the code of a one-value default,
  VISP_<MODULE>_<NAME>_UNTUNED_LIST: the codes of a default of one value
  per element, for an array initialiser.

The top block's layout is the driver interface's (common/vpix_abi.h): its
lines are not turned into definitions but into checks, so that a profile
that disagrees with the interface fails the build.

Python standard library only. Run by the build (sim/isp/CMakeLists.txt) and
by scripts/vm/build-kmod.sh:
    gen_layout.py PROFILE OUTPUT
OUTPUT is rewritten only when its text changes.
"""
import os
import re
import sys

# The profile's top-block lines and the interface's names for them.
TOP_CHECKS = {
    ("size", None): "TOP_BLOCK_SIZE",
    ("offset", "sensor.name"): "TOP_SENSOR_NAME_OFFSET",
    ("stride", "sensor.name"): "TOP_SENSOR_RECORD_SIZE",
    ("len0", "sensor.name"): "TOP_SENSOR_COUNT",
    ("len1", "sensor.name"): "TOP_SENSOR_NAME_SIZE",
    ("offset", "sensor.wdr_enable"): "TOP_WDR_ENABLE_OFFSET",
    ("stride", "sensor.wdr_enable"): "TOP_SENSOR_RECORD_SIZE",
    ("len0", "sensor.wdr_enable"): "TOP_SENSOR_COUNT",
    ("offset", "multi_sensor_mode"): "TOP_MULTI_SENSOR_MODE_OFFSET",
}

FIELD = re.compile(r"^field\s+(\S+)\s+(\S+)\s+([a-z0-9]+)((?:\[\d+\])*)\s+@(\S+)\s*(.*)$")


def fail(path, number, what):
    sys.exit(f"{path}:{number}: {what}")


def c_name(text):
    return re.sub(r"[^A-Za-z0-9]", "_", text).upper()


def untuned_codes(value, options):
    """The codes of a default (one, or one per element), or None (identity, ramp)."""
    try:
        values = [float(v) for v in value.split(",")]
    except ValueError:
        return None
    q = next((int(o[1:]) for o in options if re.fullmatch(r"Q\d+", o)), 0)
    return [int(round(v * (1 << q))) for v in values]


def parse(path):
    sizes, sensors, fields = [], {}, []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            words = line.split()
            if words[0] == "module":
                if len(words) != 3 or not words[2].isdigit():
                    fail(path, number, "expected: module NAME BYTES")
                sizes.append((words[1], int(words[2])))
            elif words[0] == "sensor":
                if len(words) != 3 or not words[1].isdigit():
                    fail(path, number, "expected: sensor INDEX NAME")
                sensors[int(words[1])] = words[2]
            elif words[0] == "field":
                m = FIELD.match(line.split(":", 1)[0].strip())
                if not m:
                    fail(path, number, "expected: field MODULE NAME TYPE[DIMS] @OFFSET ...")
                module, name, _, dims, offset, rest = m.groups()
                options = dict(o.split("=", 1) if "=" in o else (o, "") for o in rest.split())
                fields.append({
                    "module": module, "name": name, "offset": int(offset, 0),
                    "dims": [int(d) for d in re.findall(r"\d+", dims)],
                    "stride": int(options["stride"]) if "stride" in options else None,
                    "untuned": untuned_codes(options["default"], options)
                    if "default" in options else None,
                })
    return sizes, sensors, fields


def top_checks(sizes, fields):
    """(value, interface name) of each top-block number the profile gives."""
    checks = []
    for module, size in sizes:
        if module == "top":
            checks.append((size, TOP_CHECKS[("size", None)]))
    for f in fields:
        if f["module"] != "top":
            continue
        found = [("offset", f["offset"]), ("stride", f["stride"])]
        found += [(f"len{k}", d) for k, d in enumerate(f["dims"])]
        for what, value in found:
            name = TOP_CHECKS.get((what, f["name"]))
            if value is not None and name:
                checks.append((value, name))
            elif value is not None and what == "offset":
                sys.exit(f"gen_layout.py: top field {f['name']} is not in common/vpix_abi.h")
    return checks


def header(profile, sizes, sensors, fields):
    out = [
        "/* SPDX-License-Identifier: MIT */",
        f"/* Written by sim/isp/gen_layout.py from {profile}: do not edit. */",
        "#ifndef VISP_BOARD_H",
        "#define VISP_BOARD_H",
        "",
        '#include "common/vpix_abi.h"',
        "",
        "/* The top block's lines of the profile against the driver interface. */",
    ]
    checks = list(dict.fromkeys(top_checks(sizes, fields)))
    out.append("#if " + " || \\\n\t".join(f"{name} != {value}" for value, name in checks))
    out.append(f'#error "{profile}: the top block differs from common/vpix_abi.h"')
    out.append("#endif")
    out += ["", "/* Store sizes. */"]
    for module, size in sizes:
        value = "TOP_BLOCK_SIZE" if module == "top" else str(size)
        out.append(f"#define VISP_{c_name(module)}_SIZE {value}")
    records = next((f["dims"][0] for f in fields
                    if f["module"] == "top" and f["name"] == "sensor.name"), 0)
    names = ", ".join(f'"{sensors.get(s, "")}"' for s in range(max(records, len(sensors))))
    out += ["", "/* The sensors' names, by top-block record. */",
            f"#define VISP_SENSOR_NAMES {names}", "", "/* Fields: offset, dimensions, untuned code. */"]
    for f in fields:
        if f["module"] == "top":
            continue
        base = f"VISP_{c_name(f['module'])}_{c_name(f['name'])}"
        out.append(f"#define {base} {f['offset']}")
        for k, d in enumerate(f["dims"]):
            out.append(f"#define {base}_LEN{k} {d}")
        if f["stride"] is not None:
            out.append(f"#define {base}_STRIDE {f['stride']}")
        codes = f["untuned"]
        if codes is not None and len(codes) == 1:
            out.append(f"#define {base}_UNTUNED {codes[0]}")
        elif codes is not None:
            out.append(f"#define {base}_UNTUNED_LIST {', '.join(map(str, codes))}")
    out += ["", "#endif /* VISP_BOARD_H */", ""]
    return "\n".join(out)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: gen_layout.py PROFILE OUTPUT")
    profile, output = sys.argv[1], sys.argv[2]
    label = "client/profiles/" + os.path.basename(profile)
    text = header(label, *parse(profile))
    try:
        with open(output, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    with open(output + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(output + ".tmp", output)


if __name__ == "__main__":
    main()
