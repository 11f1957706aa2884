#!/usr/bin/env python3
"""A QEMU machine that boots to the UEFI shell and runs its startup.nsh.

The serial console (QEMU's stdio) is read as it comes and written to a
file; the shell's countdown before startup.nsh is answered with a key the
moment it shows, instead of being waited out; a machine that prints a CPU
exception (a fault hangs it) is stopped once the register dump is out, and
one that runs past its limit is stopped there.

As a command, for shell scripts:
  shell_machine.py SERIAL_LOG LIMIT_S QEMU [ARGS...]
exits with QEMU's status, or 124 when the machine ran past LIMIT_S.
"""

import os
import subprocess
import sys
import threading
import time

# The shell counts down five seconds before startup.nsh unless a key comes.
COUNTDOWN = b"any other key to continue"
FAULT = b"!!!! X64 Exception"
DUMP_S = 1  # how long a faulted machine gets to print its register dump


class ShellMachine:
    def __init__(self, command, serial_path):
        self.command = command
        self.serial_path = serial_path
        self.outcome = ""  # why the machine was stopped; empty when it powered off itself
        self.process = None

    def start(self):
        self.serial = open(self.serial_path, "wb")
        self.process = subprocess.Popen(self.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        self.started = time.monotonic()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        watched = [COUNTDOWN, FAULT]
        keep = max(len(w) for w in watched) - 1
        tail = b""
        while True:
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                break
            self.serial.write(chunk)
            self.serial.flush()
            window, tail = tail + chunk, (tail + chunk)[-keep:]
            if COUNTDOWN in watched and COUNTDOWN in window:
                watched.remove(COUNTDOWN)
                try:
                    self.process.stdin.write(b" ")
                    self.process.stdin.flush()
                except OSError:  # the machine is gone already
                    pass
            if FAULT in watched and FAULT in window:
                watched.remove(FAULT)
                threading.Timer(DUMP_S, self.stop, ["faulted"]).start()
        self.serial.close()

    def stop(self, why):
        if self.process.poll() is None:
            self.outcome = why
            self.process.terminate()

    def wait(self, limit_s):
        """Waits until the machine is off, stopping it at the limit; returns
        QEMU's status."""
        try:
            self.process.wait(timeout=max(0.0, self.started + limit_s - time.monotonic()))
        except subprocess.TimeoutExpired:
            self.stop("did not finish within %d s" % limit_s)
            self.process.wait()
        self.reader.join()
        return self.process.returncode


def main(argv):
    if len(argv) < 4:
        print("usage: shell_machine.py SERIAL_LOG LIMIT_S QEMU [ARGS...]", file=sys.stderr)
        return 2
    machine = ShellMachine(argv[3:], argv[1])
    machine.start()
    status = machine.wait(float(argv[2]))
    if machine.outcome:
        print("the machine %s" % machine.outcome, file=sys.stderr)
        return 124 if machine.outcome.startswith("did not finish") else 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
