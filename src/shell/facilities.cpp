// register_all_facilities() and facility_keys_not_built() are generated from
// the facility folders (tools/gen-facilities.mjs); this is what reads them.
#include "shell/facilities.h"

namespace sorvel_desktop_lib::shell {

bool facility_key_not_built(std::string_view key) {
  auto facility = key.substr(0, key.find('|') + 1);
  for (auto entry : facility_keys_not_built()) {
    if (entry == key) return true;
    if (entry.size() >= 2 && entry.substr(entry.size() - 2) == "|*" && entry.substr(0, entry.size() - 1) == facility)
      return true;
  }
  return false;
}

}  // namespace sorvel_desktop_lib::shell
