#!/usr/bin/env python3
"""Draws the caption panes' pictures: the expand/collapse strip (two 16 x 16 cells on magenta, the
transparent colour: 0 collapsed, a triangle pointing down; 1 expanded, pointing up) and the separator
line drawn along a caption's top row with the Windows colours (a light line on magenta, 64 x 3, whose
middle row is the one drawn). Run it to remake the committed files: make_caption_pictures.py FOLDER"""
import os
import sys

from make_pictures import MAGENTA, bmp24


def chevron(x, y):
    # Cell 0 a white triangle pointing down, cell 1 one pointing up.
    cell, cx = divmod(x, 16)
    row = (y - 5) if cell == 1 else (10 - y)
    if 0 <= row <= 5 and abs(cx - 7.5) <= row + 0.5: return (255, 255, 255)
    return MAGENTA


def line(x, y):
    if y == 1 and 2 <= x <= 61: return (235, 240, 250)
    return MAGENTA


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(out, "caption_toggle.bmp"), "wb") as f:
        f.write(bmp24(32, 16, chevron))
    with open(os.path.join(out, "caption_line.bmp"), "wb") as f:
        f.write(bmp24(64, 3, line))


if __name__ == "__main__":
    main()
