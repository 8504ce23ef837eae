#include "shell/runtime/runtime.h"

#include "shell/commands/dispatch.h"

#include "platform/linux/webkit_owners.h"

#include "shell/facilities.h"
#include "shell/os/os.h"
#include "shell/runtime/quoting.h"
#include "shell/runtime/call.h"
#include "shell/runtime/page_load.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace sorvel_desktop_lib::shell::runtime {
namespace {

constexpr std::string_view kChannelPrefix = "__sorvel_channel__:";

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Settles a page promise through the isolated-world relay. The reply text is
// one JSON object {id, ok, value|error}, handed over as a string (data).
class ScriptReply final : public Reply {
 public:
  ScriptReply(GlibMainThread& main, WebKitScriptMessageReply* reply, JSCContext* js, Json id,
              std::weak_ptr<Pacer> pacer)
      : main_(main),
        refs_(main.held_on_main(Refs{platform::ScriptReplyOwner::add_ref(reply),
                                     platform::ObjectOwner<JSCContext>::add_ref(js)})),
        id_(std::move(id)),
        pacer_(std::move(pacer)) {}
  ~ScriptReply() override {
    if (settled_.exchange(true)) return;
    // A call nobody answered still settles, so the page never waits forever.
    auto answer = [refs = refs_] {
      webkit_script_message_reply_return_error_message(refs->reply.get(), "command dropped without an answer");
    };
    if (main_.is_current()) answer();
    else main_.post(std::move(answer));
  }

  void resolve(Json value) override { finish(dump(Json{{"id", id_}, {"ok", true}, {"value", std::move(value)}})); }
  using Reply::reject;
  // Whatever a command or facility says, a page value it repeats comes back cut.
  // The generic code stays off the wire: the bridge supplies it.
  void reject(Error error) override {
    Json reply{{"id", id_}, {"ok", false}, {"error", bounded_error(error.text)}};
    if (error.code != error_code::kFailed) reply["code"] = std::move(error.code);
    if (!error.data.is_null()) reply["data"] = std::move(error.data);
    finish(dump(reply));
  }

 private:
  // Whichever task holds them last, run or dropped unrun, the references are
  // let go on the main thread.
  struct Refs {
    platform::ScriptReplyOwner reply;
    platform::ObjectOwner<JSCContext> js;
  };

  void finish(std::string text) {
    if (settled_.exchange(true)) return;
    const std::size_t bytes = text.size();
    auto send = [refs = refs_, text = std::move(text)] {
      auto value = platform::ObjectOwner<JSCValue>::adopt(jsc_value_new_string(refs->js.get(), text.c_str()));
      webkit_script_message_reply_return_value(refs->reply.get(), value.get());
    };
    // Small answers never wait behind large ones.
    auto paced = [send = std::move(send), pacer = pacer_, bytes]() mutable {
      auto target = pacer.lock();
      if (!target || bytes <= Runtime::kDirectDeliveryBytes) return send();
      target->send(bytes, std::move(send));
    };
    if (main_.is_current()) paced();
    else main_.post(std::move(paced));
  }

  GlibMainThread& main_;
  std::shared_ptr<const Refs> refs_;
  Json id_;
  std::weak_ptr<Pacer> pacer_;
  std::atomic<bool> settled_{false};
};

class PageChannel final : public Channel {
 public:
  PageChannel(Runtime& runtime, Window& window, std::shared_ptr<PageLife> life, std::int64_t id)
      : runtime_(runtime), window_(window), life_(std::move(life)), id_(id) {}

  void send(const Json& message) override { send_serialized(dump(message)); }
  void send_serialized(std::string json_text) override {
    if (closed()) return;
    Runtime* runtime = &runtime_;
    Window* window = &window_;
    auto life = life_;
    auto id = id_;
    auto task = [runtime, window, life, id, text = std::move(json_text)]() mutable {
      runtime->send_to_page(*window, life, id, std::move(text));
    };
    if (runtime_.glib_main_thread().is_current()) task();
    else runtime_.glib_main_thread().post(std::move(task));
  }
  bool closed() const override { return !life_->alive.load(); }

 private:
  Runtime& runtime_;
  Window& window_;
  std::shared_ptr<PageLife> life_;
  std::int64_t id_;
};

}  // namespace

