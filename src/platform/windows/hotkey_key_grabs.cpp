// Windows body of the key grabs. RegisterHotKey reports presses only, and
// the shortcuts need the release too (hold to dictate), which takes a
// keyboard hook this build does not have yet; until then every grab is
// refused with a text the page can show, and nothing is registered.
#include "platform/key_grabs.h"

namespace sorvel_desktop_lib::platform {
namespace {

class UnavailableKeyGrabs final : public KeyGrabs {
 public:
  GrabAnswer grab(unsigned, std::string_view) override {
    return {GrabAnswer::unavailable, 0, "not built for Windows yet"};
  }
  void ungrab(unsigned, std::uint32_t) override {}
};

}  // namespace

std::unique_ptr<KeyGrabs> open_key_grabs(std::function<void(const KeyGrabEvent&)>) {
  return std::make_unique<UnavailableKeyGrabs>();
}

}  // namespace sorvel_desktop_lib::platform
