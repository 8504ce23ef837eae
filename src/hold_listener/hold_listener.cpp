#include "hold_listener/hold_listener.h"

#include <array>
#include <utility>
#include <vector>

namespace sorvel_desktop_lib::hold_listener {
namespace {

std::optional<HoldModifier> modifier(std::string_view token) {
  if (token == "Fn") return HoldModifier::fn;
  if (token == "Cmd" || token == "Meta" || token == "Super" || token == "CmdOrCtrl") return HoldModifier::meta;
  if (token == "Ctrl") return HoldModifier::ctrl;
  if (token == "Alt") return HoldModifier::alt;
  if (token == "Shift") return HoldModifier::shift;
  return std::nullopt;
}

// "F" and digits worth 1 to 12; reading stops being a key once the value
// no longer fits a byte.
bool function_key(std::string_view token) {
  if (token.size() < 2 || token[0] != 'F') return false;
  unsigned value = 0;
  for (char c : token.substr(1)) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return false;
  }
  return value >= 1 && value <= 12;
}

bool key(std::string_view token) {
  static constexpr std::array<std::string_view, 10> kNamed = {"Up",    "Down",  "Left",   "Right",  "Tab",
                                                               "Space", "Return", "Escape", "Delete", "Backspace"};
  if (token.size() == 1 && ((token[0] >= 'A' && token[0] <= 'Z') || (token[0] >= '0' && token[0] <= '9'))) return true;
  for (auto named : kNamed)
    if (token == named) return true;
  return function_key(token);
}

Error invalid(std::string_view reason) { return errf("invalid_combo:{}", reason); }

// Something is wanted, and no listener can run here.
Status sync(HoldListenerState& state) {
  if (state.armed || state.capturing) return err("unsupported_platform");
  if (state.listener) {
    state.listener->stop();
    state.listener.reset();
  }
  return ok_status();
}

}  // namespace

Result<HoldCombo> parse_hold_combo(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    auto plus = text.find('+', start);
    pieces.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  for (auto piece : pieces)
    if (piece.empty()) return invalid("empty token");
  HoldCombo combo;
  for (auto piece : pieces) {
    if (auto m = modifier(piece)) {
      if (!combo.modifiers.insert(*m).second) return invalid("duplicate modifier");
    } else if (key(piece)) {
      if (combo.key) return invalid("multiple keys");
      combo.key = std::string(piece);
    } else {
      return invalid("unsupported key");
    }
  }
  if (combo.modifiers.empty()) return invalid("native shortcut requires a modifier");
  return combo;
}

Status hold_listener_arm(HoldListenerState& state, const std::string& text) {
  auto combo = parse_hold_combo(text);
  if (!combo) return std::move(combo).take_error();
  std::lock_guard guard(state.lock);
  auto previous = std::exchange(state.armed, std::move(combo).value());
  Status synced = sync(state);
  if (!synced) state.armed = std::move(previous);
  return synced;
}

Status hold_listener_disarm(HoldListenerState& state) {
  std::lock_guard guard(state.lock);
  state.armed.reset();
  return sync(state);
}

Status hold_listener_start_capture(HoldListenerState& state) {
  std::lock_guard guard(state.lock);
  state.capturing = true;
  Status synced = sync(state);
  if (!synced) state.capturing = false;
  return synced;
}

Status hold_listener_stop_capture(HoldListenerState& state) {
  std::lock_guard guard(state.lock);
  state.capturing = false;
  return sync(state);
}

}  // namespace sorvel_desktop_lib::hold_listener
