// A display-free AppHandle for native tests: a main thread that runs posted
// tasks on demand, recording events, windows, replies and channels, a real
// pool and a private application-data folder.
#pragma once

#include "lib/app.h"
#include "lib/config.h"
#include "lib/states.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sorvel_desktop_lib::testing {

using namespace std::chrono_literals;

// The thread that constructs it counts as the main thread.
class FakeMainThread : public platform::MainThread {
 public:
  // Callable from whichever thread. The task is only queued, even when the poster is the main
  // thread itself, so nothing runs until the test calls run_pending or run_until.
  void post(std::function<void()> task) override {
    {
      std::lock_guard guard(mutex_);
      tasks_.push_back(std::move(task));
    }
    // Notified after the lock is gone, so a run_until that wakes here can take the mutex at once.
    wake_.notify_all();
  }
  bool is_current() const override { return std::this_thread::get_id() == owner_; }
  std::thread::id id() const { return owner_; }

  // Runs what is queued now (and what those tasks post); returns how many ran.
  int run_pending() {
    // Counts nested work too: if one queued task posts another, both run and the answer is 2. A
    // task that reposts itself without end would keep this loop from returning.
    int ran = 0;
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard guard(mutex_);
        if (tasks_.empty()) return ran;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Called with the mutex released, because the task may call post, which takes the same
      // non-recursive mutex.
      task();
      ++ran;
    }
  }
  // Runs posted tasks as they arrive until `done()` holds or the time is up.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    // The deadline is fixed once, so tasks that keep arriving do not stretch the wait. A task
    // already running is not interrupted by it.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      run_pending();
      // Checked without the lock and only once the queue is drained, so `done` may itself call
      // pending().
      if (done()) return true;
      std::unique_lock lock(mutex_);
      // Only a posted task ends this wait early. A condition that another thread makes true
      // without posting is noticed at the next post or at the deadline, 5 s by default.
      if (!wake_.wait_until(lock, deadline, [this] { return !tasks_.empty(); })) {
        lock.unlock();
        // One last drain and check, for a task posted just as the time ran out. run_pending takes
        // the mutex itself, hence the unlock before it.
        run_pending();
        return done();
      }
    }
  }
  std::size_t pending() const {
    std::lock_guard guard(mutex_);
    return tasks_.size();
  }

 private:
  std::thread::id owner_ = std::this_thread::get_id();
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
};

// The mutex lets pool threads emit while the test reads, and the readers hand out copies, so a
// returned list does not change under the caller.
class RecordingEvents : public shell::EventSink {
 public:
  struct Event {
    std::string window;  // "*" for every window
    std::string name;
    Json payload;
  };
  void emit_to(std::string_view window, std::string_view event, const Json& payload) override {
    std::lock_guard guard(mutex_);
    events_.push_back({std::string(window), std::string(event), payload});
  }
  // Takes no lock of its own: emit_to does, and locking the mutex twice on one thread would hang.
  void emit_all(std::string_view event, const Json& payload) override { emit_to("*", event, payload); }
  std::vector<Event> events() const {
    std::lock_guard guard(mutex_);
    return events_;
  }
  std::vector<Event> named(std::string_view name) const {
    std::vector<Event> out;
    // Walks a copy made by events(), so the lock is not held while names are compared.
    for (auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// Windows by label; every request is recorded as "<action> <label>".
class FakeWindows : public shell::WindowControl {
 public:
  FakeWindows() : labels_{"main", "island"} {}
  bool exists(std::string_view label) const override {
    std::lock_guard guard(mutex_);
    return labels_.count(std::string(label)) > 0;
  }
  bool show(std::string_view label) override { return act("show", label); }
  bool hide(std::string_view label) override { return act("hide", label); }
  bool unminimize(std::string_view label) override { return act("unminimize", label); }
  bool set_focus(std::string_view label) override { return act("set_focus", label); }
  bool minimize(std::string_view label) override { return act("minimize", label); }
  shell::NativeWindow native(std::string_view) override { return {}; }  // none without a display

  // Later requests for the label are still recorded but answer false, and exists() turns false
  // too.
  void remove_window(const std::string& label) {
    std::lock_guard guard(mutex_);
    labels_.erase(label);
  }
  // Makes "<action> <label>" answer false.
  void fail(const std::string& action_and_label) {
    // The text must match the recorded entry exactly, with one space, as in "show main". It stays
    // failing for the life of the object.
    std::lock_guard guard(mutex_);
    failing_.insert(action_and_label);
  }
  std::vector<std::string> calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
  }

 private:
  bool act(const char* action, std::string_view label) {
    std::lock_guard guard(mutex_);
    std::string entry = std::string(action) + " " + std::string(label);
    // Recorded before the answer is worked out, so refused requests show up as well: after
    // fail("hide island"), hide("island") adds "hide island" to calls() and returns false.
    calls_.push_back(entry);
    return labels_.count(std::string(label)) > 0 && failing_.count(entry) == 0;
  }
  mutable std::mutex mutex_;
  std::set<std::string> labels_;
  std::set<std::string> failing_;
  std::vector<std::string> calls_;
};

// The first settlement is kept, and later ones only raise the count, so a test can detect a
// command that answers twice through settle_count().
class RecordingReply : public shell::Reply {
 public:
  void resolve(Json value) override { settle(true, std::move(value), Error{}); }
  using shell::Reply::reject;
  void reject(Error error) override { settle(false, nullptr, std::move(error)); }

  bool settled() const {
    std::lock_guard guard(mutex_);
    return count_ > 0;
  }
  int settle_count() const {
    std::lock_guard guard(mutex_);
    return count_;
  }
  // Also false while nothing has settled, so check settled() or wait() first to tell a rejection
  // from a missing answer.
  bool ok() const {
    std::lock_guard guard(mutex_);
    return ok_;
  }
  Json value() const {
    std::lock_guard guard(mutex_);
    return value_;
  }
  std::string error() const {
    std::lock_guard guard(mutex_);
    return error_.text;
  }
  // The whole failure: text, code and data.
  Error failure() const {
    std::lock_guard guard(mutex_);
    return error_;
  }
  // The thread that settled first, or the default id before that.
  std::thread::id thread() const {
    std::lock_guard guard(mutex_);
    return thread_;
  }
  // Blocks without running main-thread tasks. If the answer depends on a task posted to
  // FakeMainThread, waiting here on the main thread can only time out; FakeMainThread::run_until
  // with settled() runs them.
  bool wait(std::chrono::milliseconds timeout = 5s) const {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, timeout, [this] { return count_ > 0; });
  }

 private:
  void settle(bool ok, Json value, Error error) {
    {
      std::lock_guard guard(mutex_);
      // The first call sees 0, leaves 1 and goes on. A second sees 1, leaves 2 and returns before
      // it can overwrite the stored answer.
      if (count_++ > 0) return;
      ok_ = ok;
      value_ = std::move(value);
      error_ = std::move(error);
      thread_ = std::this_thread::get_id();
    }
    wake_.notify_all();
  }
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;
  int count_ = 0;
  bool ok_ = false;
  Json value_;
  Error error_;
  std::thread::id thread_;
};

class RecordingChannel : public shell::Channel {
 public:
  void send(const Json& message) override {
    std::lock_guard guard(mutex_);
    messages_.push_back(message);
  }
  // Parsed back into a value, so messages sent as text and as Json compare alike in messages().
  void send_serialized(std::string json_text) override { send(Json::parse(json_text)); }
  bool closed() const override { return closed_; }
  // Only raises the flag: a message sent afterwards is still recorded, which lets a test see sends
  // after closing.
  void close() { closed_ = true; }
  std::vector<Json> messages() const {
    std::lock_guard guard(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Json> messages_;
  std::atomic<bool> closed_{false};
};

// A fresh folder under the system temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the unique name over the six X in place, so it needs a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "sorvel-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // A test may have taken rights away from the folder, and remove_all could then not list or
    // empty it. Errors are dropped because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would delete the folder while the other object still used it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline AppContext default_test_context() {
  auto built = build_app_context();
  // Thrown, so a context that fails to build stops the test with its reason.
  if (!built) throw std::runtime_error("build_app_context: " + built.error());
  return std::move(built).value();
}

class FakeApp : public AppHandle {
 public:
  // data_dir_ is built from temp_, so temp_ has to stay declared before it: members are
  // initialised in declaration order, not in the order written here.
  explicit FakeApp(AppContext context = default_test_context(), unsigned pool_threads = 4)
      : data_dir_(temp_.path() / "app.sorvel.desktop"), context_(std::move(context)), pool_(pool_threads) {
    std::filesystem::create_directories(data_dir_);
  }
  ~FakeApp() override = default;

