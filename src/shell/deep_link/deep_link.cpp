#include "shell/deep_link/deep_link.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace sorvel_desktop_lib::shell::deep_link {

namespace {

std::mutex g_mutex;
std::optional<std::string> g_current;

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

void set_current_link(std::optional<std::string> url) {
  std::lock_guard guard(g_mutex);
  g_current = std::move(url);
}

std::optional<std::string> current_link() {
  std::lock_guard guard(g_mutex);
  return g_current;
}

void register_deep_link_facility(shell::FacilityRegistry& registry) {
  registry.add(shell::command<shell::NoArgs>("deep-link|get_current", [](ShellHandle&, const shell::Caller&,
                                                                        const shell::NoArgs&, shell::ReplyPtr reply) {
    auto link = current_link();
    reply->resolve(link ? Json::array({*link}) : Json(nullptr));
  }));
}

}  // namespace sorvel_desktop_lib::shell::deep_link
