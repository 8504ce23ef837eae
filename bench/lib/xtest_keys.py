#!/usr/bin/python3
"""Key presses through XTest with their wall-clock time, for latency figures.

Reads lines on stdin: "down KEYSYM" / "up KEYSYM"; sends the fake key event,
flushes it to the X server and answers the epoch time in milliseconds
(float) taken right after the flush. "quit" ends.
"""
import ctypes
import ctypes.util
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e", "lib"))
sys.dont_write_bytecode = True  # no __pycache__ left in the tree
from x11lib import load_x11, keycode  # noqa: E402


def main():
    x = load_x11()
    xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    display = x.XOpenDisplay(None)
    if not display:
        print("no display", flush=True)
        return 1
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words or words[0] == "quit":
            break
        action, name = words[0], words[1]
        code = keycode(x, display, name)
        xtst.XTestFakeKeyEvent(display, code, 1 if action == "down" else 0, 0)
        x.XSync(display, 0)
        print("%.3f" % (time.time() * 1000.0), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
