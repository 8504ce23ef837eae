// The libpulse functions capture and ducking use, forwarded to libpulse.so.0
// once it is loaded: it brings ~25 shared objects (sndfile and its codecs,
// dbus, systemd) that nothing needs before the first recording. Callbacks
// are handed through as they are; the library calls them on its own thread.
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include "platform/linux/lazy_library.h"

namespace {

// Defines libpulse's function names as forwarders, so the rest of the program calls the usual API
// without linking to the library. On its first call a forwarder looks up the real function through
// pulse_library() and keeps the pointer for later calls. If there is none, it answers with a
// failure value such as a null handle, a negative code or a failed state, and functions without a
// result do nothing. Callers thus take their ordinary error paths, and this text is what
// pa_strerror gives them.
constexpr const char* kUnavailable = "the sound server library is not available";

}  // namespace

// Declares `real` inside the forwarder that uses it. The type comes from the header's declaration
// and the symbol from the same name, so the two cannot drift apart. Being a function static, it is
// set once, under the language's own guard against concurrent first calls, and a null result is
// kept as well: that forwarder then uses its fallback until the process ends. A new forwarder
// needs a fallback that its callers already read as failure.
#define SORVEL_REAL(name) \
  static auto* const real = sorvel_desktop_lib::platform::pulse_library().function<decltype(name)>(#name)

// Hidden: the executable is linked with --export-dynamic, and exported these
// would stand in for the library's own functions wherever it calls them itself.
#pragma GCC visibility push(hidden)
extern "C" {

// ---- main loops

pa_threaded_mainloop* pa_threaded_mainloop_new(void) {
  SORVEL_REAL(pa_threaded_mainloop_new);
  return real ? real() : nullptr;
}

void pa_threaded_mainloop_free(pa_threaded_mainloop* m) {
  SORVEL_REAL(pa_threaded_mainloop_free);
  if (real) real(m);
}

int pa_threaded_mainloop_start(pa_threaded_mainloop* m) {
  SORVEL_REAL(pa_threaded_mainloop_start);
  return real ? real(m) : -1;
}

void pa_threaded_mainloop_stop(pa_threaded_mainloop* m) {
  SORVEL_REAL(pa_threaded_mainloop_stop);
  if (real) real(m);
}

void pa_threaded_mainloop_lock(pa_threaded_mainloop* m) {
  SORVEL_REAL(pa_threaded_mainloop_lock);
  if (real) real(m);
}

void pa_threaded_mainloop_unlock(pa_threaded_mainloop* m) {
  SORVEL_REAL(pa_threaded_mainloop_unlock);
  if (real) real(m);
}

// The library releases the loop's lock while it waits and takes it again before returning. The
// fallback returns at once, so a caller that loops on a condition has to see a failed state to get
// out.
void pa_threaded_mainloop_wait(pa_threaded_mainloop* m) {
  SORVEL_REAL(pa_threaded_mainloop_wait);
  if (real) real(m);
}

// A non-zero wait_for_accept holds the loop's thread until the waiter accepts the signal; zero
// lets it carry on.
void pa_threaded_mainloop_signal(pa_threaded_mainloop* m, int wait_for_accept) {
  SORVEL_REAL(pa_threaded_mainloop_signal);
  if (real) real(m, wait_for_accept);
}

pa_mainloop_api* pa_threaded_mainloop_get_api(pa_threaded_mainloop* m) {
  SORVEL_REAL(pa_threaded_mainloop_get_api);
  return real ? real(m) : nullptr;
}

// Null stops Connection::open at its first step, so without the library no context or request is
// attempted there.
pa_mainloop* pa_mainloop_new(void) {
  SORVEL_REAL(pa_mainloop_new);
  return real ? real() : nullptr;
}

void pa_mainloop_free(pa_mainloop* m) {
  SORVEL_REAL(pa_mainloop_free);
  if (real) real(m);
}

pa_mainloop_api* pa_mainloop_get_api(pa_mainloop* m) {
  SORVEL_REAL(pa_mainloop_get_api);
  return real ? real(m) : nullptr;
}

// Any negative answer from prepare, poll or dispatch makes run_until return false at once rather
// than spin until its time limit.
int pa_mainloop_prepare(pa_mainloop* m, int timeout) {
  SORVEL_REAL(pa_mainloop_prepare);
  return real ? real(m, timeout) : -1;
}

int pa_mainloop_poll(pa_mainloop* m) {
  SORVEL_REAL(pa_mainloop_poll);
  return real ? real(m) : -1;
}

int pa_mainloop_dispatch(pa_mainloop* m) {
  SORVEL_REAL(pa_mainloop_dispatch);
  return real ? real(m) : -1;
}

// A time has no failure value, so 0 has to do.
pa_usec_t pa_rtclock_now(void) {
  SORVEL_REAL(pa_rtclock_now);
  return real ? real() : 0;
}

// ---- the context

pa_context* pa_context_new(pa_mainloop_api* mainloop, const char* name) {
  SORVEL_REAL(pa_context_new);
  return real ? real(mainloop, name) : nullptr;
}

// PulseContextOwner names this function as its release call, so owned contexts are let go through
// the forwarder too.
void pa_context_unref(pa_context* c) {
  SORVEL_REAL(pa_context_unref);
  if (real) real(c);
}

// libpulse returns error codes negated, so the fallback passes a `< 0` test. pa_context_errno
// reports the same code as a positive number, the form pa_strerror is given in
// Connection::error_text.
int pa_context_connect(pa_context* c, const char* server, pa_context_flags_t flags, const pa_spawn_api* api) {
  SORVEL_REAL(pa_context_connect);
  return real ? real(c, server, flags, api) : -PA_ERR_NOTSUPPORTED;
}

void pa_context_disconnect(pa_context* c) {
  SORVEL_REAL(pa_context_disconnect);
  if (real) real(c);
}

// PA_CONTEXT_FAILED and not PA_CONTEXT_UNCONNECTED: run_until gives up on the first but lets the
// second pass as a connection still to come.
pa_context_state_t pa_context_get_state(const pa_context* c) {
  SORVEL_REAL(pa_context_get_state);
  return real ? real(c) : PA_CONTEXT_FAILED;
}

int pa_context_errno(const pa_context* c) {
  SORVEL_REAL(pa_context_errno);
  return real ? real(c) : PA_ERR_NOTSUPPORTED;
}

// Must not return null, because Connection::error_text builds a std::string from it. The fallback
// is a literal, so there is nothing to free, as with the library's own texts.
const char* pa_strerror(int error) {
  SORVEL_REAL(pa_strerror);
  return real ? real(error) : kUnavailable;
}

void pa_context_set_state_callback(pa_context* c, pa_context_notify_cb_t cb, void* userdata) {
  SORVEL_REAL(pa_context_set_state_callback);
  if (real) real(c, cb, userdata);
}

// A null event suits PulseTimeEventOwner, whose reset() then skips time_free.
pa_time_event* pa_context_rttime_new(const pa_context* c, pa_usec_t usec, pa_time_event_cb_t cb, void* userdata) {
  SORVEL_REAL(pa_context_rttime_new);
  return real ? real(c, usec, cb, userdata) : nullptr;
}

// ---- introspection; a null operation is how each reports a failure

pa_operation* pa_context_get_server_info(pa_context* c, pa_server_info_cb_t cb, void* userdata) {
  SORVEL_REAL(pa_context_get_server_info);
  return real ? real(c, cb, userdata) : nullptr;
}

pa_operation* pa_context_get_source_info_list(pa_context* c, pa_source_info_cb_t cb, void* userdata) {
  SORVEL_REAL(pa_context_get_source_info_list);
  return real ? real(c, cb, userdata) : nullptr;
}

pa_operation* pa_context_get_source_info_by_name(pa_context* c, const char* name, pa_source_info_cb_t cb,
                                                 void* userdata) {
  SORVEL_REAL(pa_context_get_source_info_by_name);
  return real ? real(c, name, cb, userdata) : nullptr;
}

// The callback runs once with eol 0 for a sink that was found and once more with eol non-zero and
// no info. That is why find_sink_volume tests eol before it reads info.
pa_operation* pa_context_get_sink_info_by_name(pa_context* c, const char* name, pa_sink_info_cb_t cb,
                                               void* userdata) {
  SORVEL_REAL(pa_context_get_sink_info_by_name);
  return real ? real(c, name, cb, userdata) : nullptr;
}

pa_operation* pa_context_set_sink_volume_by_name(pa_context* c, const char* name, const pa_cvolume* volume,
                                                 pa_context_success_cb_t cb, void* userdata) {
  SORVEL_REAL(pa_context_set_sink_volume_by_name);
  return real ? real(c, name, volume, cb, userdata) : nullptr;
}

pa_operation_state_t pa_operation_get_state(const pa_operation* o) {
  SORVEL_REAL(pa_operation_get_state);
  return real ? real(o) : PA_OPERATION_CANCELLED;  // never running: no wait on it
}

void pa_operation_cancel(pa_operation* o) {
  SORVEL_REAL(pa_operation_cancel);
  if (real) real(o);
}

// Dropping a reference does not cancel: an operation still running goes on and can call its
// callback. Connection::finish therefore cancels an unfinished one before its owner comes here.
void pa_operation_unref(pa_operation* o) {
  SORVEL_REAL(pa_operation_unref);
  if (real) real(o);
}

// ---- record streams

pa_stream* pa_stream_new(pa_context* c, const char* name, const pa_sample_spec* ss, const pa_channel_map* map) {
  SORVEL_REAL(pa_stream_new);
  return real ? real(c, name, ss, map) : nullptr;
}

void pa_stream_unref(pa_stream* s) {
  SORVEL_REAL(pa_stream_unref);
  if (real) real(s);
}

// A null dev leaves the choice of source to the server.
int pa_stream_connect_record(pa_stream* s, const char* dev, const pa_buffer_attr* attr, pa_stream_flags_t flags) {
  SORVEL_REAL(pa_stream_connect_record);
  return real ? real(s, dev, attr, flags) : -PA_ERR_NOTSUPPORTED;
}

int pa_stream_disconnect(pa_stream* s) {
  SORVEL_REAL(pa_stream_disconnect);
  return real ? real(s) : -PA_ERR_NOTSUPPORTED;
}

// PA_STREAM_FAILED is a final state, so code waiting for the stream to become ready has a reason
// to stop.
pa_stream_state_t pa_stream_get_state(const pa_stream* s) {
  SORVEL_REAL(pa_stream_get_state);
  return real ? real(s) : PA_STREAM_FAILED;
}

pa_context* pa_stream_get_context(const pa_stream* s) {
  SORVEL_REAL(pa_stream_get_context);
  return real ? real(s) : nullptr;
}

void pa_stream_set_state_callback(pa_stream* s, pa_stream_notify_cb_t cb, void* userdata) {
  SORVEL_REAL(pa_stream_set_state_callback);
  if (real) real(s, cb, userdata);
}

void pa_stream_set_read_callback(pa_stream* s, pa_stream_request_cb_t cb, void* userdata) {
  SORVEL_REAL(pa_stream_set_read_callback);
  if (real) real(s, cb, userdata);
}

// Non-zero b pauses the stream and zero resumes it.
pa_operation* pa_stream_cork(pa_stream* s, int b, pa_stream_success_cb_t cb, void* userdata) {
  SORVEL_REAL(pa_stream_cork);
  return real ? real(s, b, cb, userdata) : nullptr;
}

pa_operation* pa_stream_set_buffer_attr(pa_stream* s, const pa_buffer_attr* attr, pa_stream_success_cb_t cb,
                                        void* userdata) {
  SORVEL_REAL(pa_stream_set_buffer_attr);
  return real ? real(s, attr, cb, userdata) : nullptr;
}

// The result points into the stream, so it must not be freed or used after the stream is gone.
const pa_sample_spec* pa_stream_get_sample_spec(pa_stream* s) {
  SORVEL_REAL(pa_stream_get_sample_spec);
  return real ? real(s) : nullptr;
}

int pa_stream_peek(pa_stream* s, const void** data, size_t* nbytes) {
  SORVEL_REAL(pa_stream_peek);
  if (real) return real(s, data, nbytes);
  // The outputs are cleared because a caller may look at them without checking the return code.
  // Null data with zero bytes is how the library itself describes an empty buffer.
  if (data) *data = nullptr;
  if (nbytes) *nbytes = 0;
  return -PA_ERR_NOTSUPPORTED;
}

// Removes the fragment that pa_stream_peek last returned, so the data pointer from that call must
// not be used afterwards.
int pa_stream_drop(pa_stream* s) {
  SORVEL_REAL(pa_stream_drop);
  return real ? real(s) : -PA_ERR_NOTSUPPORTED;
}

// ---- samples, channels and volumes: plain computations in the library, but
// without it there is no stream or sink for their results to reach.

int pa_sample_spec_valid(const pa_sample_spec* spec) {
  SORVEL_REAL(pa_sample_spec_valid);
  return real ? real(spec) : 0;
}

size_t pa_usec_to_bytes(pa_usec_t t, const pa_sample_spec* spec) {
  SORVEL_REAL(pa_usec_to_bytes);
  return real ? real(t, spec) : 0;
}

// Null means failure and leaves the map unwritten, so the result has to be checked before the map
// is used.
pa_channel_map* pa_channel_map_init_extend(pa_channel_map* m, unsigned channels, pa_channel_map_def_t def) {
  SORVEL_REAL(pa_channel_map_init_extend);
  return real ? real(m, channels, def) : nullptr;
}

// Zero means invalid. scale_to and put_back branch on it, but they get that far only with an open
// connection.
int pa_cvolume_valid(const pa_cvolume* v) {
  SORVEL_REAL(pa_cvolume_valid);
  return real ? real(v) : 0;
}

pa_volume_t pa_cvolume_max(const pa_cvolume* v) {
  SORVEL_REAL(pa_cvolume_max);
  return real ? real(v) : PA_VOLUME_MUTED;
}

pa_cvolume* pa_cvolume_set(pa_cvolume* v, unsigned channels, pa_volume_t volume) {
  SORVEL_REAL(pa_cvolume_set);
  return real ? real(v, channels, volume) : nullptr;
}

// Changes v in place and returns the same pointer on success. scale_to ignores the result and
// sends on its own copy, which the fallback would leave unchanged.
pa_cvolume* pa_cvolume_scale(pa_cvolume* v, pa_volume_t max) {
  SORVEL_REAL(pa_cvolume_scale);
  return real ? real(v, max) : nullptr;
}

}  // extern "C"
#pragma GCC visibility pop
