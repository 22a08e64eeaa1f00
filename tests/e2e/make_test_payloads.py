#!/usr/bin/env python3
"""Makes the payloads the whole-program fault tests embed in their updaters.

Each is made the way a release's payload is made (host 0, folders with the
attributes 0x30, files with 0x20, the release's DOS time) and then damaged
where a test needs it:

  release.zip         a sound release of a few small files
  slow.zip            a release whose one big entry of zeros takes a while
                      to install, followed by a few small entries
  truncated.zip       a release cut short, its directory lost with its end
  overlapping.zip     many central records over one local record whose data
                      inflates to 20 MB
  marker_entry.zip    an entry named version.log, then an entry whose data
                      does not match its CRC-32
  damaged_entry.zip   a release whose entry for Vantrel/TMC.dll does not
                      match its CRC-32
  read_only_root.zip  a release with a read-only (0x21) file at its root
  empty_folder.zip    a release with a folder entry that no file goes into

It only writes these archives into the output folder: it never runs the
updater and mounts nothing. The tests that embed them run every updater
in a private mount namespace of their own.

usage: make_test_payloads.py <output-folder> <big-entry-bytes>
"""

import struct
import sys
import zipfile
from pathlib import Path

RELEASE_TIME = (2012, 8, 31, 12, 34, 56)
RELEASE_FOLDERS = ["Vantrel/", "Vantrel/Maps/", "Vantrel/Maps/tur.it.2012.08/"]
NEW_MAP = "Vantrel/Maps/tur.it.2012.08/tur.dbp"
LIBRARY = "Vantrel/TMC.dll"
BIG_ENTRY = "Vantrel/Maps/tur.it.2012.08/zeros.dat"
ROOT_NOTICE = "notice.txt"
EMPTY_FOLDER = "Vantrel/Maps/World/"
CHUNK = 1 << 20

CENTRAL_SIGNATURE = b"PK\x01\x02"
END_SIGNATURE = b"PK\x05\x06"


def entry_info(name, attributes=None):
    info = zipfile.ZipInfo(name, RELEASE_TIME)
    info.create_system = 0
    folder = name.endswith("/")
    info.external_attr = attributes if attributes is not None else (0x30 if folder else 0x20)
    info.compress_type = zipfile.ZIP_STORED if folder else zipfile.ZIP_DEFLATED
    return info


def pattern(size, seed):
    """Bytes that deflate well but are not all alike."""
    line = ("%08d new map data of the release 120831\n" % seed).encode()
    return (line * (size // len(line) + 1))[:size]


def write_release(path, files, attributes=None):
    """A release archive: the release folders, then the files in order."""
    attributes = attributes or {}
    with zipfile.ZipFile(path, "w") as archive:
        for folder in RELEASE_FOLDERS:
            archive.writestr(entry_info(folder), b"")
        for name, data in files:
            archive.writestr(entry_info(name, attributes.get(name)), data)


def central_records(data):
    """(offset, name) of every central record, from the end record."""
    end = data.rindex(END_SIGNATURE)
    count, _, start = struct.unpack_from("<HII", data, end + 10)
    records = []
    offset = start
    for _ in range(count):
        assert data[offset:offset + 4] == CENTRAL_SIGNATURE
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", data, offset + 28)
        records.append((offset, data[offset + 46:offset + 46 + name_length].decode()))
        offset += 46 + name_length + extra_length + comment_length
    return records


def spoil_crc(path, name):
    """Records a wrong CRC-32 for the entry, in its local header and its
    central record alike, so that only its data tells."""
    data = bytearray(path.read_bytes())
    for offset, record_name in central_records(bytes(data)):
        if record_name != name:
            continue
        (crc,) = struct.unpack_from("<I", data, offset + 16)
        (local,) = struct.unpack_from("<I", data, offset + 42)
        wrong = struct.pack("<I", crc ^ 0xFFFFFFFF)
        data[offset + 16:offset + 20] = wrong
        data[local + 14:local + 18] = wrong
    path.write_bytes(bytes(data))


def make_release(path):
    write_release(path, [(NEW_MAP, pattern(64 * 1024, 10)), (LIBRARY, pattern(16 * 1024, 11)),
                         ("readme.txt", b"Release 120831\r\n")])


def make_slow(path, big_bytes):
    with zipfile.ZipFile(path, "w") as archive:
        for folder in RELEASE_FOLDERS:
            archive.writestr(entry_info(folder), b"")
        info = entry_info(BIG_ENTRY)
        info.file_size = big_bytes
        zeros = bytes(CHUNK)
        with archive.open(info, "w") as stream:
            left = big_bytes
            while left > 0:
                stream.write(zeros[:min(left, CHUNK)])
                left -= CHUNK
        archive.writestr(entry_info(NEW_MAP), pattern(64 * 1024, 1))
        archive.writestr(entry_info(LIBRARY), pattern(16 * 1024, 2))
        archive.writestr(entry_info("readme.txt"), b"Release 120831\r\n")


def make_truncated(path):
    write_release(path, [(NEW_MAP, pattern(256 * 1024, 3)), (LIBRARY, pattern(32 * 1024, 4)),
                         ("readme.txt", b"Release 120831\r\n")])
    data = path.read_bytes()
    path.write_bytes(data[:len(data) * 2 // 3])


def make_overlapping(path, records=60):
    """One local record of 20 MB of zeros and many central records over it,
    each with a name of the same length, as a header check compares."""
    first = "Vantrel/Maps/tur.it.2012.08/part00.dat"
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr(entry_info(first), bytes(20 * CHUNK))
    data = path.read_bytes()
    (offset, name), = central_records(data)
    end = data.rindex(END_SIGNATURE)
    record = data[offset:end]
    copies = [record.replace(name.encode(), ("Vantrel/Maps/tur.it.2012.08/part%02d.dat" % i).encode())
              for i in range(records)]
    directory = b"".join(copies)
    end_record = END_SIGNATURE + struct.pack("<HHHHIIH", 0, 0, records, records, len(directory),
                                             offset, 0)
    path.write_bytes(data[:offset] + directory + end_record)


def make_marker_entry(path):
    write_release(path, [("version.log", b"120831\r\n"), (LIBRARY, pattern(16 * 1024, 5)),
                         (NEW_MAP, pattern(16 * 1024, 6))])
    spoil_crc(path, LIBRARY)


def make_damaged_entry(path):
    write_release(path, [(NEW_MAP, pattern(16 * 1024, 7)), (LIBRARY, pattern(16 * 1024, 8)),
                         ("readme.txt", b"Release 120831\r\n")])
    spoil_crc(path, LIBRARY)


def make_read_only_root(path):
    write_release(path, [(LIBRARY, pattern(16 * 1024, 9)),
                         (ROOT_NOTICE, b"Read me before using the new maps.\r\n")],
                  attributes={ROOT_NOTICE: 0x21})


def make_empty_folder(path):
    write_release(path, [(EMPTY_FOLDER, b""), (LIBRARY, pattern(16 * 1024, 12)),
                         ("readme.txt", b"Release 120831\r\n")])


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    make_release(out / "release.zip")
    make_slow(out / "slow.zip", int(sys.argv[2]))
    make_truncated(out / "truncated.zip")
    make_overlapping(out / "overlapping.zip")
    make_marker_entry(out / "marker_entry.zip")
    make_damaged_entry(out / "damaged_entry.zip")
    make_read_only_root(out / "read_only_root.zip")
    make_empty_folder(out / "empty_folder.zip")


if __name__ == "__main__":
    main()
