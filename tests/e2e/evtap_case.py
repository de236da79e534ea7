#!/usr/bin/env python3
"""Runs one evtap collection against a devsim (the one run_with_devsim.py
started, with --tracer-log FILE and a tracer scenario, or one of its own per
run), then parses what it recorded and compares the events with the ones the
simulator stored.

  --evtap PATH          the evtap program
  --tracer-log FILE     devsim's tracer log ("DEVICE 0xWORD" and "DEVICE idle")
  --own-devsim PATH     start this devsim for every run instead (on a free
                        port, its tracer log in the run's directory), with
  --devsim-arg ARG      these arguments (repeatable)
  --repeat N            run the case N times, each against a fresh devsim
                        (with --own-devsim); every run must pass
  --device NAME         the device whose events count
  --cfg TEXT            the configuration file's text (\\n for line ends)
  --env VAR=VALUE       environment of the evtap runs (repeatable)
  --sigint-at-idle      send SIGINT once the log says the device is idle
  --sigint-at-events K  send SIGINT once the log holds more than K events
  --signal NAME         the signal those send instead of SIGINT (HUP, TERM)
  --jitter-ms N         ... a random 0 to N ms later (the seed is printed
                        when a run fails; EVTAP_STOP_SEED=<seed> draws the
                        same moments again)
  --tenth-signal-at-save
                        (with --own-devsim) send eight signals while the
                        collector waits for its first reply, each after the
                        notice of the one before, the ninth once the device
                        is idle and the tenth the moment the dump's
                        temporary file appears: the forced exit leaves no
                        temporary file beside the dump
  --head-bytes N        read N bytes of the collector's standard output and
                        close it, as `| head -c N` does
  --hangup-at-events K  run the collector on a terminal of its own (its
                        standard output and error) and close that terminal
                        once the log holds more than K events: the hangup
                        sends SIGHUP and every later write fails; what it
                        printed before is its output, its standard error
                        none
  --kill-at-events K    kill devsim (with --own-devsim) once the log holds
                        more than K events
  --events N            the dump holds exactly N events: the newest N the
                        simulator stored, in that order
  --sigint-at-line TEXT send SIGINT once the collector has printed a line
                        holding TEXT
  --requests-after N    ... and devsim (--own-devsim) has received N more
                        requests after it
  --kept                the dump holds some events, the first ones the
                        simulator stored, in order; a record's last progress
                        line counts exactly them
  --kept-in-order       the same, but the events may be any of the stored
                        ones (each at most once), in the order stored
  --min-events N        ... and at least N of them
  --stored N            the simulator stored exactly N events
  --stdout-has TEXT     a text the collector's standard output must hold
                        (repeatable)
  --stdout-lacks TEXT   a text it must not hold (repeatable)
  --stderr-has TEXT     a text its standard error must hold (repeatable)
  --stderr-lacks TEXT   a text it must not hold (repeatable)
  --exit N              the collector's exit code (0); any other than 0
                        ends the case after the output checks, unless
                        --kept asks for the dump of a failed run
  --no-dump             the run writes no dump file (nothing is parsed)
  --cfg-unchanged       the configuration file is as it was written
  --pre ARGS            an evtap run before the collection, that must end
                        with 0 (one string, split like a shell; repeatable)
  --post ARGS           the same after the collection
  --full-disk           the dump goes to a nearly full file system (a small
                        tmpfs at "out" of the run's directory, in a mount
                        namespace of this case; skipped where none can be
                        made) that holds an older file at the dump's path:
                        the save must fail and leave that file as it was
  --parse-full-disk     the parse of the dump writes its lines (-f) to the
                        nearly full file system of --full-disk: it must end
                        with 1 and the reason, the file holding the start of
                        the lines of a whole parse
  --sigint-at-lines K   send SIGINT once the --print-file, read while the
                        stream runs, holds more than K events
  --stdout-append TEXT  the collector's standard output is appended to a file
                        that holds TEXT first (\\n for line ends), which must
                        stay at its start
  --dump-in-stdout      the dump is written on standard output (-o
                        /dev/stdout, say): it is taken from there, after the
                        line that announces it
  --stdout-closed       the collector starts with standard output closed
  --link NAME=TARGET    a symbolic link NAME to TARGET in the run's directory
                        (TARGET's folder made), which must stay that link
  --trc NAME            the dump file the collector writes (evtap.trc)
  --print-file NAME     the collector streams to this file in its working
                        directory: its event lines are compared instead of a
                        dump's (stream mode)
  --csv                 stream lines are CSV without raw bytes: every line of
                        the file is an event line starting with its timestamp
                        cell, and --events counts them
  -- ARGS...            evtap's collector arguments (@HOST@, @PORT@, @CFG@
                        replaced; it runs in a fresh directory)
EVTAP_CASE_SHOW=1 in the environment prints what each collection printed.
"""
import argparse
import errno
import fcntl
import os
import random
import re
import shlex
import signal
import subprocess
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_with_devsim  # noqa: E402

