#!/usr/bin/env python3
"""Runs one evtap collection against the devsim that run_with_devsim.py
started (with --tracer-log FILE and a tracer scenario), then parses what it
recorded and compares the events with the ones the simulator stored.

  --evtap PATH          the evtap program
  --tracer-log FILE     devsim's tracer log ("DEVICE 0xWORD" and "DEVICE idle")
  --device NAME         the device whose events count
  --cfg TEXT            the configuration file's text (\\n for line ends)
  --sigint-at-idle      send SIGINT once the log says the device is idle
  --events N            the dump holds exactly N events: the newest N the
                        simulator stored, in that order
  --stdout-has TEXT     a text the collector's standard output must hold
                        (repeatable)
  --stdout-lacks TEXT   a text it must not hold (repeatable)
  --exit N              the collector's exit code (0); any other than 0
                        ends the case after the output checks
  --no-dump             the run writes no dump file (nothing is parsed)
  --trc NAME            the dump file the collector writes (evtap.trc)
  --print-file NAME     the collector streams to this file in its working
                        directory: its event lines are compared instead of a
                        dump's (stream mode)
  --csv                 stream lines are CSV without raw bytes: every line of
                        the file is an event line starting with its timestamp
                        cell, and --events counts them
  -- ARGS...            evtap's collector arguments (@HOST@, @PORT@, @CFG@
                        replaced; it runs in a fresh directory)
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

TIMEOUT = 120
RAW = re.compile(r"Event Bytes:0x([0-9A-F]{16})")
RAW_LINE = re.compile(r"^TimeStamp: \d+ Event: 0x([0-9A-F]{16})$")


def stored_events(path, device):
    words = []
    idle = False
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) != 2 or parts[0] != device:
                continue
            if parts[1] == "idle":
                idle = True
            else:
                words.append(parts[1][2:].upper())
    return words, idle


def words_of_lines(text):
    """The event words of parser output run with --print_ts --print_raw: an
    event line's bytes, a timestamp line's bytes, and a sync event's raw
    line (the raw line under an event line repeats that event)."""
    words = []
    prev = ""
    for line in text.splitlines():
        m = RAW.search(line)
        if m:
            words.append(m.group(1))
        else:
            r = RAW_LINE.match(line)
            if r and not ("Event Bytes:0x" + r.group(1) + " - ") in prev:
                words.append(r.group(1))
        prev = line
    return words


def wait_idle(log, device, proc):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline and proc.poll() is None:
        if os.path.exists(log) and stored_events(log, device)[1]:
            return True
        time.sleep(0.01)
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--evtap", required=True)
    ap.add_argument("--tracer-log", required=True)
    ap.add_argument("--device", required=True)
    ap.add_argument("--cfg", required=True)
    ap.add_argument("--sigint-at-idle", action="store_true")
    ap.add_argument("--events", type=int, default=0)
    ap.add_argument("--stdout-has", action="append", default=[])
    ap.add_argument("--stdout-lacks", action="append", default=[])
    ap.add_argument("--exit", type=int, default=0)
    ap.add_argument("--no-dump", action="store_true")
    ap.add_argument("--trc", default="evtap.trc")
    ap.add_argument("--print-file")
    ap.add_argument("--csv", action="store_true")
    ap.add_argument("args", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    args = a.args[1:] if a.args and a.args[0] == "--" else a.args
    work = tempfile.mkdtemp(prefix="evtap-e2e-")
    cfg = os.path.join(work, "run.cfg")
    with open(cfg, "w") as f:
        f.write(a.cfg.replace("\\n", "\n"))
    host, port = os.environ["DEVSIM_HOST"], os.environ["DEVSIM_PORT"]
    args = [x.replace("@HOST@", host).replace("@PORT@", port).replace("@CFG@", cfg) for x in args]

    proc = subprocess.Popen([a.evtap] + args, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL)
    if a.sigint_at_idle:
        if not wait_idle(a.tracer_log, a.device, proc):
            proc.kill()
            out, err = proc.communicate()
            print("the simulator never went idle\n" + out.decode(errors="replace") + err.decode(errors="replace"))
            return 1
        # Wait for the state (the device's idle notice), never for a time.
        proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=TIMEOUT)
    out = out.decode(errors="replace")
    if proc.returncode != a.exit:
        print("collector exit %d, not %d\n%s%s" % (proc.returncode, a.exit, out, err.decode(errors="replace")))
        return 1
    rc = 0
    for t in a.stdout_has:
        if t.replace("\\t", "\t") not in out:
            print("collector output lacks %r" % t)
            rc = 1
    for t in a.stdout_lacks:
        if t.replace("\\t", "\t") in out:
            print("collector output holds %r" % t)
            rc = 1
    if a.exit != 0 or a.no_dump:
        if os.path.exists(os.path.join(work, a.trc)):
            print("a dump file was written")
            rc = 1
        return rc

    if a.print_file:
        with open(os.path.join(work, a.print_file)) as f:
            text = f.read()
        if a.csv:
            lines = text.splitlines()
            for line in lines:
                if not re.match(r"^\d{12},[ U],[ L],[ M], ", line):
                    print("not an event line of CSV mode: %r" % line)
                    rc = 1
            if len(lines) != a.events:
                print("%d CSV lines, %d expected" % (len(lines), a.events))
                rc = 1
            return rc
        for line in out.splitlines():
            if RAW.search(line):
                print("an event line on standard output: %r" % line)
                rc = 1
    else:
        parse = subprocess.run([a.evtap, "--parse", "-i", a.trc, "--print_ts", "--print_raw"], cwd=work,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
        if parse.returncode != 0:
            print("parse exit %d\n%s" % (parse.returncode, parse.stderr.decode(errors="replace")))
            return 1
        text = parse.stdout.decode(errors="replace")
    got = words_of_lines(text)
    stored, _ = stored_events(a.tracer_log, a.device)
    want = stored[-a.events:] if a.events <= len(stored) else None
    if want is None:
        print("the simulator stored %d events, fewer than %d" % (len(stored), a.events))
        return 1
    if got != want:
        print("events differ: %d parsed, %d expected" % (len(got), len(want)))
        for i, (g, w) in enumerate(zip(got, want)):
            if g != w:
                print("first difference at %d: parsed %s, stored %s" % (i, g, w))
                break
        rc = 1
    return rc


if __name__ == "__main__":
    sys.exit(main())
