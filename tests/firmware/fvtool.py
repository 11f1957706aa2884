#!/usr/bin/env python3
"""Firmware-volume tool for the firmware images the real-SMM test builds.

It knows one layout, that of OVMF's firmware devices: a flash device made of
firmware volumes, one of which holds a single volume-image file whose
LZMA-compressed section carries the PEI and DXE volumes. It lists that
layout, appends FFS files (SMM or DXE drivers with a dependency section and
a PE32 section) to the DXE volume, repacks every level with its sizes and
checksums, extracts a file's PE32 section, and checks its own round trip.
Anything it does not know it refuses with a message saying what it found.

Structures (PI volume and FFS layouts), little-endian throughout:
  volume header  zero vector[16] file-system GUID[16] length u64 "_FVH"
                 attributes u32 header length u16 checksum u16
                 extended-header offset u16 reserved u8 revision u8,
                 then the block map (count u32, length u32)... ended by 0, 0
  file header    name GUID[16] header check u8 file check u8 type u8
                 attributes u8 size u24 state u8 (24 bytes, 8-aligned)
  section        size u24 type u8, then the body (4-aligned in its file)
"""

import argparse
import lzma
import struct
import sys
import uuid

FFS2_GUID = uuid.UUID("8c8ce578-8a3d-4f1c-9935-896185c32dd3")
FFS3_GUID = uuid.UUID("5473c07a-3dcb-4dca-bd6f-1e9689e7349a")
LZMA_SECTION_GUID = uuid.UUID("ee4e5898-3914-4259-9d6e-dc7bd79403cf")

FV_SIGNATURE = b"_FVH"
FV_HEADER_SIZE = 56            # up to and with the revision byte
ERASE_POLARITY = 0x800         # attribute: erased bytes read 0xFF

FILE_HEADER_SIZE = 24
FILE_ALIGN = 8
SECTION_ALIGN = 4
FILE_ATTR_LARGE = 0x01
FILE_ATTR_CHECKSUM = 0x40
FIXED_FILE_CHECK = 0xAA        # the file check byte when no checksum is kept
STATE_VALID = 0x07             # header construction, header valid, data valid

TYPE_DXE_CORE = 0x05
TYPE_DRIVER = 0x07
TYPE_SMM = 0x0A
TYPE_VOLUME_IMAGE = 0x0B
TYPE_RAW = 0x01
TYPE_PAD = 0xF0
UNSECTIONED_TYPES = (TYPE_RAW, TYPE_PAD)
FILE_TYPES = {"dxe": TYPE_DRIVER, "smm": TYPE_SMM}

SEC_GUID_DEFINED = 0x02
SEC_PE32 = 0x10
SEC_DXE_DEPEX = 0x13
SEC_UI = 0x15
SEC_VOLUME_IMAGE = 0x17
SEC_SMM_DEPEX = 0x1C
GUID_SECTION_HEADER_SIZE = 24  # common header, definition GUID, data offset, attributes
GUID_PROCESSING_REQUIRED = 0x01

DEPEX_PUSH = 0x02
DEPEX_TRUE = 0x06
DEPEX_END = 0x08

LZMA_HEADER_SIZE = 13          # properties byte, dictionary size u32, output size u64
LZMA_SIZE_OFFSET = 5


class LayoutError(Exception):
    """The input is not a layout this tool knows; the message says why."""


def sum8(data):
    return sum(data) & 0xFF


