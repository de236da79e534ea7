#!/usr/bin/env python3
"""Runs the examples of the README as they are written, against the
simulated adapter of a build, and checks that each ends in time with the
exit code the README gives.

  readme_examples.py --readme README.md --build BUILD_DIR [--limit SECONDS]

Every fenced code block of the README is marked on the line before it:

  <!-- example: run -->           its commands are run here, in order
  <!-- example: not run, WHY -->  it is not (WHY says what runs it instead)

A block without a mark fails the check, so a new example cannot go
unchecked. The commands of all run blocks share one working folder in which
build/release is the build under test, so a command reads exactly as in the
README. Each line is one command; what follows " #" is its comment:

- "build/release/devsim/devsim ... &" starts the simulated adapter (at most
  one per block) and reads the port it prints; the README's sample port
  40123 in the commands after it stands for that port.
- A command whose comment says "until ^C" is sent SIGINT after
  SIGINT_AFTER seconds; it may end with 0 (its last pass found nothing) or 1
  (its last pass showed a message), as coretail's exit codes say.
- Every other command must end with 0 within the limit.
"""
import argparse
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_with_devsim  # noqa: E402

SAMPLE_PORT = "40123"
SIGINT_AFTER = 1.5
MARK = re.compile(r"^<!-- example: (run|not run, .+) -->$")


def blocks(readme):
    """(line number, mark, command lines) of every fenced block."""
    lines = readme.splitlines()
    out, problems = [], []
    i = 0
    while i < len(lines):
        if not lines[i].startswith("```"):
            i += 1
            continue
        start = i
        j = i + 1
        while j < len(lines) and not lines[j].startswith("```"):
            j += 1
        if j == len(lines):
            problems.append("README line %d: a code block that never ends" % (start + 1))
            break
        m = MARK.match(lines[start - 1]) if start > 0 else None
        if not m:
            problems.append("README line %d: a code block without an example mark "
                            "(<!-- example: run --> or <!-- example: not run, WHY -->)" % (start + 1))
        else:
            out.append((start + 1, m.group(1), lines[start + 1:j]))
        i = j + 1
    return out, problems


def split_comment(line):
    """The command and its comment (after the first " #" outside quotes)."""
    quote = None
    for k, ch in enumerate(line):
        if quote:
            if ch == quote:
                quote = None
        elif ch in "'\"":
            quote = ch
        elif ch == "#" and (k == 0 or line[k - 1] in " \t"):
            return line[:k].strip(), line[k + 1:].strip()
    return line.strip(), ""


class Runner:
    def __init__(self, build, limit, work):
        self.limit = limit
        self.work = work
        self.port = None
        self.servers = []
        os.makedirs(os.path.join(work, "build"))
        os.symlink(os.path.abspath(build), os.path.join(work, "build", "release"))

    def start_devsim(self, command, where):
        argv = shlex.split(command[:-1])
        out = open(os.path.join(self.work, "devsim-%d.out" % len(self.servers)), "w+")
        proc = subprocess.Popen(argv, cwd=self.work, stdout=out, stderr=subprocess.STDOUT)
        self.servers.append(proc)
        deadline = time.monotonic() + self.limit
        while time.monotonic() < deadline:
            out.seek(0)
            first = out.readline().strip()
            if first.isdigit():
                self.port = first
                print("%s: %s  (port %s)" % (where, command, first), flush=True)
                return None
            if proc.poll() is not None:
                break
            time.sleep(0.02)
        out.seek(0)
        return "%s: devsim did not print its port:\n%s" % (where, out.read())

    def run(self, command, comment, where):
        if self.port is None and SAMPLE_PORT in command:
            return "%s: the command names port %s before any devsim was started" % (where, SAMPLE_PORT)
        real = command.replace(SAMPLE_PORT, self.port) if self.port else command
        stop = "until ^C" in comment
        allowed = (0, 1) if stop else (0,)
        began = time.monotonic()
        proc = subprocess.Popen(["/bin/bash", "-c", real], cwd=self.work, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        try:
            if stop:
                try:
                    proc.wait(timeout=SIGINT_AFTER)
                    return "%s: %s ended before ^C" % (where, command)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, signal.SIGINT)
            out, err = proc.communicate(timeout=self.limit)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            out, err = proc.communicate()
            return "%s: %s did not end within %g s; its output so far:\n%s%s" % (
                where, command, self.limit, out.decode(errors="replace")[-2000:], err.decode(errors="replace")[-2000:])
        took = time.monotonic() - began
        print("%s: %s  (exit %d, %.2f s)" % (where, command, proc.returncode, took), flush=True)
        if proc.returncode not in allowed:
            return "%s: %s ended with %d, not %s:\n--- stdout\n%s--- stderr\n%s" % (
                where, command, proc.returncode, " or ".join(map(str, allowed)),
                out.decode(errors="replace")[-3000:], err.decode(errors="replace")[-3000:])
        return None

    def close(self):
        for proc in self.servers:
            run_with_devsim.stop_devsim(proc)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--readme", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--limit", type=float, default=30.0)
    args = ap.parse_args()

    with open(args.readme) as f:
        found, problems = blocks(f.read())
    if not any(mark == "run" for _, mark, _ in found):
        problems.append("the README has no example to run")
    for p in problems:
        print("FAIL: " + p)
    if problems:
        return 1

    failures = []
    with tempfile.TemporaryDirectory(prefix="readme-examples.") as work:
        runner = Runner(args.build, args.limit, work)
        try:
            for line, mark, commands in found:
                if mark != "run":
                    print("README line %d: %s" % (line, mark))
                    continue
                started = False
                for k, text in enumerate(commands):
                    command, comment = split_comment(text)
                    if not command:
                        continue
                    where = "README line %d" % (line + 1 + k)
                    if command.endswith("&"):
                        if "devsim/devsim" not in command:
                            failure = "%s: only build/release/devsim/devsim may run in the background" % where
                        elif started:
                            failure = "%s: only one devsim per block may run in the background" % where
                        else:
                            started = True
                            failure = runner.start_devsim(command, where)
                    else:
                        failure = runner.run(command, comment, where)
                    if failure:
                        failures.append(failure)
        finally:
            runner.close()
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
