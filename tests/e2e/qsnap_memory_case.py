#!/usr/bin/env python3
"""qsnap under a memory limit, against the devsim that run_with_devsim.py
started.

  qsnap_memory_case.py --qsnap PATH --mode MODE [--limit-kib N] [--sanitized] -- ARGS...

  --mode runs   ARGS must dump and exit 0 under an address-space limit of N
                KiB (ulimit -v N). A sanitized build reserves terabytes of
                shadow memory, so there the limit is the sanitizer's: no
                single allocation may exceed 1 MB.
  --mode oom    Below the least limit under which ARGS run, but above the
                one qsnap needs to start at all, every run must end with 1
                and say that memory ran out and which embedded database was
                loading. Not for sanitized builds (exit 77: skipped).

ARGS are qsnap's (@HOST@ and @PORT@ already replaced).
"""
import argparse
import os
import resource
import subprocess
import sys

OOM_TEXT = "out of memory while loading the embedded database "
RUN_LIMIT = 60


def run(qsnap, args, limit_kib=None, env=None):
    def limit():
        if limit_kib is not None:
            n = limit_kib * 1024
            resource.setrlimit(resource.RLIMIT_AS, (n, n))
    return subprocess.run([qsnap] + args, preexec_fn=limit, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, errors="replace", timeout=RUN_LIMIT)


def least_limit(ok, lo, hi):
    """The least limit in KiB (to 16 KiB) under which ok(limit) holds; ok(hi)
    must hold."""
    while hi - lo > 16:
        mid = (lo + hi) // 2
        if ok(mid):
            hi = mid
        else:
            lo = mid
    return hi


def show(r):
    return "exit %d\n--- stdout (end)\n%s\n--- stderr (end)\n%s" % (r.returncode, r.stdout[-1500:], r.stderr[-1500:])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qsnap", required=True)
    ap.add_argument("--mode", choices=("runs", "oom"), required=True)
    ap.add_argument("--limit-kib", type=int)
    ap.add_argument("--sanitized", action="store_true")
    ap.add_argument("args", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    args = a.args[1:] if a.args[:1] == ["--"] else a.args

    if a.mode == "runs":
        if a.sanitized:
            env = dict(os.environ)
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":allocator_may_return_null=1:max_allocation_size_mb=1"
            r = run(a.qsnap, args, env=env)
            what = "with no allocation above 1 MB"
        else:
            r = run(a.qsnap, args, limit_kib=a.limit_kib)
            what = "under ulimit -v %d" % a.limit_kib
        if r.returncode != 0 or "[Element Index" not in r.stdout:
            print("FAIL: qsnap did not dump %s:\n%s" % (what, show(r)))
            return 1
        print("qsnap dumped %s" % what)
        return 0

    if a.sanitized:
        print("skipped: a sanitized build cannot run under an address-space limit")
        return 77
    hi = 1 << 20
    if run(a.qsnap, args, limit_kib=hi).returncode != 0:
        print("FAIL: qsnap does not dump even under a limit of 1 GiB")
        return 1
    dumps = least_limit(lambda n: run(a.qsnap, args, limit_kib=n).returncode == 0, 1024, hi)
    starts = least_limit(lambda n: run(a.qsnap, ["--version"], limit_kib=n).returncode == 0, 1024, dumps)
    print("qsnap starts under ulimit -v %d and dumps under ulimit -v %d" % (starts, dumps))
    # Just above the start the program may still fail before it loads
    # anything, and right at the least limit a run may just pass: the
    # limits tried keep clear of both edges.
    first, last = starts + 256, dumps - 256
    if last - first < 256:
        print("FAIL: no room between the start (%d KiB) and the dump (%d KiB) to run out of memory while loading"
              % (starts, dumps))
        return 1
    failures = 0
    for k in range(8):
        n = first + (last - first) * k // 7
        r = run(a.qsnap, args, limit_kib=n)
        lines = [l for l in (r.stdout + r.stderr).splitlines() if OOM_TEXT in l]
        if r.returncode != 1 or not lines:
            print("FAIL: under ulimit -v %d qsnap did not say what ran out of memory:\n%s" % (n, show(r)))
            failures += 1
        else:
            print("ulimit -v %d: %s" % (n, lines[0]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
