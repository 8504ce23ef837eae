// State owned by the running program rather than by the process: one value of
// each type, made on first use and destroyed, newest first, when the registry
// ends (with the runtime, or with a test's fake). Facilities keep what must
// outlive one call here instead of in globals.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <utility>
#include <vector>

namespace sorvel_desktop_lib::shell {

class StateRegistry {
 public:
  StateRegistry() = default;
  StateRegistry(const StateRegistry&) = delete;
  StateRegistry& operator=(const StateRegistry&) = delete;
  ~StateRegistry() {
    while (!entries_.empty()) entries_.pop_back();
  }

  // Any thread. T is default-constructed the first time it is asked for.
  template <class T>
  T& get() {
    return emplace<T>();
  }

  // Puts a T made from `args` in place; the first one made stays.
  template <class T, class... A>
  T& emplace(A&&... args) {
    std::lock_guard guard(mutex_);
    for (auto& entry : entries_)
      if (entry.type == std::type_index(typeid(T))) return *static_cast<T*>(entry.value.get());
    auto value = std::shared_ptr<void>(new T(std::forward<A>(args)...), [](void* p) { delete static_cast<T*>(p); });
    T& ref = *static_cast<T*>(value.get());
    entries_.push_back(Entry{std::type_index(typeid(T)), std::move(value)});
    return ref;
  }

 private:
  struct Entry {
    std::type_index type;
    std::shared_ptr<void> value;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace sorvel_desktop_lib::shell
