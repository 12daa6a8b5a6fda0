#!/usr/bin/env python3
"""Types the text read from standard input, then Return, into the window that has the keyboard focus on
the X display $DISPLAY, through the XTEST extension (libXtst): how scripts/windows-gui.sh answers the
client's log-in dialog under xvfb-run without putting the password on a command line. Letters, digits
and - . _ @ are typed; any other character is refused."""
import ctypes
import sys
import time

SYMBOLS = {"-": "minus", ".": "period", "_": "underscore", "@": "at"}
SHIFTED = {"_", "@"}


def main():
    text = sys.stdin.readline().rstrip("\n")
    if any(not (c.isalnum() and c.isascii()) and c not in SYMBOLS for c in text):
        print("x11-type: only letters, digits and - . _ @ can be typed", file=sys.stderr)
        return 2
    x11 = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        print("x11-type: no display", file=sys.stderr)
        return 1

    def key(name, shift=False):
        code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(name.encode()))
        shift_code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(b"Shift_L"))
        if shift:
            xtst.XTestFakeKeyEvent(display, shift_code, 1, 0)
        xtst.XTestFakeKeyEvent(display, code, 1, 0)
        xtst.XTestFakeKeyEvent(display, code, 0, 0)
        if shift:
            xtst.XTestFakeKeyEvent(display, shift_code, 0, 0)
        x11.XFlush(display)
        time.sleep(0.05)

    for c in text:
        if c in SYMBOLS:
            key(SYMBOLS[c], c in SHIFTED)
        else:
            key(c.lower(), c.isupper())
    key("Return")
    return 0


if __name__ == "__main__":
    sys.exit(main())
