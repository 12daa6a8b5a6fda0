#!/usr/bin/env python3
"""Draws the options sheet's pictures, 16 x 16 on magenta (the transparent colour): the sounds page's
Play button (a triangle), its row marks for a sound (a speaker) and an alert (a small window), and the
privacy page's lock of an administrator's entry. Run it to remake the committed files:
make_options_pictures.py FOLDER"""
import os
import sys

from make_pictures import MAGENTA, bmp24

INK = (33, 49, 165)


def play(x, y):
    if 4 <= x <= 11 and abs(y - 7.5) <= (x - 4) * 0.55 + 0.5 and abs(y - 7.5) <= 4.5: return (0, 120, 0)
    return MAGENTA


def speaker(x, y):
    if 3 <= x <= 5 and 6 <= y <= 9: return INK
    if 6 <= x <= 9 and abs(y - 7.5) <= (x - 5) + 1.5: return INK
    if x in (11, 13) and abs(y - 7.5) <= (x - 8) * 0.6: return INK
    return MAGENTA


def alert(x, y):
    if 2 <= x <= 13 and 3 <= y <= 12:
        if y <= 5: return INK
        if x in (2, 13) or y == 12: return INK
        return (255, 250, 220)
    return MAGENTA


def lock(x, y):
    if 4 <= x <= 11 and 7 <= y <= 13: return (200, 150, 30)
    if 5 <= x <= 10 and 2 <= y <= 6 and (x in (5, 10) or y == 2): return (90, 90, 90)
    return MAGENTA


def main(folder):
    for name, pixel in (("sound_play.bmp", play), ("sound_on.bmp", speaker), ("alert_on.bmp", alert),
                        ("privacy_lock.bmp", lock)):
        with open(os.path.join(folder, name), "wb") as out:
            out.write(bmp24(16, 16, pixel))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__)))
