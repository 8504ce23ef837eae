#!/usr/bin/python3
"""Another X client trying to grab a key on the root window.

grab_key.py KEYSYM MODIFIERS [--hold]
  MODIFIERS: "+"-joined of shift, ctrl, alt, super, lock (Caps Lock),
  numlock (Mod2, where the session keeps Num Lock), or "none".
Prints "grabbed" or "taken" (BadAccess: some client holds it). With --hold a
successful grab is kept until stdin closes.
"""
import ctypes
import sys

sys.dont_write_bytecode = True  # no __pycache__ left in the tree
from x11lib import load_x11, keycode  # noqa: E402

MASKS = {"shift": 1, "lock": 2, "ctrl": 4, "alt": 8, "numlock": 16, "super": 64}
BAD_ACCESS = 10


class XErrorEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("resourceid", ctypes.c_ulong),
        ("serial", ctypes.c_ulong),
        ("error_code", ctypes.c_ubyte),
        ("request_code", ctypes.c_ubyte),
        ("minor_code", ctypes.c_ubyte),
    ]


def main():
    keysym_name, modifiers = sys.argv[1], sys.argv[2]
    hold = "--hold" in sys.argv[3:]
    x = load_x11()
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int]
    x.XUngrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong]

    display = x.XOpenDisplay(None)
    if not display:
        print("no display", flush=True)
        return 2
    errors = []
    handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(XErrorEvent))
    handler = handler_type(lambda _d, event: errors.append(event.contents.error_code) or 0)
    x.XSetErrorHandler(handler)

    mask = 0
    if modifiers != "none":
        for name in modifiers.split("+"):
            mask |= MASKS[name]
    code = keycode(x, display, keysym_name)
    root = x.XDefaultRootWindow(display)
    x.XGrabKey(display, code, mask, root, 0, 1, 1)
    x.XSync(display, 0)
    taken = BAD_ACCESS in errors
    print("taken" if taken else "grabbed", flush=True)
    if hold and not taken:
        sys.stdin.read()
        # Let go before exiting: the server may see our connection close only
        # after a grab asked for by whoever waited for this process to end.
        x.XUngrabKey(display, code, mask, root)
        x.XSync(display, 0)
    return 0


if __name__ == "__main__":
    sys.exit(main())
