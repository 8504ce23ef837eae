#include "shell/runtime/main_thread.h"

#include <chrono>
#include <future>
#include <utility>

namespace sorvel_desktop_lib::shell::runtime {

GlibMainThread::GlibMainThread(GMainContext* context)
    : context_(context ? g_main_context_ref(context) : g_main_context_ref(g_main_context_default())),
      owner_(std::this_thread::get_id()) {}

GlibMainThread::~GlibMainThread() {
  close();
  g_main_context_unref(context_);
}

void GlibMainThread::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard guard(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
    // The context may be iterated again after we are gone (the application's
    // own teardown); a pending drain must not find us then.
    if (source_) {
      g_source_destroy(source_);
      g_source_unref(source_);
      source_ = nullptr;
    }
    scheduled_ = false;
  }
  // Outside the lock: a dropped task may own a reply whose end posts again.
  dropped.clear();
}

void GlibMainThread::post(std::function<void()> task) {
  std::unique_lock guard(mutex_);
  if (closed_) {
    guard.unlock();
    return;  // `task` ends here, unrun
  }
  tasks_.push_back(std::move(task));
  if (scheduled_) return;
  scheduled_ = true;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &GlibMainThread::drain, this, nullptr);
  g_source_attach(source, context_);
  source_ = source;
}

gboolean GlibMainThread::drain(gpointer data) {
  auto* self = static_cast<GlibMainThread*>(data);
  // A slice of the queue per turn of the loop: a burst of posted work must not
  // keep the windows' own events and calls waiting for all of it.
  const auto until = std::chrono::steady_clock::now() + kSlice;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard guard(self->mutex_);
      if (self->tasks_.empty()) {
        self->scheduled_ = false;
        if (self->source_) g_source_unref(std::exchange(self->source_, nullptr));
        return G_SOURCE_REMOVE;
      }
      if (std::chrono::steady_clock::now() >= until) return G_SOURCE_CONTINUE;
      task = std::move(self->tasks_.front());
      self->tasks_.pop_front();
    }
    task();
  }
}

void GlibMainThread::run_sync(const std::function<void()>& task) {
  if (is_current()) {
    task();
    return;
  }
  // Owned by the posted task: once the loop is closed the task is dropped
  // unrun, the promise breaks and the caller goes on instead of waiting forever.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  post([&task, done = std::move(done)] {
    task();
    done->set_value();
  });
  finished.wait();
}

}  // namespace sorvel_desktop_lib::shell::runtime
