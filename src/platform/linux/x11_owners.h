// Owners of Xlib's allocations and connections.
#pragma once

#include "core/owner.h"

#include <X11/Xlib.h>

namespace sorvel_desktop_lib::platform {

template <class T>
using XFreeOwner = FreeOwner<T, XFree>;  // what an Xlib call returned for us to XFree
using DisplayOwner = FreeOwner<Display, XCloseDisplay>;
using ModifierMapOwner = FreeOwner<XModifierKeymap, XFreeModifiermap>;
using XTextListOwner = FreeOwner<char*, XFreeStringList>;

}  // namespace sorvel_desktop_lib::platform
