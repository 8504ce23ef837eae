#!/usr/bin/python3
"""Gives every keycode without symbols a symbol, so the keyboard has no spare
keycode left and a character outside the layout cannot be typed (the host then
falls back to pasting). Prints "filled N" and holds the change until stdin
closes, then empties those keycodes again.

fill_keymap.py
"""
import ctypes
import sys

sys.dont_write_bytecode = True  # no __pycache__ left in the tree
from x11lib import load_x11  # noqa: E402

FILLER = b"F35"


def main():
    x = load_x11()
    x.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
    x.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
    x.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
    x.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
    x.XFree.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    if not display:
        print("no display", flush=True)
        return 1
    low, high = ctypes.c_int(), ctypes.c_int()
    x.XDisplayKeycodes(display, ctypes.byref(low), ctypes.byref(high))
    per = ctypes.c_int()
    count = high.value - low.value + 1
    table = x.XGetKeyboardMapping(display, low.value, count, ctypes.byref(per))
    empty = [low.value + i for i in range(count) if all(table[i * per.value + j] == 0 for j in range(per.value))]
    x.XFree(table)
    filler = (ctypes.c_ulong * 1)(x.XStringToKeysym(FILLER))
    nothing = (ctypes.c_ulong * 1)(0)
    for code in empty:
        x.XChangeKeyboardMapping(display, code, 1, filler, 1)
    x.XSync(display, 0)
    print(f"filled {len(empty)}", flush=True)
    sys.stdin.read()
    for code in empty:
        x.XChangeKeyboardMapping(display, code, 1, nothing, 1)
    x.XSync(display, 0)
    return 0


if __name__ == "__main__":
    sys.exit(main())
