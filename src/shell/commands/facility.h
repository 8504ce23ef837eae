// Shell facilities register their page-callable commands here under
// "<facility>|<command>", each with its arguments declared once:
//
//   registry.add(command<Position>("window|set_position",
//       [](ShellHandle& app, const Caller& call, const Position& a, ReplyPtr reply) { ... }));
//
// The shell runtime checks the capability, then hands the call to the entry,
// which reads the declared arguments (refusing a missing or mistyped key in
// the program commands' wording) before the body runs.
#pragma once

#include "core/json.h"
#include "shell/commands/args.h"
#include "shell/host.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvel_desktop_lib {
class ShellHandle;
}

namespace sorvel_desktop_lib::shell {

// A call as it arrives, its arguments not read yet.
struct FacilityCall {
  std::string key;            // "store|get"
  Json args;
  std::string window;
  std::vector<Json> scopes;   // allowed scope entries of the kept grants + facility-wide
};

// What a body knows of its call beside its arguments.
struct Caller {
  std::string key;
  std::string window;
  std::vector<Json> scopes;
};

// Called on the main thread; a handler that blocks hands its work to the pool.
using FacilityHandler = std::function<void(ShellHandle& app, FacilityCall call, ReplyPtr reply)>;

struct FacilityCommand {
  std::string key;
  std::vector<ArgSpec> args;
  FacilityHandler handler;
};

// A facility command whose body takes its argument struct:
// body(ShellHandle&, const Caller&, S&, ReplyPtr) or with const S&.
template <class S, class F>
FacilityCommand command(std::string key, F body) {
  auto specs = arg_specs<S>();
  FacilityHandler handler = [body = std::move(body), specs](ShellHandle& app, FacilityCall call, ReplyPtr reply) {
    auto read = read_args(app, call.key, specs, call.args, call.window);
    if (!read) return reply->reject(read.error());
    S values = unpack<S>(*read);
    body(app, Caller{std::move(call.key), std::move(call.window), std::move(call.scopes)}, values, std::move(reply));
  };
  return FacilityCommand{std::move(key), std::move(specs), std::move(handler)};
}

class FacilityRegistry {
 public:
  void add(FacilityCommand command) {
    auto key = command.key;
    commands_[std::move(key)] = std::move(command);
  }
  const FacilityHandler* find(std::string_view key) const {
    auto it = commands_.find(key);
    return it == commands_.end() ? nullptr : &it->second.handler;
  }
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (auto& [k, v] : commands_) out.push_back(k);
    return out;
  }
  // Every command with its declared arguments, by key.
  const std::map<std::string, FacilityCommand, std::less<>>& commands() const { return commands_; }

  // Facilities that hold resources for a page (key grabs) let them go when
  // the window loads a new document; called on the main thread.
  void on_page_replaced(std::function<void(ShellHandle& app, std::string_view window)> hook) {
    page_hooks_.push_back(std::move(hook));
  }
  void page_replaced(ShellHandle& app, std::string_view window) const {
    for (auto& hook : page_hooks_) hook(app, window);
  }

 private:
  std::map<std::string, FacilityCommand, std::less<>> commands_;
  std::vector<std::function<void(ShellHandle&, std::string_view)>> page_hooks_;
};

}  // namespace sorvel_desktop_lib::shell
