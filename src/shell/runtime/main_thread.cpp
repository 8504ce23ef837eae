#include "shell/runtime/main_thread.h"

#include <chrono>
#include <future>
#include <utility>

namespace sorvel_desktop_lib::shell::runtime {

GlibMainThread::GlibMainThread(GMainContext* context)
    : context_(platform::MainContextOwner::add_ref(context ? context : g_main_context_default())),
      owner_(std::this_thread::get_id()) {}

GlibMainThread::~GlibMainThread() {
  // What other threads released since the last close goes here, on the main thread.
  close();
}

void GlibMainThread::close() {
  for (;;) {
    std::deque<std::function<void()>> dropped;
    std::vector<std::function<void()>> orphans;
    {
      std::lock_guard guard(mutex_);
      closed_ = true;
      dropped.swap(tasks_);
      if (is_current()) orphans.swap(orphans_);
      // The context may be iterated again after we are gone (the application's
      // own teardown); a pending drain must not find us then.
      if (source_) {
        g_source_destroy(source_.get());
        source_.reset();
      }
      scheduled_ = false;
    }
    if (dropped.empty() && orphans.empty()) return;
    // Outside the lock: a dropped task may own a reply whose end posts again.
    dropped.clear();
    orphans.clear();
  }
}

bool GlibMainThread::enqueue(std::function<void()>& task, bool orphan_if_closed) {
  std::lock_guard guard(mutex_);
  if (closed_) {
    if (orphan_if_closed) orphans_.push_back(std::move(task));
    return false;
  }
  tasks_.push_back(std::move(task));
  if (scheduled_) return true;
  scheduled_ = true;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &GlibMainThread::drain, this, nullptr);
  g_source_attach(source, context_.get());
  source_ = platform::SourceOwner::adopt(source);
  return true;
}

void GlibMainThread::post(std::function<void()> task) {
  enqueue(task, false);  // refused: `task` ends here, unrun
}

void GlibMainThread::release(std::function<void()> task) {
  if (is_current()) return task();
  enqueue(task, true);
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
        self->source_.reset();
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
