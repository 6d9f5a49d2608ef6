#!/usr/bin/env python3
"""The remote path of the real korvanex against its peers, in one run.

Each figure stands beside a program that does the same job on the same kind
of connection, measured in the same run on the same machine:

  title    exec to the title text on an inherited TCP socket (median of 5
           starts), and the first byte to the title; peer: a C program
           writing a line to the same kind of socket.
  display  Alt-T of a 4 MiB display file to a caller on an inherited TCP
           socket; peer: cat of the same file to the same kind of socket.
  send     Alt-Z of an 8 MiB file to rz on an inherited socket pair; peer:
           sz to rz over the same kind of link (a black-box baseline).
  idle     system calls per 55 ms tick of a door waiting at the password
           prompt with a quiet caller (strace -f -c), and its processor share.
  echo     a caller's key to its echo (median and 99th percentile).

Usage: bench/remote_path.py [--bin BUILD_DIR] [--only title,display,...] [--rounds N]
With --rounds, each figure is taken N times (door and peer side by side each
time) and the display and send shares are summed up at the end: the peers'
speeds move from run to run on a shared machine.
The build folder holds korvanex and korvanex-records (a Release build, see
README: build-bench/ by default).
"""

import argparse
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

TITLE = b" KORVANEX v1.0 \xc4 password gate of this door"
FIELD = b"." * 6 + b"\x1b[1D" * 6  # the password field drawn: the input runs
TICK_S = 0.0549


def node_folder(bin_dir):
    d = tempfile.mkdtemp(prefix="korvanex-remote-bench-")
    with open(os.path.join(d, "drop.txt"), "w") as f:
        # PageLength 0: a display never stops at the More prompt.
        f.write("Record = DoorUser\nUserName = Bench Caller\nComPort = 1\nNode = 1\nTimeLeft = 60\n"
                "AnsiFlag = 1\nLocalFlag = 0\nPageLength = 0\n")
    with open(os.path.join(d, "config.txt"), "w") as f:
        f.write("Record = BbsConfig\nBoardName = Bench\n")
    with open(os.path.join(d, "KORVANEX.CFG"), "wb") as f:
        f.write(b"Secret\r\n")
    tool = os.path.join(bin_dir, "korvanex-records")
    for src, dst in (("drop.txt", "PCEDOOR.DA1"), ("config.txt", "EXPRESS.CF1")):
        subprocess.run([tool, "make", os.path.join(d, src), os.path.join(d, dst)], check=True,
                       stdout=subprocess.DEVNULL)
    return d


def tcp_pair():
    """A connected loopback TCP pair: (the program's end, the caller's end)."""
    lst = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lst.bind(("127.0.0.1", 0))
    lst.listen(1)
    caller = socket.create_connection(lst.getsockname())
    prog, _ = lst.accept()
    lst.close()
    return prog, caller


def unix_pair():
    a, b = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    return b, a


def spawn_at_fd3(argv, prog_end, cwd=None, env=None, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL):
    fd = prog_end.fileno()

    def child():
        os.dup2(fd, 3)

    return subprocess.Popen(argv, cwd=cwd, env=env, stdin=stdin, stdout=stdout, stderr=subprocess.DEVNULL,
                            pass_fds=tuple(sorted({fd, 3})), preexec_fn=child)


class Door:
    """The real door on COM1 = fd:3, the sysop's keys through a pipe."""

    def __init__(self, bin_dir, prog_end, extra_env=None):
        self.dir = node_folder(bin_dir)
        env = dict(os.environ, PCEXPRESS=self.dir, ZORBEX_COM1="fd:3")
        env.update(extra_env or {})
        r, self.keys = os.pipe()
        self.started = time.monotonic()
        self.proc = spawn_at_fd3([os.path.join(bin_dir, "korvanex"), "-N1"], prog_end, cwd=self.dir, env=env,
                                 stdin=r)
        os.close(r)
        prog_end.close()

    def key(self, data):
        os.write(self.keys, data)

    def close(self):
        self.proc.kill()
        self.proc.wait()
        os.close(self.keys)
        shutil.rmtree(self.dir, ignore_errors=True)


def read_until(sock, marker, limit_s=60):
    """Reads until marker arrived; returns (bytes seen, time of the first byte, time of the marker)."""
    first = None
    seen = bytearray()
    end = time.monotonic() + limit_s
    sock.settimeout(0.05)
    while True:
        if time.monotonic() > end:
            raise TimeoutError("no %r" % marker[:40])
        try:
            b = sock.recv(1 << 20)
        except socket.timeout:
            continue
        if not b:
            raise EOFError("line closed")
        if first is None:
            first = time.monotonic()
        start = max(0, len(seen) - len(marker))
        seen += b
        if seen.find(marker, start) >= 0:
            return bytes(seen), first, time.monotonic()


def c_hello(work):
    src = os.path.join(work, "hello.c")
    with open(src, "w") as f:
        f.write('#include <unistd.h>\nint main(void){static const char t[]=" KORVANEX v1.0 title line\\r\\n";'
                'write(3,t,sizeof t-1);return 0;}\n')
    exe = os.path.join(work, "hello")
    subprocess.run(["cc", "-O2", "-o", exe, src], check=True)
    return exe


