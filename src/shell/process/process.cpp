#include "shell/process/process.h"

#include "shell/handle.h"
#include "shell/runtime/args.h"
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

}  // namespace

void register_process_facility(FacilityRegistry& registry) {
  registry.add("process|exit", [](ShellHandle& app, const FacilityCall& call, ReplyPtr reply) {
    auto* rt = runtime::Runtime::from(app);
    if (!rt) return reply->reject("process facility unavailable");
    Json code = arg(call.args, "code");
    int exit_code = 0;
    if (code.is_number_integer()) {
      auto value = code.get<std::int64_t>();
      if (value < -255 || value > 255) return reply->reject("invalid exit code");
      exit_code = static_cast<int>(value) & 0xff;
    } else if (!code.is_null()) {
      return reply->reject("invalid exit code");
    }
    keep_unanswered(std::move(reply));
    rt->quit(exit_code);
  });
  registry.add("process|restart", [](ShellHandle& app, const FacilityCall&, ReplyPtr reply) {
    auto* rt = runtime::Runtime::from(app);
    if (!rt) return reply->reject("process facility unavailable");
    keep_unanswered(std::move(reply));
    rt->request_restart();
  });
}

}  // namespace sorvel_desktop_lib::shell::process
