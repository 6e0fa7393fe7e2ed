#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Connection stress of fresh emulated boards, to find the guest's silences.

    scripts/vm/stress.py [--rounds N] [--elcr edge|level|both] [--parallel P]
                         [--requests N] [--garbage N] [--captures N] [--out DIR]

Each round boots a fresh board image (scripts/vm/vm.sh with VM_ROOTFS: the
installed mipsel-uclibc tree, tuning_server_uclibc started by busybox init),
its port forwarded from 127.0.0.1, and sends it, one connection after another
in a shuffled order: version requests, garbage (random bytes, an unknown
optMode, a cut header, an empty connection, a reset, bursts of connections
at once) and captures (raw and NV12 frames), then one last request. A request
not answered within the stall time (20 s) is a stall: the guest's
/proc/interrupts, interface and TCP counters, ELCR and kernel log, qemu's
view of its user network and the host's sockets are collected, once at once
and once more 10 s later (what moved and what did not), and the round ends
after one last request. Every round's console is searched for the kernel's
complaints ("nobody cared", "NETDEV WATCHDOG") and its timer count (IRQ 23)
is taken against its uptime (a storm shows as thousands a second).

--elcr edge boots with "ts.elcr=edge" (the ELCR as qemu leaves it: every line
edge-triggered), level as the board boots (guest/elcr.sh), both alternates
the two. Only 127.0.0.1 is used; rounds, connections and waits are bounded,
and every board is stopped by its pid. Results go to OUT (default
build/vm/stress): summary.txt, and per round its console and, on a stall,
stall-*.txt. Needs scripts/build-target.sh first. Not a ctest: it takes
minutes and is run by hand.
"""
import argparse
import os
import random
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.dirname(os.path.dirname(HERE))
VM = os.path.join(HERE, "vm.sh")

AGENT_REQUEST = 0x51474154
AGENT_REPLY = 0x50474154
AGENT_EXEC = 10

RAW_SIZE = 1920 * 1080 * 2
NV12_SIZE = 1920 * 1080 * 3 // 2
GUEST_DIAG = (
    "echo '# uptime'; cat /proc/uptime; echo '# interrupts'; cat /proc/interrupts; "
    "echo '# ELCR'; devmem 0x180004d0 8; devmem 0x180004d1 8; "
    "echo '# net/dev'; cat /proc/net/dev; echo '# net/tcp'; cat /proc/net/tcp; "
    "echo '# net/snmp'; cat /proc/net/snmp /proc/net/netstat; "
    "for p in $(pidof tuning_server_uclibc tuning_server_dn tuning_server); do "
    "echo \"# the server, pid $p\"; cat /proc/$p/wchan; echo; grep State /proc/$p/status; "
    "ls -l /proc/$p/fd; done; echo '# dmesg'; dmesg | tail -n 30"
)


def header(opt, data, length, param=0, sensor=0):
    return struct.pack(">5I", opt, data, length, param, sensor)


def recv_exact(sock, n, stall):
    """n bytes, or None: the peer closed, or nothing came for stall seconds."""
    got = bytearray()
    sock.settimeout(stall)
    while len(got) < n:
        try:
            chunk = sock.recv(min(1 << 20, n - len(got)))
        except OSError:
            return None
        if not chunk:
            return None
        got += chunk
    return bytes(got)


class Agent:
    """The guest agent's control port (sim/vm/vm_agent_proto.h): VMA_EXEC only."""

    def __init__(self, path):
        self.path = path
        self.seq = 0

    def run(self, script, timeout=20):
        self.seq += 1
        words = [b"/bin/sh", b"-c", script.encode()]
        payload = struct.pack("<I", timeout * 1000) + b"".join(w + b"\0" for w in words)
        try:
            with socket.socket(socket.AF_UNIX) as s:
                s.settimeout(timeout + 10)
                s.connect(self.path)
                s.sendall(struct.pack("<4I", AGENT_REQUEST, self.seq, AGENT_EXEC, len(payload)) + payload)
                while True:
                    h = recv_exact(s, 16, timeout + 10)
                    if h is None:
                        return "(no answer from the agent)"
                    magic, seq, status, n = struct.unpack("<4I", h)
                    body = recv_exact(s, n, timeout + 10) if n else b""
                    if body is None:
                        return "(the agent's answer was cut)"
                    if magic == AGENT_REPLY and seq == self.seq:
                        if status:
                            return "(agent status %d)" % status
                        return body[4:].decode(errors="replace")
        except OSError as e:
            return "(agent: %s)" % e


