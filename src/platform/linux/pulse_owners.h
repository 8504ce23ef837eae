// Owners of PulseAudio's handles. One reference each: the library is loaded
// on first use, and only the calls the shim forwards are there to call.
#pragma once

#include "core/owner.h"

#include <pulse/pulseaudio.h>

namespace sorvel_desktop_lib::platform {

using PulseContextOwner = FreeOwner<pa_context, pa_context_unref>;
using PulseStreamOwner = FreeOwner<pa_stream, pa_stream_unref>;
using PulseOperationOwner = FreeOwner<pa_operation, pa_operation_unref>;
using PulseLoopOwner = FreeOwner<pa_mainloop, pa_mainloop_free>;
using PulseThreadedLoopOwner = FreeOwner<pa_threaded_mainloop, pa_threaded_mainloop_free>;

}  // namespace sorvel_desktop_lib::platform
