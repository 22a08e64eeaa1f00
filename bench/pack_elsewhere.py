#!/usr/bin/env python3
"""The same payload as another packer makes it: one deflate stream a file.

    pack_elsewhere.py <payload.zip> <out.zip>

Every entry of the payload, in its order, with its name, time and
attributes, is written again by Python's zipfile at zlib's default level:
an ordinary ZIP without this project's restart points, as a release packed
by any other tool would come.
"""
import shutil
import sys
import zipfile


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, target = sys.argv[1], sys.argv[2]
    with zipfile.ZipFile(source) as given, \
            zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as packed:
        for entry in given.infolist():
            again = zipfile.ZipInfo(entry.filename, entry.date_time)
            again.external_attr = entry.external_attr
            again.create_system = entry.create_system
            if entry.is_dir():
                packed.writestr(again, b"")
                continue
            again.compress_type = zipfile.ZIP_DEFLATED
            with given.open(entry) as data, packed.open(again, "w", force_zip64=False) as out:
                shutil.copyfileobj(data, out, 1 << 20)


if __name__ == "__main__":
    main()
