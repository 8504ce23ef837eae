#include "shell/runtime/main_thread.h"

#include <future>

namespace sorvel_desktop_lib::shell::runtime {

GlibMainThread::GlibMainThread(GMainContext* context)
    : context_(context ? g_main_context_ref(context) : g_main_context_ref(g_main_context_default())),
      owner_(std::this_thread::get_id()) {}

GlibMainThread::~GlibMainThread() { g_main_context_unref(context_); }

void GlibMainThread::post(std::function<void()> task) {
  std::lock_guard guard(mutex_);
  tasks_.push_back(std::move(task));
  if (scheduled_) return;
  scheduled_ = true;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &GlibMainThread::drain, this, nullptr);
  g_source_attach(source, context_);
  g_source_unref(source);
}

gboolean GlibMainThread::drain(gpointer data) {
  auto* self = static_cast<GlibMainThread*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard guard(self->mutex_);
    batch.swap(self->tasks_);
    self->scheduled_ = false;
  }
  for (auto& task : batch) task();
  return G_SOURCE_REMOVE;
}

void GlibMainThread::run_sync(const std::function<void()>& task) {
  if (is_current()) {
    task();
    return;
  }
  std::promise<void> done;
  post([&] {
    task();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace sorvel_desktop_lib::shell::runtime