TIMEOUT = 120
SKIP = 77
MISSED = -1  # a trial whose moment did not come; made again
RAW = re.compile(r"Event Bytes:0x([0-9A-F]{16})")
RAW_LINE = re.compile(r"^TimeStamp: \d+ Event: 0x([0-9A-F]{16})$")
PROGRESS = re.compile(r"Read Event: (\d+)/")
OLD_DUMP = b"an older dump that a failed save must leave as it is\n"


def stored_events(path, device):
    words = []
    idle = False
    if not os.path.exists(path):
        return words, idle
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


def in_order(got, stored):
    """`got` when its words are stored ones, each at most once, in the order
    stored; else the stored words from the first one out of place on."""
    at = 0
    for i, w in enumerate(got):
        try:
            at = stored.index(w, at) + 1
        except ValueError:
            return got[:i] + stored[at:at + len(got) - i]
    return got


def wait_until(proc, reached):
    """Waits for a state (never for a time) while `proc` runs."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline and proc.poll() is None:
        if reached():
            return True
        time.sleep(0.002)
    return False


def wait_for(log, device, proc, reached):
    """Waits for a state of the tracer log."""
    return wait_until(proc, lambda: reached(*stored_events(log, device)))


def requests_in(transcript):
    """Requests devsim has received (its transcript: each ends in a NUL)."""
    try:
        with open(transcript, "rb") as f:
            return f.read().count(b"\0")
    except OSError:
        return 0


def fill_up(out_dir):
    """Fills the file system of `out_dir` but for a few kilobytes."""
    fd = os.open(os.path.join(out_dir, "filler"), os.O_WRONLY | os.O_CREAT, 0o644)
    written = 0
    try:
        while True:
            written += os.write(fd, b"\0" * 4096)
    except OSError as e:
        if e.errno != errno.ENOSPC:
            raise
    os.ftruncate(fd, max(0, written - 8192))
    os.close(fd)


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def evtap_run(a, args, work, env):
    return subprocess.run([a.evtap] + args, cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, timeout=TIMEOUT)


def one_run(a, host, port, log, devsim):
    args = a.args[1:] if a.args and a.args[0] == "--" else a.args
    work = run_with_devsim.temp_dir("evtap-e2e-")
    cfg = os.path.join(work, "run.cfg")
    cfg_text = a.cfg.replace("\\n", "\n")
    with open(cfg, "w") as f:
        f.write(cfg_text)

    def subst(words):
        return [x.replace("@HOST@", host).replace("@PORT@", port).replace("@CFG@", cfg) for x in words]

    env = dict(os.environ)
    for e in a.env:
        k, _, v = e.partition("=")
        env[k] = v
    for pre in a.pre:
        r = evtap_run(a, subst(shlex.split(pre)), work, env)
        if r.returncode != 0:
            print("run before the collection (%s) exit %d\n%s%s" % (pre, r.returncode, r.stdout.decode(errors="replace"),
                                                                   r.stderr.decode(errors="replace")))
            return 1

    for link in a.link:
        name, _, target = link.partition("=")
        if not target.startswith("/") and os.path.dirname(target):
            os.makedirs(os.path.join(work, os.path.dirname(target)), exist_ok=True)
        os.symlink(target, os.path.join(work, name))

    out_dir = os.path.join(work, "out")
    full_disk = a.full_disk or a.parse_full_disk
    if full_disk:
        os.mkdir(out_dir)
        m = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", out_dir], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
        if m.returncode != 0:
            print("SKIP: cannot mount a small file system here (%s)" % m.stdout.decode(errors="replace").strip())
            return SKIP
        if a.full_disk and not a.print_file:
            with open(os.path.join(work, a.trc), "wb") as f:
                f.write(OLD_DUMP)
        fill_up(out_dir)

    try:
        return check_run(a, subst(args), work, env, cfg, cfg_text, log, devsim, out_dir)
    finally:
        if full_disk:
            subprocess.run(["umount", out_dir])


def ten_signals(a, proc, log, devsim, work, sig):
    """Eight signals while the collector waits for its device (devsim
    stopped: no tracer exists that they could stop), each after the notice
    of the one before; the ninth once the device is idle, which ends the
    collection; the tenth the moment the dump's temporary file appears.
    None when all were sent."""
    notices = 0

    def read_notice():
        nonlocal notices
        for line in iter(proc.stdout.readline, b""):
            if b"Stopping..." in line:
                notices += 1
                return True
        return False

    os.kill(devsim.pid, signal.SIGSTOP)
    try:
        fds = "/proc/%d/fd" % proc.pid

        def has_socket():
            try:
                return any(os.readlink(os.path.join(fds, f)).startswith("socket:") for f in os.listdir(fds))
            except OSError:
                return False

        if not wait_until(proc, has_socket):
            print("the collector never connected")
            return 1
        for _ in range(8):
            proc.send_signal(sig)
            if not read_notice():
                print("no notice after %d signals" % (notices + 1))
                return 1
    finally:
        os.kill(devsim.pid, signal.SIGCONT)
    if not wait_for(log, a.device, proc, lambda words, idle: idle):
        print("the simulator's log never showed the device idle")
        return 1
    proc.send_signal(sig)
    base = "." + os.path.basename(a.trc) + "."
    where = os.path.dirname(os.path.join(work, a.trc))
    # Looked for without a pause: the file lives for a millisecond or so,
    # and a save may end before it is seen (the trial is then made again).
    deadline = time.monotonic() + TIMEOUT
    while not any(n.startswith(base) for n in os.listdir(where)):
        if proc.poll() is not None:
            return MISSED
        if time.monotonic() > deadline:
            print("no temporary file of the dump appeared")
            return 1
    proc.send_signal(sig)
    return None


def hangup_run(a, args, work, env, log):
    """The collector on a terminal of its own, closed (hung up) once the
    log holds more than --hangup-at-events events; its exit code and what
    the terminal showed before."""
    master, slave = os.openpty()

    def take_terminal():
        fcntl.ioctl(1, termios.TIOCSCTTY, 0)

    proc = subprocess.Popen([a.evtap] + args, cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave,
                            start_new_session=True, preexec_fn=take_terminal)
    os.close(slave)
    os.set_blocking(master, False)
    shown = b""

    def reached():
        nonlocal shown
        try:
            while True:
                chunk = os.read(master, 65536)
                if not chunk:
                    break
                shown += chunk
        except (BlockingIOError, OSError):
            pass
        words, _ = stored_events(log, a.device)
        return len(words) > a.hangup_at_events

    ok = wait_until(proc, reached)
    if a.jitter_ms:
        time.sleep(a.rng.uniform(0, a.jitter_ms / 1000.0))
    os.close(master)
    try:
        proc.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    if not ok:
        print("the simulator's log never showed more than %d events" % a.hangup_at_events)
        return None, shown.decode(errors="replace")
    return proc.returncode, shown.decode(errors="replace")


def check_run(a, args, work, env, cfg, cfg_text, log, devsim, out_dir):
    if a.hangup_at_events is not None:
        code, out = hangup_run(a, args, work, env, log)
        if code is None:
            return 1
        return check_result(a, code, out.replace("\r\n", "\n"), "", work, env, cfg, cfg_text, log)
    transcript = os.path.join(os.path.dirname(log), "transcript.bin")
    stdout = subprocess.PIPE
    preexec = None
    app_log = os.path.join(work, "app.log")
    earlier = a.stdout_append.replace("\\n", "\n").encode() if a.stdout_append is not None else b""
    if a.stdout_append is not None:
        with open(app_log, "wb") as f:
            f.write(earlier)
        stdout = open(app_log, "ab")
    elif a.stdout_closed:
        stdout = None
        preexec = lambda: os.close(1)  # noqa: E731
    proc = subprocess.Popen([a.evtap] + args, cwd=work, env=env, stdout=stdout, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL, preexec_fn=preexec)
    if a.stdout_append is not None:
        stdout.close()
    early = ""
    stop_signal = getattr(signal, "SIG" + a.signal)
    if a.head_bytes is not None:
        early = proc.stdout.read(a.head_bytes).decode(errors="replace")
        proc.stdout.close()
    if a.tenth_signal_at_save:
        rc = ten_signals(a, proc, log, devsim, work, stop_signal)
        if rc is not None:
            if rc == MISSED:
                proc.wait()
                return rc
            proc.kill()
            proc.communicate()
            return rc
    if a.sigint_at_line:
        # The collector's standard output is line-buffered: the line comes
        # the moment it is printed.
        want = a.sigint_at_line.replace("\\t", "\t")
        for line in iter(proc.stdout.readline, b""):
            early += line.decode(errors="replace")
            if want in early:
                if a.requests_after:
                    at = requests_in(transcript)
                    if not wait_until(proc, lambda: requests_in(transcript) >= at + a.requests_after):
                        proc.kill()
                        print("devsim never received %d more requests" % a.requests_after)
                        return 1
                proc.send_signal(stop_signal)
                break
    trigger = None
    if a.sigint_at_idle:
        trigger = ("idle", lambda words, idle: idle, lambda: proc.send_signal(stop_signal))
    elif a.sigint_at_events is not None:
        trigger = ("more than %d events" % a.sigint_at_events, lambda words, idle: len(words) > a.sigint_at_events,
                   lambda: proc.send_signal(stop_signal))
    elif a.kill_at_events is not None:
        trigger = ("more than %d events" % a.kill_at_events, lambda words, idle: len(words) > a.kill_at_events,
                   lambda: devsim.kill())
    if a.sigint_at_lines is not None:
        # The file is read as `tail -f` reads it, while the stream runs.
        print_file = os.path.join(work, a.print_file)
        if not wait_until(proc, lambda: len(words_of_lines(read_bytes(print_file).decode(errors="replace"))) >
                          a.sigint_at_lines):
            proc.kill()
            proc.communicate()
            print("while the stream ran, %s never held more than %d events (it held %d)" %
                  (a.print_file, a.sigint_at_lines, len(words_of_lines(read_bytes(print_file).decode(errors="replace")))))
            return 1
        proc.send_signal(signal.SIGINT)
    if trigger:
        if not wait_for(log, a.device, proc, trigger[1]):
            proc.kill()
            out, err = proc.communicate()
            print("the simulator's log never showed %s\n%s%s" % (trigger[0], out.decode(errors="replace"),
                                                               err.decode(errors="replace")))
            return 1
        # Right at the state, or a random moment after it: the collector is
        # in the middle of its reads.
        if a.jitter_ms:
            time.sleep(a.rng.uniform(0, a.jitter_ms / 1000.0))
        trigger[2]()
    out, err = proc.communicate(timeout=TIMEOUT)
    raw = out or b""
    rc = 0
    if a.stdout_append is not None:
        raw = read_bytes(app_log)
        if not raw.startswith(earlier):
            print("the file standard output was appended to lost what it held: %r" % raw[:200])
            rc = 1
        raw = raw[len(earlier):]
    out = early + raw.decode(errors="replace")
    err = err.decode(errors="replace")
    return check_result(a, proc.returncode, out, err, work, env, cfg, cfg_text, log, out_dir, rc, raw)


# `rc` is 1 when a check made before this one failed already; `raw` is what
# reached standard output, as bytes.
def check_result(a, code, out, err, work, env, cfg, cfg_text, log, out_dir=None, rc=0, raw=b""):
    if os.environ.get("EVTAP_CASE_SHOW"):
        print(out + err.replace("\r", "\n"))
    if code != a.exit:
        print("collector exit %d, not %d\n%s%s" % (code, a.exit, out, err))
        return 1
    for t in a.stdout_has:
        if t.replace("\\t", "\t") not in out:
            print("collector output lacks %r" % t)
            rc = 1
    for t in a.stdout_lacks:
        if t.replace("\\t", "\t") in out:
            print("collector output holds %r" % t)
            rc = 1
    for t in a.stderr_has:
        if t.replace("\\t", "\t") not in err:
            print("collector standard error lacks %r\n%s" % (t, err))
            rc = 1
    for t in a.stderr_lacks:
        if t.replace("\\t", "\t") in err:
            print("collector standard error holds %r\n%s" % (t, err))
            rc = 1
    if a.tenth_signal_at_save:
        base = "." + os.path.basename(a.trc) + "."
        left = [n for n in os.listdir(os.path.dirname(os.path.join(work, a.trc))) if n.startswith(base)]
        if left:
            print("the forced exit left %s beside the dump" % left)
            rc = 1
        # A signal that came after the rename finds the dump whole.
        return rc
    stored, _ = stored_events(log, a.device)
    if a.stored is not None and len(stored) != a.stored:
        print("the simulator stored %d events, not %d" % (len(stored), a.stored))
        rc = 1
    if a.cfg_unchanged:
        with open(cfg) as f:
            if f.read() != cfg_text:
                print("the configuration file was changed")
                rc = 1
    for link in a.link:
        name, _, target = link.partition("=")
        path = os.path.join(work, name)
        if not os.path.islink(path) or os.readlink(path) != target:
            print("%s is no longer the link to %s" % (name, target))
            rc = 1
        if not target.startswith("/"):
            folder = os.path.join(work, os.path.dirname(target))
            left = sorted(os.listdir(folder))
            if os.path.dirname(target) and left != [os.path.basename(target)]:
                print("the folder of %s holds %s" % (target, left))
                rc = 1
    if a.full_disk:
        written = a.print_file or a.trc
        if not a.print_file:
            with open(os.path.join(work, a.trc), "rb") as f:
                if f.read() != OLD_DUMP:
                    print("the older file at the dump's path was changed")
                    rc = 1
        left = sorted(os.listdir(out_dir))
        if left != sorted([os.path.basename(written), "filler"]):
            print("the full file system holds %s" % left)
            rc = 1
        if not a.print_file:
            return rc
    kept = a.kept or a.kept_in_order
    if (a.exit != 0 and not (kept or a.events)) or a.no_dump:
        if os.path.exists(os.path.join(work, a.trc)):
            print("a dump file was written")
            rc = 1
        return rc or post_runs(a, work, env)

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
        trc = a.trc
        if a.dump_in_stdout:
            # After the line that announces it, up to the line that follows.
            announced = raw.find(b"-I-\tSaving the dump file: ")
            start = raw.find(b"...\n", announced) + 4
            end = raw.find(b"-I-\tDump file: ", start)
            if announced < 0 or start < 4 or end < 0 or not raw[start:].startswith(b"Vtx\0"):
                print("no dump on standard output after the line that announces it")
                return 1
            trc = "from_stdout.trc"
            with open(os.path.join(work, trc), "wb") as f:
                f.write(raw[start:end])
        parse = subprocess.run([a.evtap, "--parse", "-i", trc, "--print_ts", "--print_raw"], cwd=work,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
        if parse.returncode != 0:
            print("parse exit %d\n%s" % (parse.returncode, parse.stderr.decode(errors="replace")))
            return 1
        text = parse.stdout.decode(errors="replace")
        if a.parse_full_disk:
            rc = parse_to_full_disk(a, work, trc) or rc
    got = words_of_lines(text)
    if kept:
        want = stored[:len(got)] if a.kept else in_order(got, stored)
        if not got or len(got) < a.min_events:
            print("%d events kept, at least %d expected" % (len(got), max(1, a.min_events)))
            rc = 1
        progress = PROGRESS.findall(err)
        if not a.print_file and a.hangup_at_events is None and (not progress or int(progress[-1]) != len(got)):
            print("%d events kept, the last progress line counted %s" % (len(got), progress[-1:] or "none"))
            rc = 1
    else:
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
    return rc or post_runs(a, work, env)


def parse_to_full_disk(a, work, trc):
    """The dump's lines parsed to a file on the full file system, against a
    whole parse's in the run's directory."""
    def parse_into(name):
        return subprocess.run([a.evtap, "--parse", "-i", trc, "--print_ts", "--print_raw", "-f", name], cwd=work,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
    whole = parse_into("whole.txt")
    cut = parse_into("out/parsed.txt")
    want = read_bytes(os.path.join(work, "whole.txt"))
    got = read_bytes(os.path.join(work, "out", "parsed.txt"))
    err = cut.stderr.decode(errors="replace")
    rc = 0
    reason = "-E-\tFailed to write the event lines to: out/parsed.txt, Reason: No space left on device"
    if whole.returncode != 0 or cut.returncode != 1 or reason not in err:
        print("parse exit %d (whole) and %d (to the full disk), not 0 and 1 with %r\n%s" %
              (whole.returncode, cut.returncode, reason, err))
        rc = 1
    if not got or len(got) >= len(want) or not want.startswith(got):
        print("the full disk's file holds %d bytes, not the start of the %d of a whole parse" % (len(got), len(want)))
        rc = 1
    return rc


def post_runs(a, work, env):
    for post in a.post:
        words = [x.replace("@CFG@", os.path.join(work, "run.cfg")).replace("@HOST@", a.host).replace("@PORT@", a.port)
                 for x in shlex.split(post)]
        r = evtap_run(a, words, work, env)
        if r.returncode != 0:
            print("run after the collection (%s) exit %d\n%s%s" % (post, r.returncode, r.stdout.decode(errors="replace"),
                                                                  r.stderr.decode(errors="replace")))
            return 1
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--evtap", required=True)
    ap.add_argument("--tracer-log")
    ap.add_argument("--own-devsim")
    ap.add_argument("--devsim-arg", action="append", default=[])
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--device", required=True)
    ap.add_argument("--cfg", required=True)
    ap.add_argument("--env", action="append", default=[])
    ap.add_argument("--sigint-at-idle", action="store_true")
    ap.add_argument("--sigint-at-events", type=int)
    ap.add_argument("--kill-at-events", type=int)
    ap.add_argument("--events", type=int, default=0)
    ap.add_argument("--sigint-at-line")
    ap.add_argument("--requests-after", type=int, default=0)
    ap.add_argument("--kept", action="store_true")
    ap.add_argument("--kept-in-order", action="store_true")
    ap.add_argument("--min-events", type=int, default=0)
    ap.add_argument("--stored", type=int)
    ap.add_argument("--stdout-has", action="append", default=[])
    ap.add_argument("--stdout-lacks", action="append", default=[])
    ap.add_argument("--stderr-has", action="append", default=[])
    ap.add_argument("--stderr-lacks", action="append", default=[])
    ap.add_argument("--signal", default="INT")
    ap.add_argument("--jitter-ms", type=float, default=0)
    ap.add_argument("--tenth-signal-at-save", action="store_true")
    ap.add_argument("--head-bytes", type=int)
    ap.add_argument("--hangup-at-events", type=int)
    ap.add_argument("--exit", type=int, default=0)
    ap.add_argument("--no-dump", action="store_true")
    ap.add_argument("--cfg-unchanged", action="store_true")
    ap.add_argument("--pre", action="append", default=[])
    ap.add_argument("--post", action="append", default=[])
    ap.add_argument("--full-disk", action="store_true")
    ap.add_argument("--parse-full-disk", action="store_true")
    ap.add_argument("--sigint-at-lines", type=int)
    ap.add_argument("--stdout-append")
    ap.add_argument("--dump-in-stdout", action="store_true")
    ap.add_argument("--stdout-closed", action="store_true")
    ap.add_argument("--link", action="append", default=[])
    ap.add_argument("--trc", default="evtap.trc")
    ap.add_argument("--print-file")
    ap.add_argument("--csv", action="store_true")
    ap.add_argument("args", nargs=argparse.REMAINDER)
    a = ap.parse_args()

    if (a.full_disk or a.parse_full_disk) and os.environ.get("EVTAP_CASE_MOUNTS") != "own":
        # The small file system is mounted in a mount namespace of this case
        # only, so nothing outside it ever sees the mount.
        unshare = ["unshare", "-m", "--propagation", "private"]
        try:
            probe = subprocess.run(unshare + ["true"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        except OSError as e:
            print("SKIP: cannot make a mount namespace here (%s)" % e)
            return SKIP
        if probe.returncode != 0:
            print("SKIP: cannot make a mount namespace here (%s)" % probe.stdout.decode(errors="replace").strip())
            return SKIP
        env = dict(os.environ, EVTAP_CASE_MOUNTS="own")
        return subprocess.run(unshare + [sys.executable] + sys.argv, env=env).returncode

    seed = int(os.environ.get("EVTAP_STOP_SEED", "0")) or random.randrange(1, 1 << 31)
    a.rng = random.Random(seed)
    missed = 0
    rep = 0
    while rep < a.repeat:
        devsim = None
        if a.own_devsim:
            log = os.path.join(run_with_devsim.temp_dir("evtap-devsim-"), "tracer.log")
            extra = ["--transcript", os.path.join(os.path.dirname(log), "transcript.bin")] if a.requests_after else []
            devsim, port = run_with_devsim.start_devsim([a.own_devsim, "--port", "0", "--tracer-log", log] + extra +
                                                        a.devsim_arg)
            if port is None:
                print("devsim did not report its port (exit %s)" % devsim.returncode)
                return 1
            host = "127.0.0.1"
        else:
            log = a.tracer_log
            host, port = os.environ["DEVSIM_HOST"], os.environ["DEVSIM_PORT"]
        a.host, a.port = host, port
        try:
            rc = one_run(a, host, port, log, devsim)
        finally:
            if devsim:
                run_with_devsim.stop_devsim(devsim)
        if rc == MISSED:
            missed += 1
            if missed > 4 * a.repeat:
                print("%d trials missed their moment" % missed)
                return 1
            continue
        rep += 1
        if rc != 0:
            if a.repeat > 1 and rc != SKIP:
                print("run %d of %d failed" % (rep, a.repeat))
            if a.jitter_ms:
                print("EVTAP_STOP_SEED=%d draws the same moments again" % seed)
            return rc
    return 0


if __name__ == "__main__":
    sys.exit(main())
