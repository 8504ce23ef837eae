// Tasks posted to the GLib main context, run in posting order, as many per
// turn of the loop as fit in a short slice. Unlike
// g_main_context_invoke, posting from the main thread itself never runs the
// task re-entrantly.
#pragma once

#include "platform/main_thread.h"

#include <glib.h>

#include <chrono>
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

  // Runs `task` on the main thread and waits for it (runs inline when called
  // there). After close() it returns without running it.
  void run_sync(const std::function<void()>& task);

  // The loop will not run again: queued and later tasks are dropped unrun.
  void close();

 private:
  static gboolean drain(gpointer self);
  static constexpr std::chrono::milliseconds kSlice{8};

  GMainContext* context_;
  std::thread::id owner_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
  bool closed_ = false;
  GSource* source_ = nullptr;  // the pending drain, while scheduled_
};

}  // namespace sorvel_desktop_lib::shell::runtime
