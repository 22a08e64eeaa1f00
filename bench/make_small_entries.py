#!/usr/bin/env python3
"""Cuts a release tree's files into many small files of a new release tree.

    make_small_entries.py <release-tree> <new-tree> <count>

The new tree holds the same bytes as the files of <release-tree>, in <count>
files of nearly equal size below Vantrel/Maps/tur.it.2012.08/tiles/, a
thousand to a folder, so that a payload packed from it has as many entries
as that and the same data to unpack.
"""
import os
import sys


def main():
    source, target, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    files = sorted(os.path.join(folder, name)
                   for folder, _, names in os.walk(source) for name in names)
    total = sum(os.path.getsize(path) for path in files)
    piece = max(1, total // count)
    base = os.path.join(target, "Vantrel", "Maps", "tur.it.2012.08", "tiles")

    def pieces():
        # The bytes not yet cut, from at: each piece is cut without copying
        # what follows it.
        pending = b""
        at = 0
        for path in files:
            with open(path, "rb") as data:
                while block := data.read(1 << 20):
                    pending = pending[at:] + block
                    at = 0
                    while len(pending) - at >= piece:
                        yield pending[at:at + piece]
                        at += piece
        if len(pending) > at:
            yield pending[at:]

    written = 0
    for number, data in enumerate(pieces()):
        # The last file takes what is left over.
        if number >= count:
            with open(last, "ab") as out:
                out.write(data)
            continue
        folder = os.path.join(base, "%03d" % (number // 1000))
        if number % 1000 == 0:
            os.makedirs(folder, exist_ok=True)
        last = os.path.join(folder, "%06d.bin" % number)
        with open(last, "wb") as out:
            out.write(data)
        written += 1
    print("%d files, %d bytes" % (written, total))


if __name__ == "__main__":
    main()
