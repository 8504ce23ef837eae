"""What the island tests need of the X server beyond xdotool:

  x_desk.py root-colour RRGGBB   paints the root window (what lies beneath everything)
  x_desk.py shape WINDOW_ID      prints the window's bounding shape as JSON rectangles
  x_desk.py input-shape WINDOW_ID  the same for its input shape (where it takes the pointer)
  x_desk.py compositor           owns _NET_WM_CM_S0, as a compositing manager does,
                                 prints "owned" and keeps it until stdin closes
"""
import ctypes
import ctypes.util
import json
import sys

from x11lib import load_x11


class XRectangle(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort), ("height", ctypes.c_ushort)]


def main():
    x = load_x11()
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the display")
    root = x.XDefaultRootWindow(display)
    what = sys.argv[1]
    if what == "root-colour":
        x.XSetWindowBackground.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
        x.XClearWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XSetWindowBackground(display, root, int(sys.argv[2], 16))
        x.XClearWindow(display, root)
        x.XSync(display, 0)
    elif what in ("shape", "input-shape"):
        ext = ctypes.CDLL(ctypes.util.find_library("Xext"))
        ext.XShapeGetRectangles.restype = ctypes.POINTER(XRectangle)
        ext.XShapeGetRectangles.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
        count, ordering = ctypes.c_int(0), ctypes.c_int(0)
        kind = 2 if what == "input-shape" else 0  # ShapeInput, ShapeBounding
        rects = ext.XShapeGetRectangles(display, int(sys.argv[2], 0), kind, ctypes.byref(count), ctypes.byref(ordering))
        print(json.dumps([{"x": rects[i].x, "y": rects[i].y, "width": rects[i].width, "height": rects[i].height}
                          for i in range(count.value)]))
    elif what == "compositor":
        x.XCreateSimpleWindow.restype = ctypes.c_ulong
        x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
        x.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
        x.XGetSelectionOwner.restype = ctypes.c_ulong
        x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        owner = x.XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0)
        selection = x.XInternAtom(display, b"_NET_WM_CM_S0", 0)
        x.XSetSelectionOwner(display, selection, owner, 0)
        x.XSync(display, 0)
        if x.XGetSelectionOwner(display, selection) != owner:
            sys.exit("another compositor owns the selection")
        print("owned", flush=True)
        sys.stdin.read()
        # Closing the connection gives the selection up.
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
