#!/usr/bin/env python3
"""Draws the application's icon files in this folder.

The mark is the one the page shows (web/public/mark.svg): a rounded slate
square, a pale "V" and an amber dot above it. Each size is rendered
directly (4x4 samples a pixel), so small sizes stay crisp. Needs only the
standard library; the output is deterministic, so re-running it changes
nothing unless the drawing changes.

    python3 config/icons/draw_icons.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

SLATE = (0x2F, 0x4B, 0x5C)
CREAM = (0xF3, 0xE9, 0xD2)
AMBER = (0xE0, 0xA4, 0x58)


def inside_rounded_square(x, y):
    # The square spans 4..60 of a 64-unit canvas with corner radius 14.
    lo, hi, r = 4.0, 60.0, 14.0
    if x < lo or x > hi or y < lo or y > hi:
        return False
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def distance_to_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def sample(x, y):
    """The colour (r, g, b, a) at a point of the 64-unit canvas."""
    if (x - 32) ** 2 + (y - 17) ** 2 <= 16:
        return AMBER + (255,)
    stroke = min(distance_to_segment(x, y, 18, 20, 32, 46), distance_to_segment(x, y, 32, 46, 46, 20))
    if stroke <= 3.0:
        return CREAM + (255,)
    if inside_rounded_square(x, y):
        return SLATE + (255,)
    return (0, 0, 0, 0)


def render(size):
    n = 4
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) * 64.0 / size
                    y = (py + (sy + 0.5) / n) * 64.0 / size
                    r, g, b, a = sample(x, y)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3] / (n * n)
            if acc[3] == 0:
                row += bytes(4)
            else:
                row += bytes(round(c / acc[3]) for c in acc[:3]) + bytes([round(alpha)])
        rows.append(bytes(row))
    return rows


def png(size):
    rows = render(size)
    raw = b"".join(b"\x00" + row for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    # ICONDIR, one ICONDIRENTRY a size (0 means 256), then the PNG bodies.
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    bodies = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(bodies))
        bodies += data
    return out + bodies


def icns(images):
    types = {16: b"icp4", 32: b"icp5", 64: b"icp6", 128: b"ic07", 256: b"ic08"}
    body = b"".join(types[s] + struct.pack(">I", 8 + len(d)) + d for s, d in images if s in types)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def main():
    pngs = {size: png(size) for size in (16, 24, 32, 48, 64, 128, 256)}
    for size in (16, 24, 32, 48, 64, 128):
        write(f"{size}x{size}.png", pngs[size])
    write("128x128@2x.png", pngs[256])
    write("icon.ico", ico([(s, pngs[s]) for s in (16, 24, 32, 48, 64, 256)]))
    write("icon.icns", icns([(s, pngs[s]) for s in (16, 32, 64, 128, 256)]))


if __name__ == "__main__":
    main()
