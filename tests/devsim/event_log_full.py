#!/usr/bin/env python3
"""devsim --event-log on a file that takes nothing (/dev/full): the failure
is reported on standard error and the run ends with exit code 1.

  event_log_full.py DEVSIM
"""
import socket
import subprocess
import sys


def main():
    devsim = sys.argv[1]
    proc = subprocess.Popen([devsim, "--port", "0", "--event-log", "/dev/full"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        port = int(proc.stdout.readline())
        with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
            s.sendall(b"O 0x00000001 brask\0")
            reply = b""
            while not reply.endswith(b"\0"):
                chunk = s.recv(64)
                if not chunk:
                    break
                reply += chunk
            if reply != b"O\0":
                print("open reply: %r" % reply)
                return 1
    finally:
        proc.terminate()
        _, err = proc.communicate(timeout=30)
    want = "devsim: cannot write the event log /dev/full: No space left on device\n"
    failed = False
    if err != want:
        print("standard error: %r, expected %r" % (err, want))
        failed = True
    if proc.returncode != 1:
        print("exit code %d, expected 1" % proc.returncode)
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
