#!/usr/bin/env python3
"""Stops qsnap with signals at random moments of a scan, many times, and
checks after every trial that the run gave back every lock it held: the
device shows the lock free. At the end of each server's series a whole run
must find the locks free and print the whole scan, and for the command
interface the devsim event log must show every semaphore taken released.

  --qsnap PATH        the qsnap program
  --devsim PATH       the devsim program
  --scenario NAME     the devsim scenario
  --device NAME       the device qsnap opens on the server
  --lock norrel|ferrox
                      which lock to check: the command-interface semaphore
                      (event log and the simulator's semaphore state) or
                      the QPC gateway's lock bit
  --trials N          how many interrupted runs
  --signals LIST      signal names to draw from, e.g. INT,TERM,HUP
  --workers N         devsim servers, each with its own qsnap runs
  --seed N            the seed of the draws (default: QSNAP_STOP_SEED, else
                      from the clock); it is printed, so that a failing
                      series can be run again
  -- ARGS...          qsnap's arguments after -d DEVICE

Each trial draws a signal and a moment between qsnap's first connection to
the server (its handlers are in place by then) and the end of an
uninterrupted run (measured first on each server). A run the signal
reached ends with 2, its standard output a part of the whole scan followed
by the notice for that signal, or empty when the signal came before the
device was open; a run that had already finished prints the whole scan and
ends with 0. Standard error stays empty. Waits are bounded and for states.
"""
import argparse
import os
import random
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_with_devsim  # noqa: E402

RUN_LIMIT = 120.0
SEM_STATE = 0xFE0034  # the simulator's semaphore state (1 taken), writable
QPC_CTL = 0x34900  # the QPC gateway's control word: bit 31 is its lock
LOCK_BIT = 0x80000000


class Server:
    """One devsim program with its event log, and a connection of our own
    for looking at and resetting the device."""

    def __init__(self, devsim, scenario, device, tmp, index):
        self.events = os.path.join(tmp, "events.%d" % index)
        self.proc = subprocess.Popen([devsim, "--port", "0", "--scenario", scenario, "--event-log", self.events],
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().strip()
        if not line.isdigit():
            raise SystemExit("FAIL: devsim did not report its port")
        self.port = int(line)
        self.device = device
        self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=30)
        self.request("O 0x%08x %s" % (0, device))

    def request(self, text):
        """Sends one request and returns its reply. The server answers a
        connection's requests in order, after what it received before them
        on every connection, so a reply also means the server is idle."""
        self.sock.sendall(text.encode() + b"\0")
        reply = b""
        while not reply.endswith(b"\0"):
            chunk = self.sock.recv(4096)
            if not chunk:
                raise SystemExit("FAIL: devsim closed the connection")
            reply += chunk
        reply = reply[:-1].decode()
        if not reply.startswith("O"):
            raise SystemExit("FAIL: devsim refused %r: %s" % (text, reply))
        return reply

    def read(self, addr):
        return int(self.request("R 0x%x" % addr).split()[1], 16)

    def write(self, addr, value):
        self.request("W 0x%x 0x%x" % (addr, value))

    def lock_free(self, lock):
        """The device shows the lock free: the simulator's state of the
        command-interface semaphore, or the QPC gateway's lock bit. A read
        of the QPC gateway's control word that finds its lock free takes it,
        as on the device, so the look gives back what it took."""
        if lock == "norrel":
            return self.read(SEM_STATE) == 0
        free = (self.read(QPC_CTL) & LOCK_BIT) == 0
        if free:
            self.write(QPC_CTL, 0)
        return free

    def free_lock(self, lock):
        """Frees a lock left taken; the event log does not see it."""
        self.write(SEM_STATE if lock == "norrel" else QPC_CTL, 0)

    def stop(self):
        self.sock.close()
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def count_lines(log, text):
    """How many times an event log holds the line `text` ("... (xN)"
    counts N)."""
    n = 0
    for line in log.splitlines():
        m = re.match(r"^(.*?)(?: \(x(\d+)\))?$", line)
        if m.group(1) == text:
            n += int(m.group(2) or 1)
    return n


def semaphore_counts(log):
    """Semaphores taken and released in an event log."""
    return count_lines(log, "semaphore taken"), count_lines(log, "semaphore released")


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


