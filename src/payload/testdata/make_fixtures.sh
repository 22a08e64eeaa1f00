#!/usr/bin/env bash
# Rebuilds the small archives the archive's interoperability tests and
# its fuzz corpus start from: one written by Info-ZIP zip, one by Python's
# zipfile, one with names that try to climb out of the target root.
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
