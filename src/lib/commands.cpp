// The program's commands: each one's arguments declared once, by name, and
// its body. Facility calls ("<facility>|<command>") are not here; the shell's
// facility folders declare those.
#include "app_icon/app_icon.h"
#include "audio_ducking/audio_ducking.h"
#include "audio_mix/audio_mix.h"
#include "focused_app/focused_app.h"
#include "hold_listener/hold_listener.h"
#include "insertion/insertion.h"
#include "island/island.h"
#include "launch/launch.h"
#include "lib/command_table.h"
#include "lib/fingerprint.h"
#include "lib/setup.h"
#include "lib/states.h"
#include "mic_watcher/mic_watcher.h"
#include "microphone/microphone.h"
#include "platform/fixed_answers.h"
#include "secrets/secrets.h"
#include "system_audio/system_audio.h"
#include "tray/tray.h"
#include "window/window.h"

#include <algorithm>
#include <chrono>

namespace sorvel_desktop_lib::router {
namespace {

Result<Json> null_on(Status status) {
  if (!status) return std::move(status).take_error();
  return Json(nullptr);
}

template <class T>
Result<Json> value_on(Result<T> result) {
  if (!result) return std::move(result).take_error();
  return Json(std::move(result).value());
}

ManagedStates& states(AppHandle& app) { return app.states(); }

// The lines ordered commands wait in.
Turnstile& microphone_turns(AppHandle& app) { return *states(app).microphone.turns; }
Turnstile& ducking_turns(AppHandle& app) { return *states(app).ducking.turns; }

// A page's epoch milliseconds; a day away from now at most, so no value overflows the clock.
std::optional<std::chrono::system_clock::time_point> wall_time(std::optional<double> epoch_ms) {
  if (!epoch_ms) return std::nullopt;
  using Ms = std::chrono::duration<double, std::milli>;
  const auto now = std::chrono::system_clock::now();
  const double ahead = std::clamp(*epoch_ms - Ms(now.time_since_epoch()).count(), -86'400'000.0, 86'400'000.0);
  return now + std::chrono::duration_cast<std::chrono::system_clock::duration>(Ms(ahead));
}

// ---- arguments, one struct per shape; members are the page's keys

struct Enabled {
  bool enabled;
  SORVEL_ARGS(Enabled, SORVEL_ARG(enabled))
};
struct Variant {
  std::string variant;
  SORVEL_ARGS(Variant, SORVEL_ARG(variant))
};
struct Provider {
  std::string provider;
  SORVEL_ARGS(Provider, SORVEL_ARG(provider))
};
struct ProviderValue {
  std::string provider;
  std::string value;
  SORVEL_ARGS(ProviderValue, SORVEL_ARG(provider), SORVEL_ARG(value))
};
struct TopOffset {
  double topOffset;
  SORVEL_ARGS(TopOffset, SORVEL_ARG(topOffset))
};
struct Title {
  std::string title;
  SORVEL_ARGS(Title, SORVEL_ARG(title))
};
struct Recording {
  bool recording;
  SORVEL_ARGS(Recording, SORVEL_ARG(recording))
};
struct CaptureMenu {
  bool active;
  bool muted;
  SORVEL_ARGS(CaptureMenu, SORVEL_ARG(active), SORVEL_ARG(muted))
};
struct MicrophoneStart {
  std::uint32_t sampleRate;
  std::optional<std::string> deviceLabel;
  shell::ChannelPtr channel;
  SORVEL_ARGS(MicrophoneStart, SORVEL_ARG(sampleRate), SORVEL_ARG(deviceLabel), SORVEL_ARG(channel))
};
struct MicrophoneStop {
  bool keepWarm;
  // Wall-clock epoch milliseconds the capture goes on until (the release's tail).
  std::optional<double> until;
  SORVEL_ARGS(MicrophoneStop, SORVEL_ARG(keepWarm), SORVEL_ARG(until))
};
struct Muted {
  bool muted;
  SORVEL_ARGS(Muted, SORVEL_ARG(muted))
};
struct CaptureMix {
  bool microphoneOnly;
  SORVEL_ARGS(CaptureMix, SORVEL_ARG(microphoneOnly))
};
struct Combo {
  std::string combo;
  SORVEL_ARGS(Combo, SORVEL_ARG(combo))
};
struct Percent {
  float percent;
  SORVEL_ARGS(Percent, SORVEL_ARG(percent))
};
struct InsertText {
  std::string text;
  std::optional<std::uint32_t> timeoutMs;
  std::optional<std::string> ticket;
  shell::OptionalChannel progress;
  SORVEL_ARGS(InsertText, SORVEL_ARG(text), SORVEL_ARG(timeoutMs), SORVEL_ARG(ticket), SORVEL_ARG(progress))
};
struct PasteKeys {
  std::optional<std::string> ticket;
  shell::OptionalChannel progress;
  SORVEL_ARGS(PasteKeys, SORVEL_ARG(ticket), SORVEL_ARG(progress))
};
struct Ticket {
  std::string ticket;
  SORVEL_ARGS(Ticket, SORVEL_ARG(ticket))
};
struct Visible {
  bool visible;
  SORVEL_ARGS(Visible, SORVEL_ARG(visible))
};

// An answer that does not change while the program runs (platform/fixed_answers.h).
Command fixed(std::string_view name, Json answer) {
  return command<NoArgs>(name, Runs::ui, [answer = std::move(answer)](AppHandle&, const NoArgs&) -> Result<Json> { return answer; });
}

CommandTable build_table() {
  const Runs ui = Runs::ui, pool = Runs::pool;
  return {
      command<Enabled>("launch_set", ui,
                       [](AppHandle& app, const Enabled& a) { return null_on(launch::launch_set(app, a.enabled)); }),
      command<NoArgs>("launch_is_enabled", ui,
                      [](AppHandle& app, const NoArgs&) { return value_on(launch::launch_is_enabled(app)); }),
      command<NoArgs>("app_icon_get", pool, [](AppHandle& app, const NoArgs&) { return value_on(app_icon::app_icon_get(app)); }),
      command<Variant>("app_icon_set", pool,
                       [](AppHandle& app, const Variant& a) { return null_on(app_icon::app_icon_set(app, a.variant)); }),
      command<Provider>("secrets_get", ui,
                        [](AppHandle& app, const Provider& a) -> Result<Json> {
                          auto value = secrets::secrets_get(app, a.provider);
                          if (!value) return std::move(value).take_error();
                          return *value ? Json(**value) : Json(nullptr);
                        }),
      command<ProviderValue>("secrets_set", ui,
                             [](AppHandle& app, const ProviderValue& a) {
                               return null_on(secrets::secrets_set(app, a.provider, a.value));
                             }),
      command<Provider>("secrets_delete", ui,
                        [](AppHandle& app, const Provider& a) { return null_on(secrets::secrets_delete(app, a.provider)); }),
      command<NoArgs>("island_metrics", pool, [](AppHandle& app, const NoArgs&) { return island::island_metrics(app); }),
      command<TopOffset>("island_pin_to_screen_top", pool,
                         [](AppHandle& app, const TopOffset& a) {
                           return null_on(island::island_pin_to_screen_top(app, a.topOffset));
                         }),
      // Tray changes in arrival order, so a quick on/off pair cannot reach the
      // tray reversed.
      ordered_command<Title>("tray_set_title", tray::turns,
                             [](AppHandle& app, const Title& a) { return null_on(tray::tray_set_title(app, a.title)); }),
      ordered_command<Recording>("tray_set_recording", tray::turns, [](AppHandle& app, const Recording& a) {
        return null_on(tray::tray_set_recording(app, a.recording));
      }),
      ordered_command<CaptureMenu>("tray_set_capture_menu", tray::turns, [](AppHandle& app, const CaptureMenu& a) {
        return null_on(tray::tray_set_capture_menu(app, a.active, a.muted));
      }),
      // Each start or stop in the order the page sent it, across the waits for the worker.
      ordered_command<MicrophoneStart>("microphone_start", microphone_turns, [](AppHandle& app, const MicrophoneStart& a) {
        return null_on(microphone::microphone_start(app, states(app).microphone, a.sampleRate, a.deviceLabel, a.channel));
      }),
      ordered_command<MicrophoneStop>(
          "microphone_stop", microphone_turns,
          [](AppHandle& app, const MicrophoneStop& a) {
            return null_on(microphone::microphone_stop(app, states(app).microphone, a.keepWarm, wall_time(a.until)));
          },
          [](AppHandle& app, const MicrophoneStop& a, std::uint64_t place) {
            // An Escape during the release's tail must not wait for it.
            if (!a.until) microphone::end_tails_ahead(states(app).microphone, place);
          }),
      command<Muted>("microphone_set_muted", ui,
                     [](AppHandle& app, const Muted& a) -> Result<Json> {
                       states(app).microphone.muted->store(a.muted, std::memory_order_relaxed);
                       return Json(nullptr);
                     }),
      fixed("microphone_check_permission", platform::fixed_answers().microphone_permission),
      command<NoArgs>("microphone_request_permission", pool,
                      [](AppHandle& app, const NoArgs&) { return value_on(microphone::microphone_request_permission(app)); }),
      command<NoArgs>("fingerprint_get", ui, [](AppHandle&, const NoArgs&) { return value_on(machine_fingerprint()); }),
      command<CaptureMix>("start_capture_mix", ui,
                          [](AppHandle& app, const CaptureMix& a) {
                            auto& s = states(app);
                            return null_on(
                                audio_mix::start_capture_mix(app, s.audio_mix, s.microphone, a.microphoneOnly));
                          }),
      command<NoArgs>("stop_capture_mix", ui,
                      [](AppHandle& app, const NoArgs&) {
                        return null_on(audio_mix::stop_capture_mix(states(app).audio_mix));
                      }),
      command<NoArgs>("system_audio_start", ui,
                      [](AppHandle&, const NoArgs&) -> Result<Json> {
                        if (const char* why = platform::fixed_answers().system_audio_unsupported) return err(why);
                        return err("system audio capture is not built");
                      }),
      command<NoArgs>("system_audio_stop", ui,
                      [](AppHandle& app, const NoArgs&) {
                        return null_on(system_audio::system_audio_stop(states(app).system_audio));
                      }),
      fixed("system_audio_check_permission", platform::fixed_answers().system_audio_permission),
      fixed("system_audio_request_permission", platform::fixed_answers().system_audio_permission),
      fixed("system_audio_open_settings", nullptr),
      command<Combo>("hold_listener_arm", ui,
                     [](AppHandle& app, const Combo& a) {
                       return null_on(hold_listener::hold_listener_arm(states(app).hold_listener, a.combo));
                     }),
      command<NoArgs>("hold_listener_disarm", ui,
                      [](AppHandle& app, const NoArgs&) {
                        return null_on(hold_listener::hold_listener_disarm(states(app).hold_listener));
                      }),
      command<NoArgs>("hold_listener_start_capture", ui,
                      [](AppHandle& app, const NoArgs&) {
                        return null_on(hold_listener::hold_listener_start_capture(states(app).hold_listener));
                      }),
      command<NoArgs>("hold_listener_stop_capture", ui,
                      [](AppHandle& app, const NoArgs&) {
                        return null_on(hold_listener::hold_listener_stop_capture(states(app).hold_listener));
                      }),
      command<Enabled>("mic_watcher_set_enabled", ui,
                       [](AppHandle& app, const Enabled& a) {
                         return null_on(mic_watcher::mic_watcher_set_enabled(states(app).mic_watcher, a.enabled));
                       }),
      // Apply and restore run one after another in arrival order: a restore
      // must never finish before an apply asked earlier.
      ordered_command<Percent>("audio_ducking_apply", ducking_turns, [](AppHandle& app, const Percent& a) {
        return null_on(audio_ducking::audio_ducking_apply(app, states(app).ducking, a.percent));
      }),
      ordered_command<NoArgs>("audio_ducking_restore", ducking_turns, [](AppHandle& app, const NoArgs&) {
        return null_on(audio_ducking::audio_ducking_restore(app, states(app).ducking));
      }),
      command<PasteKeys>("insertion_simulate_paste", pool,
                         [](AppHandle& app, const PasteKeys& a) {
                           return null_on(insertion::insertion_simulate_paste(app, a.ticket, a.progress.value));
                         }),
      command<Ticket>("insertion_call_off", ui,
                      [](AppHandle&, const Ticket& a) -> Result<Json> {
                        insertion::insertion_call_off(a.ticket);
                        return Json(nullptr);
                      }),
      command<NoArgs>("insertion_prepare", ui,
                      [](AppHandle& app, const NoArgs&) { return null_on(insertion::insertion_prepare(app)); }),
      command<InsertText>("insertion_insert_at_cursor", pool,
                          [](AppHandle& app, const InsertText& a) {
                            return null_on(insertion::insertion_insert_at_cursor(app, a.text, a.timeoutMs, a.ticket,
                                                                                 a.progress.value));
                          }),
      // Its X round trips run beside the main thread, which meanwhile hands
      // the press's first microphone chunk to the page.
      command<NoArgs>("platform_get_focused_app", pool,
                      [](AppHandle& app, const NoArgs&) { return focused_app::platform_get_focused_app(app); }),
      fixed("platform_is_secure_field", platform::fixed_answers().secure_field),
      fixed("platform_check_accessibility", platform::fixed_answers().accessibility_granted),
      fixed("platform_request_accessibility", platform::fixed_answers().accessibility_granted),
      command<NoArgs>("window_hide_main", ui, [](AppHandle& app, const NoArgs&) -> Result<Json> {
        hide_main_window(app);
        return Json(nullptr);
      }),
      command<Visible>("window_set_dock_icon_visible", pool,
                       [](AppHandle& app, const Visible& a) {
                         return null_on(window::window_set_dock_icon_visible(app, a.visible));
                       }),
  };
}

}  // namespace

const CommandTable& default_commands() {
  static const CommandTable table = build_table();
  return table;
}

}  // namespace sorvel_desktop_lib::router
