/*
 * Runs update checks and installs as jobs on a small thread pool and answers through callbacks. A
 * check that finds a release stores it in a map under a numeric handle, and an install looks that
 * handle up and works on its own copy. One mutex covers the map, the handle counter and the
 * installing flag, and is not held during network work. A check must therefore come first, and one
 * install runs at a time.
 */
#include "shell/updater/service.h"

#include <chrono>

namespace sorvel_desktop_lib::shell::updater {

UpdaterService::UpdaterService(UpdaterSettings settings, Installed installed)
    : settings_(std::move(settings)), installed_(std::move(installed)) {
  // Points into this object, so the settings are usable only while the service lives. The pool is
  // the last member and is destroyed first, while this flag still exists.
  settings_.cancel = &closing_;
  // A run that ended mid-download left its staging folder behind.
  if (!settings_.installed.empty()) platform::StagedUpdate::remove_leftovers_beside(settings_.installed);
}

// A transfer still running ends at once, so closing the program never waits for a download.
UpdaterService::~UpdaterService() { closing_ = true; }

void UpdaterService::check(Reply done) {
  workers_.submit([this, done = std::move(done)] {
    auto found = check_for_update(settings_);
    if (!found) return done(std::move(found).take_error());
    if (!found->has_value()) return done(Json(nullptr));
    const Release& release = **found;
    std::int64_t rid;
    {
      std::lock_guard guard(mutex_);
      // Each successful find takes a fresh number, so two checks that see the same release give,
      // say, handles 1 and 2.
      rid = next_rid_++;
      releases_[rid] = release;
    }
    Json raw = {{"version", release.version}, {"notes", release.notes}, {"pub_date", release.pub_date}, {"url", release.url}};
    done(Json{{"rid", rid},
              {"currentVersion", settings_.current_version},
              {"version", release.version},
              {"date", release.pub_date.empty() ? Json(nullptr) : Json(release.pub_date)},
              {"body", release.notes},
              {"rawJson", raw}});
  });
}

void UpdaterService::download_and_install(std::int64_t rid, Emit on_event, Reply done) {
  Release release;
  {
    std::lock_guard guard(mutex_);
    auto it = releases_.find(rid);
    if (it == releases_.end()) return done(errf("update: no update with handle {}", rid));
    if (installing_) return done(err("update: an update is already being installed"));
    // Set under the same lock as the test and before the job is queued, so a second call is
    // refused even while the first still waits for a thread.
    installing_ = true;
    release = it->second;
  }
  workers_.submit([this, rid, release = std::move(release), on_event = std::move(on_event), done = std::move(done)] {
    using Clock = std::chrono::steady_clock;
    std::uint64_t held = 0;
    auto last = Clock::now();
    auto flush = [&] {
      if (held == 0) return;
      on_event(Json{{"event", "Progress"}, {"data", {{"chunkLength", held}}}});
      held = 0;
      last = Clock::now();
    };
    DownloadEvents events;
    events.started = [&](std::optional<std::uint64_t> length) {
      Json data = Json::object();
      if (length) data["contentLength"] = *length;
      on_event(Json{{"event", "Started"}, {"data", data}});
    };
    events.progress = [&](std::uint64_t n) {
      // Small chunks add up until a limit is met: three of 100 KiB within 100 ms give one event of
      // 307200 bytes, not three.
      held += n;
      if (held >= kProgressStepBytes || Clock::now() - last >= std::chrono::milliseconds(kProgressStepMs)) flush();
    };
    events.finished = [&] {
      // Sends what is still held, so the chunk lengths add up to the whole download before the
      // page hears that it finished.
      flush();
      on_event(Json{{"event", "Finished"}});
    };
    auto outcome = updater::download_and_install(settings_, release, events);
    {
      std::lock_guard guard(mutex_);
      installing_ = false;
      // A failed install keeps its handle, so the page can try again without a new check.
      if (outcome) releases_.erase(rid);
    }
    if (!outcome) return done(std::move(outcome).take_error());
    // Answered before the callback below, which may start ending the program.
    done(Json(nullptr));
    if (installed_) installed_(*outcome);
  });
}

}  // namespace sorvel_desktop_lib::shell::updater
