#!/usr/bin/env python3
"""Draws the contact list's pictures: the presence strip (16-pixel square cells on magenta, the
transparent colour: closed folder, open folder, available, away or idle, busy, offline, unknown or
blocked, not valid) and the header's filter button for all contacts and for online contacts only
(18 x 18). Run it to remake the committed files: make_contact_pictures.py FOLDER"""
import os
import sys

from make_pictures import MAGENTA, bmp24


def folder(open_):
    def cell(x, y):
        if 2 <= y <= 3 and 1 <= x <= 6: return (200, 150, 40)
        if open_ and 7 <= y <= 13 and 3 + (13 - y) // 3 <= x <= 15 - (13 - y) // 3 and y >= 7:
            return (245, 205, 90) if 7 < y < 13 else (160, 110, 20)
        if 4 <= y <= 13 and 1 <= x <= 14: return (230, 180, 60) if 1 < x < 14 and 4 < y < 13 else (160, 110, 20)
        return None
    return cell


def ball(fill, mark=None):
    def cell(x, y):
        d = (x - 7.5) ** 2 + (y - 7.5) ** 2
        if d > 42: return None
        if d > 30: return tuple(max(0, c - 70) for c in fill)
        if mark is not None and mark(x, y): return (255, 255, 255)
        return fill
    return cell


def clock_hands(x, y):
    return (x == 7 or x == 8) and 3 <= y <= 8 or (y == 7 or y == 8) and 7 <= x <= 11


def bar(x, y):
    return 3 <= x <= 12 and 6 <= y <= 9


def question(x, y):
    return (5 <= x <= 10 and y in (3, 4)) or (x in (9, 10) and 3 <= y <= 7) or (x in (7, 8) and 7 <= y <= 9) \
        or (x in (7, 8) and 11 <= y <= 12)


def slash(x, y):
    return abs(x - y) <= 1 and 3 <= x <= 12


CELLS = [
    folder(False),
    folder(True),
    ball((40, 170, 60)),
    ball((240, 180, 30), clock_hands),
    ball((210, 40, 40), bar),
    ball((160, 160, 160)),
    ball((120, 120, 150), question),
    ball((90, 90, 90), slash),
]


def strip_pixel(x, y):
    colour = CELLS[x // 16](x % 16, y)
    return colour if colour is not None else MAGENTA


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
    with open(os.path.join(out, "presence.bmp"), "wb") as f:
        f.write(bmp24(16 * len(CELLS), 16, strip_pixel))
    with open(os.path.join(out, "filter_all.bmp"), "wb") as f:
        f.write(bmp24(18, 18, funnel(False)))
    with open(os.path.join(out, "filter_online.bmp"), "wb") as f:
        f.write(bmp24(18, 18, funnel(True)))


if __name__ == "__main__":
    main()