bool is_app_url(std::string_view url) {
  constexpr std::string_view origin = "sorvel-app://localhost";
  if (url.substr(0, origin.size()) != origin) return false;
  if (url.size() == origin.size()) return true;
  char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

std::filesystem::path app_data_dir_for(const std::string& identifier) {
  std::filesystem::path dir = std::filesystem::path(g_get_user_data_dir()) / identifier;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

Json page_meta(const AppContext& context, std::string_view window_label) {
  Json meta = os::os_facts();
  meta["windowLabel"] = std::string(window_label);
  meta["devBuild"] = context.dev_build;
  meta["settings"] = context.page_settings();
  return meta;
}

Runtime::Runtime(AppContext context, GtkApplication* application, std::vector<std::string> launch_args)
    : context_(std::move(context)),
      application_(application),
      launch_args_(std::move(launch_args)),
      pool_(std::make_unique<ThreadPool>()),
      app_data_dir_(app_data_dir_for(context_.identifier)) {
  register_all_facilities(facilities_);
}

Runtime::~Runtime() {
  // The loop has ended: work still posted to it, or waiting on it from another
  // thread, is let go rather than left behind for a main thread that is gone.
  main_thread_.close();
  tearing_down_ = true;
  for (auto& window : windows_) {
    window->replace_page()->alive = false;
    if (window->view) {
      // Ended now rather than when it notices we are gone (WebKit's own
      // fallback for that is ten seconds); not reloaded as after a crash.
      g_signal_handlers_disconnect_by_data(window->view, window.get());
      webkit_web_view_terminate_web_process(window->view);
    }
    if (window->gtk) gtk_widget_destroy(window->gtk);
  }
  windows_.clear();
  web_context_.reset();
}

Runtime* Runtime::from(ShellHandle& app) { return dynamic_cast<Runtime*>(&app.host()); }

Window* Runtime::find(std::string_view label) {
  for (auto& window : windows_)
    if (window->config.label == label) return window.get();
  return nullptr;
}

ChannelPtr Runtime::resolve_channel(std::string_view window_label, const Json& value) {
  if (!value.is_string()) return nullptr;
  const auto& text = value.get_ref<const std::string&>();
  if (text.compare(0, kChannelPrefix.size(), kChannelPrefix) != 0) return nullptr;
  auto digits = std::string_view(text).substr(kChannelPrefix.size());
  if (digits.empty() || digits.size() > 15) return nullptr;
  std::int64_t id = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return nullptr;
    id = id * 10 + (c - '0');
  }
  // The window list is fixed once start-up has created it.
  Window* window = nullptr;
  for (auto& w : windows_)
    if (w->config.label == window_label) window = w.get();
  if (!window) return nullptr;
  return std::make_shared<PageChannel>(*this, *window, window->page(), id);
}

void Runtime::deliver(Window& window, const std::shared_ptr<PageLife>& life, std::int64_t callback,
                      std::string json_text) {
  if (!life->alive.load() || !window.view || window.page() != life) return;
  if (!g_utf8_validate(json_text.data(), static_cast<gssize>(json_text.size()), nullptr)) {
    std::fprintf(stderr, "[shell] dropped a page message that is not UTF-8\n");
    return;
  }
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "callbackId", "d", static_cast<double>(callback));
  g_variant_dict_insert(&dict, "message", "s", json_text.c_str());
  // WebKit only reads the arguments and never sinks them: a floating variant
  // handed over would keep every message's copy for the life of the program.
  auto args = platform::VariantOwner::add_ref(g_variant_dict_end(&dict));
  webkit_web_view_call_async_javascript_function(
      window.view, "return window.__SORVEL_IPC__ ? window.__SORVEL_IPC__.deliver(callbackId, message) : false;", -1,
      args.get(), nullptr, nullptr, nullptr, nullptr, nullptr);
}

std::uint64_t Runtime::add_listener(Window& window, std::string event, std::int64_t handler) {
  std::uint64_t id = next_listener_++;
  std::vector<Json> kept;
  for (auto it = unheard_.begin(); it != unheard_.end();) {
    if (it->first != event) {
      ++it;
      continue;
    }
    kept.push_back(std::move(it->second));
    it = unheard_.erase(it);
  }
  if (!kept.empty()) {
    // After the listen call's own answer, so the page has its handle first.
    main_thread_.post([this, w = &window, id, name = event, kept = std::move(kept)]() mutable {
      deliver_kept(*w, id, name, std::move(kept));
    });
  }
  window.listeners.push_back(Listener{id, std::move(event), handler});
  return id;
}

