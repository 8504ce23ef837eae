#include "shell/os/os.h"

#include <glib.h>
#include <sys/utsname.h>

#include <cstring>
#include <string>

namespace sorvel_desktop_lib::shell::os {
namespace {

std::string arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#else
  struct utsname u {};
  return uname(&u) == 0 ? u.machine : "unknown";
#endif
}

std::string kernel_version() {
  struct utsname u {};
  if (uname(&u) != 0) return "";
  return u.release;
}

// BCP-47 form of the user's locale ("fr-FR"), or null when none is set.
Json locale() {
  const char* const* names = g_get_language_names();
  for (; names && *names; ++names) {
    std::string name = *names;
    if (name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0) continue;
    auto cut = name.find_first_of(".@");
    if (cut != std::string::npos) name.resize(cut);
    for (auto& c : name)
      if (c == '_') c = '-';
    if (!name.empty()) return name;
  }
  return nullptr;
}

}  // namespace

Json os_facts() {
  return Json{{"platform", "linux"},     {"arch", arch()},   {"family", "unix"},       {"osType", "linux"},
              {"version", kernel_version()}, {"locale", locale()}, {"exeExtension", ""}};
}

void register_os_facility(FacilityRegistry& registry) {
  static const std::pair<const char*, const char*> commands[] = {
      {"os|platform", "platform"}, {"os|family", "family"},   {"os|os_type", "osType"},
      {"os|version", "version"},   {"os|arch", "arch"},       {"os|locale", "locale"},
      {"os|exe_extension", "exeExtension"}};
  for (auto [key, field] : commands) {
    std::string member = field;
    registry.add(command<NoArgs>(key, [member](ShellHandle&, const Caller&, const NoArgs&, ReplyPtr reply) {
      reply->resolve(os_facts()[member]);
    }));
  }
}

}  // namespace sorvel_desktop_lib::shell::os