def monitor(path, line):
    """qemu's answer to one monitor command."""
    try:
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(10)
            s.connect(path)
            text = b""
            while not text.endswith(b"(qemu) "):
                text += s.recv(4096)
            s.sendall(line.encode() + b"\n")
            text = b""
            while not text.endswith(b"(qemu) "):
                chunk = s.recv(4096)
                if not chunk:
                    break
                text += chunk
            text = text.decode(errors="replace").replace("\r", "")
            return text.split("\n", 1)[-1]  # after the echoed command
    except OSError as e:
        return "(monitor: %s)" % e


class Round:
    def __init__(self, args, index, mode, port, rootfs):
        self.args = args
        self.index = index
        self.mode = mode
        self.port = port
        self.rootfs = rootfs
        self.run = os.path.join(args.out, "round-%02d-%s" % (index, mode))
        self.rng = random.Random(index)
        self.result = "not run"
        self.notes = []
        self.counts = {}
        self.stall_seen = False
        self.what = "boot"
        self.sent = 0.0

    # One connection of each kind; True when it did what it should.
    def connect(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=self.args.stall)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return s

    def request(self):
        """None when answered, else why not: "closed" (a close or reset without
        an answer, at once) or "silent" (nothing for the stall time)."""
        start = time.time()
        try:
            with self.connect() as s:
                for _ in range(self.rng.choice((1, 1, 1, 2))):
                    s.sendall(header(0, 0, 4))
                    if not self.answered(s, 4):
                        break
                else:
                    return None
        except OSError:
            pass
        return "silent" if time.time() - start >= self.args.stall else "closed"

    def capture(self, mode, size):
        start = time.time()
        try:
            with self.connect() as s:
                s.sendall(header(3, mode, size))
                if self.answered(s, size):
                    return None
        except OSError:
            pass
        return "silent" if time.time() - start >= self.args.stall else "closed"

    def garbage(self):
        kind = self.rng.randrange(6)
        try:
            if kind == 5:  # a burst: several connections at once, each a few bytes
                socks = [self.connect() for _ in range(self.rng.randint(4, 12))]
                for s in socks:
                    s.sendall(os.urandom(self.rng.randint(1, 19)))
                for s in socks:
                    s.close()
                return None
            with self.connect() as s:
                if kind == 0:
                    s.sendall(os.urandom(self.rng.randint(1, 200)))
                elif kind == 1:  # the daemon ends the connection: a stall if it does not
                    s.sendall(header(self.rng.randint(4, 0xFFFF), 0, 4))
                    s.settimeout(self.args.stall)
                    try:
                        s.recv(16)
                    except socket.timeout:
                        return "silent"
                elif kind == 2:
                    s.sendall(header(0, 0, 4)[: self.rng.randint(1, 19)])
                elif kind == 4:  # a reset instead of a close
                    s.sendall(os.urandom(8))
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return None
        except OSError:
            return None  # the daemon or qemu may refuse garbage: not a stall

    def answered(self, s, n):
        """The n bytes of an answer came. When none came for the stall time the
        board is looked at with the connection still open, at once and 10 s
        later, and the answer is waited for up to 30 s more (noted)."""
        got = recv_exact(s, n, self.args.stall)
        if got is not None:
            return True
        if self.stall_seen or time.time() - self.sent < self.args.stall:
            return False
        self.stall_seen = True
        self.diagnose(self.what, "at-once")
        late = recv_exact(s, n, 10)
        self.diagnose(self.what, "10s-later")
        if late is None:
            late = recv_exact(s, n, 30)
        self.notes.append("answer %s" % ("came %.0f s late" % (time.time() - self.sent)
                                         if late is not None else "never came (60 s)"))
        return False

    def diagnose(self, what, label):
        agent = Agent(os.path.join(self.run, "agent.sock"))
        mon = os.path.join(self.run, "monitor.sock")
        ss = subprocess.run(["ss", "-tan", "exclude", "time-wait",
                             "( sport = :%d or dport = :%d )" % (self.port, self.port)],
                            capture_output=True, text=True).stdout
        text = "%s: %s\n# host sockets\n%s# info usernet\n%s\n%s" % (
            label, what, ss, monitor(mon, "info usernet"), agent.run(GUEST_DIAG))
        with open(os.path.join(self.run, "stall-%s.txt" % label), "w") as f:
            f.write(text)

    def stalled(self, what):
        again = self.request()
        self.notes.append("stall at %s; a request 10 s later: %s" % (what, again or "answered"))
        return "STALL"

    def connections(self):
        """ok, or STALL at the first request not answered within the stall time.
        Requests closed without an answer are counted ("closed") and go on."""
        a = self.args
        plan = ["request"] * a.requests + ["garbage"] * a.garbage
        plan += [("raw", "nv12")[i % 2] for i in range(a.captures)]
        self.rng.shuffle(plan)
        plan.append("last")
        closed = []
        for i, kind in enumerate(plan):
            self.counts[kind] = self.counts.get(kind, 0) + 1
            self.what = "connection %d of %d (%s)" % (i + 1, len(plan), kind)
            self.sent = time.time()
            if kind in ("request", "last"):
                why = self.request()
            elif kind == "raw":
                why = self.capture(30, RAW_SIZE)
            elif kind == "nv12":
                why = self.capture(31, NV12_SIZE)
            else:
                why = self.garbage()
            if why == "closed":
                closed.append(i + 1)
                self.counts["closed"] = len(closed)
            elif why:
                return self.stalled(self.what)
        if closed:
            self.notes.append("closed without an answer: connections %s" % closed[:10])
        return "ok"

    def boot(self):
        env = dict(os.environ, VM_ROOTFS=self.rootfs, VM_BOOT_TIMEOUT="120",
                   VM_DUMP=os.path.join(self.run, "net.pcap"))
        if self.mode == "edge":
            env["VM_APPEND"] = "ts.elcr=edge"
        fwd = "tcp:127.0.0.1:%d-10.0.2.15:9000" % self.port
        r = subprocess.run([VM, "up", self.run, fwd], env=env, capture_output=True, text=True)
        if r.returncode != 0:
            self.notes.append("no boot: " + r.stderr.strip().splitlines()[-1] if r.stderr else "no boot")
            return False
        deadline = time.time() + 60  # the server listens once DHCP gave the address
        self.stall_seen = True  # no diagnosis while it comes up
        while time.time() < deadline:
            if self.request() is None:
                self.stall_seen = False
                return True
            time.sleep(0.5)
        self.notes.append("the server did not answer within 60 s of the boot")
        return False

    def go(self):
        start = time.time()
        try:
            self.result = self.connections() if self.boot() else "NO BOOT"
            self.scan(Agent(os.path.join(self.run, "agent.sock")).run("cat /proc/uptime /proc/interrupts"))
        finally:
            subprocess.run([VM, "down", self.run])
        if self.result == "ok":  # the packets are kept only where something went wrong
            try:
                os.remove(os.path.join(self.run, "net.pcap"))
            except OSError:
                pass
        self.seconds = time.time() - start
        try:
            with open(os.path.join(self.run, "console.log"), errors="replace") as f:
                complaints = [l.strip() for l in f if "nobody cared" in l or "NETDEV WATCHDOG" in l]
        except OSError:
            complaints = []
        if complaints:
            self.notes.append("console: %d complaint lines, first: %s" % (len(complaints), complaints[0]))

    def scan(self, text):
        """The timer's rate (IRQ 23) over the guest's uptime, and the PCI lines' counts."""
        lines = text.splitlines()
        try:
            uptime = float(lines[0].split()[0])
        except (IndexError, ValueError):
            return
        for l in lines[1:]:
            f = l.split()
            if len(f) > 3 and f[0] in ("10:", "11:", "23:", "ERR:"):
                self.counts["irq" + f[0].rstrip(":")] = int(f[1])
        timer = self.counts.get("irq23", 0)
        self.counts["uptime"] = round(uptime, 1)
        if uptime > 0 and timer / uptime > 5000:
            self.notes.append("timer storm: IRQ 23 %d times in %.0f s" % (timer, uptime))


