// Window and web-view creation, and the policies every view runs under.
#include "platform/linux/lost_windows.h"
#include "platform/linux/webkit_owners.h"
#include "shell/ipc/page_scripts.h"
#include "shell/opener/opener.h"
#include "shell/runtime/page_load.h"
#include "shell/runtime/runtime.h"
#include "shell/runtime/scheme.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sorvel_desktop_lib::shell::runtime {
namespace {

bool env_flag(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::string_view(v) != "0";
}

std::string read_text_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string uri_of(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

bool external_scheme(std::string_view uri) {
  for (std::string_view scheme : {"http:", "https:", "mailto:", "tel:"})
    if (uri.substr(0, scheme.size()) == scheme) return true;
  return false;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* window = static_cast<Window*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      std::string uri = uri_of(action);
      // Our own pages only, in every frame; srcdoc frames inherit our origin.
      if (is_app_url(uri) || uri == "about:srcdoc") {
        webkit_policy_decision_use(decision);
      } else {
        std::fprintf(stderr, "[shell] refused navigation of %s to a foreign address\n", window->label().c_str());
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      std::string uri = uri_of(action);
      webkit_policy_decision_ignore(decision);
      // window.open and target=_blank: external links go to the system, within the opener's scope.
      if (external_scheme(uri) && webkit_navigation_action_is_user_gesture(action)) {
        auto opened = opener::open_url_scoped(*window->runtime, uri);
        if (!opened) std::fprintf(stderr, "[shell] %s\n", opened.error().c_str());
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // Nothing is ever downloaded into the app.
      if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  bool ours = uri && is_app_url(uri);
  if (ours && (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request))) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) window->runtime->page_committed(*window);
  if (event == WEBKIT_LOAD_FINISHED) page_load_finished(*window);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* window = static_cast<Window*>(data);
  std::fprintf(stderr, "[shell] web process of %s ended (%d); reloading\n", window->label().c_str(),
               static_cast<int>(reason));
  window->runtime->page_committed(*window);
  webkit_web_view_reload(view);
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  // Release builds keep only the editing entries of text fields.
  if (webkit_hit_test_result_context_is_editable(hit)) return FALSE;
  return TRUE;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "malformed call");
    return TRUE;
  }
  platform::TextOwner text(jsc_value_to_string(value));
  std::string json = text ? text.get() : "";
  window->runtime->dispatch_call(*window, json, reply, jsc_value_get_context(value));
  return TRUE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->runtime->close_requested(*window);
  return TRUE;
}

void on_realize(GtkWidget* widget, gpointer) { platform::tolerate_loss_of(gtk_widget_get_window(widget)); }

void on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->runtime->window_destroyed(*window);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->focused = true;
  window->runtime->emit_to(window->label(), Runtime::kFocus, Json{{"label", window->label()}});
  return FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->type == GDK_BUTTON_PRESS && event->button == 1)
    static_cast<Window*>(data)->last_press =
        Window::Press{static_cast<int>(event->x_root), static_cast<int>(event->y_root), event->time};
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->focused = false;
  window->runtime->emit_to(window->label(), Runtime::kBlur, Json{{"label", window->label()}});
  return FALSE;
}

void add_script(WebKitUserContentManager* ucm, const std::string& source, const char* world) {
  static const char* const allow[] = {"sorvel-app://localhost/*", nullptr};
  auto script = platform::UserScriptOwner::adopt(
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
  webkit_user_content_manager_add_script(ucm, script.get());
}

platform::ObjectOwner<GdkPixbuf> icon_pixbuf(const AppContext& app) {
  std::size_t need = static_cast<std::size_t>(app.icon_width) * app.icon_height * 4;
  if (app.icon_width <= 0 || app.icon_height <= 0 || app.icon_rgba.size() != need) return nullptr;
  auto bytes = platform::BytesOwner::adopt(g_bytes_new(app.icon_rgba.data(), need));
  return platform::ObjectOwner<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
      bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, app.icon_width, app.icon_height, app.icon_width * 4));
}

}  // namespace

void Runtime::setup_web_context(bool session_bus) {
  std::filesystem::path data = app_data_dir_ / "webview";
  std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / context_.identifier / "webview";
  auto manager = platform::ObjectOwner<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  web_context_ = platform::ObjectOwner<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(manager.get()));
  WebKitWebContext* web_context = web_context_.get();
  // The document-viewer model turns the memory cache off, and then every file a
  // page uses is asked of the scheme again: once by the preload scanner and
  // once by the parser, and again by the second page.
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  // Web content runs confined; the sound server stays reachable where the
  // session put it somewhere other than the usual runtime folder. The sandbox's
  // D-Bus proxy needs the session bus: without one (seen as root) its set-up
  // leaves stray files on the host, so it stays off then.
  if (session_bus) webkit_web_context_set_sandbox_enabled(web_context, TRUE);
  if (const char* pulse = std::getenv("PULSE_SERVER"); pulse && std::string_view(pulse).rfind("unix:", 0) == 0) {
    std::filesystem::path socket(pulse + 5);
    if (socket.is_absolute() && socket.has_parent_path())
      webkit_web_context_add_path_to_sandbox(web_context, socket.parent_path().c_str(), FALSE);
  }
  register_app_scheme(web_context, context_);
}

