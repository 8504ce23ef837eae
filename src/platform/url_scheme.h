// Making the program the desktop's opener of its own links: a desktop entry
// in the user's applications folder that takes the link as its argument, and
// the default for each scheme in mimeapps.list, recorded as `xdg-mime default`
// records it.
#pragma once

#include "core/result.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel_desktop_lib::platform {

struct SchemeHandler {
  std::string name;        // "Sorvel"
  std::string identifier;  // "app.sorvel.desktop", also the desktop file's name
  std::filesystem::path executable;
  std::vector<std::string> schemes;  // "sorvel"
};

// The two files the registration touches.
struct SchemeHandlerFiles {
  std::filesystem::path entry;     // $XDG_DATA_HOME/applications/<identifier>.desktop
  std::filesystem::path mimeapps;  // $XDG_CONFIG_HOME/mimeapps.list
};

// Reads and writes whole files; a fake in tests.
class TextFiles {
 public:
  virtual ~TextFiles() = default;
  // None when the file does not exist.
  virtual Result<std::optional<std::string>> read(const std::filesystem::path& path) = 0;
  // Replaces the file as a whole, making its folder when missing.
  virtual Status write(const std::filesystem::path& path, std::string_view text) = 0;
};

// The desktop file name of an identifier ("app.sorvel.desktop" stays as it is).
std::string desktop_file_id(std::string_view identifier);

// The whole desktop entry: `Exec` runs the executable with the link (%u),
// `MimeType` names x-scheme-handler/<scheme> for each scheme.
Result<std::string> scheme_handler_entry(const SchemeHandler& handler);

// `text` of a mimeapps.list with `desktop_id` the default of each of
// `mime_types` under [Default Applications]; every other line is kept as it
// is. None when it already says so.
std::optional<std::string> mimeapps_with_defaults(std::string_view text, const std::vector<std::string>& mime_types,
                                                  std::string_view desktop_id);

// Writes the entry and mimeapps.list where they are not already right.
Status ensure_scheme_handler(TextFiles& files, const SchemeHandlerFiles& where, const SchemeHandler& handler);

// The same in this user's folders (XDG base directories).
Status register_scheme_handler(const SchemeHandler& handler);

}  // namespace sorvel_desktop_lib::platform
