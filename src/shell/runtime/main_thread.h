// Tasks posted to the GLib main context, run in posting order. Unlike
// g_main_context_invoke, posting from the main thread itself never runs the
// task re-entrantly.
#pragma once

#include "platform/main_thread.h"

#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace sorvel_desktop_lib::shell::runtime {

class GlibMainThread final : public platform::MainThread {
 public:
  // The calling thread becomes the main thread.
  explicit GlibMainThread(GMainContext* context = nullptr);
  ~GlibMainThread() override;

  void post(std::function<void()> task) override;
  bool is_current() const override { return std::this_thread::get_id() == owner_; }

  // Runs `task` on the main thread and waits for it (runs inline when called there).
  void run_sync(const std::function<void()>& task);

 private:
  static gboolean drain(gpointer self);

  GMainContext* context_;
  std::thread::id owner_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
};

}  // namespace sorvel_desktop_lib::shell::runtime
