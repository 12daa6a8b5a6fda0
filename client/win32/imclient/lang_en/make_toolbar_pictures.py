#!/usr/bin/env python3
"""Draws the formatting toolbar's pictures: the button strip (14 cells of 16 x 18 on light grey, which the
toolbar maps to the button face; cells 5 to 12 are the archive search window's), the boxes' drop arrow (on
green, the transparent colour) and the sixteen colour swatches of the colour menu. Run it in this folder to remake the committed files:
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
    if cell in (5, 6):  # save the session, save the list: a disk (the list's with lines on its label)
        return disk(x, y, lines=cell == 6)
    if cell in (7, 8):  # print the session, print the list: a printer (the list's page with lines)
        return printer(x, y, lines=cell == 8)
    if cell == 9:  # new search: a magnifier
        d = math.hypot(x - 6.5, y - 7.5)
        if 3.2 <= d <= 4.8:
            return (40, 40, 40)
        if d < 3.2:
            return (190, 225, 250)
        if 9 <= x <= 14 and abs((y - 10.5) - (x - 9.5)) <= 1.0:
            return (120, 70, 20)
        return None
    if cell in (10, 11):  # previous, next: a green arrow to the left or the right
        u = 15 - x if cell == 10 else x
        if 7 <= y <= 10 and 2 <= u <= 8:
            return (30, 140, 50)
        if abs(y - 8.5) <= 14 - u and 8 <= u <= 14:
            return (30, 140, 50)
        return None
    if cell == 12:  # stop: a red disc with a white bar
        d = math.hypot(x - 7.5, y - 8.5)
        if d <= 6.5:
            return (255, 255, 255) if 7 <= y <= 10 and 4 <= x <= 11 else (200, 30, 30)
        return None
    # Unused cells: a small grey square.
    if 6 <= x <= 9 and 7 <= y <= 10:
        return (128, 128, 128)
    return None


def disk(x, y, lines):
    if not (2 <= x <= 13 and 2 <= y <= 15):
        return None
    if 5 <= x <= 10 and 2 <= y <= 6:  # the shutter
        return (200, 200, 210) if x != 9 else (60, 60, 70)
    if 4 <= x <= 11 and 9 <= y <= 15:  # the label
        if lines and y in (11, 13) and 5 <= x <= 10:
            return (60, 60, 160)
        return (250, 250, 250)
    return (40, 60, 140)


def printer(x, y, lines):
    if 4 <= x <= 11 and 1 <= y <= 8:  # the page
        if lines and y in (3, 5, 7) and 5 <= x <= 10:
            return (60, 60, 60)
        return (255, 255, 255) if 5 <= x <= 10 else (90, 90, 90)
    if 1 <= x <= 14 and 8 <= y <= 13:  # the body
        if y == 10 and x == 12:
            return (40, 200, 40)
        return (150, 150, 150) if y > 8 else (90, 90, 90)
    if 4 <= x <= 11 and 14 <= y <= 16:  # the paper coming out
        return (255, 255, 255)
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
