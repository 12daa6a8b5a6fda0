#!/usr/bin/env python3
"""Draws the emoticon strip (17 cells of 20 x 20 pixels on magenta, the transparent colour: the twelve
faces in emoticon order, then five spare plain faces) and the transcript's marker picture (a rule on
white, shown as it is). Run it to
remake the committed files: make_emoticon_pictures.py FOLDER"""
import math
import os
import sys

from make_pictures import MAGENTA, bmp24

CELL = 20
CELLS = 17
YELLOW = (250, 214, 60)
EDGE = (150, 110, 20)
INK = (40, 30, 20)


def inside(x, y, cx, cy, r):
    return (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r


def face(cell, x, y):
    c = CELL / 2
    if cell == 8 and y <= 2 and abs(abs(x + 0.5 - c) / 6 + abs(y - 1) / 1.6 - 1) <= 0.3:
        return (240, 200, 40)  # the angel's halo
    top = 3 if cell == 8 else 1
    cy = c + (1 if cell == 8 else 0)
    if not inside(x, y, c, cy, c - top):
        return None
    if not inside(x, y, c, cy, c - top - 1):
        return EDGE
    ex, ey = 6.5, cy - 3
    left_eye = inside(x, y, ex, ey, 1.6)
    right_eye = inside(x, y, CELL - ex, ey, 1.6)
    if cell == 2 and y == int(ey) and 11 <= x <= 15:
        return INK  # wink
    if left_eye or (right_eye and cell != 2):
        return INK
    dx, dy = x + 0.5 - c, y + 0.5 - cy
    smile = lambda: abs(dy - (5 - dx * dx * 0.12)) <= 0.8 and abs(dx) <= 5
    frown = lambda: abs(dy - (3 + dx * dx * 0.1)) <= 0.8 and abs(dx) <= 4.5
    mouth = {
        0: smile,
        1: frown,
        2: smile,
        3: lambda: inside(x, y, c, cy + 4, 2.2),
        4: lambda: 4 <= dy <= 5 and abs(dx) <= 4,
        5: lambda: abs(dy - 4 + dx * 0.3) <= 0.6 and abs(dx) <= 4,
        6: lambda: 2 <= dy <= 6 - dx * dx * 0.12 and abs(dx) <= 5,
        7: frown,
        8: smile,
        9: lambda: abs(dy - 4) <= 0.6 and abs(dx) <= 3,
        10: lambda: abs(abs(dx) - abs(dy - 4)) <= 0.6 and abs(dx) <= 2.5,
        11: lambda: abs(dx) <= 0.7 and 1 <= dy <= 5 and dy != 4,
    }.get(cell, lambda: abs(dy - 4) <= 0.6 and abs(dx) <= 3)
    if mouth():
        return INK
    if cell == 7 and inside(x, y, CELL - ex, ey + 3, 1.2):
        return (60, 120, 230)  # a tear
    if cell == 9 and dy > -1 and dy < 2 and abs(abs(dx) - 5.5) <= 1.5:
        return (240, 120, 110)  # blushing
    if cell == 4:
        return (235, 90, 60)
    return YELLOW


def strip_pixel(x, y):
    colour = face(x // CELL, x % CELL, y)
    return MAGENTA if colour is None else colour


def marker_pixel(x, y, w=16, h=16):
    if abs(y + 0.5 - h / 2) <= 1.5 and 2 <= x <= 13:
        return (120, 140, 170)
    return (255, 255, 255)


def main(folder):
    with open(os.path.join(folder, "emoticons.bmp"), "wb") as f:
        f.write(bmp24(CELL * CELLS, CELL, strip_pixel))
    with open(os.path.join(folder, "transcript_marker.bmp"), "wb") as f:
        f.write(bmp24(16, 16, marker_pixel))


if __name__ == "__main__":
    main(sys.argv[1])