void Runtime::prepare_views(bool session_bus) {
  if (web_context_) return;
  setup_web_context(session_bus);
  if (auto icon = icon_pixbuf(context_)) gtk_window_set_default_icon(icon.get());
}

void Runtime::begin_first_page(bool session_bus) {
  if (!windows_.empty() || context_.windows.empty()) return;
  prepare_views(session_bus);
  // A failure here is told again when the window is created in earnest.
  if (build_window(context_.windows.front())) first_begun_ = true;
}

Status Runtime::create_windows() {
  prepare_views(g_application_get_dbus_connection(G_APPLICATION(application_)) != nullptr);
  for (std::size_t i = 0; i < context_.windows.size(); ++i) {
    const auto& config = context_.windows[i];
    Window* window = nullptr;
    if (i == 0 && first_begun_) {
      window = windows_.front().get();
    } else {
      auto made = build_window(config);
      if (!made) return errf("window {}: {}", config.label, made.error());
      window = *made;
    }
    present_window(*window);
  }
  return ok_status();
}

void Runtime::present_window(Window& window) {
  gtk_application_add_window(application_, GTK_WINDOW(window.gtk));
  if (window.config.visible) gtk_widget_show_all(window.gtk);
  else gtk_widget_show(GTK_WIDGET(window.view));
}

Result<Window*> Runtime::build_window(const WindowConfig& config) {
  if (find(config.label)) return errf("a window labelled \"{}\" already exists", config.label);
  auto owned = std::make_unique<Window>();
  Window* window = owned.get();
  window->runtime = this;
  window->config = config;
  if (auto made = make_widgets(*window); !made) return std::move(made).take_error();
  std::string page = config.url;
  if (page.empty() || page[0] != '/') page.insert(page.begin(), '/');
  start_page_load(*window, std::string(kOrigin) + page, config.visible || windows_.empty());
  windows_.push_back(std::move(owned));
  return window;
}

bool Runtime::ensure_widgets(Window& window) {
  if (window.gtk) return true;
  if (tearing_down_) return false;
  if (auto made = make_widgets(window); !made) {
    std::fprintf(stderr, "[shell] window %s cannot be made again: %s\n", window.label().c_str(), made.error().c_str());
    return false;
  }
  gtk_application_add_window(application_, GTK_WINDOW(window.gtk));
  gtk_widget_show(GTK_WIDGET(window.view));
  std::string page = window.config.url;
  if (page.empty() || page[0] != '/') page.insert(page.begin(), '/');
  start_page_load(window, std::string(kOrigin) + page, true);
  if (remade_handler_) remade_handler_(window.label());
  return true;
}

void Runtime::window_destroyed(Window& window) {
  if (tearing_down_ || !window.gtk) return;
  std::fprintf(stderr, "[shell] window %s was destroyed by another program; it is made again, out of sight\n",
               window.label().c_str());
  std::fflush(stderr);
  // Its document goes with it: replies, channels and listeners of that page end here.
  window.replace_page();
  window.listeners.clear();
  facilities_.page_replaced(*this, window.label());
  // The view is torn down with the window; nothing of it may call back into this record.
  if (window.view) g_signal_handlers_disconnect_by_data(window.view, &window);
  if (window.ucm) g_signal_handlers_disconnect_by_data(window.ucm.get(), &window);
  g_signal_handlers_disconnect_by_data(window.gtk, &window);
  window.gtk = nullptr;
  window.view = nullptr;
  window.ucm.reset();
  window.focused = false;
  // Made again at once rather than when next shown: the page is where the
  // program's services live (the shortcut, the quit guard, the tray's
  // listeners), and without it the program would answer nothing. Not here,
  // inside the toolkit's teardown of the old one.
  main_thread_.post([this, label = window.label()] {
    Window* again = find(label);
    if (!again || again->gtk || quitting_) return;
    if (ensure_widgets(*again)) std::fprintf(stderr, "[shell] window %s made again\n", label.c_str());
    std::fflush(stderr);
  });
}