  const AppContext& context() const override { return context_; }
  ManagedStates& states() override { return states_; }
  shell::EventSink& events() override { return events_; }
  shell::WindowControl& windows() override { return windows_; }
  platform::MainThread& main_thread() override { return main_; }
  ThreadPool& pool() override { return pool_; }
  shell::FacilityRegistry& facilities() override { return facilities_; }
  const std::filesystem::path& app_data_dir() const override { return data_dir_; }
  shell::StateRegistry& state_registry() override { return registry_; }

  // "__sorvel_channel__:<id>" strings become recording channels, one per id.
  shell::ChannelPtr resolve_channel(std::string_view window, const Json& value) override {
    static constexpr std::string_view prefix = "__sorvel_channel__:";
    if (!value.is_string()) return nullptr;
    const auto& text = value.get_ref<const std::string&>();
    // A bare prefix carries no id and gives null, like text without the prefix.
    // "__sorvel_channel__:7" gives the channel that channel("7") finds.
    if (text.rfind(prefix, 0) != 0 || text.size() == prefix.size()) return nullptr;
    std::lock_guard guard(channels_mutex_);
    // The key is the whole text, prefix included. The window plays no part, so two windows that
    // name one id share a channel.
    auto& slot = channels_[text];
    if (!slot) slot = std::make_shared<RecordingChannel>();
    return slot;
  }
  // Looks up without creating: null means the code under test never resolved that id.
  std::shared_ptr<RecordingChannel> channel(const std::string& id) {
    std::lock_guard guard(channels_mutex_);
    auto it = channels_.find("__sorvel_channel__:" + id);
    return it == channels_.end() ? nullptr : it->second;
  }

  FakeMainThread& main() { return main_; }
  RecordingEvents& recorded_events() { return events_; }
  FakeWindows& fake_windows() { return windows_; }
  AppContext& mutable_context() { return context_; }

 private:
  // First, so it is destroyed last and the folder outlives the members that may use files in it.
  TempDir temp_;
  std::filesystem::path data_dir_;
  AppContext context_;
  ManagedStates states_;
  RecordingEvents events_;
  FakeWindows windows_;
  FakeMainThread main_;
  // After what facility state may still reach (a loopback's events), as in the runtime.
  shell::StateRegistry registry_;
  shell::FacilityRegistry facilities_;
  std::mutex channels_mutex_;
  std::map<std::string, std::shared_ptr<RecordingChannel>> channels_;
  // Last, so its workers finish before anything they may touch goes away.
  ThreadPool pool_;
};

}  // namespace sorvel_desktop_lib::testing
