#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Connection stress of fresh emulated boards, to find the guest's silences.

    scripts/vm/stress.py [--rounds N] [--elcr edge|level|both] [--parallel P]
                         [--requests N] [--garbage N] [--captures N]
                         [--no-bursts] [--stall S] [--out DIR]

Each round boots a fresh board image (scripts/vm/vm.sh with VM_ROOTFS: the
installed mipsel-uclibc tree, tuning_server_uclibc started by busybox init),
its port forwarded from 127.0.0.1, and sends it, one connection after another
in a shuffled order: version requests, garbage (random bytes, an unknown
optMode, a cut header, an empty connection, a reset, and unless --no-bursts
bursts of 4 to 12 connections at once, past the daemon's listen backlog) and
captures (raw and NV12 frames), then one last request. Beside it the agent's
port is kept busy (small and 2 MB files fetched in turn), as the tests keep
it. A request (or the agent) not answered within the stall time (20 s) is a
stall: with the connection still open, the guest's /proc/interrupts,
interface and TCP counters, ELCR, the server's wait and the kernel log,
qemu's view of its user network and the host's sockets are collected, at
once and 10 s later (what moved and what did not), the answer is waited for
30 s more and the round ends. The card's packets are dumped (VM_DUMP) and
kept for a round that stalled: a stall whose connection the guest answered
with SYN-ACK twice and whose request bytes went to the guest at most once is
put down to qemu's user network (the guest's accept queue was full, it
dropped the handshake's last ACK and the data with it, and qemu never sent
them again). Every console is searched for the kernel's complaints ("nobody
cared", "NETDEV WATCHDOG"), and the timer's count (IRQ 23) is taken against
the uptime (a storm shows as thousands a second).

--elcr edge boots with "ts.elcr=edge" (the ELCR as qemu leaves it: every line
edge-triggered), level as the board boots (guest/elcr.sh), both alternates
the two (the two rounds of a pair send the same plan). Only 127.0.0.1 is
used; rounds, connections and waits are bounded, and every board is stopped
by its pid. Results go to OUT (default build/vm/stress): summary.txt, and
per round its console and, on a stall, stall-*.txt and net.pcap. Needs
scripts/build-target.sh first. Not a ctest: it takes minutes and is run by
hand.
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
AGENT_GET = 2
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


def arrived(sock, n, stall):
    """n bytes came (n 0: the peer closed) with no gap of stall seconds."""
    if n:
        return recv_exact(sock, n, stall) is not None
    sock.settimeout(stall)
    try:
        while sock.recv(4096):
            pass
        return True
    except socket.timeout:
        return False
    except OSError:
        return True


class Agent:
    """The guest agent's control port (sim/vm/vm_agent_proto.h), one connection
    kept open as the tests' host keeps it (a new one is opened after a failure)."""

    def __init__(self, path):
        self.path = path
        self.seq = 0
        self.sock = None

    def close(self):
        if self.sock:
            self.sock.close()
            self.sock = None

    def request(self, op, payload, timeout):
        """(status, payload) of one request, or (None, why)."""
        self.seq += 1
        try:
            if not self.sock:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.settimeout(timeout)
                self.sock.connect(self.path)
            s = self.sock
            s.sendall(struct.pack("<4I", AGENT_REQUEST, self.seq, op, len(payload)) + payload)
            while True:
                h = recv_exact(s, 16, timeout)
                if h is None:
                    self.close()
                    return None, "(no answer from the agent within %d s)" % timeout
                magic, seq, status, n = struct.unpack("<4I", h)
                body = recv_exact(s, n, timeout) if n else b""
                if body is None:
                    self.close()
                    return None, "(the agent's answer was cut)"
                if magic == AGENT_REPLY and seq == self.seq:
                    return status, body
        except OSError as e:
            self.close()
            return None, "(agent: %s)" % e

    def run(self, script, timeout=20):
        words = [b"/bin/sh", b"-c", script.encode()]
        payload = struct.pack("<I", timeout * 1000) + b"".join(w + b"\0" for w in words)
        status, body = self.request(AGENT_EXEC, payload, timeout + 10)
        if status is None:
            return body
        if status:
            return "(agent status %d)" % status
        return body[4:].decode(errors="replace")

    def get(self, path, timeout):
        """The file's bytes, or None."""
        status, body = self.request(AGENT_GET, path.encode() + b"\0", timeout)
        return body if status == 0 else None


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


