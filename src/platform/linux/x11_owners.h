// Owners of Xlib's allocations and connections.
#pragma once

#include "core/owner.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/record.h>

namespace sorvel_desktop_lib::platform {

template <class T>
using XFreeOwner = FreeOwner<T, XFree>;  // what an Xlib call returned for us to XFree
using DisplayOwner = FreeOwner<Display, XCloseDisplay>;
using ModifierMapOwner = FreeOwner<XModifierKeymap, XFreeModifiermap>;
using XTextListOwner = FreeOwner<char*, XFreeStringList>;
using RecordDataOwner = FreeOwner<XRecordInterceptData, XRecordFreeData>;  // what a recording hands its callback

inline void free_keyboard(XkbDescPtr keyboard) { XkbFreeKeyboard(keyboard, 0, True); }
using KeyboardOwner = FreeOwner<XkbDescRec, free_keyboard>;  // a keyboard description and all its parts

}  // namespace sorvel_desktop_lib::platform
