// What command bodies and facilities see of the shell: replies, events and
// page channels. Every method here is thread-safe; delivery to a page always
// happens on the main thread and always travels as data, never as script text.
#pragma once

#include "core/json.h"
#include "core/result.h"

#include <memory>
#include <string>
#include <string_view>

namespace sorvel_desktop_lib::shell {

// Settles one page promise, exactly once; later calls are ignored.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(Json value) = 0;
  // The page's promise rejects with the error's text, code and data.
  virtual void reject(Error error) = 0;
  // A failure the page does not tell apart from others (the generic code).
  void reject(std::string text) { reject(err(std::move(text))); }
};
using ReplyPtr = std::shared_ptr<Reply>;

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit_to(std::string_view window, std::string_view event, const Json& payload) = 0;
  virtual void emit_all(std::string_view event, const Json& payload) = 0;
};

// A page channel passed as a command argument. Messages arrive in order.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual void send(const Json& message) = 0;
  // For hot paths that serialise themselves (PCM chunks): `json_text` must be
  // one valid JSON value.
  virtual void send_serialized(std::string json_text) = 0;
  // True once the page that owned it went away.
  virtual bool closed() const = 0;
};
using ChannelPtr = std::shared_ptr<Channel>;

// The toolkit's own objects behind a window (GtkWindow*, WebKitWebView*), for
// the platform calls that take them; null where there are none.
struct NativeWindow {
  void* window = nullptr;
  void* view = nullptr;
};

// Window requests by label ("main", "island").
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual bool exists(std::string_view label) const = 0;
  virtual bool show(std::string_view label) = 0;
  virtual bool hide(std::string_view label) = 0;
  virtual bool unminimize(std::string_view label) = 0;
  virtual bool set_focus(std::string_view label) = 0;
  // Asks the window manager to iconify it (nothing happens without one).
  virtual bool minimize(std::string_view label) = 0;
  // Main thread only. Nulls for an unknown label, a window whose widgets are
  // not built, or a host without native windows (a test's).
  virtual NativeWindow native(std::string_view label) = 0;
};

}  // namespace sorvel_desktop_lib::shell