def install_rootfs(out):
    rootfs = os.path.join(out, "rootfs")
    shutil.rmtree(rootfs, ignore_errors=True)
    build = os.path.join(TREE, "build", "mipsel-uclibc")
    if not os.path.isdir(build):
        sys.exit("stress.py: %s is missing (scripts/build-target.sh builds it)" % build)
    subprocess.run(["cmake", "--install", build, "--prefix", rootfs, "--strip"], check=True,
                   stdout=subprocess.DEVNULL)
    return rootfs


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--rounds", type=int, default=12, help="rounds of each ELCR mode (at most 60)")
    p.add_argument("--elcr", choices=("edge", "level", "both"), default="both")
    p.add_argument("--parallel", type=int, default=3, help="boards at once (at most 6)")
    p.add_argument("--requests", type=int, default=300)
    p.add_argument("--garbage", type=int, default=200)
    p.add_argument("--captures", type=int, default=4)
    p.add_argument("--stall", type=float, default=20.0, help="seconds without an answer that make a stall")
    p.add_argument("--out", default=os.path.join(TREE, "build", "vm", "stress"))
    a = p.parse_args()
    a.rounds = max(1, min(a.rounds, 60))
    a.parallel = max(1, min(a.parallel, 6))
    a.requests = max(0, min(a.requests, 5000))
    a.garbage = max(0, min(a.garbage, 5000))
    a.captures = max(0, min(a.captures, 50))
    a.out = os.path.abspath(a.out)
    os.makedirs(a.out, exist_ok=True)
    rootfs = install_rootfs(a.out)
    modes = ["edge", "level"] if a.elcr == "both" else [a.elcr]
    rounds = [Round(a, i, modes[i % len(modes)], free_port(), rootfs) for i in range(a.rounds * len(modes))]
    pending = list(rounds)
    lock = threading.Lock()

    def worker():
        while True:
            with lock:
                if not pending:
                    return
                r = pending.pop(0)
            r.go()
            with lock:
                print("round %2d %-5s %-7s %4.0f s %s %s" % (r.index, r.mode, r.result, r.seconds,
                      " ".join("%s=%s" % kv for kv in sorted(r.counts.items())), "; ".join(r.notes)),
                      flush=True)

    threads = [threading.Thread(target=worker) for _ in range(a.parallel)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    with open(os.path.join(a.out, "summary.txt"), "w") as f:
        for mode in modes:
            mine = [r for r in rounds if r.mode == mode]
            stalls = sum(r.result == "STALL" for r in mine)
            line = "ELCR %s: %d of %d rounds stalled" % (mode, stalls, len(mine))
            other = [r for r in mine if r.result not in ("ok", "STALL")]
            if other:
                line += ", %d did not run (%s)" % (len(other), "; ".join(r.notes[0] for r in other if r.notes))
            print(line)
            f.write(line + "\n")
            for r in mine:
                f.write("  round %d: %s %s\n" % (r.index, r.result, "; ".join(r.notes)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
