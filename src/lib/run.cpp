#include "lib/run.h"

#include "lib/config.h"
#include "lib/program.h"
#include "lib/setup.h"
#include "platform/update_files.h"
#include "shell/deep_link/deep_link.h"
#include "shell/runtime/runtime.h"
#include "shell/single_instance/single_instance.h"

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace sorvel_desktop_lib {
namespace {

using shell::runtime::Runtime;

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

gboolean on_quit_signal(gpointer data) {
  static_cast<Runtime*>(data)->quit(0);
  return G_SOURCE_CONTINUE;
}

struct Program {
  std::unique_ptr<AppContext> context;
  std::vector<std::string> args;
  platform::ObjectOwner<GtkApplication> app;
  std::unique_ptr<Runtime> runtime;
  AppHandle* program = nullptr;  // lives in the runtime's state
  bool started = false;  // this process is the running instance
  bool handed_exit = false;
};

void ready(Program& p) {
  auto& rt = *p.runtime;
  std::vector<std::string> after_program(p.args.begin() + (p.args.empty() ? 0 : 1), p.args.end());
  shell::deep_link::set_current_link(rt,
                                     shell::deep_link::deep_link_from_args(after_program, rt.context().deep_link_schemes));
  if (auto made = rt.create_windows(); !made) fatal("Failed to setup app: " + made.error());
  if (auto setup = setup_app(*p.program); !setup)
    fatal("Failed to setup app: error encountered during setup hook: " + setup.error());
}

}  // namespace

int run(int argc, char** argv) {
  Program p;
  p.args.assign(argv, argv + argc);
  // Connects while the configuration is built and GTK starts; registering
  // then only asks for the name.
  shell::single_instance::start_bus_connection();
  p.context = std::make_unique<AppContext>(build_app_context_on_own_thread());

  p.app = shell::single_instance::create_application(p.context->identifier, [&p](const auto& launch) {
    if (launch.first) ready(p);
    else on_second_instance(*p.program, launch.args, launch.cwd);
  });

  // Only the running instance gets here; a later launch never shows a window.
  g_signal_connect(p.app.get(), "startup", G_CALLBACK(+[](GApplication* app, gpointer data) {
                     auto& p = *static_cast<Program*>(data);
                     p.started = true;
                     if (!p.runtime)
                       p.runtime = std::make_unique<Runtime>(std::move(*p.context), GTK_APPLICATION(app), p.args);
                     p.program = &attach_program(*p.runtime);
                     for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_quit_signal, p.runtime.get());
                   }),
                   &p);
  g_signal_connect(p.app.get(), "shutdown", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto& p = *static_cast<Program*>(data);
                     if (p.started && !p.handed_exit) {
                       p.handed_exit = true;
                       handle_exit(*p.program);
                     }
                   }),
                   &p);

  // WebKit takes a third of a second to launch its processes and load the
  // main page; that starts here, when no running instance holds the name, so
  // that registering and building the rest of the program happen meanwhile.
  // The page calls nothing before the loop runs, which is after start-up.
  if (gtk_init_check(nullptr, nullptr)) {
    auto claim = shell::single_instance::probe_claim(p.context->identifier);
    if (claim != shell::single_instance::Claim::taken) {
      p.runtime = std::make_unique<Runtime>(std::move(*p.context), p.app.get(), p.args);
      p.runtime->begin_first_page(claim == shell::single_instance::Claim::free);
    }
  }

  int status = g_application_run(G_APPLICATION(p.app.get()), argc, argv);
  if (!p.started) {
    // A later launch that found the name free a moment before: its early page goes with it.
    p.runtime.reset();
    p.app.reset();
    return status;
  }
  // Nothing runs on the main thread any more; work waiting on it gives up now.
  p.runtime->glib_main_thread().close();
  int code = p.runtime->exit_code();
  bool restart = p.runtime->restart_requested();
  if (restart) shell::single_instance::release_claim(p.app.get());
  p.runtime.reset();
  p.app.reset();
  if (restart) {
    // After an update the program's name holds the new file while
    // /proc/self/exe still names the old one, so start it by name.
    if (auto program = platform::running_executable()) (void)platform::replace_process(*program, p.args);
    execv("/proc/self/exe", argv);
    std::perror("restart failed");
    return 1;
  }
  return code;
}

}  // namespace sorvel_desktop_lib
