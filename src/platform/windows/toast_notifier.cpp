// Windows body of the notifier. Toasts need an AppUserModelID registered by
// the installer, which this build does not make; until then a notice is
// refused with a text the page can show.
#include "platform/notifier.h"

namespace sorvel_desktop_lib::platform {
namespace {

class UnavailableNotifier final : public Notifier {
 public:
  std::string show(const Notice&) override { return "notifications unavailable"; }
};

}  // namespace

Notifier& system_notifier() {
  static UnavailableNotifier notifier;
  return notifier;
}

}  // namespace sorvel_desktop_lib::platform
