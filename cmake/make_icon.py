#!/usr/bin/env python3
"""Draws the application icon (the page's logo) at 256, 128, 64, 48, 32 and
16 pixels, writes each as a PNG and all six as one ICO file.

usage: make_icon.py OUT_DIR   ->  OUT_DIR/zelvo.ico, OUT_DIR/zelvo-<size>.png
"""
import math
import os
import struct
import sys
import zlib

SIZES = [256, 128, 64, 48, 32, 16]
TEAL = (0x3E, 0xC6, 0xA8)
BLUE = (0x2F, 0x6F, 0xDF)
YELLOW = (0xFF, 0xD1, 0x66)
Z_PATH = [(20, 21), (44, 21), (22, 43), (44, 43)]


def inside_rounded(x, y, x0=4.0, y0=4.0, x1=60.0, y1=60.0, r=16.0):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return x0 <= x <= x1 and y0 <= y <= y1 and (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def near_path(x, y, width=3.0):
    for (ax, ay), (bx, by) in zip(Z_PATH, Z_PATH[1:]):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        if (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 <= width * width:
            return True
    return False


def sample(x, y):
    """Colour and alpha at a point of the 64-unit drawing."""
    if (x - 47) ** 2 + (y - 17) ** 2 <= 16:
        return YELLOW + (255,)
    if not inside_rounded(x, y):
        return (0, 0, 0, 0)
    if near_path(x, y):
        return (255, 255, 255, 255)
    t = max(0.0, min(1.0, (x + y - 8) / 112))
    return tuple(round(a + (b - a) * t) for a, b in zip(TEAL, BLUE)) + (255,)


def render(size):
    n = 4 if size <= 64 else 3
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(n):
                for sx in range(n):
                    c = sample((px + (sx + 0.5) / n) * 64 / size, (py + (sy + 0.5) / n) * 64 / size)
                    a = c[3]
                    acc[0] += c[0] * a
                    acc[1] += c[1] * a
                    acc[2] += c[2] * a
                    acc[3] += a
            alpha = acc[3] / (n * n)
            if acc[3]:
                row += bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(alpha)])
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    images = [render(s) for s in SIZES]
    for s, data in zip(SIZES, images):
        with open(os.path.join(out, f"zelvo-{s}.png"), "wb") as f:
            f.write(data)
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for s, data in zip(SIZES, images):
        entries += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(os.path.join(out, "zelvo.ico"), "wb") as f:
        f.write(header + entries + b"".join(images))


if __name__ == "__main__":
    main()
