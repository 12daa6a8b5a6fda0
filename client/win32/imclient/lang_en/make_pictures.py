#!/usr/bin/env python3
"""Draws the client's own pictures: the link buttons' picture strip (16-pixel square cells on magenta,
the transparent colour) and the hand cursor of clickable controls. Run it to remake the committed
files: make_pictures.py STRIP.bmp CURSOR.cur"""
import struct
import sys

MAGENTA = (255, 0, 255)


def bmp24(width, height, pixel):
    stride = (width * 3 + 3) & ~3
    rows = b""
    for y in range(height - 1, -1, -1):
        row = b"".join(bytes((b, g, r)) for (r, g, b) in (pixel(x, y) for x in range(width)))
        rows += row + b"\0" * (stride - width * 3)
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + 40 + len(rows), 0, 0, 54) + header + rows


# Each cell: a function of (x, y) in 0..15 giving a colour or None (transparent).
def arrow(x, y):
    if 7 <= y <= 8 and 2 <= x <= 11: return (33, 49, 165)
    if abs(y - 7.5) <= (13 - x) and 10 <= x <= 13: return (33, 49, 165)
    return None


def plus(x, y):
    if (6 <= x <= 9 and 2 <= y <= 13) or (6 <= y <= 9 and 2 <= x <= 13): return (40, 150, 60)
    return None


def envelope(x, y):
    if 3 <= y <= 12 and 1 <= x <= 14:
        if y in (3, 12) or x in (1, 14) or abs((x - 7.5) * 0.6) - (y - 3) > -0.6 and y <= 8 and abs((x - 7.5) * 0.6) - (y - 3) < 0.6:
            return (90, 90, 90)
        return (250, 240, 200)
    return None


def folder(x, y):
    if 2 <= y <= 3 and 1 <= x <= 6: return (200, 150, 40)
    if 4 <= y <= 13 and 1 <= x <= 14: return (230, 180, 60) if 1 < x < 14 and 4 < y < 13 else (160, 110, 20)
    return None


def person(x, y):
    if (x - 7.5) ** 2 + (y - 4.5) ** 2 <= 7: return (230, 170, 120)
    if y >= 9 and abs(x - 7.5) <= (y - 6): return (50, 100, 200)
    return None


def cross(x, y):
    if abs(x - y) <= 1 and 2 <= x <= 13 or abs(x + y - 15) <= 1 and 2 <= x <= 13: return (200, 40, 40)
    return None


def dot(x, y):
    if (x - 7.5) ** 2 + (y - 7.5) ** 2 <= 25: return (60, 170, 60)
    return None


def square(x, y):
    if 3 <= x <= 12 and 3 <= y <= 12: return (0, 0, 0) if x in (3, 12) or y in (3, 12) else (255, 255, 255)
    return None


CELLS = [arrow, plus, envelope, folder, person, cross, dot, square]


def strip_pixel(x, y):
    colour = CELLS[x // 16](x % 16, y)
    return colour if colour is not None else MAGENTA


# A pointing hand, 32 x 32, hot spot at the finger tip.
HAND = [
    "......XX........",
    ".....X..X.......",
    ".....X..X.......",
    ".....X..X.......",
    ".....X..XXX.....",
    ".....X..X..XXX..",
    ".XX..X..X..X..X.",
    "X..X.X..X..X..XX",
    "X...XX........X.X",
    ".X...X.........X",
    "..X............X",
    "..X............X",
    "...X..........X.",
    "....X.........X.",
    ".....X.......X..",
    ".....XXXXXXXXX..",
]


def cursor():
    size = 32
    xor = bytearray(size * 4)
    mask = bytearray(b"\xff" * (size * 4))
    for y, line in enumerate(HAND):
        inside = False
        for x, c in enumerate(line[:16]):
            row = size - 1 - y  # bottom-up
            bit = 0x80 >> (x % 8)
            if c == "X":
                mask[row * 4 + x // 8] &= ~bit  # opaque, black
            elif "X" in line[:x] and "X" in line[x + 1:16]:
                mask[row * 4 + x // 8] &= ~bit  # opaque, white inside the outline
                xor[row * 4 + x // 8] |= bit
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 1, 0, 0, 0, 0, 2, 0)
    palette = b"\0\0\0\0\xff\xff\xff\0"
    image = header + palette + bytes(xor) + bytes(mask)
    entry = struct.pack("<BBBBHHII", size, size, 2, 0, 6, 0, len(image), 6 + 16)
    return struct.pack("<HHH", 0, 2, 1) + entry + image


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(bmp24(16 * len(CELLS), 16, strip_pixel))
    with open(sys.argv[2], "wb") as f:
        f.write(cursor())
