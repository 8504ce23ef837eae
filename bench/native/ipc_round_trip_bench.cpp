// Command round trip page → host → page in the real web view, timed on the
// host: the gap between consecutive arrivals of a page that awaits each
// answer before sending the next call. Needs a display (run under
// tests/desktop/session.sh); without one the benchmark is skipped.
#include "lib/config.h"
#include "lib/program.h"
#include "shell/runtime/runtime.h"

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using sorvel_desktop_lib::shell::runtime::Runtime;

std::vector<gint64> g_arrivals;

gboolean on_message(GSignalInvocationHint*, guint, const GValue*, gpointer) {
  g_arrivals.push_back(g_get_monotonic_time());
  return TRUE;
}

bool spin_until(const std::function<bool()>& done, int timeout_ms) {
  gint64 deadline = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > deadline) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

struct Host {
  GtkApplication* app = nullptr;
  std::unique_ptr<Runtime> runtime;
  bool ok = false;
};

Host& host() {
  static Host h = [] {
    Host h;
    if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) return h;
    h.app = gtk_application_new("app.sorvel.desktop.bench", G_APPLICATION_NON_UNIQUE);
    if (!g_application_register(G_APPLICATION(h.app), nullptr, nullptr)) return h;
    auto context = sorvel_desktop_lib::build_app_context();
    if (!context) return h;
    h.runtime = std::make_unique<Runtime>(std::move(context).value(), h.app, std::vector<std::string>{"bench"});
    sorvel_desktop_lib::attach_program(*h.runtime);
    if (!h.runtime->create_windows()) return h;
    auto* main = h.runtime->find("main");
    h.ok = main && spin_until([&] { return !webkit_web_view_is_loading(main->view); }, 30000);
    if (h.ok) {
      guint id = g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
      g_signal_add_emission_hook(id, 0, on_message, nullptr, nullptr);
    }
    return h;
  }();
  return h;
}

void BM_CommandRoundTrip(benchmark::State& state) {
  Host& h = host();
  if (!h.ok) {
    state.SkipWithError("no display or the main page did not load");
    return;
  }
  auto* main = h.runtime->find("main");
  // bench/floor.mjs asks for as many calls as the floor's relay makes.
  const char* asked = std::getenv("SORVEL_ROUND_TRIPS");
  const int calls = asked && std::atoi(asked) > 1 ? std::atoi(asked) : static_cast<int>(state.range(0));
  std::vector<double> gaps;
  for (auto _ : state) {
    g_arrivals.clear();
    std::string script = "(async () => { for (let i = 0; i < " + std::to_string(calls) +
                         "; i++) await window.__SORVEL_IPC__.invoke('os|platform'); })()";
    webkit_web_view_evaluate_javascript(main->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!spin_until([&] { return g_arrivals.size() >= static_cast<size_t>(calls); }, 60000)) {
      state.SkipWithError("the page stopped calling");
      return;
    }
    for (size_t i = 1; i < g_arrivals.size(); ++i) gaps.push_back(double(g_arrivals[i] - g_arrivals[i - 1]));
  }
  std::sort(gaps.begin(), gaps.end());
  if (!gaps.empty()) {
    state.counters["median_us"] = gaps[gaps.size() / 2];
    state.counters["p90_us"] = gaps[gaps.size() * 9 / 10];
    state.counters["p99_us"] = gaps[gaps.size() * 99 / 100];
    state.counters["min_us"] = gaps.front();
  }
}
BENCHMARK(BM_CommandRoundTrip)->Arg(500)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
