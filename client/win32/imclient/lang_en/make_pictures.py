#!/usr/bin/env python3
"""Draws the client's own pictures: the link buttons' picture strip (16-pixel square cells on magenta,
the transparent colour) and the hand cursor of clickable controls; with --shell, the pictures of the
shell's windows: the product icon, the log-in banner and its mark, the main window's background, the
log-in links' strip (32-pixel cells) and the about box's picture; with --presence, the presence
pictures, the popup's pictures and the notification-area icons; with --animation, the connecting
animation. Run it to remake the committed files: make_pictures.py STRIP.bmp CURSOR.cur,
make_pictures.py --shell FOLDER, make_pictures.py --presence FOLDER, make_pictures.py --animation FILE"""
import math
import struct
import sys

MAGENTA = (255, 0, 255)


def bmp24(width, height, pixel):
    stride = (width * 3 + 3) & ~3
    rows = b""
    for y in range(height - 1, -1, -1):
        row = b"".join(bytes((b, g, r)) for (r, g, b) in (pixel(x, y) for x in range(width)))
        rows += row + b"\0" * (stride - width * 3)
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + 40 + len(rows), 0, 0, 54) + header + rows


# Each cell: a function of (x, y) in 0..15 giving a colour or None (transparent).
def arrow(x, y):
    if 7 <= y <= 8 and 2 <= x <= 11: return (33, 49, 165)
    if abs(y - 7.5) <= (13 - x) and 10 <= x <= 13: return (33, 49, 165)
    return None


def plus(x, y):
    if (6 <= x <= 9 and 2 <= y <= 13) or (6 <= y <= 9 and 2 <= x <= 13): return (40, 150, 60)
    return None


def envelope(x, y):
    if 3 <= y <= 12 and 1 <= x <= 14:
        if y in (3, 12) or x in (1, 14) or abs((x - 7.5) * 0.6) - (y - 3) > -0.6 and y <= 8 and abs((x - 7.5) * 0.6) - (y - 3) < 0.6:
            return (90, 90, 90)
        return (250, 240, 200)
    return None


def folder(x, y):
    if 2 <= y <= 3 and 1 <= x <= 6: return (200, 150, 40)
    if 4 <= y <= 13 and 1 <= x <= 14: return (230, 180, 60) if 1 < x < 14 and 4 < y < 13 else (160, 110, 20)
    return None


def person(x, y):
    if (x - 7.5) ** 2 + (y - 4.5) ** 2 <= 7: return (230, 170, 120)
    if y >= 9 and abs(x - 7.5) <= (y - 6): return (50, 100, 200)
    return None


def cross(x, y):
    if abs(x - y) <= 1 and 2 <= x <= 13 or abs(x + y - 15) <= 1 and 2 <= x <= 13: return (200, 40, 40)
    return None


def dot(x, y):
    if (x - 7.5) ** 2 + (y - 7.5) ** 2 <= 25: return (60, 170, 60)
    return None


def square(x, y):
    if 3 <= x <= 12 and 3 <= y <= 12: return (0, 0, 0) if x in (3, 12) or y in (3, 12) else (255, 255, 255)
    return None


CELLS = [arrow, plus, envelope, folder, person, cross, dot, square]


