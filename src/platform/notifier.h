// The desktop's notification server. Kept free of the rest of the core so
// the Windows body compiles on its own.
#pragma once

#include <string>

namespace sorvel_desktop_lib::platform {

struct Notice {
  std::string app_name;  // shown as the sender
  std::string title;
  std::string body;      // may be empty
  std::string icon;      // an icon name or path; may be empty
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Empty on success, else why the notice was not shown.
  virtual std::string show(const Notice& notice) = 0;
};

// The platform's notifier (libnotify on Linux).
Notifier& system_notifier();

}  // namespace sorvel_desktop_lib::platform
