#include "launch/link_handler.h"

#include "launch/launch.h"

#include <cstdio>

namespace sorvel_desktop_lib::launch {

Result<platform::SchemeHandler> link_handler_for(ShellHandle& app) {
  const auto& context = app.context();
  if (context.deep_link_schemes.empty()) return err("no link scheme configured");
  auto exe = current_exe();
  if (!exe) return std::move(exe).take_error();
  return platform::SchemeHandler{context.product, context.identifier, *exe, context.deep_link_schemes};
}

void register_link_handler(ShellHandle& app) {
  // Two small files: nothing the window needs to wait for.
  app.pool().submit([&app] {
    auto handler = link_handler_for(app);
    Status done = handler ? platform::register_scheme_handler(*handler) : Status(std::move(handler).take_error());
    if (!done) {
      std::fprintf(stderr, "[links] the desktop cannot open links in the app: %s\n", done.error().c_str());
      std::fflush(stderr);
    }
  });
}

}  // namespace sorvel_desktop_lib::launch