Status Runtime::make_widgets(Window& owner) {
  Window* window = &owner;
  const WindowConfig& config = window->config;
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!widget) return err("gtk_window_new failed");
  GtkWindow* gtk = GTK_WINDOW(widget);
  window->gtk = widget;
  gtk_window_set_title(gtk, config.title.c_str());
  gtk_window_set_role(gtk, config.label.c_str());
  gtk_window_set_default_size(gtk, config.width > 0 ? config.width : 800, config.height > 0 ? config.height : 600);
  if (config.min_width || config.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = config.min_width.value_or(0);
    geometry.min_height = config.min_height.value_or(0);
    gtk_window_set_geometry_hints(gtk, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(gtk, config.resizable);
  gtk_window_set_decorated(gtk, config.decorated);
  gtk_window_set_keep_above(gtk, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(gtk, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(gtk, config.skip_taskbar);
  gtk_window_set_accept_focus(gtk, config.focusable);
  gtk_window_set_focus_on_map(gtk, config.focusable);
  if (!config.focusable && config.always_on_top) gtk_window_set_type_hint(gtk, GDK_WINDOW_TYPE_HINT_UTILITY);
  if (auto icon = icon_pixbuf(context_)) gtk_window_set_icon(gtk, icon.get());
  if (config.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) gtk_widget_set_visual(widget, visual);
    gtk_widget_set_app_paintable(widget, TRUE);
  }

  // Per-view content manager: the page facts differ per window.
  window->ucm = platform::ObjectOwner<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  WebKitUserContentManager* ucm = window->ucm.get();
  Json meta = page_meta(context_, config.label);
  std::string bridge = std::string(ipc::bridge_script());
  // The facts travel as a JSON string parsed by the page, never as script text.
  Json meta_text = meta.dump(-1, ' ', false, Json::error_handler_t::replace);
  bridge += "(JSON.parse(" + meta_text.dump(-1, ' ', true) + "));\n";
  add_script(ucm, bridge, nullptr);
  add_script(ucm, std::string(ipc::dialog_script()), nullptr);
  add_script(ucm, std::string(ipc::links_script()), nullptr);
  add_script(ucm, std::string(ipc::relay_script()), ipc::kRelayWorld);
  if (context_.dev_build) {
    if (const char* path = std::getenv("SORVEL_TEST_SCRIPT"); path && *path) {
      std::string text = read_text_file(path);
      if (text.empty()) std::fprintf(stderr, "[shell] SORVEL_TEST_SCRIPT %s is empty or unreadable\n", path);
      else add_script(ucm, text, nullptr);
    }
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, ipc::kHandlerName,
                                                                          ipc::kRelayWorld);
  g_signal_connect(ucm, "script-message-with-reply-received::sorvel", G_CALLBACK(on_script_message), window);

  auto owned_settings = platform::ObjectOwner<WebKitSettings>::adopt(webkit_settings_new());
  WebKitSettings* settings = owned_settings.get();
  webkit_settings_set_enable_developer_extras(settings, context_.dev_build);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, env_flag("SORVEL_CONSOLE_STDOUT"));
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Our pages are forms, lists and a small pill, painted in software in a few
  // milliseconds. GPU compositing would put a GL context in the web process:
  // about 60 MiB held all day in the tray and 100 ms more at every start, even
  // on a software renderer. SORVEL_GPU_COMPOSITING=1 restores WebKit's default
  // for a machine where it paints better.
  if (!env_flag("SORVEL_GPU_COMPOSITING"))
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // The record sounds start from a global shortcut, never from a gesture in
  // the page; WebKit's default would refuse any media with sound then.
  auto policies = platform::ObjectOwner<WebKitWebsitePolicies>::adopt(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));

  // The island joins the main view's web process (memory); both share one context.
  WebKitWebView* related = nullptr;
  for (auto& other : windows_)
    if (other.get() != window && other->view) {
      related = other->view;
      break;
    }
  GObject* object = related ? static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                                 "settings", settings, "user-content-manager",
                                                                 ucm, "website-policies", policies.get(), nullptr))
                            : static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                                                 "settings", settings, "user-content-manager",
                                                                 ucm, "website-policies", policies.get(), nullptr));
  window->view = WEBKIT_WEB_VIEW(object);
  if (config.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(window->view, &clear);
  }
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), window);
  g_signal_connect(window->view, "permission-request", G_CALLBACK(on_permission_request), window);
  g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), window);
  window->pacer = std::make_shared<Pacer>(window->view);
  g_signal_connect(window->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), window);
  g_signal_connect(window->view, "create", G_CALLBACK(on_create), window);
  g_signal_connect(window->view, "button-press-event", G_CALLBACK(on_button_press), window);
  if (!context_.dev_build) g_signal_connect(window->view, "context-menu", G_CALLBACK(on_context_menu), window);

  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(window->view));
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete_event), window);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), window);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), window);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), window);
  g_signal_connect(widget, "realize", G_CALLBACK(on_realize), nullptr);
  return ok_status();
}

}  // namespace sorvel_desktop_lib::shell::runtime