void Runtime::deliver_kept(Window& window, std::uint64_t listener, const std::string& event, std::vector<Json> payloads) {
  for (auto& l : window.listeners) {
    if (l.id != listener) continue;
    for (auto& payload : payloads)
      deliver(window, window.page(), l.handler, dump(Json{{"event", event}, {"id", l.id}, {"payload", payload}}));
    return;
  }
  // The listener went before it heard them: kept for the next one, still ahead of any newer.
  std::deque<std::pair<std::string, Json>> again;
  for (auto& payload : payloads) again.emplace_back(event, std::move(payload));
  unheard_.insert(unheard_.begin(), std::make_move_iterator(again.begin()), std::make_move_iterator(again.end()));
  while (unheard_.size() > kUnheardLimit) unheard_.pop_front();
}

bool Runtime::remove_listener(Window& window, std::string_view event, std::uint64_t id) {
  auto& list = window.listeners;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->id == id && it->event == event) {
      list.erase(it);
      return true;
    }
  }
  return false;
}

bool Runtime::has_listener(const Window& window, std::string_view event) const {
  for (auto& l : window.listeners)
    if (l.event == event) return true;
  return false;
}

void Runtime::send_to_page(Window& window, std::shared_ptr<PageLife> life, std::int64_t callback,
                           std::string json_text) {
  auto pacer = window.pacer;
  if (!pacer || (pacer->idle() && json_text.size() <= kDirectDeliveryBytes))
    return deliver(window, life, callback, std::move(json_text));
  // Behind what is already queued, so a page still hears everything in order.
  const std::size_t bytes = json_text.size();
  pacer->send(bytes, [this, window = &window, life = std::move(life), callback, text = std::move(json_text)]() mutable {
    deliver(*window, life, callback, std::move(text));
  });
}

void Pacer::send(std::size_t bytes, std::function<void()> deliver) {
  queue_.emplace_back(bytes, std::move(deliver));
  pump();
}

void Pacer::pump() {
  while (!waiting_ && !queue_.empty()) {
    auto [bytes, deliver] = std::move(queue_.front());
    queue_.pop_front();
    sent_ += bytes;
    deliver();
    if (sent_ < kWindowBytes) continue;
    sent_ = 0;
    waiting_ = true;
    webkit_web_view_call_async_javascript_function(
        view_, "return 0;", -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto weak = unbox<std::weak_ptr<Pacer>>(data);
          platform::ErrorOwner error;
          // A page that went away answers with an error: the queue moves on either way.
          auto value = platform::ObjectOwner<JSCValue>::adopt(
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, out(error)));
          if (auto pacer = weak->lock()) {
            pacer->waiting_ = false;
            pacer->pump();
          }
        },
        box(weak_from_this()));
  }
}

void Runtime::emit_to_window(Window& window, std::string_view event, std::shared_ptr<const std::string> payload_text) {
  auto life = window.page();
  // Copy first: a handler may not run here, but a listener list can change
  // while messages are queued.
  std::vector<Listener> targets;
  for (auto& l : window.listeners)
    if (l.event == event) targets.push_back(l);
  if (targets.empty()) return;
  auto head = std::make_shared<const std::string>("{\"event\":" + dump(Json(std::string(event))) + ",\"id\":");
  // Each listener's message is written when it goes out: a fan-out of a large
  // payload never builds all its copies in one turn of the loop.
  for (auto& l : targets) {
    auto build = [head, payload_text, id = l.id] {
      std::string text;
      text.reserve(head->size() + 32 + payload_text->size());
      text += *head;
      text += std::to_string(id);
      text += ",\"payload\":";
      text += *payload_text;
      text += '}';
      return text;
    };
    const std::size_t bytes = head->size() + 32 + payload_text->size();
    auto pacer = window.pacer;
    if (!pacer || (pacer->idle() && bytes <= kDirectDeliveryBytes)) {
      deliver(window, life, l.handler, build());
      continue;
    }
    pacer->send(bytes, [this, w = &window, life, callback = l.handler, build = std::move(build)] {
      deliver(*w, life, callback, build());
    });
  }
}

void Runtime::emit_to(std::string_view window, std::string_view event, const Json& payload) {
  if (!main_thread_.is_current()) {
    main_thread_.post([this, w = std::string(window), e = std::string(event), p = payload] { emit_to(w, e, p); });
    return;
  }
  if (Window* target = find(window)) emit_to_window(*target, event, std::make_shared<const std::string>(dump(payload)));
}

