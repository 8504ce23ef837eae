// The page-facing store commands. Stores are opened by file name and then
// addressed by the resource id `load` answers; their work runs on the pool.
#include "shell/store/store.h"

#include "shell/handle.h"

#include <atomic>
#include <deque>
#include <map>

namespace sorvel_desktop_lib::store {

using shell::FacilityCall;
using shell::ReplyPtr;

namespace {

// One store's commands, run on the pool one after another in the order the
// page made them: a read never overtakes the write before it, and neither
// holds the main thread for the size of what it copies.
class Strand : public std::enable_shared_from_this<Strand> {
 public:
  // Appends the task and submits a drain only when the strand is idle, so at most one drain per
  // strand is queued or running; that is what keeps the tasks in order. Three posts made while a
  // first task still runs cause no further submission: the running drain picks them up.
  void post(ThreadPool& pool, std::function<void()> task) {
    {
      std::lock_guard guard(mutex_);
      tasks_.push_back(std::move(task));
      if (running_) return;
      running_ = true;
    }
    // The captured shared pointer keeps the strand alive until the drain has run, so a Strand must
    // itself be owned by a shared_ptr. The pool is held by reference and has to outlive the work.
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
        // Finding the queue empty and clearing running_ happen under one lock. Were they split, a
        // task posted in between would see running_ still true, submit nothing and be left
        // waiting.
        if (tasks_.empty()) {
          running_ = false;
          return;
        }
        // Tested after the empty check, so a drain that has just emptied the queue ends instead of
        // submitting itself again. With 20 tasks queued, the first drain runs 16 and the next runs
        // the other 4.
        if (done == kBatch) break;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Runs without the lock, so posting to this strand is not held up by a slow task, and a task
      // may itself post here.
      task();
    }
    // running_ is still true here, so posts made before the next drain starts only append to the
    // queue.
    pool.submit([self = shared_from_this(), &pool] { self->drain(pool); });
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool running_ = false;
};

// Copied out of the table for each command. The copies share the store, the strand and the pending
// flag through their pointers, so work already queued goes on after the table entry is erased.
struct Open {
  std::shared_ptr<Store> store;
  std::shared_ptr<Strand> strand = std::make_shared<Strand>();
  std::string name;
  bool auto_save = true;
  // True from the moment an auto-save is submitted until that save begins; shared so that each
  // command's copy sees the same flag.
  std::shared_ptr<std::atomic<bool>> save_pending = std::make_shared<std::atomic<bool>>(false);
};

// The stores the pages hold open, by resource id; owned by the runtime's state.
struct OpenStores {
  std::mutex mutex;
  std::map<std::int64_t, Open> open;
  // Only ever counts up, so the id of a closed store is not handed to a later one.
  std::int64_t next_rid = 1;
};

OpenStores& open_stores(ShellHandle& app) { return app.state_registry().get<OpenStores>(); }

std::string invalid(const FacilityCall& call, std::string_view key, std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, call.key, why);
}

std::string missing(const FacilityCall& call, std::string_view key) {
  return invalid(call, key, fmt::format("command {} missing required key {}", call.key, key));
}

// Does not convert: a number or null under the key is refused, with a different message than an
// absent key gets.
Result<std::string> text_arg(const FacilityCall& call, std::string_view key) {
  auto it = call.args.find(key);
  if (it == call.args.end()) return err(missing(call, key));
  if (!it->is_string()) return err(invalid(call, key, "expected a string"));
  return it->get<std::string>();
}

// Returns a copy made under the lock, so the caller works on the store without holding the table's
// mutex, and a close in the meantime does not take it away.
Result<Open> open_arg(ShellHandle& app, const FacilityCall& call) {
  auto it = call.args.find("rid");
  if (it == call.args.end()) return err(missing(call, "rid"));
  if (!it->is_number_integer()) return err(invalid(call, "rid", "expected a resource id"));
  auto& stores = open_stores(app);
  std::lock_guard guard(stores.mutex);
  auto found = stores.open.find(it->get<std::int64_t>());
  if (found == stores.open.end()) return err("store: unknown resource id");
  return found->second;
}

// Compares the exact text of the path that the first load of the store was given.
std::optional<std::int64_t> rid_of(ShellHandle& app, const std::string& name) {
  auto& stores = open_stores(app);
  std::lock_guard guard(stores.mutex);
  for (auto& [rid, open] : stores.open)
    if (open.name == name) return rid;
  return std::nullopt;
}

// Coalesces a burst of changes into as few writes as the pool allows.
void schedule_save(ShellHandle& app, const Open& open) {
  // exchange returns the old value, so only the first change of a burst gets past this line. Five
  // sets made before the pool reaches the save lead to one write.
  if (!open.auto_save || open.save_pending->exchange(true)) return;
  app.pool().submit([store = open.store, pending = open.save_pending] {
    // Cleared before the write, not after: a change that arrives while save() runs then schedules
    // another save, where a later clear could leave it unwritten.
    pending->store(false);
    // The command has already been answered independently of this save, so a failure can only be
    // logged, and an exception is stopped here instead of passing into the pool.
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
    reply->reject(result.error());
}

using Body = std::function<Result<Json>(ShellHandle&, const FacilityCall&, const Open&)>;

// A command on an open store, run and answered on the store's strand.
shell::FacilityHandler on_store(Body body) {
  return [body = std::move(body)](ShellHandle& app, const FacilityCall& call, ReplyPtr reply) {
    // The id is resolved on the calling thread, before anything is queued: an unknown one is
    // rejected at once, and the posting order is the order of the calls.
    auto open = open_arg(app, call);
    if (!open) return reply->reject(open.error());
    // Taken before the lambda moves `open` away; it also keeps the strand alive until post
    // returns.
    auto strand = open->strand;
    // The pool's work ends before the runtime's state does.
    strand->post(app.pool(), [&app, body, call, open = std::move(open).value(), reply] {
      answer(reply, body(app, call, open));
    });
  };
}

// Checks the arguments on the calling thread and opens the file on the pool. No strand is
// involved, since a store gets its strand only with its table entry, made at the end.
void load(ShellHandle& app, const FacilityCall& call, ReplyPtr reply) {
  auto name = text_arg(call, "path");
  if (!name) return reply->reject(name.error());
  Json options = call.args.value("options", Json::object());
  if (!options.is_object()) options = Json::object();
  Json defaults = options.value("defaults", Json::object());
  // Only a boolean false turns auto-save off; when the option is absent, a number or a string, it
  // stays on.
  bool auto_save = !options.contains("autoSave") || !options["autoSave"].is_boolean() || options["autoSave"].get<bool>();
  auto dir = app.app_data_dir();
  // The pool's work ends before the runtime's state does.
  app.pool().submit([&stores = open_stores(app), &shared = shared_stores(app), dir, name = std::move(name).value(),
                     defaults, auto_save, reply] {
    auto store = shared.open(dir, name);
    if (!store) return reply->reject(std::move(store).error());
    if (defaults.is_object() && !defaults.empty()) {
      if (auto ok = (*store)->set_defaults(defaults); !ok) return reply->reject(ok.error());
      // A key the store already has keeps its value, so a default fills gaps only.
      for (auto& [key, value] : defaults.items())
        if (!(*store)->has(key)) (void)(*store)->set(key, value);
    }
    // Held over both the search and the insertion, so two loads of one store running at once
    // cannot give it two ids.
    std::lock_guard guard(stores.mutex);
    // Matches the store object, not its name. A repeated load answers the existing id and leaves
    // that entry's settings alone: opened first with autoSave false, it stays off even if the
    // second load asks for true.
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

// Returns false for an id that is not open. Commands already queued hold their own copies and
// still run; later ones are rejected. Nothing is saved here.
bool close_resource(ShellHandle& app, std::int64_t rid) {
  auto& stores = open_stores(app);
  std::lock_guard guard(stores.mutex);
  return stores.open.erase(rid) > 0;
}

// load and get_store take a "path" and are registered directly; the others take the "rid" and go
// through on_store, which gives them their order.
void register_store_facility(shell::FacilityRegistry& registry) {
  registry.add("store|load", load);
  registry.add("store|get_store", [](ShellHandle& app, const FacilityCall& call, ReplyPtr reply) {
    auto name = text_arg(call, "path");
    if (!name) return reply->reject(name.error());
    auto rid = rid_of(app, *name);
    reply->resolve(rid ? Json(*rid) : Json(nullptr));
  });
  registry.add("store|get", on_store([](ShellHandle&, const FacilityCall& call, const Open& open) -> Result<Json> {
    auto key = text_arg(call, "key");
    if (!key) return std::move(key).take_error();
    auto value = open.store->get(*key);
    // "exists" tells a stored null from an absent key, as "value" is null in both cases.
    return Json{{"value", value ? *value : Json(nullptr)}, {"exists", value.has_value()}};
  }));
  registry.add("store|set", on_store([](ShellHandle& app, const FacilityCall& call, const Open& open) -> Result<Json> {
    auto key = text_arg(call, "key");
    if (!key) return std::move(key).take_error();
    auto it = call.args.find("value");
    // A null value is accepted and stored; only a call without the key "value" is refused.
    if (it == call.args.end()) return err(missing(call, "value"));
    if (auto ok = open.store->set(std::move(key).value(), *it); !ok) return std::move(ok).take_error();
    schedule_save(app, open);
    return Json(nullptr);
  }));
  registry.add("store|has", on_store([](ShellHandle&, const FacilityCall& call, const Open& open) -> Result<Json> {
    auto key = text_arg(call, "key");
    if (!key) return std::move(key).take_error();
    return Json(open.store->has(*key));
  }));
  registry.add("store|delete", on_store([](ShellHandle& app, const FacilityCall& call, const Open& open) -> Result<Json> {
    auto key = text_arg(call, "key");
    if (!key) return std::move(key).take_error();
    bool removed = open.store->remove(*key);
    // Removing an absent key changes nothing, so it causes no write.
    if (removed) schedule_save(app, open);
    return Json(removed);
  }));
  registry.add("store|clear", on_store([](ShellHandle& app, const FacilityCall&, const Open& open) -> Result<Json> {
    open.store->clear();
    schedule_save(app, open);
    return Json(nullptr);
  }));
  registry.add("store|reset", on_store([](ShellHandle& app, const FacilityCall&, const Open& open) -> Result<Json> {
    open.store->reset();
    schedule_save(app, open);
    return Json(nullptr);
  }));
  registry.add("store|keys", on_store([](ShellHandle&, const FacilityCall&, const Open& open) -> Result<Json> {
    return Json(open.store->keys());
  }));
  registry.add("store|values", on_store([](ShellHandle&, const FacilityCall&, const Open& open) -> Result<Json> {
    return Json(open.store->values());
  }));
  registry.add("store|entries", on_store([](ShellHandle&, const FacilityCall&, const Open& open) -> Result<Json> {
    return open.store->entries();
  }));
  registry.add("store|length", on_store([](ShellHandle&, const FacilityCall&, const Open& open) -> Result<Json> {
    return Json(open.store->length());
  }));
  registry.add("store|reload", on_store([](ShellHandle&, const FacilityCall&, const Open& open) -> Result<Json> {
    if (auto ok = open.store->reload(); !ok) return std::move(ok).take_error();
    return Json(nullptr);
  }));
  // Writes even when auto-save is off, and hands a failure back to the page, unlike the scheduled
  // save, which logs it.
  registry.add("store|save", on_store([](ShellHandle&, const FacilityCall&, const Open& open) -> Result<Json> {
    if (auto ok = open.store->save(); !ok) return std::move(ok).take_error();
    return Json(nullptr);
  }));
}

}  // namespace sorvel_desktop_lib::store
