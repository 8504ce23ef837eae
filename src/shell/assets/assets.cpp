#include "shell/assets/assets.h"

#include "shell/assets/generated_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <vector>

namespace sorvel_desktop_lib::assets {

std::span<const EmbeddedAsset> asset_table() {
  static const std::vector<EmbeddedAsset> table = [] {
    std::vector<EmbeddedAsset> out;
    for (const auto& row : generated::rows())
      out.push_back({row.path, generated::blob() + row.offset, row.compressed_size, row.size});
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return out;
  }();
  return table;
}

std::span<const std::string_view> script_hashes() { return generated::script_hashes(); }

const EmbeddedAsset* find_asset(std::string_view path) {
  auto table = asset_table();
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  std::size_t size = asset.size;
  auto rc = BrotliDecoderDecompress(asset.compressed_size, asset.data, &size, reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) return std::nullopt;
  return out;
}

std::string content_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "application/octet-stream";
  auto ext = path.substr(dot + 1);
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},  {"js", "text/javascript"}, {"mjs", "text/javascript"}, {"css", "text/css"},
      {"wav", "audio/wav"},   {"woff", "font/woff"},     {"woff2", "font/woff2"},    {"json", "application/json"},
      {"svg", "image/svg+xml"}, {"png", "image/png"},    {"ico", "image/x-icon"},    {"txt", "text/plain"},
      {"webp", "image/webp"}, {"ttf", "font/ttf"},       {"mp3", "audio/mpeg"},      {"map", "application/json"},
  };
  for (auto [e, type] : kTypes)
    if (e == ext) return std::string(type);
  return "application/octet-stream";
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string normalize_request_path(std::string_view request_path) {
  auto path = request_path.substr(0, request_path.find_first_of("?#"));
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 && hex_value(path[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2])));
      i += 2;
    } else {
      decoded.push_back(path[i]);
    }
  }
  while (!decoded.empty() && decoded.back() == '/') decoded.pop_back();
  if (decoded.empty()) return "/index.html";
  if (decoded[0] != '/') decoded.insert(decoded.begin(), '/');
  return decoded;
}

std::optional<ServedAsset> serve_asset(std::string_view request_path) {
  std::string path = normalize_request_path(request_path);
  const EmbeddedAsset* asset = nullptr;
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
    asset = find_asset(candidate);
    if (asset) break;
  }
  if (!asset) return std::nullopt;
  auto body = decompress(*asset);
  if (!body) return std::nullopt;
  ServedAsset out;
  out.body = std::move(*body);
  out.path = std::string(asset->path);
  out.content_type = content_type_for(asset->path);
  out.is_html = out.content_type == "text/html";
  return out;
}

std::string page_csp(const AppContext& ctx, std::string_view page_path) {
  std::string hashes;
  for (auto h : script_hashes()) {
    hashes += ' ';
    hashes += h;
  }
  const std::string page = normalize_request_path(page_path);
  for (const auto& extra : generated::page_hashes()) {
    if (extra.page != page) continue;
    hashes += ' ';
    hashes += extra.hash;
  }
  std::string csp = ctx.csp;
  static constexpr std::string_view kDirective = "script-src 'self'";
  auto pos = csp.find(kDirective);
  if (pos == std::string::npos) return csp + "; script-src 'self'" + hashes;
  csp.insert(pos + kDirective.size(), hashes);
  return csp;
}

}  // namespace sorvel_desktop_lib::assets
