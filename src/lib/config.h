// The application's fixed description, generated at build time from
// config/ and turned into one immutable value at start-up.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "shell/app_context.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel_desktop_lib {

// Pure: touches no file. Development builds apply the SORVEL_* address
// overrides from the environment, and the policy follows them.
Result<AppContext> build_app_context();

// Runs build_app_context on a thread named "context creation" with an 8 MiB
// stack and waits for it. A failure prints one line on stderr and exits 101.
AppContext build_app_context_on_own_thread();

// Parses "MAJOR.MINOR.PATCH" with an optional "-pre" / "+build" tail.
struct SemVer {
  int major = 0, minor = 0, patch = 0;
  std::string pre;
};
Result<SemVer> parse_semver(std::string_view text);

// The page policy for a set of addresses (no script hashes).
std::string content_security_policy(const OutsideAddresses& addresses);

// The origin ("scheme://host[:port]") of an absolute URL; empty if it has none.
std::string url_origin(std::string_view url);

}  // namespace sorvel_desktop_lib
