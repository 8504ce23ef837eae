// The page-facing store commands. Stores are opened by file name and then
// addressed by the resource id `load` answers; their work runs on the pool.
#include "shell/store/store.h"

#include "shell/handle.h"
#include "shell/store/file_store.h"

#include <atomic>
#include <deque>
#include <map>

namespace sorvel_desktop_lib::shell::store {

using shell::ReplyPtr;

namespace {

// One store's commands, run on the pool one after another in the order the
// page made them: a read never overtakes the write before it, and neither
// holds the main thread for the size of what it copies.
class Strand : public std::enable_shared_from_this<Strand> {
 public:
  void post(ThreadPool& pool, std::function<void()> task) {
    {
      std::lock_guard guard(mutex_);
      tasks_.push_back(std::move(task));
      if (running_) return;
      running_ = true;
    }
    pool.submit([self = shared_from_this(), &pool] { self->drain(pool); });
  }

 private:
  // A few at a time: a burst on one store leaves the pool to other work in between.
  static constexpr int kBatch = 16;
  void drain(ThreadPool& pool) {
    for (int done = 0;; ++done) {
      std::function<void()> task;
      {
        std::lock_guard guard(mutex_);
        if (tasks_.empty()) {
          running_ = false;
          return;
        }
        if (done == kBatch) break;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
    pool.submit([self = shared_from_this(), &pool] { self->drain(pool); });
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool running_ = false;
};

struct Open {
  std::shared_ptr<Store> store;
  std::shared_ptr<Strand> strand = std::make_shared<Strand>();
  std::string name;
  bool auto_save = true;
  std::shared_ptr<std::atomic<bool>> save_pending = std::make_shared<std::atomic<bool>>(false);
};

// The stores the pages hold open, by resource id; owned by the runtime's state.
struct OpenStores {
  std::mutex mutex;
  std::map<std::int64_t, Open> open;
  std::int64_t next_rid = 1;
};

OpenStores& open_stores(ShellHandle& app) { return app.state_registry().get<OpenStores>(); }

struct Load {
  std::string path;
  shell::OptionalJson options;  // {defaults, autoSave}
  SORVEL_ARGS(Load, SORVEL_ARG(path), SORVEL_ARG(options))
};
struct Named {
  std::string path;
  SORVEL_ARGS(Named, SORVEL_ARG(path))
};
struct Rid {
  std::uint64_t rid;
  SORVEL_ARGS(Rid, SORVEL_ARG(rid))
};
struct Key {
  std::uint64_t rid;
  std::string key;
  SORVEL_ARGS(Key, SORVEL_ARG(rid), SORVEL_ARG(key))
};
struct KeyValue {
  std::uint64_t rid;
  std::string key;
  Json value;
  SORVEL_ARGS(KeyValue, SORVEL_ARG(rid), SORVEL_ARG(key), SORVEL_ARG(value))
};

Result<Open> open_store(ShellHandle& app, std::uint64_t rid) {
  auto& stores = open_stores(app);
  std::lock_guard guard(stores.mutex);
  auto found = stores.open.find(static_cast<std::int64_t>(rid));
  if (rid > static_cast<std::uint64_t>(INT64_MAX) || found == stores.open.end()) return err("store: unknown resource id");
  return found->second;
}

std::optional<std::int64_t> rid_of(ShellHandle& app, const std::string& name) {
  auto& stores = open_stores(app);
  std::lock_guard guard(stores.mutex);
  for (auto& [rid, open] : stores.open)
    if (open.name == name) return rid;
  return std::nullopt;
}

// Coalesces a burst of changes into as few writes as the pool allows.
void schedule_save(ShellHandle& app, const Open& open) {
  if (!open.auto_save || open.save_pending->exchange(true)) return;
  app.pool().submit([store = open.store, pending = open.save_pending] {
    pending->store(false);
    try {
      if (auto ok = store->save(); !ok) fmt::print(stderr, "[store] auto-save failed: {}\n", ok.error());
    } catch (const std::exception& e) {
      fmt::print(stderr, "[store] auto-save failed: {}\n", e.what());
    }
  });
}

void answer(const ReplyPtr& reply, Result<Json> result) {
  if (result)
    reply->resolve(std::move(result).value());
  else
    reply->reject(std::move(result).take_error());
}

// A command on an open store, run and answered on the store's strand.
template <class S, class F>
shell::FacilityCommand on_store(std::string key, F body) {
  return shell::command<S>(std::move(key), [body = std::move(body)](ShellHandle& app, const shell::Caller&, S& a,
                                                                    ReplyPtr reply) {
    auto open = open_store(app, a.rid);
    if (!open) return reply->reject(open.error());
    auto strand = open->strand;
    // The pool's work ends before the runtime's state does.
    strand->post(app.pool(), [&app, body, a = std::move(a), open = std::move(open).value(), reply]() mutable {
      answer(reply, body(app, a, open));
    });
  });
}

void load(ShellHandle& app, const shell::Caller&, Load& a, ReplyPtr reply) {
  Json options = a.options.value;
  if (!options.is_object()) options = Json::object();
  Json defaults = options.value("defaults", Json::object());
  bool auto_save = !options.contains("autoSave") || !options["autoSave"].is_boolean() || options["autoSave"].get<bool>();
  auto dir = app.app_data_dir();
  // The pool's work ends before the runtime's state does.
  app.pool().submit([&stores = open_stores(app), &shared = shared_stores(app), dir,
                     defaults, auto_save, reply, name = std::move(a.path)] {
    auto store = shared.open(dir, name);
    if (!store) return reply->reject(std::move(store).take_error());
    if (defaults.is_object() && !defaults.empty()) {
      if (auto ok = (*store)->set_defaults(defaults); !ok) return reply->reject(ok.error());
      for (auto& [key, value] : defaults.items())
        if (!(*store)->has(key)) (void)(*store)->set(key, value);
    }
    std::lock_guard guard(stores.mutex);
    for (auto& [rid, open] : stores.open)
      if (open.store == *store) return reply->resolve(rid);
    auto rid = stores.next_rid++;
    Open open;
    open.store = *store;
    open.name = name;
    open.auto_save = auto_save;
    stores.open[rid] = std::move(open);
    reply->resolve(rid);
  });
}

}  // namespace

void register_store_facility(shell::FacilityRegistry& registry) {
  using shell::command;
  registry.add(command<Load>("store|load", load));
  registry.add(command<Named>("store|get_store", [](ShellHandle& app, const shell::Caller&, const Named& a, ReplyPtr reply) {
    auto rid = rid_of(app, a.path);
    reply->resolve(rid ? Json(*rid) : Json(nullptr));
  }));
  registry.add(on_store<Key>("store|get", [](ShellHandle&, const Key& a, const Open& open) -> Result<Json> {
    auto value = open.store->get(a.key);
    return Json{{"value", value ? *value : Json(nullptr)}, {"exists", value.has_value()}};
  }));
  registry.add(on_store<KeyValue>("store|set", [](ShellHandle& app, KeyValue& a, const Open& open) -> Result<Json> {
    if (auto ok = open.store->set(std::move(a.key), std::move(a.value)); !ok) return std::move(ok).take_error();
    schedule_save(app, open);
    return Json(nullptr);
  }));
  registry.add(on_store<Key>("store|has", [](ShellHandle&, const Key& a, const Open& open) -> Result<Json> {
    return Json(open.store->has(a.key));
  }));
  registry.add(on_store<Key>("store|delete", [](ShellHandle& app, const Key& a, const Open& open) -> Result<Json> {
    bool removed = open.store->remove(a.key);
    if (removed) schedule_save(app, open);
    return Json(removed);
  }));
  registry.add(on_store<Rid>("store|clear", [](ShellHandle& app, const Rid&, const Open& open) -> Result<Json> {
    open.store->clear();
    schedule_save(app, open);
    return Json(nullptr);
  }));
  registry.add(on_store<Rid>("store|reset", [](ShellHandle& app, const Rid&, const Open& open) -> Result<Json> {
    open.store->reset();
    schedule_save(app, open);
    return Json(nullptr);
  }));
  registry.add(on_store<Rid>("store|keys", [](ShellHandle&, const Rid&, const Open& open) -> Result<Json> {
    return Json(open.store->keys());
  }));
  registry.add(on_store<Rid>("store|values", [](ShellHandle&, const Rid&, const Open& open) -> Result<Json> {
    return Json(open.store->values());
  }));
  registry.add(on_store<Rid>("store|entries", [](ShellHandle&, const Rid&, const Open& open) -> Result<Json> {
    return open.store->entries();
  }));
  registry.add(on_store<Rid>("store|length", [](ShellHandle&, const Rid&, const Open& open) -> Result<Json> {
    return Json(open.store->length());
  }));
  registry.add(on_store<Rid>("store|reload", [](ShellHandle&, const Rid&, const Open& open) -> Result<Json> {
    if (auto ok = open.store->reload(); !ok) return std::move(ok).take_error();
    return Json(nullptr);
  }));
  registry.add(on_store<Rid>("store|save", [](ShellHandle&, const Rid&, const Open& open) -> Result<Json> {
    if (auto ok = open.store->save(); !ok) return std::move(ok).take_error();
    return Json(nullptr);
  }));
}

}  // namespace sorvel_desktop_lib::shell::store
