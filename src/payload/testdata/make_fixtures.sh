#!/usr/bin/env bash
# Rebuilds the small archives the archive's interoperability tests and
# its fuzz corpus start from: one written by Info-ZIP zip, one by Python's
# zipfile, one with names that try to climb out of the target root, and one
# whose sizes are all in ZIP64 fields.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

export TZ=UTC
cd "$work"
mkdir -p tree/maps/tur.it.2012.08 tree/docs
for i in $(seq 1 200); do echo "road $i: segment data for the map release"; done \
  > tree/maps/tur.it.2012.08/roads.bin
printf 'tovren sample\n' > tree/docs/readme.txt
: > tree/docs/empty.txt
head -c 600 /dev/zero | tr '\0' 'z' > tree/stored.bin
chmod 444 tree/docs/readme.txt
touch -d '2012-08-31 12:34:56' tree/maps/tur.it.2012.08/roads.bin
touch -d '2011-01-02 03:04:06' tree/docs/readme.txt tree/docs/empty.txt
touch -d '2010-06-07 08:09:10' tree/stored.bin
touch -d '2012-08-30 00:00:00' tree/maps/tur.it.2012.08 tree/maps tree/docs
(cd tree && rm -f "$here/infozip.zip" && zip -q -r -X0 "$here/infozip.zip" stored.bin &&
  zip -q -r "$here/infozip.zip" maps docs)

python3 - "$here" <<'PY'
import sys, zipfile
here = sys.argv[1]

def info(name, date, mode, method):
    entry = zipfile.ZipInfo(name, date_time=date)
    entry.external_attr = mode << 16
    entry.compress_type = method
    return entry

D, S = zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED
roads = "".join(f"road {i}: python segment\n" for i in range(150))
with zipfile.ZipFile(f"{here}/python.zip", "w") as archive:
    archive.writestr(info("maps/", (2012, 8, 30, 0, 0, 0), 0o40755, S), "")
    archive.writestr(info("maps/roads.bin", (2012, 8, 31, 12, 34, 56), 0o100644, D), roads)
    archive.writestr(info("maps/ro.txt", (2001, 2, 3, 4, 5, 6), 0o100444, D), "read only\n")
    archive.writestr(info("empty.bin", (2012, 1, 1, 0, 0, 0), 0o100644, S), "")
    archive.writestr(info("plain.txt", (1999, 12, 31, 23, 59, 58), 0o100644, S), "stored text\n")

with zipfile.ZipFile(f"{here}/climbing.zip", "w") as archive:
    for name in ["../x", "a/../../x", "..\\x", "C:\\x", "/etc/x", "../up/", "ok.txt"]:
        archive.writestr(info(name, (2012, 8, 31, 0, 0, 0), 0o100644, D), f"{name}\n")
PY

# Every size in ZIP64 extended-information fields: each record holds
# 0xFFFFFFFF for both sizes, the central record's real sizes in its ZIP64
# field (after a block of another kind), the local header's in its own.
python3 - "$here" <<'PY'
import struct, sys, zlib
here = sys.argv[1]

def dos(year, month, day, hour, minute, second):
    return (year - 1980) << 25 | month << 21 | day << 16 | hour << 11 | minute << 5 | second // 2

entries = [
    ("maps/", b"", 0, 0o40755, dos(2012, 8, 30, 0, 0, 0)),
    ("maps/roads.bin", "".join(f"road {i}: zip64 segment\n" for i in range(120)).encode(), 8,
     0o100644, dos(2012, 8, 31, 12, 34, 56)),
    ("maps/ro.txt", b"read only\n", 0, 0o100444, dos(2001, 2, 3, 4, 5, 6)),
    ("empty.bin", b"", 8, 0o100644, dos(2012, 1, 1, 0, 0, 0)),
]
out, central = bytearray(), bytearray()
for name, data, method, mode, when in entries:
    packed = data
    if method == 8:
        squeeze = zlib.compressobj(9, zlib.DEFLATED, -15)
        packed = squeeze.compress(data) + squeeze.flush()
    crc, raw = zlib.crc32(data), name.encode()
    sizes = struct.pack("<HHQQ", 1, 16, len(data), len(packed))
    offset = len(out)
    out += struct.pack("<IHHHIIIIHH", 0x04034B50, 45, 0, method, when, crc,
                       0xFFFFFFFF, 0xFFFFFFFF, len(raw), len(sizes)) + raw + sizes + packed
    extra = struct.pack("<HHI", 0xCAFE, 4, 0) + sizes
    central += struct.pack("<IHHHHIIIIHHHHHII", 0x02014B50, 0x0300 | 45, 45, 0, method, when,
                           crc, 0xFFFFFFFF, 0xFFFFFFFF, len(raw), len(extra), 0, 0, 0,
                           mode << 16, offset) + raw + extra
start = len(out)
out += central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries),
                             len(central), start, 0)
with open(f"{here}/zip64.zip", "wb") as archive:
    archive.write(out)
PY
