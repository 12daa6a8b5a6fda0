#!/usr/bin/env python3
"""Draws the search results header's sort arrows (9 x 8, dark grey on magenta, the transparent colour):
pointing up for ascending, down for descending. Run it to remake the committed files:
make_results_pictures.py FOLDER"""
import os
import sys

from make_pictures import MAGENTA, bmp24

GREY = (64, 64, 64)


def arrow(up):
    # A triangle, its point at the top (up) or the bottom, rows 1 to 5 of 8.
    def pixel(x, y):
        row = y - 1 if up else 5 - y
        if 0 <= row <= 4 and 4 - row <= x <= 4 + row: return GREY
        return MAGENTA
    return pixel


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(out, "sort_up.bmp"), "wb") as f:
        f.write(bmp24(9, 8, arrow(True)))
    with open(os.path.join(out, "sort_down.bmp"), "wb") as f:
        f.write(bmp24(9, 8, arrow(False)))


if __name__ == "__main__":
    main()
