#!/usr/bin/python3
"""Another X client taking the keyboard device XTest types on (XInput2).

grab_device.py
Prints "grabbed" once it holds the "Virtual core XTEST keyboard", or "taken";
keeps it until stdin closes. Meanwhile that device's key events go to this
client only: neither the core keyboard nor any other client's grab sees them.
"""
import ctypes
import ctypes.util
import sys

sys.dont_write_bytecode = True  # no __pycache__ left in the tree
from x11lib import load_x11  # noqa: E402

XI_ALL_DEVICES = 0
XI_SLAVE_KEYBOARD = 4
XI_KEY_PRESS, XI_KEY_RELEASE = 2, 3
GRAB_SUCCESS = 0


class XIDeviceInfo(ctypes.Structure):
    _fields_ = [
        ("deviceid", ctypes.c_int),
        ("name", ctypes.c_char_p),
        ("use", ctypes.c_int),
        ("attachment", ctypes.c_int),
        ("enabled", ctypes.c_int),
        ("num_classes", ctypes.c_int),
        ("classes", ctypes.c_void_p),
    ]


class XIEventMask(ctypes.Structure):
    _fields_ = [("deviceid", ctypes.c_int), ("mask_len", ctypes.c_int), ("mask", ctypes.POINTER(ctypes.c_ubyte))]


def main():
    x = load_x11()
    xi = ctypes.CDLL(ctypes.util.find_library("Xi"))
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xi.XIQueryDevice.restype = ctypes.POINTER(XIDeviceInfo)
    xi.XIQueryDevice.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
    xi.XIGrabDevice.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.POINTER(XIEventMask)]
    xi.XIUngrabDevice.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_ulong]

    display = x.XOpenDisplay(None)
    if not display:
        print("no display", flush=True)
        return 2
    count = ctypes.c_int(0)
    devices = xi.XIQueryDevice(display, XI_ALL_DEVICES, ctypes.byref(count))
    device = next((devices[i].deviceid for i in range(count.value)
                   if devices[i].use == XI_SLAVE_KEYBOARD and b"XTEST" in devices[i].name), None)
    if device is None:
        print("no XTest keyboard", flush=True)
        return 2
    bits = (ctypes.c_ubyte * 4)()
    for event in (XI_KEY_PRESS, XI_KEY_RELEASE):
        bits[event >> 3] |= 1 << (event & 7)
    mask = XIEventMask(device, len(bits), bits)
    answer = xi.XIGrabDevice(display, device, x.XDefaultRootWindow(display), 0, 0, 1, 1, 0, ctypes.byref(mask))
    x.XSync(display, 0)
    print("grabbed" if answer == GRAB_SUCCESS else "taken", flush=True)
    sys.stdin.read()
    xi.XIUngrabDevice(display, device, 0)
    x.XSync(display, 0)
    return 0


if __name__ == "__main__":
    sys.exit(main())
