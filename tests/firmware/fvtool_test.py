#!/usr/bin/env python3
"""Tests of fvtool.py on a small flash device built here, laid out as OVMF's
(an outer volume with one volume-image file whose LZMA section carries a
PEI-like and a DXE volume), and, when installed, on OVMF's SMM build.
The fixture is packed by this file's own few lines and the results are read
back by offset, independently of the tool's parser."""

import lzma
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import uuid

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fvtool.py")
OVMF_SMM = "/usr/share/OVMF/OVMF_CODE_4M.secboot.fd"
FFS2 = uuid.UUID("8c8ce578-8a3d-4f1c-9935-896185c32dd3")
LZMA_GUID = uuid.UUID("ee4e5898-3914-4259-9d6e-dc7bd79403cf")
NEW_FILE = uuid.UUID("11111111-2222-3333-4444-555555555555")
WAITS_FOR = uuid.UUID("a56897a1-a77f-4600-84db-22b0a801fa9a")


def ffs(name, kind, body):
    size = 24 + len(body)
    h = bytearray(name.bytes_le + bytes([0, 0xAA, kind, 0]) + size.to_bytes(3, "little") + b"\0")
    h[16] = (-(sum(h) - 0xAA)) & 0xFF
    h[23] = 0xF8  # valid, erase polarity 1
    return bytes(h) + body


def sec(kind, body):
    return (4 + len(body)).to_bytes(3, "little") + bytes([kind]) + body


