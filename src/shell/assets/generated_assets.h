// The table tools/embed-assets.mjs writes at build time.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace sorvel_desktop_lib::assets::generated {

struct Row {
  std::string_view path;
  std::size_t offset;           // into blob()
  std::size_t compressed_size;  // brotli bytes
  std::size_t size;             // original bytes
};

struct PageHash {
  std::string_view page;  // "/index.html"
  std::string_view hash;  // of one inline script of that page
};

const unsigned char* blob();
std::span<const Row> rows();  // sorted by path
std::span<const std::string_view> script_hashes();
std::span<const PageHash> page_hashes();

}  // namespace sorvel_desktop_lib::assets::generated
