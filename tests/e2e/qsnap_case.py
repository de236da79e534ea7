#!/usr/bin/env python3
"""Runs qsnap once against the devsim that run_with_devsim.py started and
checks its exit code, its standard output and the devsim event log.

  --qsnap PATH          the qsnap program
  --events PATH         the event log devsim writes (--event-log)
  --exit N              the expected exit code
  --stdout FILE         the expected standard output; @HOST@ and @PORT@
                        stand for the server
  --log FILE            the expected event log, whole
  --log-lacks TEXT      a text no line of the event log may hold (repeatable)
  --sigint-after S      send SIGINT to qsnap after S seconds
  -- ARGS...            qsnap's arguments (@HOST@ and @PORT@ already replaced)
"""
import argparse
import os
import signal
import subprocess
import sys
import time


def expand(text):
    return text.replace("@HOST@", os.environ.get("DEVSIM_HOST", "")).replace(
        "@PORT@", os.environ.get("DEVSIM_PORT", ""))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qsnap", required=True)
    ap.add_argument("--events", required=True)
    ap.add_argument("--exit", type=int, required=True)
    ap.add_argument("--stdout")
    ap.add_argument("--log")
    ap.add_argument("--log-lacks", action="append", default=[])
    ap.add_argument("--sigint-after", type=float)
    ap.add_argument("args", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    args = a.args[1:] if a.args and a.args[0] == "--" else a.args
    env = dict(os.environ)
    env.pop("TTRACE_HELP", None)
    env.pop("TTRACE_CFG", None)
    proc = subprocess.Popen([a.qsnap] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    if a.sigint_after is not None:
        time.sleep(a.sigint_after)
        proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=120)
    failed = []
    if proc.returncode != a.exit:
        failed.append("exit code %d, expected %d" % (proc.returncode, a.exit))
    if a.stdout:
        with open(a.stdout) as f:
            want = expand(f.read())
        if out.decode(errors="replace") != want:
            failed.append("standard output differs from %s:\n--- expected\n%s--- got\n%s" %
                          (a.stdout, want, out.decode(errors="replace")))
    # The log is complete once the server has answered the last request;
    # a client that dies without closing leaves its last line written too.
    time.sleep(0.2)
    try:
        with open(a.events) as f:
            log = f.read()
    except OSError as e:
        log = ""
        failed.append("no event log: %s" % e)
    if a.log:
        with open(a.log) as f:
            want = f.read()
        if log != want:
            failed.append("event log differs from %s:\n--- expected\n%s--- got\n%s" % (a.log, want, log))
    for text in a.log_lacks:
        if text in log:
            failed.append("event log holds %r:\n%s" % (text, log))
    if err:
        sys.stderr.write(err.decode(errors="replace"))
    for f in failed:
        print("FAIL: " + f)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
