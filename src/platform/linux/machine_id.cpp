#include "platform/machine_id.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sorvel_desktop_lib::platform {

Result<std::string> read_machine_id_from(const std::vector<std::filesystem::path>& files) {
  std::string failures;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      int e = errno;
      failures += fmt::format("{}{}: {}", failures.empty() ? "" : "; ", file.string(), std::strerror(e));
      continue;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string id = text.str();
    // The line feed ends the file's one line; it is not part of the identifier.
    if (!id.empty() && id.back() == '\n') id.pop_back();
    if (id.empty()) {
      failures += fmt::format("{}{}: empty", failures.empty() ? "" : "; ", file.string());
      continue;
    }
    return id;
  }
  return err(failures.empty() ? std::string("no machine identifier file") : failures);
}

Result<std::string> read_machine_id() {
  return read_machine_id_from({"/etc/machine-id", "/var/lib/dbus/machine-id"});
}

}  // namespace sorvel_desktop_lib::platform