def sum16(data):
    return sum(struct.unpack_from("<%dH" % (len(data) // 2), data)) & 0xFFFF


def align(value, to):
    return (value + to - 1) & ~(to - 1)


# --- sections ----------------------------------------------------------------

def parse_sections(data, where):
    """Splits a file's or a section's body into (type, whole section bytes)."""
    sections, off = [], 0
    while off < len(data):
        if len(data) - off < 4:
            raise LayoutError("%s: %d stray bytes after the last section" % (where, len(data) - off))
        size = int.from_bytes(data[off:off + 3], "little")
        if size == 0xFFFFFF:
            raise LayoutError("%s: a section with an extended size (over 16 MiB) at 0x%x" % (where, off))
        if size < 4 or off + size > len(data):
            raise LayoutError("%s: section at 0x%x claims %d bytes, %d remain" % (where, off, size, len(data) - off))
        sections.append((data[off + 3], data[off:off + size]))
        off += size
        if off < len(data):
            off = align(off, SECTION_ALIGN)
    return sections


def join_sections(sections):
    """Lays sections out 4-aligned, with no padding after the last one: the
    SMM core skips a file whose last section is followed by padding."""
    out = bytearray()
    for _, raw in sections:
        out += b"\0" * (align(len(out), SECTION_ALIGN) - len(out))
        out += raw
    return bytes(out)


def section(kind, body):
    size = 4 + len(body)
    if size >= 0xFFFFFF:
        raise LayoutError("a section of %d bytes needs an extended size, which this tool does not write" % size)
    return size.to_bytes(3, "little") + bytes([kind]) + body


def depex(expression):
    """'true' or a GUID the file waits for."""
    if expression == "true":
        return bytes([DEPEX_TRUE, DEPEX_END])
    return bytes([DEPEX_PUSH]) + uuid.UUID(expression).bytes_le + bytes([DEPEX_END])


def ui_name(name):
    return (name + "\0").encode("utf-16-le")


# --- files -------------------------------------------------------------------

class FfsFile:
    def __init__(self, raw, polarity):
        self.raw = bytes(raw)
        self.polarity = polarity

    @property
    def name(self):
        return uuid.UUID(bytes_le=self.raw[:16])

    @property
    def type(self):
        return self.raw[18]

    @property
    def body(self):
        return self.raw[FILE_HEADER_SIZE:]

    @staticmethod
    def build(name, kind, attributes, body, polarity=1):
        size = FILE_HEADER_SIZE + len(body)
        if size > 0xFFFFFF:
            raise LayoutError("a file of %d bytes needs the large-file header, which this tool does not write" % size)
        header = bytearray(name.bytes_le + bytes([0, 0, kind, attributes]) + size.to_bytes(3, "little") + b"\0")
        header[16] = (-sum8(header)) & 0xFF
        header[17] = (-sum8(body)) & 0xFF if attributes & FILE_ATTR_CHECKSUM else FIXED_FILE_CHECK
        state = STATE_VALID
        header[23] = (~state & 0xFF) if polarity else state
        return FfsFile(bytes(header) + bytes(body), polarity)

    def rebuilt(self, body):
        """The same file with a new body: size and both checks recomputed."""
        return FfsFile.build(self.name, self.type, self.raw[19], body, self.polarity)

    def check(self, where):
        header = bytearray(self.raw[:FILE_HEADER_SIZE])
        state = header[23]
        header[17], header[23] = 0, 0
        if sum8(header) != 0:
            raise LayoutError("%s: file %s has a bad header checksum" % (where, self.name))
        if self.raw[19] & FILE_ATTR_CHECKSUM:
            if (sum8(self.body) + self.raw[17]) & 0xFF != 0:
                raise LayoutError("%s: file %s has a bad data checksum" % (where, self.name))
        elif self.raw[17] != FIXED_FILE_CHECK:
            raise LayoutError("%s: file %s has file check 0x%02x without a checksum attribute" % (where, self.name, self.raw[17]))
        valid = (~state & 0xFF) if self.polarity else state
        if valid & STATE_VALID != STATE_VALID or valid & 0xF8:
            raise LayoutError("%s: file %s is not in the valid state (state byte 0x%02x)" % (where, self.name, state))

    def sections(self):
        return parse_sections(self.body, "file %s" % self.name)

    def ui(self):
        if self.type in UNSECTIONED_TYPES:
            return ""
        for kind, raw in self.sections():
            if kind == SEC_UI:
                return raw[4:].decode("utf-16-le").rstrip("\0")
        return ""


# --- volumes -----------------------------------------------------------------

class Volume:
    """A firmware volume: its header bytes kept as they are, its files, and
    its length; free space is everything after the last file."""

    def __init__(self, data, where):
        data = bytes(data)
        self.where = where
        if len(data) < FV_HEADER_SIZE + 8 or data[40:44] != FV_SIGNATURE:
            raise LayoutError("%s: no firmware volume header (\"_FVH\") where one was expected" % where)
        (self.length,) = struct.unpack_from("<Q", data, 32)
        attributes, header_length, _, ext_offset, _, revision = struct.unpack_from("<IHHHBB", data, 44)
        fs = uuid.UUID(bytes_le=data[16:32])
        if fs not in (FFS2_GUID, FFS3_GUID):
            raise LayoutError("%s: file system %s is neither FFS2 nor FFS3" % (where, fs))
        if revision != 2:
            raise LayoutError("%s: volume header revision %d, only 2 is known" % (where, revision))
        if self.length != len(data):
            raise LayoutError("%s: the volume claims 0x%x bytes but holds 0x%x" % (where, self.length, len(data)))
        if not attributes & ERASE_POLARITY:
            raise LayoutError("%s: erase polarity 0 (erased bytes 0x00) is not handled" % where)
        if header_length % 2 or header_length > len(data) or sum16(data[:header_length]) != 0:
            raise LayoutError("%s: the volume header checksum does not hold" % where)
        blocks, off = 0, FV_HEADER_SIZE
        while True:
            count, size = struct.unpack_from("<II", data, off)
            off += 8
            if count == 0 and size == 0:
                break
            blocks += count * size
            if off + 8 > header_length:
                raise LayoutError("%s: the block map runs past the header" % where)
        if blocks != self.length:
            raise LayoutError("%s: the block map covers 0x%x bytes of 0x%x" % (where, blocks, self.length))
        first = header_length
        if ext_offset:
            if ext_offset < header_length or ext_offset + 20 > len(data):
                raise LayoutError("%s: the extended header offset 0x%x lies outside the volume" % (where, ext_offset))
            (ext_size,) = struct.unpack_from("<I", data, ext_offset + 16)
            first = ext_offset + ext_size
            if ext_size < 20 or first > len(data):
                raise LayoutError("%s: the extended header claims %d bytes" % (where, ext_size))
        self.header = data[:first]
        self.files = []
        off = align(first, FILE_ALIGN)
        while off + FILE_HEADER_SIZE <= len(data) and data[off:off + FILE_HEADER_SIZE] != b"\xff" * FILE_HEADER_SIZE:
            if data[off + 19] & FILE_ATTR_LARGE:
                raise LayoutError("%s: a large file at 0x%x (extended size) is not handled" % (where, off))
            size = int.from_bytes(data[off + 20:off + 23], "little")
            if size < FILE_HEADER_SIZE or off + size > len(data):
                raise LayoutError("%s: file at 0x%x claims %d bytes" % (where, off, size))
            f = FfsFile(data[off:off + size], 1)
            f.check(where)
            self.files.append(f)
            off = align(off + size, FILE_ALIGN)
        if data[min(off, len(data)):].strip(b"\xff"):
            raise LayoutError("%s: bytes after the last file at 0x%x are not free space" % (where, off))

    def serialize(self):
        out = bytearray(self.header)
        for f in self.files:
            out += b"\xff" * (align(len(out), FILE_ALIGN) - len(out))
            out += f.raw
        if len(out) > self.length:
            raise LayoutError("%s: the files need 0x%x bytes, the volume has 0x%x" % (self.where, len(out), self.length))
        return bytes(out + b"\xff" * (self.length - len(out)))

    def used(self):
        end = len(self.header)
        for f in self.files:
            end = align(end, FILE_ALIGN) + len(f.raw)
        return end


def split_device(data):
    """The flash device as a list of volumes laid end to end."""
    volumes, off = [], 0
    while off < len(data):
        v = Volume(data[off:off + struct.unpack_from("<Q", data, off + 32)[0]] if off + 40 <= len(data) else b"",
                   "volume at 0x%x" % off)
        volumes.append(v)
        off += v.length
    return volumes


# --- the compressed volume file ----------------------------------------------

def lzma_unpack(body, where):
    if len(body) < LZMA_HEADER_SIZE:
        raise LayoutError("%s: LZMA data too short" % where)
    (size,) = struct.unpack_from("<Q", body, LZMA_SIZE_OFFSET)
    out = lzma.decompress(body, format=lzma.FORMAT_ALONE)
    if size != len(out):
        raise LayoutError("%s: the LZMA header says %d bytes, the stream holds %d" % (where, size, len(out)))
    return out


def lzma_pack(data):
    """LZMA-alone data with the real output size in its header: Python's
    encoder writes "size unknown" there, which the firmware's decoder takes
    for the size. A fast preset: the data need only fit the file's volume
    (OVMF's DXE volume packs into 2.0 of its 3.3 MB, five times faster than
    at preset 6), and every preset's stream is a plain LZMA stream to the
    decoder."""
    out = bytearray(lzma.compress(data, format=lzma.FORMAT_ALONE, preset=1))
    out[LZMA_SIZE_OFFSET:LZMA_HEADER_SIZE] = struct.pack("<Q", len(data))
    return bytes(out)


class Device:
    """An OVMF flash device, unpacked down to its DXE volume."""

    def __init__(self, data):
        self.size = len(data)
        self.volumes = split_device(bytes(data))
        holders = [(vi, fi) for vi, v in enumerate(self.volumes) for fi, f in enumerate(v.files)
                   if f.type == TYPE_VOLUME_IMAGE]
        if len(holders) != 1:
            raise LayoutError("expected one volume-image file in the device, found %d" % len(holders))
        self.holder = holders[0]
        if self.holder[1] != len(self.volumes[self.holder[0]].files) - 1:
            # Repacking changes the file's size; files behind it would move.
            raise LayoutError("the volume-image file is not the last file of its volume")
        holder = self.volumes[self.holder[0]].files[self.holder[1]]
        sections = holder.sections()
        if len(sections) != 1 or sections[0][0] != SEC_GUID_DEFINED:
            raise LayoutError("file %s: expected one GUID-defined section, found types %s"
                              % (holder.name, [hex(k) for k, _ in sections]))
        raw = sections[0][1]
        guid = uuid.UUID(bytes_le=raw[4:20])
        data_offset, attributes = struct.unpack_from("<HH", raw, 20)
        if guid != LZMA_SECTION_GUID or not attributes & GUID_PROCESSING_REQUIRED or data_offset != GUID_SECTION_HEADER_SIZE:
            raise LayoutError("file %s: the section is not LZMA-compressed (GUID %s, data at %d)"
                              % (holder.name, guid, data_offset))
        self.guid_attributes = attributes
        self.inner = parse_sections(lzma_unpack(raw[data_offset:], "file %s" % holder.name), "compressed section")
        self.inner_volumes = {}
        for i, (kind, body) in enumerate(self.inner):
            if kind == SEC_VOLUME_IMAGE:
                self.inner_volumes[i] = Volume(body[4:], "inner volume %d" % i)
        dxe = [i for i, v in self.inner_volumes.items() if any(f.type == TYPE_DXE_CORE for f in v.files)]
        if len(dxe) != 1:
            raise LayoutError("expected one volume holding the DXE core in the compressed section, found %d" % len(dxe))
        self.dxe = self.inner_volumes[dxe[0]]

    def inner_payload(self):
        return join_sections([(k, section(k, self.inner_volumes[i].serialize()) if i in self.inner_volumes else raw)
                              for i, (k, raw) in enumerate(self.inner)])

    def serialize(self):
        payload = self.inner_payload()
        guided = section(SEC_GUID_DEFINED, LZMA_SECTION_GUID.bytes_le
                         + struct.pack("<HH", GUID_SECTION_HEADER_SIZE, self.guid_attributes) + lzma_pack(payload))
        vi, fi = self.holder
        volume = self.volumes[vi]
        volume.files[fi] = volume.files[fi].rebuilt(guided)
        return b"".join(v.serialize() for v in self.volumes)

    def find(self, name):
        for v in [*self.volumes, *self.inner_volumes.values()]:
            for f in v.files:
                if f.name == name:
                    return f
        return None


def driver_file(kind, name, image, expression, label):
    if image[:2] != b"MZ":
        raise LayoutError("%s is not a PE image (no MZ header)" % label)
    depex_type = SEC_SMM_DEPEX if kind == TYPE_SMM else SEC_DXE_DEPEX
    sections = [(depex_type, section(depex_type, depex(expression))),
                (SEC_PE32, section(SEC_PE32, image)),
                (SEC_UI, section(SEC_UI, ui_name(label)))]
    return FfsFile.build(name, kind, 0, join_sections(sections))


# --- commands ----------------------------------------------------------------

def cmd_list(args):
    dev = Device(open(args.device, "rb").read())
    for v in [*dev.volumes, *dev.inner_volumes.values()]:
        print("%s: 0x%x bytes, 0x%x used, %d files" % (v.where, v.length, v.used(), len(v.files)))
        for f in v.files:
            print("  %s type 0x%02x %7d %s" % (f.name, f.type, len(f.raw), f.ui()))


def cmd_add(args):
    data = open(args.device, "rb").read()
    dev = Device(data)
    for kind, name, path, expression in args.file:
        if kind not in FILE_TYPES:
            raise LayoutError("file type %r: only %s" % (kind, " or ".join(FILE_TYPES)))
        guid = uuid.UUID(name)
        if dev.find(guid) is not None:
            raise LayoutError("a file named %s is already in the device" % guid)
        label = path.rsplit("/", 1)[-1].rsplit(".", 1)[0]
        dev.dxe.files.append(driver_file(FILE_TYPES[kind], guid, open(path, "rb").read(), expression, label))
    payload = dev.inner_payload()
    out = dev.serialize()
    verify_written(Device(data), out, payload)
    open(args.output, "wb").write(out)


def cmd_extract(args):
    dev = Device(open(args.device, "rb").read())
    f = dev.find(uuid.UUID(args.name))
    if f is None:
        raise LayoutError("no file named %s" % args.name)
    pe = [raw for kind, raw in f.sections() if kind == SEC_PE32]
    if len(pe) != 1:
        raise LayoutError("file %s has %d PE32 sections" % (args.name, len(pe)))
    open(args.output, "wb").write(pe[0][4:])


def verify_written(before, written, payload):
    """Parses what was written: the compressed section must hold exactly the
    intended payload, and every other volume header and file be as before."""
    after = Device(written)
    if len(written) != before.size:
        raise LayoutError("the written device is 0x%x bytes, the input 0x%x" % (len(written), before.size))
    if after.inner_payload() != payload:
        raise LayoutError("the written device does not hold the intended volumes")
    for vi, (a, b) in enumerate(zip(before.volumes, after.volumes)):
        kept = [fi for fi in range(len(a.files)) if (vi, fi) != before.holder]
        if a.header != b.header or len(a.files) != len(b.files) or any(a.files[i].raw != b.files[i].raw for i in kept):
            raise LayoutError("%s changed" % a.where)


def check_round_trip(data):
    """Repacks the device unchanged and verifies the result."""
    dev = Device(data)
    payload = dev.inner_payload()
    repacked = dev.serialize()
    verify_written(Device(data), repacked, payload)
    return repacked


def cmd_check(args):
    data = open(args.device, "rb").read()
    check_round_trip(data)
    print("round trip holds: %s" % args.device)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = p.add_subparsers(dest="command", required=True)
    s = sub.add_parser("list", help="list the volumes and files")
    s.add_argument("device")
    s.set_defaults(run=cmd_list)
    s = sub.add_parser("add", help="append driver files to the DXE volume and repack")
    s.add_argument("device")
    s.add_argument("output")
    s.add_argument("--file", nargs=4, action="append", required=True, metavar=("TYPE", "GUID", "IMAGE", "DEPEX"),
                   help="TYPE smm or dxe; DEPEX 'true' or the GUID the driver waits for")
    s.set_defaults(run=cmd_add)
    s = sub.add_parser("extract", help="write a file's PE32 image")
    s.add_argument("device")
    s.add_argument("name")
    s.add_argument("output")
    s.set_defaults(run=cmd_extract)
    s = sub.add_parser("check", help="repack unchanged and compare")
    s.add_argument("device")
    s.set_defaults(run=cmd_check)
    args = p.parse_args(argv)
    try:
        args.run(args)
    except LayoutError as e:
        print("fvtool: %s" % e, file=sys.stderr)
        return 1
    except lzma.LZMAError as e:
        print("fvtool: the compressed section does not decompress: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