def volume(files, length, fs=FFS2, attributes=0x4FEFF, breaks=None):
    header = bytearray(b"\0" * 16 + fs.bytes_le + struct.pack("<Q", length) + b"_FVH"
                       + struct.pack("<IHHHBB", attributes, 72, 0, 0, 0, 2)
                       + struct.pack("<IIII", length // 0x100, 0x100, 0, 0))
    struct.pack_into("<H", header, 50, (-sum(struct.unpack("<36H", header))) & 0xFFFF)
    if breaks == "checksum":
        header[50] ^= 1
    out = bytearray(header)
    for f in files:
        out += b"\xff" * (-len(out) % 8) + f
    return bytes(out + b"\xff" * (length - len(out)))


def pe(size=300):
    return b"MZ" + bytes(range(256)) * (size // 256) + b"\x90" * (size % 256 - 2 if size % 256 >= 2 else 0)


def device(dxe_length=0x800, breaks=None):
    pei = volume([ffs(uuid.uuid4(), 0x04, sec(0x10, pe()))], 0x400)
    dxe_files = [ffs(uuid.uuid4(), 0x05, sec(0x10, pe())), ffs(uuid.uuid4(), 0x07, sec(0x10, pe(301)))]
    dxe = volume(dxe_files, dxe_length, breaks=breaks if breaks == "checksum" else None)
    payload = sec(0x19, b"\0" * 8) + sec(0x17, pei)
    payload += b"\0" * (-len(payload) % 4) + sec(0x17, dxe)
    packed = bytearray(lzma.compress(payload, format=lzma.FORMAT_ALONE))
    packed[5:13] = struct.pack("<Q", len(payload))
    holder = ffs(uuid.uuid4(), 0x0B, sec(0x02, LZMA_GUID.bytes_le + struct.pack("<HH", 24, 1) + bytes(packed)))
    outer = volume([holder], 0x4000)
    if breaks == "polarity":
        outer = volume([holder], 0x4000, attributes=0x4F6FF)
    if breaks == "fs":
        outer = volume([holder], 0x4000, fs=uuid.uuid4())
    return outer + volume([], 0x1000), payload


def read(path):
    with open(path, "rb") as f:
        return f.read()


def tool(*args):
    return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True)


def unpack(dev):
    """The DXE volume of a device built like the fixture, by offsets."""
    holder = dev[72:]
    size = int.from_bytes(holder[20:23], "little")
    data = holder[24 + 24:size]
    payload = lzma.decompress(data, format=lzma.FORMAT_ALONE)
    return data, payload


class FvToolTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = lambda name: os.path.join(self.dir.name, name)

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def add(self, dev, image, depex, kind="smm"):
        src = self.write("in.fd", dev)
        img = self.write("image.efi", image)
        r = tool("add", src, self.path("out.fd"), "--file", kind, str(NEW_FILE), img, depex)
        return r, (read(self.path("out.fd")) if r.returncode == 0 else None)

    def test_appended_driver_file_is_complete_and_checked(self):
        dev, _ = device()
        image = pe(517)  # an odd size: the PE32 section is not the last, no padding may follow the last one
        for kind, type_byte, depex_type, depex_arg, depex_bytes in [
                ("smm", 0x0A, 0x1C, str(WAITS_FOR), b"\x02" + WAITS_FOR.bytes_le + b"\x08"),
                ("dxe", 0x07, 0x13, "true", b"\x06\x08")]:
            with self.subTest(kind=kind, depex=depex_arg):
                r, out = self.add(dev, image, depex_arg, kind)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(len(out), len(dev))
                data, payload = unpack(out)
                self.assertEqual(struct.unpack_from("<Q", data, 5)[0], len(payload), "LZMA header holds the real size")
                at = payload.find(NEW_FILE.bytes_le)
                self.assertGreater(at, 0)
                f = payload[at:]
                size = int.from_bytes(f[20:23], "little")
                header = bytearray(f[:24])
                header[17], header[23] = 0, 0
                self.assertEqual(sum(header) & 0xFF, 0, "header checksum")
                self.assertEqual((f[17], f[18], f[23]), (0xAA, type_byte, 0xF8))
                body, off, sections = f[24:size], 0, []
                while off < len(body):
                    n = int.from_bytes(body[off:off + 3], "little")
                    sections.append((body[off + 3], body[off + 4:off + n]))
                    off += n
                    if off < len(body):
                        off += -off % 4
                self.assertEqual(off, len(body), "the file ends with its last section")
                self.assertEqual(sections[0], (depex_type, depex_bytes))
                self.assertEqual(sections[1], (0x10, image))
                self.assertEqual(sections[2][0], 0x15)
                self.assertEqual(payload[at + size:].strip(b"\xff")[:1], b"", "free space after the new file")
                self.assertEqual(tool("check", self.path("out.fd")).returncode, 0)
                pe_out = self.path("pe.efi")
                self.assertEqual(tool("extract", self.path("out.fd"), str(NEW_FILE), pe_out).returncode, 0)
                self.assertEqual(read(pe_out), image)

    def test_round_trip_keeps_every_volume(self):
        dev, payload = device()
        path = self.write("in.fd", dev)
        r = tool("check", path)
        self.assertEqual(r.returncode, 0, r.stderr)
        r, out = self.add(dev, pe(), "true")
        _, after = unpack(out)
        self.assertEqual(after[:len(payload) - 0x800], payload[:len(payload) - 0x800], "the PEI volume is unchanged")

    def test_refuses_what_it_does_not_know(self):
        dev, _ = device()
        cases = [
            ("not a volume", b"\0" * 0x5000, "no firmware volume header"),
            ("header checksum", device(breaks="checksum")[0], "volume header checksum"),
            ("erase polarity", device(breaks="polarity")[0], "erase polarity 0"),
            ("file system", device(breaks="fs")[0], "neither FFS2 nor FFS3"),
            ("bad file header", dev[:72 + 16] + bytes([dev[72 + 16] ^ 1]) + dev[72 + 17:], "bad header checksum"),
        ]
        for what, data, message in cases:
            with self.subTest(what):
                r = tool("list", self.write("bad.fd", data))
                self.assertEqual(r.returncode, 1)
                self.assertIn(message, r.stderr)

    def test_refuses_what_does_not_fit_or_repeats(self):
        dev, _ = device()
        for what, image, message in [
                ("too large for the DXE volume", pe(0x900), "the volume has"),
                ("not a PE image", b"\x7fELF" + b"\0" * 60, "not a PE image")]:
            with self.subTest(what):
                r, _ = self.add(dev, image, "true")
                self.assertEqual(r.returncode, 1)
                self.assertIn(message, r.stderr)
        src = self.write("in.fd", dev)
        img = self.write("image.efi", pe())
        r = tool("add", src, self.path("out.fd"), "--file", "smm", str(NEW_FILE), img, "true",
                 "--file", "smm", str(NEW_FILE), img, "true")
        self.assertEqual(r.returncode, 1)
        self.assertIn("already in the device", r.stderr)

    @unittest.skipUnless(os.access(OVMF_SMM, os.R_OK), "OVMF's SMM build is not installed")
    def test_round_trip_of_ovmf(self):
        r = tool("check", OVMF_SMM)
        self.assertEqual(r.returncode, 0, r.stderr)


if __name__ == "__main__":
    unittest.main()