void Runtime::emit_all(std::string_view event, const Json& payload) {
  if (!main_thread_.is_current()) {
    main_thread_.post([this, e = std::string(event), p = payload] { emit_all(e, p); });
    return;
  }
  // Written once, whatever the number of listeners.
  const auto text = std::make_shared<const std::string>(dump(payload));
  bool heard = false;
  for (auto& window : windows_) {
    heard = heard || has_listener(*window, event);
    emit_to_window(*window, event, text);
  }
  if (!heard && kept_events_.count(event)) {
    unheard_.emplace_back(std::string(event), payload);
    if (unheard_.size() > kUnheardLimit) unheard_.pop_front();
  }
}

bool Runtime::exists(std::string_view label) const {
  for (auto& w : windows_)
    if (w->config.label == label) return true;
  return false;
}

NativeWindow Runtime::native(std::string_view label) {
  Window* w = find(label);
  if (!w) return {};
  return NativeWindow{w->gtk, w->view};
}

namespace {
template <class F>
bool on_main(GlibMainThread& main, F&& body) {
  bool result = false;
  // Stays false when the loop has ended and the body never ran.
  main.run_sync([&] { result = body(); });
  return result;
}
}  // namespace

bool Runtime::show(std::string_view label) {
  return on_main(main_thread_, [&] {
    Window* w = find(label);
    if (!w || !ensure_widgets(*w)) return false;
    load_held_page(*w);
    if (!w->config.focusable) gtk_window_set_focus_on_map(GTK_WINDOW(w->gtk), FALSE);
    gtk_widget_show_all(w->gtk);
    return true;
  });
}

bool Runtime::hide(std::string_view label) {
  return on_main(main_thread_, [&] {
    Window* w = find(label);
    if (!w || !w->gtk) return false;
    gtk_widget_hide(w->gtk);
    return true;
  });
}

bool Runtime::unminimize(std::string_view label) {
  return on_main(main_thread_, [&] {
    Window* w = find(label);
    if (!w || !w->gtk) return false;
    gtk_window_deiconify(GTK_WINDOW(w->gtk));
    return true;
  });
}

bool Runtime::set_focus(std::string_view label) {
  return on_main(main_thread_, [&] {
    Window* w = find(label);
    if (!w || !w->gtk || !w->config.focusable) return false;
    gtk_window_present_with_time(GTK_WINDOW(w->gtk), GDK_CURRENT_TIME);
    return true;
  });
}

bool Runtime::minimize(std::string_view label) {
  return on_main(main_thread_, [&] {
    Window* w = find(label);
    if (!w || !w->gtk) return false;
    gtk_window_iconify(GTK_WINDOW(w->gtk));
    return true;
  });
}

void Runtime::close_requested(Window& window) {
  // The page decides when it listens (the main window's hides itself).
  if (has_listener(window, kCloseRequested)) {
    emit_to_window(window, kCloseRequested, std::make_shared<const std::string>(dump(Json{{"label", window.label()}})));
    return;
  }
  // Until then, closing never ends the program: it lives on in the tray.
  if (close_handler_) close_handler_(window.label());
  else hide(window.label());
}

void Runtime::quit(int exit_code) {
  if (!main_thread_.is_current()) {
    main_thread_.post([this, exit_code] { quit(exit_code); });
    return;
  }
  if (quitting_) return;
  quitting_ = true;
  exit_code_ = exit_code;
  g_application_quit(G_APPLICATION(application_));
}

void Runtime::request_restart() {
  if (!main_thread_.is_current()) {
    main_thread_.post([this] { request_restart(); });
    return;
  }
  restart_ = true;
  quit(0);
}

void Runtime::page_committed(Window& window) {
  window.replace_page();
  window.listeners.clear();
  facilities_.page_replaced(*this, window.label());
}

void Runtime::dispatch_call(Window& window, const std::string& json_text, WebKitScriptMessageReply* reply,
                            JSCContext* js_context) {
  auto call = parse_call(json_text);
  if (!call) {
    // The relay still knows the call's id and settles the page's promise with this text.
    webkit_script_message_reply_return_error_message(reply, bounded_error(call.error()).c_str());
    return;
  }
  auto pending = std::make_shared<ScriptReply>(main_thread_, reply, js_context, std::move(call->id), window.pacer);
  const char* uri = window.view ? webkit_web_view_get_uri(window.view) : nullptr;
  Invocation invocation{std::move(call->cmd), std::move(call->args), window.config.label,
                        uri != nullptr && is_app_url(uri), pending};
  if (is_facility_key(invocation.name)) return dispatch_facility(*this, std::move(invocation));
  if (!call_handler_) return pending->reject(not_found_text(invocation.name));
  call_handler_(std::move(invocation));
}

}  // namespace sorvel_desktop_lib::shell::runtime
