#!/usr/bin/env python3
"""Draws the formatting toolbar's pictures: the button strip (14 cells of 16 x 18 on light grey, which the
toolbar maps to the button face), the boxes' drop arrow (on green, the transparent colour) and the
sixteen colour swatches of the colour menu. Run it in this folder to remake the committed files:
make_toolbar_pictures.py FOLDER"""
import math
import os
import sys

from make_pictures import bmp24

GREY = (192, 192, 192)
GREEN = (0, 255, 0)


# Letters of 5 x 7 dots, drawn twice the size.
GLYPHS = {
    "B": ["1111.", "1...1", "1...1", "1111.", "1...1", "1...1", "1111."],
    "I": ["..111", "...1.", "...1.", "..1..", "..1..", ".1...", "111.."],
    "U": ["1...1", "1...1", "1...1", "1...1", "1...1", "1...1", ".111."],
    "A": [".111.", "1...1", "1...1", "11111", "1...1", "1...1", "1...1"],
}
INK = (20, 20, 20)


def glyph(letter, x, y, left=3, top=1):
    rows = GLYPHS[letter]
    gx, gy = (x - left) // 2, (y - top) // 2
    if 0 <= gy < 7 and 0 <= gx < 5 and x >= left and y >= top and rows[gy][gx] == "1":
        return INK
    return None


def cell_pixel(cell, x, y):
    if cell == 0:
        return glyph("B", x, y)
    if cell == 1:
        return glyph("I", x, y)
    if cell == 2:
        if y == 16 and 2 <= x <= 13:
            return INK
        return glyph("U", x, y)
    if cell == 3:
        if 15 <= y <= 17 and 1 <= x <= 14:
            return (220, 30, 30)
        return glyph("A", x, y)
    if cell == 4:  # send: an arrow to the right
        if 7 <= y <= 10 and 2 <= x <= 9:
            return (33, 49, 165)
        if abs(y - 8.5) <= 13 - x and 9 <= x <= 13:
            return (33, 49, 165)
        return None
    if cell == 13:  # emoticons: a smiling face
        d = math.hypot(x - 7.5, y - 8.5)
        if d <= 7:
            if (x in (5, 10) and y in (6, 7)) or (d >= 3 and d <= 4.3 and y >= 10):
                return INK
            return (250, 210, 40) if d < 6.2 else (170, 120, 0)
        return None
    # Unused cells: a small grey square.
    if 6 <= x <= 9 and 7 <= y <= 10:
        return (128, 128, 128)
    return None


def strip_pixel(x, y):
    return cell_pixel(x // 16, x % 16, y) or GREY


def arrow_pixel(x, y):
    # 9 x 5: a white downward triangle.
    return (255, 255, 255) if x >= y and x <= 8 - y else GREEN


SWATCHES = [
    (0, 0, 0),  # automatic
    (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128), (128, 128, 128),
    (192, 192, 192), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255),
    (255, 255, 255),
]


def swatch(colour):
    def pixel(x, y):
        if x in (0, 27) or y in (0, 11):
            return (64, 64, 64)
        return colour
    return pixel


def main(folder):
    with open(os.path.join(folder, "format_strip.bmp"), "wb") as f:
        f.write(bmp24(16 * 14, 18, strip_pixel))
    with open(os.path.join(folder, "box_arrow.bmp"), "wb") as f:
        f.write(bmp24(9, 5, arrow_pixel))
    for i, colour in enumerate(SWATCHES):
        with open(os.path.join(folder, "swatch_%02d.bmp" % i), "wb") as f:
            f.write(bmp24(28, 12, swatch(colour)))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
