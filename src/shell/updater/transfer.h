// The updater's own HTTP GETs over libcurl: the feed's small answer and the
// download, streamed to a sink with its progress. TLS verification is
// libcurl's default and is never turned off; with `https_only` neither the
// first request nor any redirect may use plain http.
#pragma once

#include "core/result.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel_desktop_lib::shell::updater {

struct TransferRules {
  bool https_only = true;
  std::uint64_t max_bytes = 0;  // the body's cap
  long connect_timeout_s = 15;
  long total_timeout_s = 0;     // 0: none (the download), but a stalled one still ends
  std::string user_agent = "Sorvel";
  // Set from another thread to end the transfer early (the program is closing).
  const std::atomic<bool>* cancel = nullptr;
};

struct TextAnswer {
  long status = 0;
  std::string body;
};

Result<TextAnswer> get_text(const std::string& url, const TransferRules& rules);

struct DownloadSink {
  // Once the answer's head is in: its length when it gave one.
  std::function<void(std::optional<std::uint64_t> length)> started;
  std::function<Status(std::string_view bytes)> write;
};

// Fetches `url` into the sink; the number of bytes received. A length over
// the cap is refused before the body, a body that grows past it is cut off.
Result<std::uint64_t> download(const std::string& url, const TransferRules& rules, const DownloadSink& sink);

}  // namespace sorvel_desktop_lib::shell::updater
