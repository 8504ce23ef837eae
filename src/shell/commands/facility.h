// Shell facilities register their page-callable commands here under
// "<facility>|<command>". The router checks the capability before calling.
#pragma once

#include "core/json.h"
#include "shell/host.h"

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sorvel_desktop_lib {
class ShellHandle;
}

namespace sorvel_desktop_lib::shell {

struct FacilityCall {
  std::string key;            // "store|get"
  Json args;
  std::string window;
  std::vector<Json> scopes;   // allowed scope entries of the kept grants + facility-wide
};

// Called on the main thread; a handler that blocks hands its work to the pool.
using FacilityHandler = std::function<void(ShellHandle& app, const FacilityCall& call, ReplyPtr reply)>;

class FacilityRegistry {
 public:
  void add(std::string key, FacilityHandler handler) { handlers_[std::move(key)] = std::move(handler); }
  const FacilityHandler* find(std::string_view key) const {
    auto it = handlers_.find(std::string(key));
    return it == handlers_.end() ? nullptr : &it->second;
  }
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (auto& [k, v] : handlers_) out.push_back(k);
    return out;
  }

  // Facilities that hold resources for a page (key grabs) let them go when
  // the window loads a new document; called on the main thread.
  void on_page_replaced(std::function<void(std::string_view window)> hook) { page_hooks_.push_back(std::move(hook)); }
  void page_replaced(std::string_view window) const {
    for (auto& hook : page_hooks_) hook(window);
  }

 private:
  std::unordered_map<std::string, FacilityHandler> handlers_;
  std::vector<std::function<void(std::string_view)>> page_hooks_;
};

}  // namespace sorvel_desktop_lib::shell