def bench_title(bin_dir, work):
    exe = c_hello(work)
    peer = []
    for _ in range(5):
        prog, caller = tcp_pair()
        t0 = time.monotonic()
        p = spawn_at_fd3([exe], prog)
        prog.close()
        _, _, t = read_until(caller, b"title line")
        peer.append((t - t0) * 1000)
        p.wait()
        caller.close()
    to_title, first_to_title = [], []
    for _ in range(5):
        prog, caller = tcp_pair()
        door = Door(bin_dir, prog)
        seen, first, t = read_until(caller, TITLE)
        to_title.append((t - door.started) * 1000)
        first_to_title.append((t - first) * 1000)
        door.close()
        caller.close()
    print("title: exec to title %.2f ms, first byte to title %.2f ms (median of 5); "
          "peer C hello exec to its line %.2f ms" %
          (statistics.median(to_title), statistics.median(first_to_title), statistics.median(peer)))


def display_text(path, size):
    line = b"".join(bytes([0x20 + (i * 7) % 95]) for i in range(78)) + b"\r\n"
    with open(path, "wb") as f:
        n = 0
        while n + len(line) < size:
            f.write(line)
            n += len(line)
        f.write(b"END-OF-DISPLAY\r\n")


def at_prompt(bin_dir, prog, caller, extra_env=None):
    door = Door(bin_dir, prog, extra_env)
    read_until(caller, FIELD)
    return door


def bench_display(bin_dir, work):
    size = 4 << 20
    files = os.path.join(work, "files")
    os.makedirs(files, exist_ok=True)
    path = os.path.join(files, "BIG.TXT")
    display_text(path, size)
    # The peer: cat to the same kind of socket, the same reader.
    prog, caller = tcp_pair()
    t0 = time.monotonic()
    with open(path, "rb") as f:
        p = subprocess.Popen(["cat"], stdin=f, stdout=prog.fileno())
    prog.close()
    read_until(caller, b"END-OF-DISPLAY")
    cat_s = time.monotonic() - t0
    p.wait()
    caller.close()
    prog, caller = tcp_pair()
    door = at_prompt(bin_dir, prog, caller, {"ZORBEX_DRIVE_D": files})
    door.key(b"\x1bt")
    time.sleep(0.3)
    prof = Profile(door.proc.pid, "display")
    door.key(b"D:\\BIG.TXT\r")
    t0 = time.monotonic()
    cpu0 = cpu_seconds(door.proc.pid)
    read_until(caller, b"END-OF-DISPLAY", limit_s=300)
    door_s = time.monotonic() - t0
    prof.stop()
    cpu = cpu_seconds(door.proc.pid) - cpu0
    door.close()
    caller.close()
    mb = size / 1e6
    print("display: Alt-T of 4 MiB %.1f MB/s (%.3f s, the door's processor time %.2f s); "
          "peer cat %.1f MB/s (%.4f s); share 1/%.0f" % (mb / door_s, door_s, cpu, mb / cat_s, cat_s, door_s / cat_s))
    return cat_s / door_s


def run_rz(received, line):
    return subprocess.Popen(["rz", "-q", "-y"], cwd=received, stdin=line.fileno(), stdout=line.fileno(),
                            stderr=subprocess.DEVNULL)


def bench_send(bin_dir, work):
    size = 8 << 20
    files = os.path.join(work, "send")
    os.makedirs(files, exist_ok=True)
    path = os.path.join(files, "BIG.BIN")
    data = random.Random(7).randbytes(size)
    with open(path, "wb") as f:
        f.write(data)

    def check(received):
        with open(os.path.join(received, os.listdir(received)[0]), "rb") as f:
            if f.read() != data:
                raise RuntimeError("rz received something else")

    # The peer: sz to rz over a socket pair.
    received = tempfile.mkdtemp(dir=work)
    prog, caller = unix_pair()
    t0 = time.monotonic()
    rz = run_rz(received, caller)
    sz = subprocess.Popen(["sz", "-q", path], stdin=prog.fileno(), stdout=prog.fileno(), stderr=subprocess.DEVNULL)
    prog.close()
    caller.close()
    rz.wait()
    sz_s = time.monotonic() - t0
    sz.wait()
    check(received)
    # The door: Alt-Z at the password prompt, rz on the caller's end.
    received = tempfile.mkdtemp(dir=work)
    prog, caller = unix_pair()
    door = at_prompt(bin_dir, prog, caller, {"ZORBEX_DRIVE_D": files})
    caller.setblocking(True)
    rz = run_rz(received, caller)
    door.key(b"\x1bz")
    time.sleep(0.3)
    prof = Profile(door.proc.pid, "send")
    cpu0 = cpu_seconds(door.proc.pid)
    door.key(b"D:\\BIG.BIN\r")
    t0 = time.monotonic()
    # A blocking wait: Popen.wait with a time-out polls, in steps that grow to
    # 50 ms, which would add up to that much to the door's time.
    guard = threading.Timer(300, rz.kill)
    guard.start()
    rz.wait()
    guard.cancel()
    door_s = time.monotonic() - t0
    cpu = cpu_seconds(door.proc.pid) - cpu0
    prof.stop()
    door.close()
    caller.close()
    check(received)
    mb = size / 1e6
    print("send: Alt-Z of 8 MiB to rz %.1f MB/s (%.3f s, the door's processor time %.2f s); "
          "peer sz to rz %.1f MB/s (%.3f s); share %.2f" % (mb / door_s, door_s, cpu, mb / sz_s, sz_s, sz_s / door_s))
    return sz_s / door_s


