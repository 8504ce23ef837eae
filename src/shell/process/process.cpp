#include "shell/process/process.h"

#include "shell/handle.h"
#include "shell/commands/facility.h"
#include "shell/runtime/runtime.h"

#include <mutex>
#include <vector>

namespace sorvel_desktop_lib::shell::process {
namespace {

// The calls stay unanswered while the program ends. The list is never
// destroyed: its replies point into the runtime, which is gone before exit
// handlers run.
void keep_unanswered(ReplyPtr reply) {
  static auto* mutex = new std::mutex;
  static auto* kept = new std::vector<ReplyPtr>;
  std::lock_guard guard(*mutex);
  kept->push_back(std::move(reply));
}

struct Exit {
  std::optional<std::int64_t> code;
  SORVEL_ARGS(Exit, SORVEL_ARG(code))
};

}  // namespace

void register_process_facility(FacilityRegistry& registry) {
  registry.add(command<Exit>("process|exit", [](ShellHandle& app, const Caller&, const Exit& a, ReplyPtr reply) {
    auto* rt = runtime::Runtime::from(app);
    if (!rt) return reply->reject("process facility unavailable");
    int exit_code = 0;
    if (a.code) {
      if (*a.code < -255 || *a.code > 255) return reply->reject("invalid exit code");
      exit_code = static_cast<int>(*a.code) & 0xff;
    }
    keep_unanswered(std::move(reply));
    rt->quit(exit_code);
  }));
  registry.add(command<NoArgs>("process|restart", [](ShellHandle& app, const Caller&, const NoArgs&, ReplyPtr reply) {
    auto* rt = runtime::Runtime::from(app);
    if (!rt) return reply->reject("process facility unavailable");
    keep_unanswered(std::move(reply));
    rt->request_restart();
  }));
}

}  // namespace sorvel_desktop_lib::shell::process
