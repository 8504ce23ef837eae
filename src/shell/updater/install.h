// Checking the release feed and installing a signed update. Nothing is made
// runnable or moved into place before the signature, the signed file name
// and the signed version have all been checked.
#pragma once

#include "core/result.h"
#include "platform/update_files.h"
#include "shell/updater/release_feed.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace sorvel_desktop_lib::shell::updater {

inline constexpr std::uint64_t kDefaultMaxDownload = 512ull << 20;

struct UpdaterSettings {
  std::string endpoint_template;  // "<feed>/{{target}}/{{arch}}/{{current_version}}"
  std::string current_version;
  std::string public_key;         // the key file's text or its base64; empty: nothing verifies
  bool https_only = true;
  std::uint64_t max_download = kDefaultMaxDownload;
  std::filesystem::path installed;  // the program file an update replaces
  const std::atomic<bool>* cancel = nullptr;  // ends transfers early when set
};

// This build's place in the feed's paths.
std::string_view feed_target();
std::string_view feed_arch();

struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> progress;
  std::function<void()> finished;
};

// A newer release, or none.
Result<std::optional<Release>> check_for_update(const UpdaterSettings& settings);

// Downloads `release` into a private staging file, verifies it against the
// configured key and the release it was offered as, then installs it.
Result<platform::InstallOutcome> download_and_install(const UpdaterSettings& settings, const Release& release,
                                                      const DownloadEvents& events);

}  // namespace sorvel_desktop_lib::shell::updater
