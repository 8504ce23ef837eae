// Tasks posted to the GLib main context, run in posting order, as many per
// turn of the loop as fit in a short slice. Unlike
// g_main_context_invoke, posting from the main thread itself never runs the
// task re-entrantly.
#pragma once

#include "platform/linux/glib_owners.h"
#include "platform/main_thread.h"

#include <glib.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

  // `value` (owners of GTK or WebKit objects) shared by whoever needs it; the
  // last holder may be any thread, and the value is still destroyed on the
  // main thread, after close() too (see release()).
  template <class T>
  std::shared_ptr<T> held_on_main(T value) {
    return std::shared_ptr<T>(new T(std::move(value)), [this](T* raw) {
      std::shared_ptr<T> last(raw);
      if (!is_current()) release([last = std::move(last)] {});
    });
  }

  // Runs `task` on the main thread, inline when called there. Unlike post(),
  // a task dropped unrun because the loop has closed is still destroyed on the
  // main thread (at the next close(), the destructor's at the latest), never on
  // the calling thread; so nothing may wait for one.
  void release(std::function<void()> task);

  // The loop will not run again: queued and later tasks are dropped unrun; a
  // later one is destroyed on the thread that posts it (waiters on a promise
  // it holds count on that).
  void close();

 private:
  // False when closed; the task is then left to the caller, or kept in
  // orphans_ for the main thread to destroy.
  bool enqueue(std::function<void()>& task, bool orphan_if_closed);
  static gboolean drain(gpointer self);
  static constexpr std::chrono::milliseconds kSlice{8};

  platform::MainContextOwner context_;
  std::thread::id owner_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::function<void()>> orphans_;  // release()d from other threads after close()
  bool scheduled_ = false;
  bool closed_ = false;
  platform::SourceOwner source_;  // the pending drain, while scheduled_
};

}  // namespace sorvel_desktop_lib::shell::runtime
