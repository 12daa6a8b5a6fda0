#!/usr/bin/env python3
"""Draws the main window's tab strip picture: the contact list's tab, a 16 x 20 picture of two people
(a head over shoulders each) on magenta, the transparent colour. Run it to remake the committed file:
make_tab_pictures.py FOLDER"""
import os
import sys

from make_pictures import MAGENTA, bmp24


def person(x, y, cx, top, colour):
    # A round head of radius 2.5 and shoulders below it.
    if (x - cx) ** 2 + (y - (top + 2.5)) ** 2 <= 6.5: return colour
    if top + 6 <= y <= top + 10 and abs(x - cx) <= (y - top - 4) + 0.5: return colour
    return None


def contacts(x, y):
    return person(x, y, 10.5, 3, (33, 49, 165)) or person(x, y, 5.5, 7, (0, 128, 64)) or MAGENTA


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(out, "contacts_tab.bmp"), "wb") as f:
        f.write(bmp24(16, 20, contacts))


if __name__ == "__main__":
    main()