def syn_acks(pcap, port):
    """How often the guest's port 9000 answered a connect from port with SYN-ACK,
    and how many segments with data went to it, in a dump of VM_DUMP."""
    synacks = data = 0
    try:
        with open(pcap, "rb") as f:
            raw = f.read()
    except OSError:
        return None
    at = 24
    while at + 16 <= len(raw):
        n = struct.unpack_from("<I", raw, at + 8)[0]
        frame = raw[at + 16:at + 16 + n]
        at += 16 + n
        if len(frame) < 34 or frame[12:14] != b"\x08\x00" or frame[23] != 6:
            continue
        ip = frame[14:]
        ihl = (ip[0] & 15) * 4
        total = struct.unpack_from(">H", ip, 2)[0]
        tcp = ip[ihl:]
        if len(tcp) < 20:
            continue
        sport, dport = struct.unpack_from(">HH", tcp, 0)
        flags = tcp[13]
        if sport == 9000 and dport == port and flags & 0x12 == 0x12:
            synacks += 1
        if dport == 9000 and sport == port and total - ihl - (tcp[12] >> 4) * 4 > 0:
            data += 1
    return synacks, data


class Round:
    def __init__(self, args, index, seed, mode, port, rootfs):
        self.args = args
        self.index = index
        self.mode = mode
        self.port = port
        self.rootfs = rootfs
        self.run = os.path.join(args.out, "round-%02d-%s" % (index, mode))
        self.rng = random.Random(seed)
        self.result = "not run"
        self.cause = "other"
        self.notes = []
        self.counts = {}
        self.stall_seen = False
        self.stall_port = None
        self.agent_lock = threading.Lock()
        self.agent = Agent(os.path.join(self.run, "agent.sock"))
        self.agent_slowest = 0.0
        self.what = "boot"
        self.sent = 0.0

    # One connection of each kind: None when it did what it should, else why not.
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
        kind = self.rng.randrange(6 if self.args.bursts else 5)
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
                    if not self.answered(s, 0):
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
        """The n bytes of an answer came (n 0: the daemon ended the connection).
        When nothing came for the stall time the board is looked at with the
        connection still open, at once and 10 s later, and the answer is waited
        for up to 30 s more (noted)."""
        if arrived(s, n, self.args.stall):
            return True
        if self.stall_seen or time.time() - self.sent < self.args.stall:
            return False
        self.stall_seen = True
        self.stall_port = s.getsockname()[1]
        self.diagnose(self.what, "at-once")
        late = arrived(s, n, 10)
        self.diagnose(self.what, "10s-later")
        late = late or arrived(s, n, 30)
        self.notes.append("answer %s" % ("came %.0f s late" % (time.time() - self.sent)
                                         if late else "never came (60 s)"))
        return False

    def diagnose(self, what, label):
        agent = self.agent
        mon = os.path.join(self.run, "monitor.sock")
        ss = subprocess.run(["ss", "-tan", "exclude", "time-wait",
                             "( sport = :%d or dport = :%d )" % (self.port, self.port)],
                            capture_output=True, text=True).stdout
        with self.agent_lock:
            guest = agent.run(GUEST_DIAG)
        text = "%s: %s\n# host sockets\n%s# info usernet\n%s\n%s" % (
            label, what, ss, monitor(mon, "info usernet"), guest)
        with open(os.path.join(self.run, "stall-%s.txt" % label), "w") as f:
            f.write(text)

    def stalled(self, what):
        again = self.request()
        self.notes.append("stall at %s; a request 10 s later: %s" % (what, again or "answered"))
        return "STALL"

    def agent_load(self, done):
        """The agent's port busy beside the network, as the tests keep it: small
        and large files fetched in turn. A fetch that takes longer than the
        stall time is an agent stall (noted, the board looked at once)."""
        agent = self.agent
        files = ("/proc/interrupts", "/bin/busybox", "/proc/net/dev")
        i = 0
        while not done.is_set():
            with self.agent_lock:
                start = time.time()
                got = agent.get(files[i % len(files)], self.args.stall * 3)
                took = time.time() - start
            i += 1
            self.counts["agent"] = i
            self.counts["agent_MB"] = round(self.counts.get("agent_MB", 0) + len(got or b"") / 1e6, 1)
            self.agent_slowest = max(self.agent_slowest, took)
            if took >= self.args.stall or got is None:
                self.notes.append("AGENT STALL: fetching %s took %.1f s%s" % (
                    files[(i - 1) % len(files)], took, "" if got is not None else " and failed"))
                self.agent_stalled = True
                self.diagnose("the agent, during " + self.what, "agent")
                return
            time.sleep(0.05)

    def connections(self):
        self.agent_stalled = False
        done = threading.Event()
        load = threading.Thread(target=self.agent_load, args=(done,))
        load.start()
        try:
            result = self.network()
        finally:
            done.set()
            load.join()
        self.counts["agent_max_s"] = round(self.agent_slowest, 1)
        if result == "STALL" and self.stall_port:
            found = syn_acks(os.path.join(self.run, "net.pcap"), self.stall_port)
            if found and found[0] >= 2 and found[1] <= 1:
                self.notes.append("cause: user network (the guest sent its SYN-ACK %d times, its accept "
                                  "queue full; qemu never sent the request again)" % found[0])
                self.cause = "usernet"
            elif found:
                self.notes.append("SYN-ACKs %d, data segments %d" % found)
        if self.agent_stalled and result == "ok":
            result = "AGENT"
        return result

    def network(self):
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
            with self.agent_lock:
                self.scan(self.agent.run("cat /proc/uptime /proc/interrupts"))
            if not self.qemu_alive():
                self.result = "QEMU ENDED"
                self.notes.append("qemu ended by itself (the host's kernel log may say why)")
        finally:
            self.agent.close()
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

    def qemu_alive(self):
        try:
            with open(os.path.join(self.run, "qemu.pid")) as f:
                os.kill(int(f.read().strip()), 0)
            return True
        except (OSError, ValueError):
            return False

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
    p.add_argument("--no-bursts", dest="bursts", action="store_false",
                   help="no garbage bursts (several connections at once past the daemon's backlog)")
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
    # The modes of one pair of rounds send the same plan.
    rounds = [Round(a, i, i // len(modes), modes[i % len(modes)], free_port(), rootfs)
              for i in range(a.rounds * len(modes))]
    pending = list(rounds)
    lock = threading.Lock()

    def worker():
        while True:
            with lock:
                if not pending:
                    return
                r = pending.pop(0)
            r.go()
            r.line = "round %2d %-5s %-7s %4.0f s %s %s" % (
                r.index, r.mode, r.result, r.seconds,
                " ".join("%s=%s" % kv for kv in sorted(r.counts.items())), "; ".join(r.notes))
            with lock:
                print(r.line, flush=True)

    threads = [threading.Thread(target=worker) for _ in range(a.parallel)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    with open(os.path.join(a.out, "summary.txt"), "w") as f:
        for mode in modes:
            mine = [r for r in rounds if r.mode == mode]
            stalls = sum(r.result == "STALL" for r in mine)
            usernet = sum(r.result == "STALL" and r.cause == "usernet" for r in mine)
            agent = sum(r.agent_stalled for r in mine if hasattr(r, "agent_stalled"))
            line = "ELCR %s: %d of %d rounds stalled (%d of them in qemu's user network), agent stalls in %d" % (
                mode, stalls, len(mine), usernet, agent)
            other = [r for r in mine if r.result not in ("ok", "STALL")]
            if other:
                line += ", %d ended otherwise (%s)" % (
                    len(other), "; ".join("%s: %s" % (r.result, r.notes[-1]) for r in other if r.notes))
            print(line)
            f.write(line + "\n")
            for r in mine:
                f.write("  %s\n" % r.line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
