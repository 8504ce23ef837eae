// The shell's page scripts, embedded in the binary from src/shell/*/ *.js.
#pragma once

#include <string_view>

namespace sorvel_desktop_lib::shell::ipc {

// A function expression; the host appends "(<meta>)" with the page facts.
std::string_view bridge_script();
// Runs in the isolated world that owns the native message handler.
std::string_view relay_script();
// alert/confirm replacement.
std::string_view dialog_script();
// External-link interception.
std::string_view links_script();

// The name of the isolated world and of the message handler inside it.
inline constexpr const char* kRelayWorld = "sorvelbridge";
inline constexpr const char* kHandlerName = "sorvel";

}  // namespace sorvel_desktop_lib::shell::ipc