class Worker:
    def __init__(self, a, server, args):
        self.a = a
        self.server = server
        self.args = args
        self.failures = []
        self.outcomes = {}
        self.full = None
        self.length = 0.0
        self.freed = 0

    @staticmethod
    def connected(pid):
        """qsnap has a socket open: it is past the installation of its
        handlers and is opening the device."""
        try:
            for fd in os.listdir("/proc/%d/fd" % pid):
                if os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("socket:"):
                    return True
        except OSError:
            pass
        return False

    def run_qsnap(self, sig=None, delay=0.0):
        """Runs qsnap; with `sig`, sends it `delay` seconds after qsnap has
        a connection to the server (its handlers are in place by then; a
        signal that comes before them ends any program). Returns the exit
        code, the output, whether the signal went out, and the time from the
        open to the end."""
        env = dict(os.environ)
        for name in ("TTRACE_HELP", "TTRACE_CFG", "HMA_OB_GW", "HMA_QPC_GW"):
            env.pop(name, None)
        cmd = [self.a.qsnap, "-d", "127.0.0.1:%d,%s" % (self.server.port, self.server.device)] + self.args
        out_file = tempfile.TemporaryFile()
        proc = subprocess.Popen(cmd, stdout=out_file, stderr=subprocess.PIPE, env=env)
        deadline = time.monotonic() + RUN_LIMIT
        while not self.connected(proc.pid) and proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.001)
        opened = time.monotonic()
        sent = False
        if sig is not None:
            time.sleep(delay)
            if proc.poll() is None:
                proc.send_signal(sig)
                sent = True
        _, err = proc.communicate(timeout=RUN_LIMIT)
        length = time.monotonic() - opened
        out_file.seek(0)
        out = out_file.read()
        out_file.close()
        return proc.returncode, out.decode(errors="replace"), err.decode(errors="replace"), sent, length

    def lock_free(self):
        return self.server.lock_free(self.a.lock)

    def free_lock(self):
        """Frees a lock a trial left taken, so that the next trials mean
        something."""
        self.freed += 1
        self.server.free_lock(self.a.lock)

    def check_log(self):
        """Over the whole series the event log shows every semaphore taken
        released, but for those a trial left taken."""
        if self.a.lock != "norrel":
            return
        taken, released = semaphore_counts(read_text(self.server.events))
        if taken - released != self.freed or taken == 0:
            self.failures.append("the event log shows %d semaphores taken and %d released (%d left taken)" %
                                 (taken, released, self.freed))

    def whole_run(self, what):
        rc, out, err, _, length = self.run_qsnap()
        if rc != 0 or err:
            self.failures.append("%s: exit %d, standard error %r" % (what, rc, err))
        elif self.full is not None and out != self.full:
            self.failures.append("%s: the scan differs from the first one:\n%s" % (what, out))
        if not self.lock_free():
            self.failures.append("%s: the lock is left taken" % what)
            self.free_lock()
        return out, length

    def calibrate(self):
        """The whole scan, and how long a run takes: the shortest of a few,
        since the first one of a fresh process tree is the slowest."""
        self.full, self.length = self.whole_run("the first whole run")
        for _ in range(2):
            self.length = min(self.length, self.whole_run("a whole run")[1])

    def trial(self, number, name, fraction):
        sig = getattr(signal, "SIG" + name)
        rc, out, err, sent, _ = self.run_qsnap(sig, fraction * self.length)
        what = "trial %d (SIG%s after %.0f%% of a run)" % (number, name, 100 * fraction)
        notice = "-I- qsnap caught SIG%s\n" % name
        # A stop that cut the scan short says so on standard error; one that
        # came only while closing, after the whole scan, need not, nor one
        # that came before the device was open (the process just ends).
        stopped = "-E- Stopped by SIG%s: the output is incomplete\n" % name
        allowed_err = ("",)
        if rc == 2 and sent:
            self.outcomes["stopped"] = self.outcomes.get("stopped", 0) + 1
            part = out[:-len(notice)] if out.endswith(notice) else None
            if out and (part is None or not self.full.startswith(part)):
                self.failures.append("%s: standard output is not a part of the scan and the notice:\n%s" % (what, out))
            allowed_err = ("", stopped) if part == self.full or not out else (stopped,)
        elif rc == 0 and out == self.full:
            self.outcomes["finished first"] = self.outcomes.get("finished first", 0) + 1
        else:
            self.failures.append("%s: exit %d, standard output:\n%s" % (what, rc, out))
        if err not in allowed_err:
            self.failures.append("%s: standard error:\n%s" % (what, err))
        if not self.lock_free():
            self.failures.append("%s: the lock is left taken" % what)
            self.outcomes["left a lock"] = self.outcomes.get("left a lock", 0) + 1
            self.free_lock()


def add_server_options(ap):
    """The options of the programs, the devsim scenario and device, and the
    lock the runs take."""
    ap.add_argument("--qsnap", required=True)
    ap.add_argument("--devsim", required=True)
    ap.add_argument("--scenario", required=True)
    ap.add_argument("--device", required=True)
    ap.add_argument("--lock", choices=("norrel", "ferrox"), required=True)


def main():
    ap = argparse.ArgumentParser()
    add_server_options(ap)
    ap.add_argument("--trials", type=int, required=True)
    ap.add_argument("--signals", required=True)
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--seed", type=int)
    ap.add_argument("args", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    args = a.args[1:] if a.args and a.args[0] == "--" else a.args
    if a.seed is None and os.environ.get("QSNAP_STOP_SEED"):
        a.seed = int(os.environ["QSNAP_STOP_SEED"])
    seed = a.seed if a.seed is not None else int(time.time() * 1000) % 1000000007
    print("seed %d (run again with --seed %d)" % (seed, seed))
    sys.stdout.flush()
    rng = random.Random(seed)
    names = a.signals.split(",")
    draws = [(rng.choice(names), rng.random()) for _ in range(a.trials)]

    tmp = run_with_devsim.temp_dir("qsnap-stops-")
    servers = [Server(a.devsim, a.scenario, a.device, tmp, i) for i in range(a.workers)]
    workers = [Worker(a, s, args) for s in servers]
    try:
        def series(k):
            w = workers[k]
            w.calibrate()
            if w.failures:
                return
            for n in range(k, a.trials, a.workers):
                w.trial(n, draws[n][0], draws[n][1])
            w.whole_run("the whole run after the trials")
            w.server.request("V")
            w.check_log()

        threads = [threading.Thread(target=series, args=(k,)) for k in range(a.workers)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        for s in servers:
            s.stop()

    outcomes = {}
    for w in workers:
        for k, v in w.outcomes.items():
            outcomes[k] = outcomes.get(k, 0) + v
    per_signal = {n: sum(1 for d in draws if d[0] == n) for n in names}
    print("%d trials (%s): %s" % (a.trials, ", ".join("SIG%s %d" % kv for kv in per_signal.items()),
                                  ", ".join("%s %d" % kv for kv in sorted(outcomes.items()))))
    failures = [f for w in workers for f in w.failures]
    for f in failures:
        print("FAIL: " + f)
    if failures:
        print("seed %d" % seed)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
