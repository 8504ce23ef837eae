"""libX11 through ctypes with the few calls the test helpers share."""
import ctypes
import ctypes.util


def load_x11():
    """libX11 with its signatures set for opening a display and finding keycodes."""
    x = ctypes.CDLL(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XStringToKeysym.restype = ctypes.c_ulong
    x.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x.XKeysymToKeycode.restype = ctypes.c_ubyte
    x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    return x


def keycode(x, display, keysym_name):
    return x.XKeysymToKeycode(display, x.XStringToKeysym(keysym_name.encode()))
