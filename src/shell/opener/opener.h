// The system opener: URLs go to the user's default handler (never through a
// shell command line), limited to http, https, mailto and tel and to the scope.
#pragma once

#include "core/result.h"
#include "shell/commands/facility.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel_desktop_lib {
class ShellHandle;
}

namespace sorvel_desktop_lib::shell::opener {

// Launches and reveals waiting for the system at once; more are refused with
// kTooManyLaunches until some have been answered. Only this cap says "too many".
inline constexpr int kMaxPendingLaunches = 16;
inline constexpr const char* kTooManyLaunches = "too many links are being opened at once; try again in a moment";
// Longest a page waits for the system to take a launch or a reveal; after it
// the call is answered as taken (a slow handler still opens the link), while
// the launch keeps its place under the cap until the system answers.
inline constexpr unsigned kLaunchAnswerMs = 4000;

// Whether `path` lies inside one of `roots` once links and ".." are resolved.
bool inside_folders(const std::vector<std::filesystem::path>& roots, const std::filesystem::path& path);

// The folders whose items "opener|reveal_item_in_dir" may show: the program's
// data, configuration and cache folders.
std::vector<std::filesystem::path> reveal_roots(ShellHandle& app);

// Whether a "mailto:" link asks the mail client to attach files ("attach" or
// "attachment" headers, in any case or percent-encoding).
bool mailto_attaches_files(std::string_view url);

// Whether the opener may open `url` under `scopes` ({"url": pattern} entries).
Status check_url(const std::vector<Json>& scopes, std::string_view url);

// Opens `url` under the opener's facility-wide scope (for links the web view
// wanted to open in a new window); refusals come back, the launch runs on.
Status open_url_scoped(ShellHandle& app, std::string_view url);

// "opener|open_url" {url}, "opener|reveal_item_in_dir" {path}. Both answer once
// the system has taken the request (at the latest after kLaunchAnswerMs),
// without blocking the main loop.
void register_opener_facility(FacilityRegistry& registry);

}  // namespace sorvel_desktop_lib::shell::opener
