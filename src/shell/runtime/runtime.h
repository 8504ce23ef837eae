// The application handle on GTK 3 + WebKitGTK: windows and their web views,
// page delivery (replies, events, channels) and the quit path. Everything that
// touches GTK or WebKit runs on the main thread; the public ShellHandle, EventSink
// and WindowControl methods may be called from any thread.
#pragma once

#include "core/result.h"
#include "platform/linux/glib_owners.h"
#include "shell/app_context.h"
#include "shell/commands/facility.h"
#include "shell/commands/invocation.h"
#include "shell/handle.h"
#include "shell/runtime/main_thread.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel_desktop_lib::shell::runtime {

inline constexpr const char* kScheme = "sorvel-app";
inline constexpr const char* kOrigin = "sorvel-app://localhost";

// One document of a view; channels and listeners die with it.
struct PageLife {
  std::atomic<bool> alive{true};
};

struct Listener {
  std::uint64_t id;
  std::string event;
  std::int64_t handler;  // page callback id
};

class Runtime;

// Large messages to one web view, a window's worth at a time: after each
// window the next waits until the web process has run a no-op script, which
// it does only after taking everything sent before. Without this a burst of
// large messages fills the web process's queue and every page it hosts (the
// island shares main's process) waits behind all of it. Main thread only.
class Pacer : public std::enable_shared_from_this<Pacer> {
 public:
  static constexpr std::size_t kWindowBytes = 1024 * 1024;
  explicit Pacer(WebKitWebView* view) : view_(view) {}
  bool idle() const { return queue_.empty() && !waiting_; }
  void send(std::size_t bytes, std::function<void()> deliver);

 private:
  void pump();
  WebKitWebView* view_;
  std::deque<std::pair<std::size_t, std::function<void()>>> queue_;
  std::size_t sent_ = 0;
  bool waiting_ = false;
};

struct Window {
  Runtime* runtime = nullptr;
  WindowConfig config;
  GtkWidget* gtk = nullptr;
  WebKitWebView* view = nullptr;
  platform::ObjectOwner<WebKitUserContentManager> ucm;
  std::vector<Listener> listeners;  // main thread only
  bool ignore_cursor_events = false;
  // Where the window takes clicks while it does not ignore them (logical
  // pixels); none: everywhere.
  std::optional<GdkRectangle> interactive_region;
  bool focused = false;
  // The last primary-button press on the page: a move started by the page
  // keeps the pointer where it grabbed the window, however late the call comes.
  struct Press {
    int x_root = 0, y_root = 0;
    guint32 time = 0;
  };
  std::optional<Press> last_press;
  std::shared_ptr<Pacer> pacer;  // made with the view
  std::string label() const { return config.label; }

  // The current document; read from any thread.
  std::shared_ptr<PageLife> page() const {
    std::lock_guard guard(page_mutex);
    return page_;
  }
  std::shared_ptr<PageLife> replace_page() {
    std::lock_guard guard(page_mutex);
    page_->alive = false;
    page_ = std::make_shared<PageLife>();
    return page_;
  }

 private:
  mutable std::mutex page_mutex;
  std::shared_ptr<PageLife> page_ = std::make_shared<PageLife>();
};

// True for URLs of our own pages.
bool is_app_url(std::string_view url);

class Runtime final : public ShellHandle, public EventSink, public WindowControl {
 public:
  Runtime(AppContext context, GtkApplication* application, std::vector<std::string> launch_args);
  ~Runtime() override;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The runtime behind a handle, or null (a test fake).
  static Runtime* from(ShellHandle& app);

  // Where page calls go; start-up installs the program's router here.
  using CallHandler = std::function<void(Invocation)>;
  void on_call(CallHandler handler) { call_handler_ = std::move(handler); }

  // ShellHandle
  const AppContext& context() const override { return context_; }
  EventSink& events() override { return *this; }
  WindowControl& windows() override { return *this; }
  platform::MainThread& main_thread() override { return main_thread_; }
  ThreadPool& pool() override { return *pool_; }
  FacilityRegistry& facilities() override { return facilities_; }
  ChannelPtr resolve_channel(std::string_view window, const Json& value) override;
  const std::filesystem::path& app_data_dir() const override { return app_data_dir_; }
  StateRegistry& state_registry() override { return state_registry_; }

  // EventSink
  void emit_to(std::string_view window, std::string_view event, const Json& payload) override;
  void emit_all(std::string_view event, const Json& payload) override;

  // WindowControl
  bool exists(std::string_view label) const override;
  bool show(std::string_view label) override;
  bool hide(std::string_view label) override;
  bool unminimize(std::string_view label) override;
  bool set_focus(std::string_view label) override;
  bool minimize(std::string_view label) override;
  NativeWindow native(std::string_view label) override;