class Profile:
    """perf record of the door while it works, when --perf names an output file."""

    out = None

    def __init__(self, pid, what):
        self.proc = None
        if Profile.out:
            self.proc = subprocess.Popen(["perf", "record", "-e", "cpu-clock", "-g", "-o",
                                          "%s.%s" % (Profile.out, what), "-p", str(pid)],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.2)

    def stop(self):
        if self.proc:
            self.proc.send_signal(2)
            self.proc.wait()


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        rest = f.read().rsplit(")", 1)[1].split()
    return (int(rest[11]) + int(rest[12])) / os.sysconf("SC_CLK_TCK")


def bench_idle(bin_dir, work):
    """Counted by perf's system-call tracepoint (no slowing down), then named by strace -c (which slows each
    call down enough to change what the door does between its waits)."""
    seconds = 5.0
    ticks = seconds / TICK_S
    prog, caller = tcp_pair()
    door = at_prompt(bin_dir, prog, caller)
    time.sleep(0.5)
    out = os.path.join(work, "idle.txt")
    cpu0 = cpu_seconds(door.proc.pid)
    subprocess.run(["perf", "stat", "-x,", "-o", out, "-e", "raw_syscalls:sys_enter", "-p", str(door.proc.pid),
                    "--", "sleep", str(seconds)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    cpu = cpu_seconds(door.proc.pid) - cpu0
    counted = None
    with open(out) as f:
        for line in f:
            if "raw_syscalls:sys_enter" in line and line.split(",")[0].isdigit():
                counted = int(line.split(",")[0])
    st = subprocess.Popen(["strace", "-f", "-c", "-o", out, "-p", str(door.proc.pid)], stderr=subprocess.DEVNULL)
    time.sleep(seconds)
    st.send_signal(2)
    st.wait()
    door.close()
    caller.close()
    per = {}
    with open(out) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 5 and parts[0][0].isdigit() and parts[-1] != "total":
                per[parts[-1]] = int(parts[3])
    print("idle: %s system calls per tick (perf), %.2f %% of a core; under strace %.2f per tick (%s)" %
          ("%.2f" % (counted / ticks) if counted is not None else "?", 100 * cpu / seconds,
           sum(per.values()) / ticks, ", ".join("%s %.2f" % (k, v / ticks) for k, v in sorted(per.items()))))


def bench_echo(bin_dir, work):
    prog, caller = tcp_pair()
    door = at_prompt(bin_dir, prog, caller)
    time.sleep(0.3)
    caller.settimeout(5)
    us = []
    mask = True
    for _ in range(400):
        t0 = time.monotonic()
        caller.sendall(b"a" if mask else b"\b")
        want = b"*" if mask else b"\x1b[1D"
        got = b""
        while want not in got:
            got += caller.recv(4096)
        us.append((time.monotonic() - t0) * 1e6)
        if not mask:
            while b"\x1b[1D.\x1b[1D" not in got:
                got += caller.recv(4096)
        mask = not mask
    door.close()
    caller.close()
    us.sort()
    print("echo: key to echo median %.0f us, 99th percentile %.0f us (TCP)" % (us[len(us) // 2], us[int(len(us) * .99)]))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", default=os.path.join(here, "..", "build-bench"))
    ap.add_argument("--only", default="title,display,send,idle,echo")
    ap.add_argument("--perf", help="record a profile of the door's display and send into PERF.display, PERF.send")
    ap.add_argument("--rounds", type=int, default=1, help="take each figure this many times")
    args = ap.parse_args()
    Profile.out = args.perf
    work = tempfile.mkdtemp(prefix="korvanex-remote-bench-")
    shares = {}
    try:
        for _ in range(args.rounds):
            for name in args.only.split(","):
                share = globals()["bench_" + name](os.path.abspath(args.bin), work)
                if share is not None:
                    shares.setdefault(name, []).append(share)
                sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if args.rounds > 1:
        for name, got in shares.items():
            got.sort()
            fmt = (lambda x: "1/%.0f" % (1 / x)) if name == "display" else (lambda x: "%.2f" % x)
            print("%s share over %d rounds: median %s, lowest %s, highest %s" %
                  (name, len(got), fmt(statistics.median(got)), fmt(got[0]), fmt(got[-1])))


if __name__ == "__main__":
    main()
