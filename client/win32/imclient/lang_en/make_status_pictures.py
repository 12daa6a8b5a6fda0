#!/usr/bin/env python3
"""Draws the conversation status panel's two animations, 30 x 16 on a background the controls leave
transparent (the first pixel's colour): someone typing (three dots rising in turn, looped) and a message
arrived (an envelope that fades in, played once). Run it to remake the committed files:
make_status_pictures.py FOLDER"""
import os
import sys

from make_pictures import avi, frame_rows, mix

WIDTH, HEIGHT = 30, 16
PALETTE = [(212, 208, 200)] + [mix((212, 208, 200), (33, 49, 165), i / 7) for i in range(1, 8)]
PALETTE += [(250, 240, 200), (90, 90, 90)] + [(0, 0, 0)] * (256 - 10)


def typing_frame(n):
    def index(x, y):
        for k in range(3):
            lift = 3 if (n // 2) % 3 == k else 0
            cx, cy = 8 + 7 * k, 10 - lift
            if (x - cx) ** 2 + (y - cy) ** 2 <= 4.5: return 7
        return 0
    return frame_rows(WIDTH, HEIGHT, index)


def message_frame(n):
    def index(x, y):
        if 3 <= y <= 13 and 6 <= x <= 23:
            if y in (3, 13) or x in (6, 23): return 9
            if abs((x - 14.5) * 0.6) - (y - 3) > -0.6 and abs((x - 14.5) * 0.6) - (y - 3) < 0.6 and y <= 9: return 9
            return 8 if n >= 4 else min(7, 2 + n)
        return 0
    return frame_rows(WIDTH, HEIGHT, index)


def main(folder):
    with open(os.path.join(folder, "typing.avi"), "wb") as out:
        out.write(avi([typing_frame(n) for n in range(6)], WIDTH, HEIGHT, PALETTE, 150000))
    with open(os.path.join(folder, "message_arrived.avi"), "wb") as out:
        out.write(avi([message_frame(n) for n in range(6)], WIDTH, HEIGHT, PALETTE, 100000))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
