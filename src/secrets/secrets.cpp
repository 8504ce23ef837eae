#include "secrets/secrets.h"

namespace sorvel_desktop_lib::secrets {

Result<std::optional<std::string>> secrets_get(AppHandle&, const std::string&) {
  return err("keyring: not available in this build yet");
}
Status secrets_set(AppHandle&, const std::string&, const std::string&) {
  return err("keyring: not available in this build yet");
}
Status secrets_delete(AppHandle&, const std::string&) { return err("keyring: not available in this build yet"); }

}  // namespace sorvel_desktop_lib::secrets
