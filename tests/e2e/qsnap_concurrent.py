#!/usr/bin/env python3
"""Runs several qsnap scans at once against one devsim program and checks
that contention never passes for a result: every run that ends with 0
prints exactly what a run alone prints, and every other ends with 1, a part
of that output and the one error the device's lock gives when another run
holds it. After each round the lock is free.

  --qsnap PATH        the qsnap program
  --devsim PATH       the devsim program
  --scenario NAME     the devsim scenario
  --device NAME       the device qsnap opens on the server
  --lock norrel|ferrox
                      the lock the runs contend for: the command-interface
                      semaphore or the QPC gateway's lock
  --runs N            runs at once in a round (repeatable)
  --rounds N          rounds of each size (default 2)
  -- ARGS...          qsnap's arguments after -d DEVICE

The runs of a round are started together: each waits until all are
started, and then all go on at once.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qsnap_stop_trials  # noqa: E402
import run_with_devsim  # noqa: E402

RUN_LIMIT = 120.0
SHOWN_LINES = 12  # of a wrong run's output
# The error of a context read that found the lock taken through all its
# tries, by lock; a hint of what to do ("-I- " lines) may follow it.
HINT = r"(-I- [^\n]*\n)*"
LOCKED = {
    "ferrox": re.compile(r"-E- Failed to read qp \(0x[0-9a-f]{6}\), error = HQE_GW_LOCKED\n" + HINT),
    "norrel": re.compile(re.escape("-E- bcif_read_context failed : timed out while trying to take semaphore "
                                   "(error 0xffffff02)") + "\n" + HINT),
}


def environment():
    env = dict(os.environ)
    for name in ("TTRACE_HELP", "TTRACE_CFG", "HMA_OB_GW", "HMA_QPC_GW"):
        env.pop(name, None)
    return env


def run_together(cmd, n):
    """Runs `n` copies of `cmd` at once; returns (exit code, stdout, stderr)
    of each. Each copy starts as a shell that waits on the read end of a pipe
    and becomes the program when the pipe closes."""
    gate_r, gate_w = os.pipe()
    gated = ["sh", "-c", 'read -r _ <&%d; exec "$0" "$@" %d<&-' % (gate_r, gate_r)] + cmd
    procs = []
    for _ in range(n):
        out, err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        procs.append((subprocess.Popen(gated, stdout=out, stderr=err, env=environment(), pass_fds=(gate_r,)), out,
                      err))
    os.close(gate_r)
    os.close(gate_w)
    results = []
    for proc, out, err in procs:
        try:
            proc.wait(timeout=RUN_LIMIT)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        texts = []
        for f in (out, err):
            f.seek(0)
            texts.append(f.read().decode(errors="replace"))
            f.close()
        results.append((proc.returncode, texts[0], texts[1]))
    return results


def judge(rc, out, err, whole, locked):
    """None when the run is one of the two sound outcomes, else what is
    wrong with it."""
    if err:
        return "standard error %r" % err
    if rc == 0:
        return None if out == whole else "exit 0 with another output"
    if rc == 1:
        cut = out.rfind("-E- ")
        part = out[:cut] if cut >= 0 else None
        if part is not None and whole.startswith(part) and part.endswith("\n") and locked.fullmatch(out[cut:]):
            return None
        return "exit 1 with another output"
    return "exit %d" % rc


def main():
    ap = argparse.ArgumentParser()
    qsnap_stop_trials.add_server_options(ap)
    ap.add_argument("--runs", type=int, action="append", required=True)
    ap.add_argument("--rounds", type=int, default=2)
    ap.add_argument("args", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    args = a.args[1:] if a.args and a.args[0] == "--" else a.args

    tmp = run_with_devsim.temp_dir("qsnap-concurrent-")
    server = qsnap_stop_trials.Server(a.devsim, a.scenario, a.device, tmp, 0)
    failures = []
    try:
        cmd = [a.qsnap, "-d", "127.0.0.1:%d,%s" % (server.port, a.device)] + args
        rc, whole, err = run_together(cmd, 1)[0]
        if rc != 0 or err:
            print("FAIL: a run alone: exit %d, standard error %r" % (rc, err))
            return 1
        tally = {}
        for n in a.runs:
            for r in range(a.rounds):
                for k, (rc, out, err) in enumerate(run_together(cmd, n)):
                    outcome = "whole" if rc == 0 else "locked out"
                    wrong = judge(rc, out, err, whole, LOCKED[a.lock])
                    if wrong:
                        outcome = "wrong"
                        tail = "".join(out.splitlines(True)[-SHOWN_LINES:])
                        failures.append("%d at once, round %d, run %d: %s, ending:\n%s" % (n, r + 1, k + 1, wrong,
                                                                                          tail))
                    tally[(n, outcome)] = tally.get((n, outcome), 0) + 1
                if not server.lock_free(a.lock):
                    failures.append("%d at once, round %d: the lock is left taken" % (n, r + 1))
                    server.free_lock(a.lock)
        for n in a.runs:
            print("%d at once: %s" % (n, ", ".join("%s %d" % (o, tally[(m, o)]) for (m, o) in sorted(tally)
                                                    if m == n)))
    finally:
        server.stop()
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
