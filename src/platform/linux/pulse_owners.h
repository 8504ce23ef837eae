// Owners of PulseAudio's handles. One reference each: the library is loaded
// on first use, and only the calls the shim forwards are there to call.
#pragma once

#include "core/owner.h"

#include <pulse/pulseaudio.h>

#include <utility>

namespace sorvel_desktop_lib::platform {

using PulseContextOwner = FreeOwner<pa_context, pa_context_unref>;
using PulseStreamOwner = FreeOwner<pa_stream, pa_stream_unref>;
using PulseOperationOwner = FreeOwner<pa_operation, pa_operation_unref>;
using PulseLoopOwner = FreeOwner<pa_mainloop, pa_mainloop_free>;
using PulseThreadedLoopOwner = FreeOwner<pa_threaded_mainloop, pa_threaded_mainloop_free>;

// A timer event, freed through the table of the loop it was made on.
class PulseTimeEventOwner {
 public:
  PulseTimeEventOwner(const pa_mainloop_api* api, pa_time_event* event) noexcept : api_(api), event_(event) {}
  PulseTimeEventOwner(const PulseTimeEventOwner&) = delete;
  PulseTimeEventOwner& operator=(const PulseTimeEventOwner&) = delete;
  ~PulseTimeEventOwner() { reset(); }

  explicit operator bool() const noexcept { return event_ != nullptr; }
  void reset() noexcept {
    if (pa_time_event* event = std::exchange(event_, nullptr)) api_->time_free(event);
  }

 private:
  const pa_mainloop_api* api_;
  pa_time_event* event_;
};

}  // namespace sorvel_desktop_lib::platform
