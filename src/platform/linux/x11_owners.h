// Owners of Xlib's allocations and connections.
#pragma once

#include "core/owner.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/record.h>

#include <utility>

namespace sorvel_desktop_lib::platform {

template <class T>
using XFreeOwner = FreeOwner<T, XFree>;  // what an Xlib call returned for us to XFree
using DisplayOwner = FreeOwner<Display, XCloseDisplay>;
using ModifierMapOwner = FreeOwner<XModifierKeymap, XFreeModifiermap>;
using XTextListOwner = FreeOwner<char*, XFreeStringList>;
using RecordDataOwner = FreeOwner<XRecordInterceptData, XRecordFreeData>;  // what a recording hands its callback

// A recording context, freed on the connection that made it.
class RecordContextOwner {
 public:
  RecordContextOwner() noexcept = default;
  RecordContextOwner(Display* display, XRecordContext context) noexcept : display_(display), context_(context) {}
  RecordContextOwner(const RecordContextOwner&) = delete;
  RecordContextOwner& operator=(const RecordContextOwner&) = delete;
  RecordContextOwner(RecordContextOwner&& other) noexcept
      : display_(other.display_), context_(std::exchange(other.context_, 0)) {}
  RecordContextOwner& operator=(RecordContextOwner&& other) noexcept {
    if (this != &other) {
      reset();
      display_ = other.display_;
      context_ = std::exchange(other.context_, 0);
    }
    return *this;
  }
  ~RecordContextOwner() { reset(); }

  XRecordContext get() const noexcept { return context_; }
  explicit operator bool() const noexcept { return context_ != 0; }
  void reset() noexcept {
    if (XRecordContext context = std::exchange(context_, 0)) XRecordFreeContext(display_, context);
  }

 private:
  Display* display_ = nullptr;
  XRecordContext context_ = 0;
};

inline void free_keyboard(XkbDescPtr keyboard) { XkbFreeKeyboard(keyboard, 0, True); }
using KeyboardOwner = FreeOwner<XkbDescRec, free_keyboard>;  // a keyboard description and all its parts

}  // namespace sorvel_desktop_lib::platform