  // Main thread only from here on.
  GlibMainThread& glib_main_thread() { return main_thread_; }
  GtkApplication* application() const { return application_; }
  const std::vector<std::string>& launch_args() const { return launch_args_; }
  WebKitWebContext* web_context() const { return web_context_.get(); }

  // Creates every configured window with its view and loads its page.
  Status create_windows();
  // Builds the first configured window and starts loading its page, before the
  // application is registered: WebKit launches its processes while the
  // registration and the rest of start-up run. create_windows() then shows
  // it. `session_bus`: whether there is one for the web content's sandbox.
  void begin_first_page(bool session_bus);
  Window* find(std::string_view label);
  const std::vector<std::unique_ptr<Window>>& all_windows() const { return windows_; }

  std::uint64_t add_listener(Window& window, std::string event, std::int64_t handler);
  bool remove_listener(Window& window, std::string_view event, std::uint64_t id);
  bool has_listener(const Window& window, std::string_view event) const;
  // Sends one JSON text to a page callback if the page is still `life`.
  void deliver(Window& window, const std::shared_ptr<PageLife>& life, std::int64_t callback, std::string json_text);
  // Main thread only. The same, in order behind anything queued; large
  // messages (and all behind them) go through the window's pacer.
  void send_to_page(Window& window, std::shared_ptr<PageLife> life, std::int64_t callback, std::string json_text);
  static constexpr std::size_t kDirectDeliveryBytes = 64 * 1024;

  // What a close request does when the window's page does not take it: by
  // default the window hides. Start-up puts the program's own rule here.
  using CloseHandler = std::function<void(std::string_view label)>;
  void on_close_request(CloseHandler handler) { close_handler_ = std::move(handler); }
  void close_requested(Window& window);

  // An event emitted while no page listens for it is kept, every one in the
  // order emitted, and handed to the first listener of it that comes, so a
  // request made before a page is ready is not lost. At most kUnheardLimit
  // are kept; past it the oldest goes.
  void keep_until_heard(std::string event) { kept_events_.insert(std::move(event)); }
  static constexpr std::size_t kUnheardLimit = 64;

  // Another program destroyed a window under us: every pointer to its widgets
  // is dropped and it is built again, hidden, with its page loading (show()
  // builds it too if it is still missing). `remade` runs after it has been.
  void window_destroyed(Window& window);
  using RemadeHandler = std::function<void(std::string_view label)>;
  void on_window_remade(RemadeHandler handler) { remade_handler_ = std::move(handler); }

  // The normal quit path (signals, process|exit, the last window closing).
  void quit(int exit_code);
  void request_restart();
  int exit_code() const { return exit_code_; }
  bool restart_requested() const { return restart_; }

  // Called by the web-view code when a view commits a new document.
  void page_committed(Window& window);

  // A command call from a page (main thread).
  void dispatch_call(Window& window, const std::string& json_text, WebKitScriptMessageReply* reply,
                     JSCContext* js_context);

  // Window events the shell emits to the window's own listeners.
  static constexpr const char* kCloseRequested = "window://close-requested";
  static constexpr const char* kFocus = "window://focus";
  static constexpr const char* kBlur = "window://blur";

 private:
  void emit_to_window(Window& window, std::string_view event, std::shared_ptr<const std::string> payload_text);

  // A window with its view and its page load started, not yet the application's nor shown.
  Result<Window*> build_window(const WindowConfig& config);
  // The window's widgets, view and page scripts; its page load is not started.
  Status make_widgets(Window& window);
  // Widgets for a window whose own were destroyed from outside; true when it has some.
  bool ensure_widgets(Window& window);
  void deliver_kept(Window& window, std::uint64_t listener, const std::string& event, std::vector<Json> payloads);
  void present_window(Window& window);
  void prepare_views(bool session_bus);
  void setup_web_context(bool session_bus);

  AppContext context_;
  GtkApplication* application_;
  std::vector<std::string> launch_args_;
  GlibMainThread main_thread_;
  StateRegistry state_registry_;  // before the pool: its work may still hold facility state
  CallHandler call_handler_;
  std::unique_ptr<ThreadPool> pool_;
  FacilityRegistry facilities_;
  std::filesystem::path app_data_dir_;
  platform::ObjectOwner<WebKitWebContext> web_context_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::uint64_t next_listener_ = 1;
  int exit_code_ = 0;
  bool restart_ = false;
  bool quitting_ = false;
  bool first_begun_ = false;
  bool tearing_down_ = false;
  CloseHandler close_handler_;
  RemadeHandler remade_handler_;
  std::set<std::string, std::less<>> kept_events_;
  std::deque<std::pair<std::string, Json>> unheard_;  // oldest first
};

// $XDG_DATA_HOME/<identifier>, created on demand.
std::filesystem::path app_data_dir_for(const std::string& identifier);

// The page-facts object of `window` (platform, arch, ..., windowLabel, devBuild, settings).
Json page_meta(const AppContext& context, std::string_view window_label);

}  // namespace sorvel_desktop_lib::shell::runtime
