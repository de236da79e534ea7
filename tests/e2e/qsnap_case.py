#!/usr/bin/env python3
"""Runs qsnap against the devsim that run_with_devsim.py started and checks
its exit code, its standard output and error and the devsim event log;
optionally interrupts it once the simulator shows a given state, and runs a
second qsnap after it.

  --qsnap PATH            the qsnap program
  --events PATH           the event log devsim writes (--event-log)
  --transcript PATH       the requests devsim records (--transcript)
  --exit N                the expected exit code
  --stdout FILE           the expected standard output; @HOST@ and @PORT@
                          stand for the server
  --stdout-head FILE      the text standard output starts with
  --stdout-tail FILE      the text standard output ends with
  --stderr FILE           the expected standard error
  --stdout-to PATH        send qsnap's standard output to PATH instead ("-":
                          start qsnap with it closed)
  --log FILE              the expected event log, whole
  --log-lacks TEXT        a text no line of the event log may hold (repeatable)
  --sigint-on-event TEXT  send SIGINT once the event log holds TEXT
  --sigint-on-request RE  send SIGINT once a request devsim received matches
                          the regular expression RE (needs --transcript)
  --signal NAME           the signal those send instead of SIGINT (TERM,
                          HUP, KILL...)
  --then ARGS             run qsnap once more afterwards, with the arguments
                          ARGS (one string, split like a shell would);
                          repeatable, the runs go in order
  --then-exit N           the expected exit code of that run (one per
                          --then, in order; 0 for the runs without one)
  --then-stdout FILE      its expected standard output (one per --then, in
                          order; "-" for a run whose output is not compared)
  -- ARGS...              qsnap's arguments (@HOST@ and @PORT@ already replaced)

Every wait is for a state and bounded: the interrupt waits for the state it
names (and fails when qsnap ends before it appears), and the logs are read
once the server has answered a request of a connection of our own, which it
serves after everything qsnap sent.
"""
import argparse
import os
import re
import shlex
import signal
import socket
import subprocess
import sys
import tempfile
import time

STATE_WAIT = 60.0


def expand(text):
    return text.replace("@HOST@", os.environ.get("DEVSIM_HOST", "")).replace(
        "@PORT@", os.environ.get("DEVSIM_PORT", ""))


def read(path, mode="r"):
    try:
        with open(path, mode) as f:
            return f.read()
    except OSError:
        return b"" if "b" in mode else ""


def wait_for(proc, shown, what):
    """Polls until shown() is true; False when qsnap ended first."""
    deadline = time.monotonic() + STATE_WAIT
    while time.monotonic() < deadline:
        if shown():
            return True
        if proc.poll() is not None:
            return False
        time.sleep(0.002)
    raise SystemExit("FAIL: the simulator never showed %s" % what)


def server_idle():
    """One round trip of a connection of our own: the server answers it
    only after the requests it received before it."""
    with socket.create_connection((os.environ["DEVSIM_HOST"], int(os.environ["DEVSIM_PORT"])), timeout=30) as s:
        s.sendall(b"V\0")
        while not s.recv(64).endswith(b"\0"):
            pass


def run_qsnap(a, args, failed, label, exit_code, stdout=None, stderr=None, stdout_to=None, head=None, tail=None):
    env = dict(os.environ)
    for name in ("TTRACE_HELP", "TTRACE_CFG", "HMA_OB_GW", "HMA_QPC_GW"):
        env.pop(name, None)
    # Output goes to a file, so that a run that prints a lot while it is
    # watched never blocks on a full pipe.
    collected, close_out = tempfile.TemporaryFile(), False
    out_target = collected
    if stdout_to == "-":
        close_out = True
    elif stdout_to:
        out_target = open(stdout_to, "wb")
    proc = subprocess.Popen([a.qsnap] + args, stdout=out_target, stderr=subprocess.PIPE, env=env,
                            preexec_fn=(lambda: os.close(1)) if close_out else None)
    if out_target is not collected:
        out_target.close()
    if label == "" and (a.sigint_on_event or a.sigint_on_request):
        if a.sigint_on_event:
            shown = lambda: a.sigint_on_event in read(a.events)
            what = repr(a.sigint_on_event)
        else:
            pattern = re.compile(a.sigint_on_request.encode())
            shown = lambda: any(pattern.search(r) for r in read(a.transcript, "rb").split(b"\0"))
            what = "a request like %r" % a.sigint_on_request
        if wait_for(proc, shown, what):
            proc.send_signal(getattr(signal, "SIG" + a.signal))
        else:
            failed.append("qsnap ended before the simulator showed %s" % what)
    _, err = proc.communicate(timeout=120)
    collected.seek(0)
    out = collected.read()
    collected.close()
    if proc.returncode != exit_code:
        failed.append("%sexit code %d, expected %d" % (label, proc.returncode, exit_code))
    for name, got, path in (("standard output", out, stdout), ("standard error", err, stderr)):
        if path is None:
            continue
        want = expand(read(path))
        if got.decode(errors="replace") != want:
            failed.append("%s%s differs from %s:\n--- expected\n%s--- got\n%s" %
                          (label, name, path, want, got.decode(errors="replace")))
    text = out.decode(errors="replace")
    for name, path, ok in (("start", head, str.startswith), ("end", tail, str.endswith)):
        if path is not None and not ok(text, expand(read(path))):
            failed.append("%sstandard output does not %s with %s:\n--- expected\n%s--- got\n%s" %
                          (label, name, path, expand(read(path)), text[:4000]))
    if err and stderr is None:
        sys.stderr.write(err.decode(errors="replace"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qsnap", required=True)
    ap.add_argument("--events", required=True)
    ap.add_argument("--transcript")
    ap.add_argument("--exit", type=int, required=True)
    ap.add_argument("--stdout")
    ap.add_argument("--stdout-head")
    ap.add_argument("--stdout-tail")
    ap.add_argument("--stderr")
    ap.add_argument("--stdout-to")
    ap.add_argument("--log")
    ap.add_argument("--log-lacks", action="append", default=[])
    ap.add_argument("--sigint-on-event")
    ap.add_argument("--sigint-on-request")
    ap.add_argument("--signal", default="INT")
    ap.add_argument("--then", action="append", default=[])
    ap.add_argument("--then-exit", type=int, action="append", default=[])
    ap.add_argument("--then-stdout", action="append", default=[])
    ap.add_argument("args", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    args = a.args[1:] if a.args and a.args[0] == "--" else a.args
    failed = []
    run_qsnap(a, args, failed, "", a.exit, a.stdout, a.stderr, a.stdout_to, a.stdout_head, a.stdout_tail)
    server_idle()
    log = read(a.events)
    if a.log:
        want = read(a.log)
        if log != want:
            failed.append("event log differs from %s:\n--- expected\n%s--- got\n%s" % (a.log, want, log))
    for text in a.log_lacks:
        if text in log:
            failed.append("event log holds %r:\n%s" % (text, log))
    for i, then in enumerate(a.then):
        code = a.then_exit[i] if i < len(a.then_exit) else 0
        out = a.then_stdout[i] if i < len(a.then_stdout) and a.then_stdout[i] != "-" else None
        run_qsnap(a, shlex.split(then), failed, "run %d after it: " % (i + 1), code, out)
    for f in failed:
        print("FAIL: " + f)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
