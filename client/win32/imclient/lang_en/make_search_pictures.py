#!/usr/bin/env python3
"""Draws the find-user results page's searching animation, 48 x 32 on the window colour the control
leaves transparent (the first pixel's colour): a magnifier circling over a page of lines, looped. Run it
to remake the committed file: make_search_pictures.py FOLDER"""
import math
import os
import sys

from make_pictures import avi, frame_rows

WIDTH, HEIGHT = 48, 32
PALETTE = [(255, 255, 255), (200, 200, 200), (60, 60, 60), (120, 170, 230), (33, 49, 165)]
PALETTE += [(0, 0, 0)] * (256 - len(PALETTE))
FRAMES = 8


def frame(n):
    angle = 2 * math.pi * n / FRAMES
    cx, cy = 24 + 8 * math.cos(angle), 15 + 5 * math.sin(angle)

    def index(x, y):
        d = (x - cx) ** 2 + (y - cy) ** 2
        if 30 <= d <= 48: return 2
        if d < 30: return 3
        hx, hy = x - (cx + 5), y - (cy + 5)
        if 0 <= hx <= 7 and abs(hx - hy) <= 1.2: return 4
        if 8 <= x <= 40 and 4 <= y <= 28 and y % 4 == 0: return 1
        return 0
    return frame_rows(WIDTH, HEIGHT, index)


def main(folder):
    with open(os.path.join(folder, "searching.avi"), "wb") as out:
        out.write(avi([frame(n) for n in range(FRAMES)], WIDTH, HEIGHT, PALETTE, 120000))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
