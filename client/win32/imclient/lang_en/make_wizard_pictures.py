#!/usr/bin/env python3
"""Draws the banner pictures of wizard and invitation pages, all 56 pixels high: the left picture with a
magnifier over a person (the search pages) or two people (the invitation), on magenta where the banner
shows through; the tiled band, a pale vertical gradient; and the right picture, the band fading into a
rounded end. Run it to remake the committed files: make_wizard_pictures.py FOLDER"""
import os
import sys

from make_pictures import MAGENTA, bmp24

HEIGHT = 56


def band(y):
    t = y / (HEIGHT - 1)
    return (int(236 - 30 * t), int(242 - 22 * t), 255)


def person(cx, cy, body):
    def pixel(x, y):
        if (x - cx) ** 2 + (y - cy) ** 2 <= 36: return (230, 170, 120)
        if y >= cy + 8 and abs(x - cx) <= (y - cy - 4) * 0.8 and y <= cy + 22: return body
        return None
    return pixel


def left(people):
    def pixel(x, y):
        for figure in people:
            c = figure(x, y)
            if c: return c
        if people is SEARCH:
            d = (x - 36) ** 2 + (y - 30) ** 2
            if 64 <= d <= 110: return (60, 60, 60)
            if 0 <= x - 42 <= 10 and abs((x - 42) - (y - 36)) <= 1.5: return (60, 60, 60)
        if x > 52: return band(y)
        return MAGENTA if (x - 52) ** 2 + (y - 28) ** 2 > 40 ** 2 else band(y)
    return pixel


SEARCH = [person(22, 18, (50, 100, 200))]
INVITE = [person(18, 18, (50, 100, 200)), person(36, 16, (40, 150, 60))]


def right(x, y):
    return band(y) if (x - 0) ** 2 + (y - 28) ** 2 <= 30 ** 2 else MAGENTA


def main(folder):
    files = {
        "header_left.bmp": (64, HEIGHT, left(SEARCH)),
        "header_invitation.bmp": (64, HEIGHT, left(INVITE)),
        "header_tile.bmp": (8, HEIGHT, lambda x, y: band(y)),
        "header_right.bmp": (24, HEIGHT, right),
    }
    for name, (width, height, pixel) in files.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(bmp24(width, height, pixel))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
