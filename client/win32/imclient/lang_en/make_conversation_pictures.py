#!/usr/bin/env python3
"""Draws the conversation window's pictures: the side panel's and header's strip (7 cells of 16 x 16 on
magenta, the transparent colour: a group, a pencil, a lock, a clock, a speech bubble, a person, a note),
the header's panel button (2 cells: panel shown, panel hidden) and the header's frame pieces (a stretch
band, the left end, the panel button ends and the panel's right end). Run it to remake the committed
files: make_conversation_pictures.py FOLDER"""
import os
import sys

from make_pictures import MAGENTA, bmp24

FRAME = (0, 99, 148)      # the client's frame colour, as RGB
LIGHT = (110, 166, 194)


def person_at(cx, cy, body):
    def pixel(x, y):
        if (x - cx) ** 2 + (y - cy) ** 2 <= 5: return (230, 170, 120)
        if y >= cy + 4 and abs(x - cx) <= (y - cy - 1) and y <= 15: return body
        return None
    return pixel


def group(x, y):
    return person_at(5, 5, (50, 100, 200))(x, y) or person_at(10, 4, (40, 150, 60))(x, y)


def pencil(x, y):
    if abs((x - y) - 0) <= 1 and 3 <= x <= 13: return (230, 180, 60)
    if x <= 3 and y <= 3: return (60, 60, 60)
    return None


def lock(x, y):
    if 7 <= y <= 14 and 3 <= x <= 12: return (200, 160, 40)
    if 2 <= y <= 7 and (x in (5, 6, 10, 11)) or (y in (2, 3) and 5 <= x <= 11): return (120, 120, 120)
    return None


def clock(x, y):
    d = (x - 7.5) ** 2 + (y - 7.5) ** 2
    if d <= 49:
        if (x == 7 and 3 <= y <= 8) or (y == 8 and 7 <= x <= 11): return (20, 20, 20)
        return (250, 250, 250) if d <= 36 else (60, 60, 60)
    return None


def bubble(x, y):
    if 2 <= y <= 10 and 1 <= x <= 14: return (255, 255, 255) if 1 < x < 14 and 2 < y < 10 else (80, 80, 80)
    if 11 <= y <= 13 and 3 <= x <= 3 + (13 - y): return (80, 80, 80)
    return None


def note(x, y):
    # An information sign: the side panel's lines.
    d = (x - 7.5) ** 2 + (y - 7.5) ** 2
    if d <= 49:
        if 7 <= x <= 8 and (y in (3, 4) or 6 <= y <= 12): return (255, 255, 255)
        return (33, 49, 165)
    return None


CELLS = [group, pencil, lock, clock, bubble, person_at(7, 5, (200, 90, 40)), note]


def strip_pixel(x, y):
    colour = CELLS[x // 16](x % 16, y)
    return colour if colour else MAGENTA


def panel_button_pixel(x, y):
    # Two 16 x 16 cells: a chevron pointing right (panel shown: hide it) and left (show it).
    cell, u = divmod(x, 16)
    if 2 <= u <= 13 and 2 <= y <= 13:
        dx = (u - 5) if cell == 0 else (10 - u)
        if 0 <= dx <= 5 and abs(y - 7.5) <= 5.5 - dx and abs(y - 7.5) >= 3.5 - dx: return (255, 255, 255)
        return LIGHT
    return MAGENTA


def band(width, height, left_fade=False):
    def pixel(x, y):
        t = y / max(height - 1, 1)
        base = tuple(int(c * (1 - 0.35 * t) + 255 * 0.35 * t * 0.3) for c in FRAME)
        if left_fade and x < 4: return tuple(min(255, c + 40) for c in base)
        return base
    return pixel


def main(folder):
    files = {
        "conversation_strip.bmp": (16 * len(CELLS), 16, strip_pixel),
        "panel_button.bmp": (32, 16, panel_button_pixel),
        "frame_stretch.bmp": (8, 28, band(8, 28)),
        "frame_left.bmp": (8, 28, band(8, 28, True)),
        "frame_panel_shown.bmp": (16, 16, lambda x, y: panel_button_pixel(x, y)),
        "frame_panel_hidden.bmp": (16, 16, lambda x, y: panel_button_pixel(x + 16, y)),
        "frame_panel_right.bmp": (8, 28, band(8, 28, True)),
    }
    for name, (width, height, pixel) in files.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(bmp24(width, height, pixel))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
