#!/usr/bin/env python3
"""The desktop's icons beside the icon group:

  - every size the icon theme asks for is there, at its own size;
  - those the icon group holds are its 32-bit images, pixel for pixel;
  - the largest, beyond the group, is drawn at its size: a picture scaled up
    from a smaller one would be made of whole blocks of one colour.

  desktop_icons_test.py <res folder>
"""

import os
import struct
import sys
import zlib

SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def png_pixels(path):
    """The RGBA rows of a PNG of 8-bit RGBA without interlace."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", f"{path}: not a PNG"
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert (depth, colour, interlace) == (8, 6, 0), f"{path}: not 8-bit RGBA"
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - 4] if x >= 4 else 0
            up = previous[x]
            corner = previous[x - 4] if x >= 4 else 0
            if kind == 1:
                line[x] = (line[x] + left) & 255
            elif kind == 2:
                line[x] = (line[x] + up) & 255
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append([tuple(line[i:i + 4]) for i in range(0, stride, 4)])
        previous = line
    return width, height, rows


def group_images(path):
    """The 32-bit images of an icon file, by size, as RGBA rows top-down."""
    with open(path, "rb") as f:
        data = f.read()
    _, _, count = struct.unpack("<HHH", data[:6])
    images = {}
    for i in range(count):
        width, _, _, _, _, bits, length, offset = struct.unpack("<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
        if bits != 32:
            continue
        size = width or 256
        pixels = data[offset + 40:offset + 40 + size * size * 4]
        rows = []
        for y in range(size):
            line = pixels[y * size * 4:(y + 1) * size * 4]
            rows.append([(line[i + 2], line[i + 1], line[i], line[i + 3]) for i in range(0, len(line), 4)])
        images[size] = list(reversed(rows))  # stored bottom-up
    return images


def main():
    res = sys.argv[1]
    group = group_images(os.path.join(res, "tovren.ico"))
    failures = []
    for size in SIZES:
        path = os.path.join(res, "icons", "hicolor", f"{size}x{size}", "apps", "tovren.png")
        if not os.path.exists(path):
            failures.append(f"no {size}x{size} icon")
            continue
        width, height, rows = png_pixels(path)
        if (width, height) != (size, size):
            failures.append(f"the {size}x{size} icon is {width}x{height}")
            continue
        if size in group:
            if rows != group[size]:
                failures.append(f"the {size}x{size} icon differs from the group's image")
        else:
            blocks = [rows[y][x:x + 2] + rows[y + 1][x:x + 2]
                      for y in range(0, size, 2) for x in range(0, size, 2)]
            mixed = sum(1 for block in blocks if len(set(block)) > 1) / len(blocks)
            if mixed < 0.02:
                failures.append(f"the {size}x{size} icon looks scaled up ({mixed:.1%} mixed blocks)")
    for failure in failures:
        print("FAIL:", failure)
    print("passed" if not failures else f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
