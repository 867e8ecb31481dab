#!/usr/bin/env python3
"""Draws the demo avatars of demo-seed.json: 64x64 PNGs, printed as a JSON map
from callsign to data URL. Pure standard library, so the pictures are our own."""
import base64
import json
import math
import struct
import zlib

SIZE = 64


def png(pixels):
    rows = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def draw(background, foreground, shape):
    pixels = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            dx, dy = x + 0.5 - SIZE / 2, y + 0.5 - SIZE / 2
            if math.hypot(dx, dy) > SIZE / 2 - 1:
                row.append((0, 0, 0, 0))
            else:
                row.append(foreground + (255,) if shape(dx, dy) else background + (255,))
        pixels.append(row)
    return png(pixels)


def waves(dx, dy):
    # A mast with two arcs of radio waves above it.
    if abs(dx) < 2 and 0 < dy < 20:
        return True
    r = math.hypot(dx, dy)
    return dy < -2 and abs(dx) < -dy * 1.4 and (7 < r < 10 or 15 < r < 18)


def tower(dx, dy):
    # A lattice tower: two legs and cross bars.
    if -22 < dy < 22:
        half = (dy + 22) / 44 * 12 + 2
        if abs(abs(dx) - half) < 1.6:
            return True
        if abs(dx) < half and int(dy + 22) % 11 < 2:
            return True
    return False


def bubble(dx, dy):
    # A speech bubble with a tail.
    inside = (dx / 22) ** 2 + ((dy + 4) / 15) ** 2 < 1
    tail = 6 < dy < 20 and -14 < dx < -4 and dx + 14 > (dy - 6) * 0.7
    return inside or tail


avatars = {
    "W1OST": draw((30, 90, 170), (255, 255, 255), waves),
    "W1OST-R": draw((40, 130, 80), (240, 240, 220), tower),
    "K2TALK": draw((220, 110, 30), (255, 250, 240), bubble),
}
print(json.dumps({k: "data:image/png;base64," + base64.b64encode(v).decode() for k, v in avatars.items()}, indent=2))
