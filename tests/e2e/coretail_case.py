#!/usr/bin/env python3
"""Runs coretail once against the devsim that run_with_devsim.py started and
checks its exit code, its standard output and its standard error.

  --coretail PATH       the coretail program
  --exit N              the expected exit code
  --stdout FILE         the expected standard output; @VERSION@ stands for
                        the version line, @HOST@ and @PORT@ for the server
  --version-line TEXT   what @VERSION@ stands for
  --stderr TEXT         a text standard error must hold (repeatable); without
                        one, standard error must be empty
  --signal NAME         send this signal (INT, TERM, ...) once standard
                        output holds the text of --after
  --close-stdout        close the reading end of standard output once it
                        holds the text of --after
  --after TEXT          see --signal and --close-stdout
  --stdout-full         standard output is /dev/full (nothing to compare)
  --close-fd N          the program starts with descriptor N closed
  -- ARGS...            coretail's arguments (@HOST@ and @PORT@ replaced)
"""
import argparse
import os
import select
import signal
import subprocess
import sys
import time

TIMEOUT = 60


def expand(text, version):
    return (text.replace("@VERSION@", version)
            .replace("@HOST@", os.environ.get("DEVSIM_HOST", ""))
            .replace("@PORT@", os.environ.get("DEVSIM_PORT", "")))


def run(cmd, a):
    closed = a.close_fd
    stdout = open("/dev/full", "wb") if a.stdout_full else subprocess.PIPE

    def before():
        if closed is not None:
            os.close(closed)

    proc = subprocess.Popen(cmd, stdout=stdout, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                            preexec_fn=before if closed is not None else None)
    if not a.signal and not a.close_stdout:
        out, err = proc.communicate(timeout=TIMEOUT)
        return proc.returncode, out or b"", err
    # Wait for the state (a text on standard output), never for a time.
    out = b""
    deadline = time.monotonic() + TIMEOUT
    want = a.after.encode()
    while want not in out:
        left = deadline - time.monotonic()
        if left <= 0 or proc.poll() is not None:
            break
        ready, _, _ = select.select([proc.stdout], [], [], left)
        if ready:
            chunk = os.read(proc.stdout.fileno(), 65536)
            if not chunk:
                break
            out += chunk
    if a.close_stdout:
        proc.stdout.close()
        err = proc.stderr.read()
        proc.wait(timeout=TIMEOUT)
        return proc.returncode, out, err
    proc.send_signal(getattr(signal, "SIG" + a.signal))
    rest, err = proc.communicate(timeout=TIMEOUT)
    return proc.returncode, out + (rest or b""), err


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--coretail", required=True)
    ap.add_argument("--exit", type=int, required=True)
    ap.add_argument("--stdout")
    ap.add_argument("--version-line", default="")
    ap.add_argument("--stderr", action="append", default=[])
    ap.add_argument("--signal")
    ap.add_argument("--close-stdout", action="store_true")
    ap.add_argument("--after", default="")
    ap.add_argument("--stdout-full", action="store_true")
    ap.add_argument("--close-fd", type=int)
    ap.add_argument("args", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    args = a.args[1:] if a.args and a.args[0] == "--" else a.args
    try:
        code, out, err = run([a.coretail] + args, a)
    except subprocess.TimeoutExpired:
        print("FAIL: coretail did not end within %d s" % TIMEOUT)
        return 1
    failed = []
    if code != a.exit:
        failed.append("exit code %d, expected %d" % (code, a.exit))
    text = out.decode(errors="replace")
    if a.stdout:
        with open(a.stdout) as f:
            want = expand(f.read(), a.version_line)
        if text != want:
            failed.append("standard output differs from %s:\n--- expected\n%s--- got\n%s" % (a.stdout, want, text))
    errs = err.decode(errors="replace")
    for t in a.stderr:
        if t not in errs:
            failed.append("standard error lacks %r:\n%s" % (t, errs))
    if not a.stderr and errs:
        failed.append("standard error is not empty:\n%s" % errs)
    for f in failed:
        print("FAIL: " + f)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
