// The embedded front end: brotli-compressed files keyed by path, generated at
// build time from dist/, and their serving rules.
#pragma once

#include "shell/app_context.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel_desktop_lib::assets {

struct ServedAsset {
  std::string body;          // decompressed bytes
  std::string content_type;  // "text/html", "text/javascript", ...
  bool is_html = false;
  std::string path;  // the table key served, e.g. "/index.html"
};

// Normalises the request path (query, fragment, percent-escapes, trailing "/"),
// then tries path, path + ".html", path + "/index.html", else "/index.html".
// Empty only when the entry is corrupt or the table has no index page.
std::optional<ServedAsset> serve_asset(std::string_view request_path);

// The page policy with every script hash added to script-src.
std::string page_csp(const AppContext& ctx, std::string_view page_path);

// The raw table, sorted by path.
struct EmbeddedAsset {
  std::string_view path;
  const unsigned char* data;
  std::size_t compressed_size;
  std::size_t size;  // uncompressed
};
std::span<const EmbeddedAsset> asset_table();
std::span<const std::string_view> script_hashes();  // "'sha256-<base64>'"

// Exact lookup, no fallback.
const EmbeddedAsset* find_asset(std::string_view path);
std::optional<std::string> decompress(const EmbeddedAsset& asset);
std::string content_type_for(std::string_view path);
// Query/fragment removed, percent-decoded, trailing "/" stripped; "" → "/index.html".
std::string normalize_request_path(std::string_view request_path);

}  // namespace sorvel_desktop_lib::assets

// The shell runtime reaches these without the module prefix.
namespace sorvel_desktop_lib {
using assets::ServedAsset;
using assets::serve_asset;
using assets::page_csp;
}  // namespace sorvel_desktop_lib
