#!/usr/bin/env python3
"""Starts `devsim --port 0`, runs one program against it, stops devsim.

The program sees the server in DEVSIM_HOST and DEVSIM_PORT, and every
@HOST@ and @PORT@ in its arguments is replaced by them. Exit code: the
program's, or 1 when an expectation below fails, or 77 (skipped) when a
network namespace was asked for and cannot be made here.

  --devsim PATH            the devsim program
  --devsim-arg=ARG         one argument for devsim (repeatable)
  --transcript-expect FILE compare what devsim received with FILE, where
                           each line is one request and "\\0" stands for a
                           NUL byte ("\\\\" for a backslash); line ends are
                           not part of the bytes
  --expect-stdout FILE     compare the program's standard output with FILE
  --netns                  run devsim in a network namespace of its own,
                           reached over a veth pair (for UDP, whose client
                           binds the server's own port number)
  -- PROGRAM ARGS...
"""
import argparse
import atexit
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def temp_dir(prefix):
    """A new folder under the temporary directory, removed with everything in
    it when this script ends (a failing case prints what it found first)."""
    path = tempfile.mkdtemp(prefix=prefix)
    atexit.register(shutil.rmtree, path, True)
    return path


def decode_transcript(text):
    out = bytearray()
    for line in text.splitlines():
        i = 0
        while i < len(line):
            c = line[i]
            if c == "\\" and i + 1 < len(line):
                n = line[i + 1]
                if n == "0":
                    out.append(0)
                elif n == "\\":
                    out.append(ord("\\"))
                else:
                    raise ValueError("unknown escape \\%s" % n)
                i += 2
                continue
            out.extend(c.encode())
            i += 1
    return bytes(out)


def show(data):
    return data.replace(b"\0", b"\\0\n").decode(errors="replace")


class Netns:
    """A namespace with one veth pair: host side .1, namespace side .2."""

    def __init__(self):
        tag = "%x" % (os.getpid() & 0xFFFF)
        self.name = "devsim-%s" % tag
        self.host_if = "dvh%s" % tag
        self.ns_if = "dvn%s" % tag
        third = os.getpid() % 250 + 1
        self.host_ip = "10.213.%d.1" % third
        self.ns_ip = "10.213.%d.2" % third

    def _run(self, *cmd):
        return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def create(self):
        steps = [
            ["ip", "netns", "add", self.name],
            ["ip", "link", "add", self.host_if, "type", "veth", "peer", "name", self.ns_if],
            ["ip", "link", "set", self.ns_if, "netns", self.name],
            ["ip", "addr", "add", self.host_ip + "/30", "dev", self.host_if],
            ["ip", "link", "set", self.host_if, "up"],
            ["ip", "netns", "exec", self.name, "ip", "addr", "add", self.ns_ip + "/30", "dev", self.ns_if],
            ["ip", "netns", "exec", self.name, "ip", "link", "set", self.ns_if, "up"],
            ["ip", "netns", "exec", self.name, "ip", "link", "set", "lo", "up"],
        ]
        for cmd in steps:
            try:
                r = self._run(*cmd)
            except OSError as e:
                return "%s: %s" % (cmd[0], e)
            if r.returncode != 0:
                return "%s: %s" % (" ".join(cmd), r.stderr.strip())
        return None

    def destroy(self):
        self._run("ip", "link", "del", self.host_if)
        self._run("ip", "netns", "del", self.name)


def start_devsim(dargs):
    """Starts devsim with `dargs` (which hold --port 0); returns the process
    and the port it printed, or the process and None when it printed none."""
    server = subprocess.Popen(dargs, stdout=subprocess.PIPE, text=True)
    line = server.stdout.readline().strip()
    if not line.isdigit():
        server.wait(timeout=10)
        return server, None
    return server, line


def stop_devsim(server):
    if server.poll() is not None:
        return
    server.terminate()
    try:
        server.wait(timeout=10)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait()


def main():
    ap = argparse.ArgumentParser(add_help=True)
    ap.add_argument("--devsim", required=True)
    ap.add_argument("--devsim-arg", action="append", default=[])
    ap.add_argument("--transcript-expect")
    ap.add_argument("--expect-stdout")
    ap.add_argument("--netns", action="store_true")
    ap.add_argument("--timeout", type=float, default=240)
    ap.add_argument("program", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    prog = a.program[1:] if a.program and a.program[0] == "--" else a.program
    if not prog:
        ap.error("no program given")

    tmp = temp_dir("devsim-e2e-")
    transcript = os.path.join(tmp, "transcript.bin")
    dargs = [a.devsim, "--port", "0"] + a.devsim_arg
    if a.transcript_expect:
        dargs += ["--transcript", transcript]

    ns = None
    host = "127.0.0.1"
    if a.netns:
        ns = Netns()
        why = ns.create()
        if why:
            ns.destroy()
            print("SKIP: cannot make a network namespace here (%s)" % why)
            return SKIP
        host = ns.ns_ip
        dargs = ["ip", "netns", "exec", ns.name] + dargs + ["--listen", host, "--netns", ns.name]

    server, line = start_devsim(dargs)
    rc = 1
    try:
        if line is None:
            print("devsim did not report its port (exit %s)" % server.returncode)
            return 1
        env = dict(os.environ, DEVSIM_HOST=host, DEVSIM_PORT=line)
        args = [p.replace("@PORT@", line).replace("@HOST@", host) for p in prog]
        run = subprocess.run(args, env=env, stdout=subprocess.PIPE, timeout=a.timeout)
        sys.stdout.write(run.stdout.decode(errors="replace"))
        rc = run.returncode
        if a.expect_stdout:
            with open(a.expect_stdout, "rb") as f:
                want = f.read()
            if run.stdout != want:
                print("standard output differs from %s" % a.expect_stdout)
                rc = rc or 1
    finally:
        stop_devsim(server)
        if ns:
            ns.destroy()

    if a.transcript_expect:
        with open(a.transcript_expect) as f:
            want = decode_transcript(f.read())
        with open(transcript, "rb") as f:
            got = f.read()
        if got != want:
            print("devsim received other bytes than %s" % a.transcript_expect)
            print("--- expected\n%s\n--- received\n%s" % (show(want), show(got)))
            rc = rc or 1
    return rc


if __name__ == "__main__":
    sys.exit(main())
