#include "shell/deep_link/deep_link.h"

#include "shell/handle.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace sorvel_desktop_lib::shell::deep_link {

namespace {

// The link the program was started with, or the latest handed over.
struct CurrentLink {
  std::mutex mutex;
  std::optional<std::string> url;
};

// "scheme:rest" with a syntactically valid scheme and something after it.
std::optional<std::string> scheme_of(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == url.size()) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return std::nullopt;
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  for (char c : url)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  return scheme;
}

}  // namespace

std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args_after_program,
                                               const std::vector<std::string>& schemes) {
  if (args_after_program.size() != 1) return std::nullopt;
  const auto& arg = args_after_program.front();
  auto scheme = scheme_of(arg);
  if (!scheme) return std::nullopt;
  bool ours = std::any_of(schemes.begin(), schemes.end(), [&](const std::string& s) {
    return s.size() == scheme->size() &&
           std::equal(s.begin(), s.end(), scheme->begin(), [](char a, char b) { return std::tolower(a) == b; });
  });
  if (!ours) return std::nullopt;
  return arg;
}

void set_current_link(ShellHandle& app, std::optional<std::string> url) {
  auto& current = app.state_registry().get<CurrentLink>();
  std::lock_guard guard(current.mutex);
  current.url = std::move(url);
}

std::optional<std::string> current_link(ShellHandle& app) {
  auto& current = app.state_registry().get<CurrentLink>();
  std::lock_guard guard(current.mutex);
  return current.url;
}

void register_deep_link_facility(FacilityRegistry& registry) {
  registry.add(command<NoArgs>("deep-link|get_current", [](ShellHandle& app, const Caller&, const NoArgs&, ReplyPtr reply) {
    auto link = current_link(app);
    reply->resolve(link ? Json::array({*link}) : Json(nullptr));
  }));
}

}  // namespace sorvel_desktop_lib::shell::deep_link
