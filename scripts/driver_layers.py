#!/usr/bin/env python3
"""The driver's folders as layers: a file may include headers of its own
folder and of the layers below it, never of one above, nor of another folder
of its own layer (the handler folders are one layer: none includes another).
Exits 1, naming each such include, and 2 for a folder the order does not list.

  scripts/driver_layers.py [DRIVER_DIR]
"""
import pathlib
import re
import sys

# From the bottom up, one row a layer. The routers (dispatch/) are the only
# layer above the handler folders; startup/ above them binds the services
# and registers the software-SMI table.
LAYERS = [
    ["platform"],  # UEFI types and services as the driver uses them, CPU primitives
    ["state"],  # everything kept in SMRAM for the life of the boot, one struct per subsystem
    ["hw"],  # port, timing and memory primitives, CMOS, EC and keyboard-controller channels,
    # the processor-throttle arbitration, flash block rewrites
    ["mailbox"],  # the mailbox area, the command and service codes, the registration
    ["setup"],  # SetupData and the setup-option synchronisation
    [  # the handler folders
        "sw_smi",  # sub-functions of software SMI 0xBE
        "services",  # the service commands' handlers, key store, key table, password gate
        "register_interface",  # the hardware-control register interface
        "boot_order",  # boot order exchange and the preset protocol
        "diag",  # diagnostic words and the identification record
        "device_settings",  # table commands for device and power settings
    ],
    ["dispatch"],  # the routers: software-SMI table, call dispatcher, command and service tables
    ["startup"],  # the entry point: two-pass start-up and service binding
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(relative):
    parts = pathlib.PurePosixPath(relative).parts
    return parts[0] if len(parts) > 1 else None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "driver")
    rank = {name: i for i, layer in enumerate(LAYERS) for name in layer}
    refused, unknown = [], set()
    for path in sorted(p for p in root.rglob("*") if p.suffix in (".h", ".cc")):
        source = folder_of(path.relative_to(root).as_posix())
        if source not in rank:
            unknown.add(source or path.name)
            continue
        for number, line in enumerate(path.read_text().splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = folder_of(m.group(1))
            if target is None:
                continue  # a file at the top of driver/, named above as not in the order
            if target not in rank:
                unknown.add(target)
            elif rank[target] > rank[source]:
                refused.append(f"driver/{path.relative_to(root)}:{number}: {source}/ includes {m.group(1)}, a layer above it")
            elif rank[target] == rank[source] and target != source:
                refused.append(
                    f"driver/{path.relative_to(root)}:{number}: {source}/ includes {m.group(1)}, another folder of its layer"
                )
    for name in sorted(unknown):
        print(f"driver/{name}: not in the layer order of scripts/driver_layers.py", file=sys.stderr)
    for line in refused:
        print(line, file=sys.stderr)
    if unknown:
        return 2
    return 1 if refused else 0


if __name__ == "__main__":
    sys.exit(main())
