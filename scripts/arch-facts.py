#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Measures the architecture facts of the tree that docs/architecture.md states.

1. The rooms and their arrows: every quoted #include of every C and C++
   file is resolved to the file it names, and the include between two rooms
   must follow an arrow of ROOMS below (nothing runs back up; the arrows
   themselves form no cycle). An include that names no file of the tree is
   a fault too, but for the board layout the build writes (visp_board.h).
2. One definition of each layout number: the numbers of the driver
   interface (request block, command numbers, top block) are written in
   common/vpix_abi.h alone, those of the simulated board (store sizes,
   shading grid, field offsets) in its profile alone. The code (comments and
   strings left out) of the deliverables, the simulator, the tools and the
   benchmarks, and the tests' fake driver, is searched for stray copies.
3. No command branches on the path it goes by: the files of client/cli/
   but those that choose the path (cli_context.*, cli_console.*) name no
   type or member of one path (the console's or the tool's own connection),
   but in the functions of PATH_ALLOWED, which need the daemon's own
   connection by design. An allowed function that names none is a fault
   too, so the list stays what the code needs.

    arch-facts.py [--root DIR] [--check-doc FILE] [--write-doc FILE]

Prints the facts as the Markdown block that docs/architecture.md holds
between its two markers and exits 1 on a fault. --check-doc also fails
when the block in FILE differs; --write-doc rewrites it there. Python
standard library only.
"""
import argparse
import os
import re
import sys

# Rooms, by path prefix (the longest wins), and the rooms each may include.
# The tests' rooms may include every other room; nothing includes them.
ROOMS = [
    ("common", ["common/"], []),
    ("iqtag", ["iqtag/"], ["common"]),
    ("isp", ["isp/"], ["iqtag", "common"]),
    ("server", ["server/"], ["isp", "iqtag", "common"]),
    ("board layout", [], ["common"]),  # visp_board.h, written from the profile
    ("sim/isp", ["sim/isp/"], ["board layout", "common"]),
    ("sim/core", ["sim/core/"], ["sim/isp", "board layout", "common"]),
    ("sim/preload", ["sim/preload/"], ["common"]),
    ("sim/kmod", ["sim/kmod/"], ["sim/core", "sim/isp", "board layout", "common"]),
    ("sim/vm", ["sim/vm/"], ["sim/kmod", "common"]),
    ("sim/spectral", ["sim/spectral/"], ["sim/isp"]),  # spectra: no client, no board; the palette it hands the renderer
    ("sim/spectral/limit", ["sim/spectral/limit/"], ["sim/spectral", "client/calib", "client/core"]),
    ("sim", ["sim/"], ["sim/spectral", "sim/vm", "sim/kmod", "sim/preload", "sim/core", "sim/isp",
                       "board layout", "common"]),
    ("sim/launch", ["sim/launch/"], ["sim/preload", "common"]),
    ("client/core", ["client/core/"], ["common"]),
    ("client/calib", ["client/calib/"], ["client/core", "board layout", "common"]),
    ("client/cli", ["client/cli/"], ["client/calib", "client/core", "common"]),
    ("client/web", ["client/web/"], ["client/calib", "client/core", "common"]),
    ("iqtag/tool", ["iqtag/tool/"], ["iqtag", "common"]),
    ("sim/tools", ["sim/tools/"], ["sim", "sim/spectral", "sim/spectral/limit", "sim/isp", "client/calib",
                                   "client/core", "iqtag", "board layout", "common"]),
    ("bench", ["bench/"], ["sim", "sim/isp", "client/calib", "client/core", "board layout", "common"]),
    ("tests", ["tests/", "client/test/", "sim/kmod/selftest/"], None),
]
GENERATED = {"visp_board.h": "board layout"}
GENERATED_INCLUDES = {"board layout": ["common"]}  # what sim/isp/gen_layout.py writes in
# Where a room's build looks for quoted includes beyond the file's folder and the tree's root.
INCLUDE_DIRS = {"sim/core": ["sim/isp"], "sim/kmod": ["sim/isp", "sim/core"], "sim/vm": ["sim/kmod"], "bench": ["sim/isp"]}

# The layout numbers: what, a pattern of the code, the one file that may hold it (None: no file).
FIELD_MODULES = "TOP|BLC|LSC|WDR|DPC|DMSC|CCM|GAMMA|MDNS|YDNS|CDNS|DNS|BCSH|YSP|SDNS|AE|AWB"
NUMBERS = [
    ("request block: data size 20480", r"\b20480u?\b", "common/vpix_abi.h"),
    ("request block: size 20496", r"\b20496u?\b", None),
    ("ioctl command numbers 0x20007400..0x20007408", r"\b0x2000740[0-8]u?l?\b", "common/vpix_abi.h"),
    ("top block: size 456", r"\b456u?\b", "common/vpix_abi.h"),
    ("top block: sensor record 144", r"\b144u?\b", "common/vpix_abi.h"),
    ("top block: sensor name at 12", r"NAME_OFFSET\s*=?\s*12u?\b", "common/vpix_abi.h"),
    ("top block: 3 sensors", r"SENSOR_COUNT\s*=?\s*3u?\b", "common/vpix_abi.h"),
    ("top block: wdrEnable at 108", r"\b108u?\b", "common/vpix_abi.h"),
    ("top block: multi-sensor mode at 432", r"\b432u?\b", "common/vpix_abi.h"),
    ("parIds: 26 modules", r"(?:MODULE|ID)_COUNT\s*=?\s*26u?\b", None),
    ("parIds: ids by number", r"\b(?:VPIX|VISP)_ID_[A-Z_]+\s*(?:=\s*|\s+)\d", None),
    ("parIds: names", r'"(?:reg_map|data_info)"|\bX\(\s*REG_MAP\s*,\s*reg_map\s*\)', "common/vpix_abi.h"),
    ("simulated board: store sizes", r"\b(?:3380|2052|2304|4400)\b", None),
    ("simulated board: shading grid 17 x 15",
     r"(?i)(?:cols|rows|grid)\w*\s*=?\s*(?:17|15)\b|\[15\]\s*\[17\]", None),
    ("simulated board: field offsets", r"#\s*define\s+VISP_(?:%s)_\w+\s+\(?-?\d" % FIELD_MODULES, None),
]
# Files whose numbers are something else: (file, the numbers' rule, why).
UNRELATED = [
    ("client/calib/chart.cpp", "top block: wdrEnable at 108", "colour chart patch values"),
    ("sim/isp/visp_tables.c", "top block: wdrEnable at 108", "colour chart patch values"),
    ("client/calib/chart_measured.cpp", "top block: sensor record 144", "colour chart reference values"),
    ("client/web/http_server.h", "request block: data size 20480",
     "the HTTP server's default body bound; the console sets it to MAX_SET_BYTES"),
]
# The code searched for stray numbers: these folders, less the tests among them, and these files.
NUMBER_DIRS = ["common", "isp", "server", "iqtag", "sim", "client", "bench"]
NUMBER_FILES = ["tests/fuzz/fake_vpix.cpp"]
SOURCES = (".c", ".cpp", ".h")

# The commands and their path. Every command reaches the board through
# Context::access() (tc::BoardAccess); these are what one path alone has.
CLI_DIR = "client/cli/"
PATH_CHOOSERS = ["cli_context.", "cli_console."]  # Context::access() and the console's access
PATH_NAMES = re.compile(r"\bConsoleAccess\b|\bClientAccess\b|\bClient\b|\bconnection\(\)|"
                        r"\bthroughConsole\(|\bfindConsole\b|(?:\.|->)(?:via|console|client|direct|own)\b")
# (file, function, why it names a path): the commands that by design use the daemon's own connection.
PATH_ALLOWED = [
    ("client/cli/cli_params.cpp", "versionReply",
     "'version -n': the reply to a request of a length, as it comes, on the daemon's own connection"),
    ("client/cli/cli_tuning.cpp", "cmdWatch",
     "the day/night notifications come on the daemon's own connection alone"),
    ("client/cli/cli_shell.cpp", "cmdShell",
     "the shell keeps one connection for its notifications, or says it goes through the console"),
    ("client/cli/cli_shell.cpp", "nextLine", "waits for a line and for notifications on that connection"),
]
FUNCTION = re.compile(r"[A-Za-z_][\w:<>,\s\*&]*?\b([A-Za-z_]\w*)\s*\(")
NOT_FUNCTIONS = ("namespace", "struct", "class", "enum", "return", "using", "typedef", "static_assert")

BEGIN = "<!-- facts: written by scripts/arch-facts.py -->"
END = "<!-- end of facts -->"


def room_of(path):
    best, length = None, -1
    for name, prefixes, _ in ROOMS:
        for p in prefixes:
            if path.startswith(p) and len(p) > length:
                best, length = name, len(p)
    return best


def sources(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in (".git", "build", "node_modules")
                         and not d.startswith("build-"))
        for f in sorted(files):
            if f.endswith(SOURCES):
                yield os.path.relpath(os.path.join(folder, f), root).replace(os.sep, "/")


def code_only(text):
    """The text with comments and character constants blanked, and the strings but their
    quotes, which are kept whole where they hold a name alone (a module's)."""
    pattern = re.compile(r'/\*.*?\*/|//[^\n]*|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)

    def blank(m):
        token = m.group(0)
        if re.fullmatch(r'"[a-z_]+"', token):
            return token
        return re.sub(r"[^\n]", " ", token)

    return pattern.sub(blank, text)


def resolve(root, path, name):
    room = room_of(path)
    for d in [os.path.dirname(path), ""] + INCLUDE_DIRS.get(room, []):
        candidate = os.path.normpath(os.path.join(d, name)).replace(os.sep, "/")
        if not candidate.startswith("..") and os.path.isfile(os.path.join(root, candidate)):
            return room_of(candidate) or candidate
    return GENERATED.get(os.path.basename(name))


def check_rooms():
    allowed = {name: may for name, _, may in ROOMS}
    state = {}

    def visit(name, trail):
        if state.get(name) == 1:
            sys.exit("arch-facts.py: the arrows run in a circle: " + " -> ".join(trail + [name]))
        if state.get(name) == 2:
            return
        state[name] = 1
        for other in allowed[name] or []:
            visit(other, trail + [name])
        state[name] = 2

    for name in allowed:
        visit(name, [])
    return allowed


def includes(root, files, allowed):
    arrows, faults, count = set(), [], 0
    for path in files:
        room = room_of(path)
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
                if not m:
                    continue
                count += 1
                target = resolve(root, path, m.group(1))
                if target is None:
                    faults.append(f'{path}:{number}: "{m.group(1)}" names no file of the tree')
                elif room is None:
                    faults.append(f"{path}:{number}: {path} lies in no room")
                elif target != room:
                    if allowed[room] is not None and target not in allowed[room]:
                        faults.append(f'{path}:{number}: {room} includes {target} ("{m.group(1)}"):'
                                      " against the arrows")
                    arrows.add((room, target))
    return arrows, faults, count


def numbers(root, files):
    searched = [p for p in files
                if (p.split("/")[0] in NUMBER_DIRS and room_of(p) != "tests") or p in NUMBER_FILES]
    faults, held = [], {what: [] for what, _, _ in NUMBERS}
    for path in searched:
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            code = code_only(f.read())
        for number, line in enumerate(code.splitlines(), 1):
            for what, pattern, home in NUMBERS:
                if re.search(pattern, line) and not any(
                        u[0] == path and u[1] == what for u in UNRELATED):
                    held[what].append(path)
                    if path != home:
                        faults.append(f"{path}:{number}: a stray copy of the {what}: {line.strip()}")
    for what, _, home in NUMBERS:
        if home and home not in held[what]:
            faults.append(f"{home}: does not hold the {what} (the pattern of arch-facts.py is stale)")
    return searched, held, faults


def functions(code):
    """(line number, line, the function it lies in, or None) of C++ code laid out as
    clang-format lays it: a definition's head at the margin, its braces there too."""
    pending, current = None, None
    for number, line in enumerate(code.splitlines(), 1):
        if current is None and line[:1].isalpha():
            m = FUNCTION.match(line)
            pending = m.group(1) if m and not line.startswith(NOT_FUNCTIONS) and \
                not line.rstrip().endswith(";") else None
        elif line.startswith("{"):
            current, pending = pending, None
        elif line.startswith("}"):
            current = None
        elif current is None and line.rstrip().endswith(";"):
            pending = None
        yield number, line, current or pending  # a head's lines are its function's


def paths(root, files):
    allowed = {(f, fn): why for f, fn, why in PATH_ALLOWED}
    commands = [p for p in files if p.startswith(CLI_DIR)
                and not any(os.path.basename(p).startswith(c) for c in PATH_CHOOSERS)]
    faults, named = [], set()
    for path in commands:
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            code = code_only(f.read())
        for number, line, function in functions(code):
            for m in PATH_NAMES.finditer(line):
                if (path, function) in allowed:
                    named.add((path, function))
                    continue
                where = function or "file scope"
                faults.append(f"{path}:{number}: {where} names one path ({m.group(0)}): a command "
                              "goes through Context::access(), or is in PATH_ALLOWED with the reason")
    for path, function, _ in PATH_ALLOWED:
        if path in commands and (path, function) not in named:
            faults.append(f"{path}: {function} is allowed a path but names none (PATH_ALLOWED is stale)")
    return commands, faults


def facts(root):
    allowed = check_rooms()
    files = list(sources(root))
    arrows, room_faults, count = includes(root, files, allowed)
    searched, held, number_faults = numbers(root, files)
    commands, path_faults = paths(root, files)
    rooms = sorted({room_of(p) for p in files if room_of(p)} | {t for _, t in arrows})
    arrows |= {(g, t) for g, targets in GENERATED_INCLUDES.items() for t in targets}
    lines = [BEGIN, "",
             f"- Includes between rooms: {len(room_faults)} against the arrows or naming no file.",
             f"- Layout numbers: {len(NUMBERS)} kinds, {len(number_faults)} stray copies.",
             f"- Commands and their path: {len(path_faults)} names of one path (the console's or the "
             f"tool's own connection) in the {len(commands)} files of `{CLI_DIR}` but "
             + ", ".join(f"`{c}*`" for c in PATH_CHOOSERS) + ", outside the functions allowed below.",
             "",
             "| room | may include | includes |", "|---|---|---|"]
    for room in rooms:
        targets = sorted(t for r, t in arrows if r == room)
        may = "every other room" if allowed[room] is None else ", ".join(allowed[room]) or "(nothing)"
        lines.append(f"| {room} | {may} | {', '.join(targets) if targets else '(nothing)'} |")
    lines += ["", "| layout number | defined in |", "|---|---|"]
    for what, _, home in NUMBERS:
        where = sorted(set(held[what]))
        shown = ", ".join(f"`{p}`" for p in where) if where else \
            "`client/profiles/board-sim.profile` alone" if what.startswith("simulated") else \
            "no file (derived)"
        lines.append(f"| {what} | {shown} |")
    lines += ["", "| allowed to name a path | file | why |", "|---|---|---|"]
    for path, function, why in PATH_ALLOWED:
        lines.append(f"| `{function}` | `{path}` | {why} |")
    lines += ["", END]
    summary = (f"{count} quoted includes in {len(files)} C and C++ files, {len(arrows)} arrows between "
               f"{len(rooms)} rooms; {len(NUMBERS)} layout numbers searched for in {len(searched)} files; "
               f"{len(commands)} command files searched for names of one path")
    return "\n".join(lines) + "\n", summary, room_faults + number_faults + path_faults


def doc_block(text):
    start, end = text.find(BEGIN), text.find(END)
    if start < 0 or end < start:
        return None
    return text[start:end + len(END)] + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."))
    ap.add_argument("--check-doc")
    ap.add_argument("--write-doc")
    args = ap.parse_args()
    root = os.path.abspath(args.root)
    block, summary, faults = facts(root)
    sys.stdout.write(block)
    print(summary, file=sys.stderr)
    for fault in faults:
        print("arch-facts.py: " + fault, file=sys.stderr)
    status = 1 if faults else 0
    if args.write_doc:
        with open(args.write_doc, encoding="utf-8") as f:
            text = f.read()
        old = doc_block(text)
        if old is None:
            sys.exit(f"arch-facts.py: {args.write_doc} has no facts markers")
        with open(args.write_doc, "w", encoding="utf-8") as f:
            f.write(text.replace(old.rstrip("\n"), block.rstrip("\n")))
    if args.check_doc:
        with open(args.check_doc, encoding="utf-8") as f:
            if doc_block(f.read()) != block:
                print(f"arch-facts.py: the facts in {args.check_doc} are not the measured ones "
                      "(scripts/arch-facts.py --write-doc docs/architecture.md)", file=sys.stderr)
                status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
