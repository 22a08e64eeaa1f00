#!/usr/bin/env python3
"""Makes the payloads the device tests' updaters carry, the way a release's
payload is made (host 0, folders 0x30, files 0x20, DOS times):

  road.zip     a release of a few files, one of them large, one named in
               mixed case, their times odd and even minutes apart
  big.zip      a small entry, then one big entry that takes a while to
               write to the stick, then small ones again
  refused.zip  a name with a character FAT refuses
  collide.zip  two files whose names differ in case alone, one place on FAT
  huge.zip     an entry of 4 GiB, one byte more than FAT holds in a file

usage: make_device_payloads.py <output-folder> <big-entry-bytes>
"""

import sys
import zipfile
from pathlib import Path

FOLDERS = ["Vantrel/", "Vantrel/Maps/", "Vantrel/Maps/tur.it.2012.08/"]
NEW_MAP = "Vantrel/Maps/tur.it.2012.08/tur.dbp"
CHUNK = 1 << 20


def entry_info(name, time):
    info = zipfile.ZipInfo(name, time)
    info.create_system = 0
    info.external_attr = 0x30 if name.endswith("/") else 0x20
    info.compress_type = zipfile.ZIP_STORED if name.endswith("/") else zipfile.ZIP_DEFLATED
    return info


def pattern(size, seed):
    """Bytes that deflate well but are never zero, so that a file that was
    never written is not taken for one that was."""
    line = ("%08d new map data of the release 120831\n" % seed).encode()
    return (line * (size // len(line) + 1))[:size]


def write_release(path, files):
    with zipfile.ZipFile(path, "w") as archive:
        for folder in FOLDERS:
            archive.writestr(entry_info(folder, (2012, 8, 31, 9, 30, 0)), b"")
        for name, time, data in files:
            info = entry_info(name, time)
            if callable(data):
                info.file_size = data.size
                with archive.open(info, "w", force_zip64=data.size >= 0xFFFFFFFF) as stream:
                    data(stream)
            else:
                archive.writestr(info, data)


class Streamed:
    """An entry's data written in chunks: size bytes of the pattern."""

    def __init__(self, size, seed):
        self.size = size
        self.chunk = pattern(CHUNK, seed) if seed is not None else bytes(CHUNK)

    def __call__(self, stream):
        left = self.size
        while left > 0:
            stream.write(self.chunk[:min(left, CHUNK)])
            left -= CHUNK


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    big = int(sys.argv[2])
    write_release(out / "road.zip", [
        ("Vantrel/TMC.dll", (2012, 8, 31, 9, 1, 4), pattern(16 * 1024, 1)),
        (NEW_MAP, (2012, 8, 31, 9, 12, 58), pattern(3 * CHUNK + 123, 2)),
        ("Vantrel/Maps/tur.it.2012.08/TurItaly.Idx", (2012, 8, 30, 23, 59, 58),
         pattern(4000, 3)),
        ("Vantrel/Maps/world/world.dbp", (2012, 8, 31, 9, 13, 0), pattern(4096, 4)),
        ("Vantrel/Maps/content.lst", (2012, 8, 31, 9, 20, 2), b"tur.it.2012.08\r\n"),
    ])
    write_release(out / "big.zip", [
        ("Vantrel/TMC.dll", (2012, 8, 31, 9, 1, 4), pattern(16 * 1024, 5)),
        (NEW_MAP, (2012, 8, 31, 9, 12, 58), Streamed(big, 6)),
        ("Vantrel/Maps/world/world.dbp", (2012, 8, 31, 9, 13, 0), pattern(4096, 7)),
        ("Vantrel/Maps/content.lst", (2012, 8, 31, 9, 20, 2), b"tur.it.2012.08\r\n"),
    ])
    write_release(out / "refused.zip", [
        ("Vantrel/TMC.dll", (2012, 8, 31, 9, 1, 4), pattern(1000, 10)),
        ("Vantrel/Maps/what?.dat", (2012, 8, 31, 9, 0, 0), pattern(1000, 11)),
    ])
    write_release(out / "collide.zip", [
        ("Vantrel/TMC.dll", (2012, 8, 31, 9, 1, 4), pattern(1000, 13)),
        ("Vantrel/Maps/A.dat", (2012, 8, 31, 9, 0, 0), pattern(1000, 14)),
        ("Vantrel/Maps/a.dat", (2012, 8, 31, 9, 0, 0), pattern(1000, 15)),
    ])
    write_release(out / "huge.zip", [
        ("Vantrel/TMC.dll", (2012, 8, 31, 9, 1, 4), pattern(1000, 12)),
        ("Vantrel/Maps/tur.it.2012.08/huge.dat", (2012, 8, 31, 9, 0, 0),
         Streamed(4 << 30, None)),
    ])


if __name__ == "__main__":
    main()
