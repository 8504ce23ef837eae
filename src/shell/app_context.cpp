#include "shell/app_context.h"

namespace sorvel_desktop_lib {

const WindowConfig* AppContext::window(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

Json AppContext::page_settings() const {
  const auto& a = addresses;
  return Json{{"apiBase", a.api_base},           {"landingBase", a.landing_base},
              {"supportEmail", a.support_email}, {"sonioxWs", a.soniox_ws},
              {"sonioxRest", a.soniox_rest},     {"anthropicBase", a.anthropic_base},
              {"feedBase", a.feed_base},         {"googleAuthUrl", a.google_auth_url},
              {"googleTokenUrl", a.google_token_url}, {"googleClientId", a.google_client_id},
              {"updatePubkey", a.update_pubkey}};
}

}  // namespace sorvel_desktop_lib
