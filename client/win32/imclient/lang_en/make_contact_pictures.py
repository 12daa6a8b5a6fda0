#!/usr/bin/env python3
"""Draws the contact list header's filter button for all contacts and for online contacts only
(18 x 18, on magenta, the transparent colour); the presence strip the rows draw with is made by
make_pictures.py --presence. Run it to remake the committed files: make_contact_pictures.py FOLDER"""
import os
import sys

from make_pictures import MAGENTA, bmp24


def funnel(online):
    # A funnel; with "online only" a green dot beside it.
    def pixel(x, y):
        if online and (x - 13.5) ** 2 + (y - 12.5) ** 2 <= 10: return (40, 170, 60)
        if 4 <= y <= 6 and 2 <= x <= 13: return (255, 255, 255)
        if 7 <= y <= 10 and 2 + (y - 6) <= x <= 13 - (y - 6): return (255, 255, 255)
        if 11 <= y <= 15 and 6 <= x <= 9: return (255, 255, 255)
        return MAGENTA
    return pixel


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(out, "filter_all.bmp"), "wb") as f:
        f.write(bmp24(18, 18, funnel(False)))
    with open(os.path.join(out, "filter_online.bmp"), "wb") as f:
        f.write(bmp24(18, 18, funnel(True)))


if __name__ == "__main__":
    main()
