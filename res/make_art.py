#!/usr/bin/env python3
"""Draws the updater's own artwork and writes it beside this script:

  banner.bmp   the dialog's banner, 240 x 136 pixels, 24 bits, uncompressed:
               a road leading to a city skyline at dusk, the product name in
               large letters and a red traffic-message badge;
  tovren.ico   the program's icon group: 128, 96, 72, 64, 48, 44, 32, 24, 22
               and 16 pixels at 32 bits, and 16 pixels at 24 bits;
  icons/hicolor/<N>x<N>/apps/tovren.png
               the desktop's icons at 16, 22, 24, 32, 48, 64, 128 and 256
               pixels: those of the group are its images as they are, and
               256 is drawn at that size too, never scaled up.

Everything is drawn from the shapes below, with nothing but the standard
library, so the output is the same on every machine. Run it again after
changing a shape:  python3 res/make_art.py
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# A 5 x 7 pixel alphabet of our own, for the product name.
GLYPHS = {
    "K": ["1...1", "1..1.", "1.1..", "11...", "1.1..", "1..1.", "1...1"],
    "E": ["11111", "1....", "1....", "1111.", "1....", "1....", "11111"],
    "S": [".1111", "1....", "1....", ".111.", "....1", "....1", "1111."],
    "T": ["11111", "..1..", "..1..", "..1..", "..1..", "..1..", "..1.."],
    "R": ["1111.", "1...1", "1...1", "1111.", "1.1..", "1..1.", "1...1"],
    "I": [".111.", "..1..", "..1..", "..1..", "..1..", "..1..", ".111."],
    "N": ["1...1", "11..1", "1.1.1", "1..11", "1...1", "1...1", "1...1"],
    "!": ["..1..", "..1..", "..1..", "..1..", "..1..", ".....", "..1.."],
}


def mix(a, b, t):
    t = min(1.0, max(0.0, t))
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


def in_text(text, x, y, left, top, scale, spacing, slant):
    """Whether (x, y) falls on a letter of text drawn at (left, top)."""
    row = (y - top) / scale
    if row < 0 or row >= 7:
        return False
    x = x + (row - 7) * slant * scale  # leans the letters forward
    column = (x - left) / scale
    step = 5 + spacing / scale
    index = int(column // step)
    if column < 0 or index >= len(text):
        return False
    within = column - index * step
    if within >= 5:
        return False
    return GLYPHS[text[index]][int(row)][int(within)] == "1"


# --- the banner -----------------------------------------------------------

BANNER_W, BANNER_H = 240, 136
HORIZON = 84
VANISH_X = 132

# Buildings of the skyline: left, right, height above the horizon.
TOWERS = [(4, 18, 16), (16, 30, 26), (28, 38, 20), (38, 52, 34), (50, 60, 24),
          (60, 74, 42), (72, 84, 30), (84, 92, 22), (92, 106, 38), (104, 116, 50),
          (116, 124, 28), (142, 154, 36), (152, 166, 46), (166, 176, 26),
          (176, 190, 40), (190, 200, 22), (200, 214, 32), (212, 226, 20), (226, 238, 28)]


def road_half_width(y):
    return 2 + (y - HORIZON) / (BANNER_H - HORIZON) * 78


def banner_colour(x, y):
    # The product name, with a dark shadow below and to the right.
    name = dict(text="KESTRIN", left=8, top=9, scale=4, spacing=3, slant=0.18)
    if in_text(x=x, y=y, **name):
        return (255, 255, 255)
    if in_text(x=x - 2, y=y - 2, **name):
        return (20, 24, 48)

    # The traffic-message badge: a red disc with a white ring and a white
    # exclamation mark, and two white waves on each side.
    cx, cy, radius = 214, 26, 18
    d = math.hypot(x - cx, y - cy)
    if d <= radius:
        if d > radius - 2.5:
            return (255, 255, 255)
        if in_text("!", x, y, cx - 7.5, cy - 11, 3, 0, 0):
            return (255, 255, 255)
        return (214, 36, 40)
    for wave in (radius + 4, radius + 8):
        if abs(d - wave) < 1.1 and abs(y - cy) < (x - cx if x > cx else cx - x) * 0.8:
            return (255, 236, 236)

    if y < HORIZON:
        # Towers stand against the dusk sky, with a few lit windows.
        for left, right, height in TOWERS:
            if left <= x < right and y >= HORIZON - height:
                wx, wy = (x - left) % 4, (HORIZON - y) % 5
                lit = (int(x) * 7 + int(y) * 13 + left) % 5 < 2
                if wx >= 1 and wx < 2.5 and wy >= 1 and wy < 3 and lit:
                    return (255, 214, 110)
                return mix((24, 32, 64), (40, 44, 78), (HORIZON - y) / 60)
        return mix((30, 52, 120), (244, 150, 80), (y / HORIZON) ** 1.6)

    # The road: grey asphalt, white edges and a dashed centre line.
    half = road_half_width(y)
    offset = abs(x - VANISH_X)
    if offset <= half:
        depth = (y - HORIZON) / (BANNER_H - HORIZON)
        if offset > half - max(0.6, depth * 3):
            return (236, 236, 236)
        dash = (math.log(1 + (y - HORIZON)) * 3.2) % 2 < 1
        if offset < max(0.4, depth * 1.6) and dash:
            return (250, 250, 250)
        return mix((110, 112, 120), (72, 74, 80), depth)
    return mix((36, 74, 44), (70, 120, 60), (y - HORIZON) / (BANNER_H - HORIZON))


def render(width, height, colour, samples=3):
    """The picture as rows of RGB(A) tuples, each pixel the mean of
    samples x samples points within it."""
    rows = []
    for py in range(height):
        row = []
        for px in range(width):
            total = None
            for sy in range(samples):
                for sx in range(samples):
                    c = colour(px + (sx + 0.5) / samples, py + (sy + 0.5) / samples)
                    total = list(c) if total is None else [total[i] + c[i] for i in range(len(c))]
            row.append(tuple(int(round(v / (samples * samples))) for v in total))
        rows.append(row)
    return rows


def bmp_file(rows):
    height, width = len(rows), len(rows[0])
    stride = (width * 3 + 3) & ~3
    pixels = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        pixels += line + bytes(stride - len(line))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 3780, 3780, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return header + info + bytes(pixels)


# --- the icon -------------------------------------------------------------

def icon_colour(u, v, size):
    """The icon at (u, v) in 0..1, as RGBA."""
    # A rounded square tile.
    corner = 0.2
    qx, qy = max(abs(u - 0.5) - (0.5 - corner), 0), max(abs(v - 0.5) - (0.5 - corner), 0)
    if math.hypot(qx, qy) > corner:
        return (0, 0, 0, 0)
    # The badge, top right.
    d = math.hypot(u - 0.74, v - 0.27)
    if d < 0.17:
        if d > 0.17 - max(0.03, 1.2 / size):
            return (255, 255, 255, 255)
        return (214, 36, 40, 255)
    horizon = 0.5
    if v < horizon:
        # A small skyline against the sky, on the larger sizes.
        if size >= 32:
            for left, right, top in ((0.08, 0.2, 0.34), (0.2, 0.3, 0.26), (0.3, 0.42, 0.38),
                                     (0.58, 0.68, 0.32), (0.68, 0.8, 0.42), (0.8, 0.92, 0.36)):
                if left <= u < right and v >= top:
                    return (22, 30, 62, 255)
        return mix((40, 84, 160, 255), (236, 150, 84, 255), v / horizon)
    depth = (v - horizon) / (1 - horizon)
    half = 0.02 + depth * 0.36
    offset = abs(u - 0.5)
    if offset <= half:
        if offset > half - max(0.03, 1.0 / size):
            return (240, 240, 240, 255)
        if offset < max(0.012, 0.6 / size) + depth * 0.02 and (depth * 6) % 1 < 0.55:
            return (250, 250, 250, 255)
        return (96, 100, 108, 255)
    return (44, 96, 54, 255)


def icon_rows(size):
    return render(size, size, lambda x, y: icon_colour(x / size, y / size, size), samples=4)


def icon_image(rows, bits):
    """One image of an icon file: a device-independent bitmap of twice the
    height (colour rows, then the transparency mask), bottom-up."""
    size = len(rows)
    colour = bytearray()
    stride = (size * (bits // 8) + 3) & ~3
    for row in reversed(rows):
        line = bytearray()
        for r, g, b, a in row:
            line += bytes((b, g, r, a)) if bits == 32 else bytes((b, g, r))
        colour += line + bytes(stride - len(line))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x, pixel in enumerate(row):
            if pixel[3] < 128:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, len(colour) + len(mask), 0, 0, 0, 0)
    return info + bytes(colour) + bytes(mask)


def ico_file(images):
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, bits, image in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, bits, len(image), offset)
        offset += len(image)
        data += image
    return directory + entries + data


def png_file(rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\0" + bytes(c for pixel in row for c in pixel) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


# The sizes of the icon theme's folders that the desktop entry's icon fills.
DESKTOP_ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def main():
    with open(os.path.join(HERE, "banner.bmp"), "wb") as out:
        out.write(bmp_file(render(BANNER_W, BANNER_H, banner_colour)))

    images = []
    for size in (128, 96, 72, 64, 48, 44, 32, 24, 22, 16):
        images.append((size, 32, icon_image(icon_rows(size), 32)))
    # The 24-bit image has no alpha: transparent pixels are kept black and
    # masked out.
    flat = [[pixel if pixel[3] >= 128 else (0, 0, 0, 0) for pixel in row] for row in icon_rows(16)]
    images.append((16, 24, icon_image(flat, 24)))
    with open(os.path.join(HERE, "tovren.ico"), "wb") as out:
        out.write(ico_file(images))

    for size in DESKTOP_ICON_SIZES:
        folder = os.path.join(HERE, "icons", "hicolor", f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "tovren.png"), "wb") as out:
            out.write(png_file(icon_rows(size)))


if __name__ == "__main__":
    main()
