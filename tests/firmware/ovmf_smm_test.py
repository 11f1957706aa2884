#!/usr/bin/env python3
"""Runs the unchanged PlatSmm.efi in the real SMM of OVMF under QEMU.

Three firmwares boot the same UEFI shell script: OVMF's SMM build with the
test-side shim and the driver appended to its DXE volume, the same with the
shim alone, and the stock firmware. The script reads the mailbox defaults,
raises software SMI 0xBE with sub-functions 0xE4 and 0xE3, and mailbox
calls through the shim's mailbox-call service (function code 3, service
command 0x37 and a key-store commit that goes to flash), reading the
results back with the shell's `mm`. The shim reports what it was asked on
QEMU's debug console; the flash device file is read after the machine is
off. Only the driver's firmware may show the driver's effects; both
controls must show none. Exits 77 (skipped) without QEMU or the SMM OVMF.
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

from shell_machine import FAULT, ShellMachine

SMM_OVMF = "/usr/share/OVMF/OVMF_CODE_4M.secboot.fd"
SMM_VARS = "/usr/share/OVMF/OVMF_VARS_4M.fd"
SHIM_FILE = "5c7e2a4d-0b61-4f6e-9a43-5d1e8f0c2b71"
DRIVER_FILE = "0f3b9c62-7d14-4a85-b2e9-6c40d8a1f357"
# The SMM runtime locator's GUID: the shim installs it in SMRAM, and the
# driver's file waits for it, so the shim is dispatched first.
DRIVER_WAITS_FOR = "a56897a1-a77f-4600-84db-22b0a801fa9a"
BOOT_LIMIT_S = 300           # a bound for a machine that hangs, not a measure
DONE = "PLATSMM-SMM-SCRIPT-DONE"

# Mailbox and SetupData offsets as a caller writes them.
M_SERVICE = 33
M_KEY_OPERATION = 175
M_KEY_CHUNK = 176
M_POINTING_DEVICE = 794
M_DEFAULT = 798
M_DEFAULT_PARTNER = 801
M_NETWORK_STATE = 816
SETUP_OS_LEVEL = 114
# Flash: parameter block B and the key-store record in it.
FLASH_KEY_RECORD = 0xFFB19100
KEY_RECORD_SIZE = 64
# CMOS bank 1 (ports 0x72/0x73): the value function code 3 reports, and
# the network-option marker service command 0x37 looks at.
CMOS_CALL3_INDEX = 0x40
CMOS_NETWORK_MARKER = 0x4A
NETWORK_MARKER_ON = 0x45

OS_LEVEL_2012 = 2012
OS_LEVEL_2008 = 2008
SETUP_MARKER = 0x1234        # SetupData[114..115] before SMI 0xE4
NETWORK_MARKER = 0x5A        # M[816] before service command 0x37
POINTING_MARKER = 0x77       # M[794] before SMI 0xFE
KEY_CHUNK = b"PLATSMM-KEY-TEST"
ERASE_CODE = 0x5EC2E7C0


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Script:
    """A UEFI shell script of labelled reads, writes and SMIs."""

    def __init__(self, lay):
        self.lay = lay
        self.lines = ["@echo -off", "fs0:"]

    def read(self, label, address, width, io=False):
        self.lines += ["echo @%s" % label, "mm %X%s -w %d -n" % (address, " -IO" if io else "", width)]

    def write(self, address, width, value, io=False):
        self.lines.append("mm %X %X%s -w %d -n" % (address, value, " -IO" if io else "", width))

    def write_bytes(self, address, data):
        for i in range(0, len(data), 8):
            part = data[i:i + 8]
            self.write(address + i, len(part), int.from_bytes(part, "little"))

    def smi(self, value, data):
        # One 16-bit write puts the data byte in 0xB3 and raises the SMI
        # through 0xB2: the firmware's own SMIs rewrite 0xB3 in between.
        self.write(0xB2, 2, data << 8 | value, io=True)

    def call(self, code):
        self.write(self.lay.call_request, 2, 0x100 | code)
        self.smi(self.lay.call_smi, 0)

    def cmos1(self, label, index):
        self.write(0x72, 1, index, io=True)
        self.read(label, 0x73, 1, io=True)

    def text(self):
        return "\r\n".join(self.lines + ["echo %s" % DONE, "reset -s", ""])


def build_script(lay):
    s = Script(lay)
    m, setup, os_level = lay.mailbox, lay.setup_data, lay.os_level
    s.read("m798", m + M_DEFAULT, 1)
    s.read("m801", m + M_DEFAULT_PARTNER, 1)
    # 0xE4: the year ACPI reports goes to SetupData[114..115].
    s.write(os_level, 2, OS_LEVEL_2012)
    s.write(setup + SETUP_OS_LEVEL, 2, SETUP_MARKER)
    s.read("os-level-before", os_level, 2)
    s.smi(0xBE, 0xE4)
    s.read("os-level", os_level, 2)
    s.read("setup-os-level", setup + SETUP_OS_LEVEL, 2)
    # 0xFE: the knock sequence to the PS/2 mouse behind the keyboard
    # controller; QEMU's mouse is no vendor device, so M[794] becomes 0.
    s.write(m + M_POINTING_DEVICE, 1, POINTING_MARKER)
    s.smi(0xBE, 0xFE)
    s.read("m794", m + M_POINTING_DEVICE, 1)
    # 0xE3: the mailbox callback; then the calls through it.
    s.smi(0xBE, 0xE3)
    s.cmos1("cmos-0x40", CMOS_CALL3_INDEX)
    s.call(3)
    s.cmos1("cmos-0x4a", CMOS_NETWORK_MARKER)
    s.write(m + M_NETWORK_STATE, 1, NETWORK_MARKER)
    s.write(m + M_SERVICE, 1, 0x37)
    s.call(1)
    s.read("m816", m + M_NETWORK_STATE, 1)
    # Key store: write chunk 0, commit with an erase code, load, read chunk 0.
    s.write(m + M_SERVICE, 1, 0x3B)
    s.write(m + M_KEY_OPERATION, 1, 3)
    s.write_bytes(m + M_KEY_CHUNK, KEY_CHUNK)
    s.call(1)
    s.write(m + M_KEY_OPERATION, 1, 1)
    s.write(m + M_KEY_CHUNK, 4, ERASE_CODE)
    s.call(1)
    s.read("commit-status", m + M_KEY_OPERATION, 1)
    s.write(m + M_SERVICE, 1, 0x3A)
    s.write(m + M_KEY_OPERATION, 1, 1)
    s.call(1)
    s.read("load-status", m + M_KEY_OPERATION, 1)
    s.write(m + M_KEY_OPERATION, 1, 3)
    s.call(1)
    s.read("chunk-lo", m + M_KEY_CHUNK, 8)
    s.read("chunk-hi", m + M_KEY_CHUNK + 8, 8)
    s.read("flash-record", FLASH_KEY_RECORD, 8)
    return s.text()


def strip_console(raw):
    text = re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", raw.decode("latin-1"))
    return text.replace("\r", "\n")


def parse_reads(console):
    values, label = {}, None
    for line in console.split("\n"):
        line = line.strip()
        if line.startswith("@"):
            label = line[1:]
        elif label is not None and re.fullmatch(r"0x[0-9A-Fa-f]+", line):
            values[label] = int(line, 16)
            label = None
    return values


class Run:
    def __init__(self, name, work, code, vars_template, fat, lay):
        self.name = name
        self.dir = os.path.join(work, name)
        os.mkdir(self.dir)
        self.vars = os.path.join(self.dir, "vars.fd")
        # The flash region of the shim lies in front of the variable store,
        # erased; the store itself keeps its address at the device's end.
        with open(self.vars, "wb") as f:
            f.write(b"\xff" * lay.flash_size + read(vars_template))
        self.serial = os.path.join(self.dir, "serial.log")
        self.debug = os.path.join(self.dir, "debug.log")
        self.command = [
            lay.qemu, "-machine", "q35,smm=on,accel=tcg", "-m", "256", "-nographic", "-no-reboot", "-nic", "none",
            "-global", "driver=cfi.pflash01,property=secure,value=on", "-global", "ICH9-LPC.disable_s3=1",
            "-drive", "if=pflash,format=raw,readonly=on,file=%s" % code,
            "-drive", "if=pflash,format=raw,file=%s" % self.vars,
            "-drive", "file=fat:%s,format=raw,if=virtio,readonly=on" % fat,
            "-debugcon", "file:%s" % self.debug, "-global", "isa-debugcon.iobase=0x402"]
        # A fault in SMM hangs the machine: it is stopped once the
        # firmware has printed the exception.
        self.machine = ShellMachine(self.command, self.serial)

    @property
    def outcome(self):
        return self.machine.outcome

    def console(self):
        return strip_console(read(self.serial))

    def debug_console(self):
        return read(self.debug).decode("latin-1") if os.path.exists(self.debug) else ""

    def flash_record(self, lay):
        with open(self.vars, "rb") as f:
            f.seek(FLASH_KEY_RECORD - lay.flash_base)
            return f.read(KEY_RECORD_SIZE)


def stored_record(chunk, erase_code):
    """The record a commit of the chunk and code must leave in flash."""
    plain = bytearray(62)
    plain[:len(chunk)] = chunk
    plain[49:53] = struct.pack("<I", erase_code)
    check = (-sum(plain)) & 0xFFFF
    return bytes(b ^ i for i, b in enumerate(plain)) + struct.pack("<H", check)


def main():
    p = argparse.ArgumentParser()
    for name in ("fvtool", "driver", "shim", "mailbox", "setup-data", "os-level", "call-request", "call-smi",
                 "flash-base", "flash-size"):
        p.add_argument("--" + name, required=True)
    a = p.parse_args()
    lay = argparse.Namespace(mailbox=int(a.mailbox, 0), setup_data=int(a.setup_data, 0), os_level=int(a.os_level, 0),
                             call_request=int(a.call_request, 0), call_smi=int(a.call_smi, 0),
                             flash_base=int(a.flash_base, 0), flash_size=int(a.flash_size, 0),
                             qemu=shutil.which("qemu-system-x86_64"))
    if lay.qemu is None or not os.access(SMM_OVMF, os.R_OK) or not os.access(SMM_VARS, os.R_OK):
        print("skipped: qemu-system-x86_64 or OVMF's SMM build (%s) is not installed" % SMM_OVMF)
        return 77
    if lay.flash_base + lay.flash_size + os.path.getsize(SMM_VARS) + os.path.getsize(SMM_OVMF) != 1 << 32:
        print("FAIL: the shim's flash region does not end where %s's variable store begins" % SMM_VARS)
        return 1

    work = tempfile.mkdtemp(prefix="platsmm-ovmf-smm-")
    try:
        return run(a, lay, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run(a, lay, work):
    fat = os.path.join(work, "fat")
    os.mkdir(fat)
    with open(os.path.join(fat, "startup.nsh"), "w", newline="") as f:
        f.write(build_script(lay))
    shim = ["--file", "smm", SHIM_FILE, a.shim, "true"]
    driver = ["--file", "smm", DRIVER_FILE, a.driver, DRIVER_WAITS_FOR]
    firmwares = {"driver": shim + driver, "shim-only": shim}
    codes = {"stock": SMM_OVMF}
    for name, files in firmwares.items():
        codes[name] = os.path.join(work, name + ".fd")
        subprocess.run([sys.executable, a.fvtool, "add", SMM_OVMF, codes[name], *files], check=True)

    failures = []
    # The image in the firmware is the product image, byte for byte.
    extracted = os.path.join(work, "extracted.efi")
    subprocess.run([sys.executable, a.fvtool, "extract", codes["driver"], DRIVER_FILE, extracted], check=True)
    if read(extracted) != read(a.driver):
        failures.append("driver: the image in the firmware differs from %s" % a.driver)

    runs = [Run(name, work, code, SMM_VARS, fat, lay) for name, code in codes.items()]
    for r in runs:
        r.machine.start()
    for r in runs:
        r.machine.wait(BOOT_LIMIT_S)

    for r in runs:
        failures += judge(r, lay)
    if failures:
        for r in runs:
            print("--- %s: serial console (last lines) ---" % r.name)
            print("\n".join([l for l in r.console().split("\n") if l.strip()][-25:]))
            print("--- %s: debug console ---" % r.name)
            print(r.debug_console())
        for f in failures:
            print("FAIL: " + f)
        return 1
    for r in runs:
        print("%s: %s" % (r.name, ", ".join("%s=0x%x" % kv for kv in sorted(parse_reads(r.console()).items()))))
    print("--- driver: debug console ---")
    print(next(r for r in runs if r.name == "driver").debug_console())
    print("PASS: the driver's handlers ran in OVMF's SMM; the controls showed none of their effects")
    return 0


def judge(r, lay):
    """What each firmware must show; the driver's firmware its effects, the
    controls none of them."""
    console, debug = r.console(), r.debug_console()
    reads = parse_reads(console)
    failures = []

    def need(ok, what):
        if not ok:
            failures.append("%s: %s" % (r.name, what))

    if r.outcome:
        exception = FAULT.decode()
        dump = [l.strip() for l in console[console.find(exception):].split("\n") if l.strip()] if exception in console else []
        fault = [l for l in dump if l.startswith(("!!!!", "RIP", "CR0"))][:3]
        need(False, "the machine %s %s" % (r.outcome, " | ".join(fault)))
    need(DONE in console, "the shell script did not reach its end")
    labels = ("m798", "m801", "m794", "os-level-before", "os-level", "setup-os-level", "cmos-0x40", "cmos-0x4a", "m816",
              "commit-status", "load-status", "chunk-lo", "chunk-hi", "flash-record")
    missing = [l for l in labels if l not in reads]
    need(not missing, "no value read for %s" % ", ".join(missing))
    if missing:
        return failures
    need(reads["os-level-before"] == OS_LEVEL_2012, "the OS level year was not written before SMI 0xE4")
    drv = r.name == "driver"
    shim_said = "platsmm-shim: ready" in debug
    need(shim_said == (r.name != "stock"), "the shim's start-up line is %s" % ("missing" if not shim_said else "there"))
    record = r.flash_record(lay)
    cases = [
        ("the driver's entry registered the 0xBE handler in SMRAM",
         "platsmm-shim: software SMI 0xbe handler registered" in debug),
        ("the mailbox defaults M[798] = 0x69, M[801] = 0xBB",
         (reads["m798"], reads["m801"]) == (0x69, 0xBB)),
        # q35's PM block is not where the driver reads its base, so the
        # power-button bit may read clear and the year become 2008.
        ("SMI 0xE4 stored the OS level year in SetupData[114..115]",
         reads["setup-os-level"] == reads["os-level"] and reads["os-level"] in (OS_LEVEL_2012, OS_LEVEL_2008)),
        ("SMI 0xFE found no vendor pointing device behind the keyboard controller (M[794] = 0)",
         reads["m794"] == 0),
        ("SMI 0xE3 configured the mailbox-call service",
         "platsmm-shim: mailbox configure port 0xb2 reserved 0x0 block 0xffb18000 size 0x1000 arg5 0xf mailbox %#x"
         % lay.mailbox in debug),
        ("SMI 0xE3 registered the mailbox callback and returned",
         "platsmm-shim: mailbox callback registered" in debug
         and "software SMI 0xbe sub-function 0xe3 returned, port 0xb3 now 0x0" in debug),
        ("function code 3 answered CMOS bank 1 index 0x40 & 0x3F",
         "mailbox call 0x3 result %#x" % (reads["cmos-0x40"] & 0x3F) in debug),
        ("service command 0x37 set M[816] from the network marker",
         reads["m816"] == (1 if reads["cmos-0x4a"] == NETWORK_MARKER_ON else 0)
         and "mailbox call 0x1 result 0x1" in debug),
        ("the key-store commit wrote the record to flash and a load accepts it",
         record == stored_record(KEY_CHUNK, ERASE_CODE) and reads["commit-status"] == 0 and reads["load-status"] == 0
         and reads["flash-record"] == int.from_bytes(record[:8], "little")),
        ("the key store reads its chunk back",
         (reads["chunk-lo"] | reads["chunk-hi"] << 64).to_bytes(16, "little") == KEY_CHUNK),
    ]
    for what, shown in cases:
        need(shown == drv, ("did not show: " if drv else "showed: ") + what)
    if not drv:
        # The controls leave every value as the script wrote it.
        need(reads["setup-os-level"] == SETUP_MARKER and reads["os-level"] == OS_LEVEL_2012,
             "SetupData[114..115] or the OS level changed without the driver")
        need(reads["m816"] == NETWORK_MARKER, "M[816] changed without the driver")
        need(reads["m794"] == POINTING_MARKER, "M[794] changed without the driver")
        need(record == b"\xff" * KEY_RECORD_SIZE, "the key-store record in flash changed without the driver")
        need(("mailbox call 0x3: no callback registered" in debug) == (r.name == "shim-only"),
             "the shim's answer to a call without a callback is not as expected")
    return failures


if __name__ == "__main__":
    sys.exit(main())