def strip_pixel(x, y):
    colour = CELLS[x // 16](x % 16, y)
    return colour if colour is not None else MAGENTA


# A pointing hand, 32 x 32, hot spot at the finger tip.
HAND = [
    "......XX........",
    ".....X..X.......",
    ".....X..X.......",
    ".....X..X.......",
    ".....X..XXX.....",
    ".....X..X..XXX..",
    ".XX..X..X..X..X.",
    "X..X.X..X..X..XX",
    "X...XX........X.X",
    ".X...X.........X",
    "..X............X",
    "..X............X",
    "...X..........X.",
    "....X.........X.",
    ".....X.......X..",
    ".....XXXXXXXXX..",
]


def cursor():
    size = 32
    xor = bytearray(size * 4)
    mask = bytearray(b"\xff" * (size * 4))
    for y, line in enumerate(HAND):
        inside = False
        for x, c in enumerate(line[:16]):
            row = size - 1 - y  # bottom-up
            bit = 0x80 >> (x % 8)
            if c == "X":
                mask[row * 4 + x // 8] &= ~bit  # opaque, black
            elif "X" in line[:x] and "X" in line[x + 1:16]:
                mask[row * 4 + x // 8] &= ~bit  # opaque, white inside the outline
                xor[row * 4 + x // 8] |= bit
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 1, 0, 0, 0, 0, 2, 0)
    palette = b"\0\0\0\0\xff\xff\xff\0"
    image = header + palette + bytes(xor) + bytes(mask)
    entry = struct.pack("<BBBBHHII", size, size, 2, 0, 6, 0, len(image), 6 + 16)
    return struct.pack("<HHH", 0, 2, 1) + entry + image


BLUE = (0, 99, 148)  # the client's frame colour


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(int(a[i] + (b[i] - a[i]) * t) for i in range(3))


# The product mark: a speech bubble with a quill stroke, in a unit square (u, v in 0..1); None outside.
def mark(u, v, ink=(255, 255, 255), body=BLUE):
    inside = ((u - 0.5) / 0.42) ** 2 + ((v - 0.42) / 0.32) ** 2 <= 1.0
    tail = 0.28 <= u <= 0.45 and 0.66 <= v <= 0.9 and (u - 0.28) * 1.4 >= (v - 0.66)
    if not (inside or tail):
        return None
    quill = abs((u - 0.3) - (0.62 - v) * 1.1) < 0.035 and 0.25 <= u <= 0.68 and 0.2 <= v <= 0.62
    nib = ((u - 0.66) ** 2 + (v - 0.24) ** 2) <= 0.004
    return ink if quill or nib else body


def banner_pixel(x, y, w=300, h=60):
    # A blue band growing lighter to the right, a thin light line at its foot.
    if y >= h - 3:
        return (210, 226, 238)
    return mix(BLUE, (60, 150, 200), x / w)


def banner_mark_pixel(x, y, size=60):
    colour = mark((x - 6) / 48, (y - 6) / 48, BLUE, (255, 255, 255))
    return colour if colour is not None else mix(BLUE, (60, 150, 200), 1.0)


def background_pixel(x, y, w=240, h=200):
    # White, with a large pale mark in the lower right corner.
    colour = mark((x - 40) / 190, (y - 14) / 190, (236, 243, 248), (222, 234, 243))
    return colour if colour is not None else (255, 255, 255)


# The log-in links' strip: cell 0 a person with a door arrow, cell 1 two linked rings (reconnect).
def login_cell(x, y):
    if (x - 12) ** 2 + (y - 9) ** 2 <= 20: return (230, 170, 120)
    if y >= 16 and y <= 28 and abs(x - 12) <= (y - 12) * 0.8: return BLUE
    if 16 <= y <= 18 and 18 <= x <= 29: return (40, 150, 60)
    if 19 <= x <= 29 and abs(y - 17) <= (29 - x) * 0.6 and x >= 24: return (40, 150, 60)
    return None


def reconnect_cell(x, y):
    for cx in (11, 20):
        d = ((x - cx) ** 2 + (y - 16) ** 2) ** 0.5
        if 5.5 <= d <= 8: return (40, 150, 60) if cx == 11 else BLUE
    return None


def login_strip_pixel(x, y):
    colour = (login_cell, reconnect_cell)[x // 32](x % 32, y)
    return colour if colour is not None else MAGENTA


def about_pixel(x, y, w=320, h=90):
    colour = mark((x - 14) / 62, (y - 14) / 62)
    if colour is not None:
        return colour
    if y >= h - 4:
        return BLUE
    return mix((255, 255, 255), (214, 232, 244), x / w)


def icon(size):
    # 32-bit icon image with an alpha channel.
    rows = b""
    for y in range(size - 1, -1, -1):
        for x in range(size):
            colour = mark(x / size, y / size)
            rows += bytes((colour[2], colour[1], colour[0], 255)) if colour is not None else b"\0\0\0\0"
    mask = b"\0" * (((size + 31) // 32) * 4 * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(rows) + len(mask), 0, 0, 0, 0)
    return header + rows + mask


def icon_file(sizes):
    images = [icon(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def shell(folder):
    pictures = {
        "product.ico": icon_file([16, 32]),
        "login_banner.bmp": bmp24(300, 60, banner_pixel),
        "login_mark.bmp": bmp24(60, 60, banner_mark_pixel),
        "main_background.bmp": bmp24(240, 200, background_pixel),
        "login_links.bmp": bmp24(64, 32, login_strip_pixel),
        "about.bmp": bmp24(320, 90, about_pixel),
    }
    for name, data in pictures.items():
        with open(folder + "/" + name, "wb") as f:
            f.write(data)


# The presence pictures: strip 300 (16-pixel cells: closed folder, open folder, available, away or idle,
# busy, offline, unknown or blocked, not valid), the presence button's pieces (left end, background
# pattern, right end plain and encrypted, drop-down arrow, the lock strip), the notification popup's
# caption and footer pictures, and the notification-area icons.
GREEN, AMBER, RED, GREY = (40, 160, 60), (230, 160, 30), (200, 40, 40), (150, 150, 150)


def disc(colour, x, y, r=6.0):
    d = ((x - 7.5) ** 2 + (y - 7.5) ** 2) ** 0.5
    if d <= r - 1.2: return mix(colour, (255, 255, 255), max(0.0, 0.45 - d / 12))
    if d <= r: return mix(colour, (0, 0, 0), 0.35)
    return None


def presence_cell(cell, x, y):
    if cell == 0: return folder(x, y)
    if cell == 1:
        if 2 <= y <= 3 and 1 <= x <= 6: return (200, 150, 40)
        if 4 <= y <= 13 and 1 <= x <= 14 and x >= 1 + (13 - y) * 0.0: return (245, 205, 100) if y > 7 else (160, 110, 20)
        return None
    if cell == 2: return disc(GREEN, x, y)
    if cell == 3:
        c = disc(AMBER, x, y)
        if c is not None and (x == 8 and 4 <= y <= 8 or y == 8 and 8 <= x <= 10): return (90, 60, 0)
        return c
    if cell == 4:
        c = disc(RED, x, y)
        if c is not None and 7 <= y <= 8 and 4 <= x <= 11: return (255, 255, 255)
        return c
    if cell == 5:
        d = ((x - 7.5) ** 2 + (y - 7.5) ** 2) ** 0.5
        return GREY if 4.6 <= d <= 6 else None
    if cell == 6:
        c = disc(GREY, x, y)
        if c is not None and abs(x - y) <= 0.5 and 4 <= x <= 11: return (255, 255, 255)
        return c
    return cross(x, y)


def presence_strip_pixel(x, y):
    colour = presence_cell(x // 16, x % 16, y)
    return colour if colour is not None else MAGENTA


def arrow_pixel(x, y):
    # A small downward triangle, 9 x 20, centred.
    return (60, 60, 60) if 8 <= y <= 12 and abs(x - 4) <= 12 - y else MAGENTA


def lock_strip_pixel(x, y):
    # Cells: 0 empty, 1 closed lock (encrypted), 2 open lock (not encrypted), 3 a record (logged by the
    # server), 4 the record crossed out (not logged).
    cell, x = x // 16, x % 16
    if cell == 0: return MAGENTA
    if cell in (3, 4):
        if cell == 4 and abs(x - y) <= 0.6 and 2 <= x <= 13: return (200, 40, 40)
        if 3 <= y <= 12 and 3 <= x <= 12:
            if x in (3, 12) or y in (3, 12): return (90, 90, 90)
            return (250, 250, 250) if y % 3 else (120, 140, 200)
        return MAGENTA
    if 7 <= y <= 13 and 3 <= x <= 12: return (200, 160, 40) if not (x == 8 and 9 <= y <= 11) else (80, 60, 0)
    d = ((x - 7.5) ** 2 + (y - 6.5) ** 2) ** 0.5
    shackle = (x - 4.5, y - 4.5) if cell == 2 else (x - 7.5, y - 6.5)
    d = (shackle[0] ** 2 + shackle[1] ** 2) ** 0.5
    if y <= 7 and 2.5 <= d <= 4.2: return (120, 120, 120)
    return MAGENTA


def bar_left_pixel(x, y, h=22):
    # The left end: a frame-coloured edge; the rest, where the status icon goes, shows the pattern.
    return MAGENTA if x >= 2 else BLUE


def bar_pattern_pixel(x, y, h=22):
    return mix((232, 241, 248), (255, 255, 255), y / h)


def bar_right_pixel(x, y, secure, h=22):
    if x >= 20: return BLUE
    if secure:
        c = lock_strip_pixel(16 + x - 2, y - 3) if 2 <= x < 18 and 3 <= y < 19 else MAGENTA
        return c
    return MAGENTA


def caption_pixel(x, y, w=180, h=21):
    colour = mark((x - 3) / 17, (y - 2) / 17, BLUE, (255, 255, 255))
    if colour is not None: return colour
    if w - 16 <= x <= w - 6 and 5 <= y <= 15 and (abs((x - (w - 11)) - (y - 10)) <= 0.7 or abs((x - (w - 11)) + (y - 10)) <= 0.7):
        return (255, 255, 255)
    return mix(BLUE, (60, 150, 200), x / w)


def gear_pixel(x, y):
    d = ((x - 6.5) ** 2 + (y - 6.5) ** 2) ** 0.5
    if d <= 1.8: return MAGENTA
    if d <= 4.5: return (100, 100, 100)
    if d <= 6 and (int(x) + int(y)) % 3 == 0: return (100, 100, 100)
    return MAGENTA


def state_icon(colour, size=16):
    rows = b""
    for y in range(size - 1, -1, -1):
        for x in range(size):
            c = mark(x / size, y / size, (255, 255, 255), (90, 120, 150))
            dd = ((x - 11.5) ** 2 + (y - 11.5) ** 2) ** 0.5
            if colour is None: d = GREY if 2.5 <= dd <= 4.2 else None
            else: d = (mix(colour, (0, 0, 0), 0.35) if dd > 3.4 else colour) if dd <= 4.2 else None
            c = d if d is not None else c
            rows += bytes((c[2], c[1], c[0], 255)) if c is not None else b"\0\0\0\0"
    mask = b"\0" * (((size + 31) // 32) * 4 * size)
    image = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(rows) + len(mask), 0, 0, 0, 0) + rows + mask
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), 22) + image


def presence(folder):
    pictures = {
        "presence.bmp": bmp24(16 * 8, 16, presence_strip_pixel),
        "avail_arrow.bmp": bmp24(9, 20, arrow_pixel),
        "avail_lock.bmp": bmp24(80, 16, lock_strip_pixel),
        "avail_left.bmp": bmp24(28, 22, bar_left_pixel),
        "avail_pattern.bmp": bmp24(8, 22, bar_pattern_pixel),
        "avail_right.bmp": bmp24(22, 22, lambda x, y: bar_right_pixel(x, y, False)),
        "avail_right_secure.bmp": bmp24(22, 22, lambda x, y: bar_right_pixel(x, y, True)),
        "popup_caption.bmp": bmp24(180, 21, caption_pixel),
        "popup_footer.bmp": bmp24(13, 13, gear_pixel),
        "tray_offline.ico": state_icon(None),
        "tray_available.ico": state_icon(GREEN),
        "tray_busy.ico": state_icon(RED),
        "tray_away.ico": state_icon(AMBER),
    }
    for name, data in pictures.items():
        with open(folder + "/" + name, "wb") as f:
            f.write(data)


# The connecting dialog's animation: an AVI of uncompressed 8-bit frames (the form the animation
# control plays without a codec), a ring of dots whose bright dot goes round, 32 x 32, 12 frames of
# 80 ms. Palette entry 0 is the background, the control's transparent colour.
def avi(images, width, height, palette, microseconds=80000):
    """An uncompressed 8-bit AVI of `images` (bottom-up rows of palette indexes, each row padded to 4 bytes)."""
    frames = len(images)

    def chunk(fourcc, data):
        return fourcc + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")

    def lst(kind, data):
        return chunk(b"LIST", kind + data)

    frame_size = len(images[0])
    avih = struct.pack("<14I", microseconds, frame_size * 13, 0, 0x10, frames, 0, 1, frame_size, width, height, 0, 0,
                       0, 0)
    strh = b"vids" + b"DIB " + struct.pack("<IHHIIIIIIII4h", 0, 0, 0, 0, 1, 12, 0, frames, frame_size, 0, 0,
                                           0, 0, width, height)
    strf = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, frame_size, 0, 0, 256, 0)
    strf += b"".join(bytes((b, g, r, 0)) for (r, g, b) in palette)
    hdrl = lst(b"hdrl", chunk(b"avih", avih) + lst(b"strl", chunk(b"strh", strh) + chunk(b"strf", strf)))
    movi_body = b""
    index = b""
    for image in images:
        index += b"00db" + struct.pack("<III", 0x10, 4 + len(movi_body), len(image))
        movi_body += chunk(b"00db", image)
    body = b"AVI " + hdrl + lst(b"movi", movi_body) + chunk(b"idx1", index)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def frame_rows(width, height, index):
    """A frame's bottom-up rows of palette indexes from index(x, y), each row padded to 4 bytes."""
    stride = (width + 3) & ~3
    rows = b""
    for y in range(height - 1, -1, -1):
        row = bytearray(stride)
        for x in range(width):
            row[x] = index(x, y)
        rows += bytes(row)
    return rows


def animation(frames=12, size=32):
    palette = [(255, 255, 255)] + [mix((205, 222, 236), BLUE, i / 7) for i in range(8)]
    palette += [(0, 0, 0)] * (256 - len(palette))

    def frame(n):
        def index(x, y):
            value = 0
            for k in range(frames):
                angle = 2 * math.pi * k / frames - math.pi / 2
                cx, cy = 15.5 + 11 * math.cos(angle), 15.5 + 11 * math.sin(angle)
                if (x - cx) ** 2 + (y - cy) ** 2 <= 6.5:
                    age = (n - k) % frames
                    value = 8 - min(age, 7)
            return value
        return frame_rows(size, size, index)

    return avi([frame(n) for n in range(frames)], size, size, palette)


if __name__ == "__main__" and sys.argv[1] == "--animation":
    with open(sys.argv[2], "wb") as f:
        f.write(animation())
elif __name__ == "__main__" and sys.argv[1] == "--presence":
    presence(sys.argv[2])
elif __name__ == "__main__" and sys.argv[1] == "--shell":
    shell(sys.argv[2])
elif __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(bmp24(16 * len(CELLS), 16, strip_pixel))
    with open(sys.argv[2], "wb") as f:
        f.write(cursor())
