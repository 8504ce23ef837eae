// The text rules of the link registration, apart from the file access so the
// tests can run them over fakes.
#include "platform/autostart.h"
#include "platform/url_scheme.h"

#include <fmt/format.h>

#include <cctype>

namespace sorvel_desktop_lib::platform {

namespace {

constexpr std::string_view kDefaultsGroup = "[Default Applications]";

std::string_view trim(std::string_view s) {
  auto a = s.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return {};
  auto b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

bool is_group(std::string_view line) { return trim(line).starts_with('['); }

std::optional<std::string_view> key_of(std::string_view line) {
  auto eq = line.find('=');
  if (eq == std::string_view::npos || trim(line).starts_with('#')) return std::nullopt;
  return trim(line.substr(0, eq));
}

// The first application of a list value ("a.desktop;b.desktop;").
std::string_view first_app(std::string_view line) {
  auto value = trim(line.substr(line.find('=') + 1));
  return trim(value.substr(0, value.find(';')));
}

// The program as the first word of Exec. Quoted only when it must be:
// xdg-open's own launcher (used when no desktop environment is known) takes
// the first word as it stands, quotes included.
Result<std::string> exec_program(std::string_view path) {
  bool plain = !path.empty();
  for (char c : path) {
    auto u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || u >= 0x80 || std::string_view("/._-+,@:").find(c) != std::string_view::npos)) plain = false;
  }
  if (plain && path.front() == '/') {
    // Non-ASCII bytes must still be UTF-8 text; the quoting check says so.
    if (auto checked = desktop_exec_value(path); !checked) return checked;
    return std::string(path);
  }
  return desktop_exec_value(path);
}

}  // namespace

std::string desktop_file_id(std::string_view identifier) {
  std::string id(identifier);
  if (!id.ends_with(".desktop")) id += ".desktop";
  return id;
}

Result<std::string> scheme_handler_entry(const SchemeHandler& handler) {
  if (handler.schemes.empty()) return err("no link scheme to register");
  auto exec = exec_program(handler.executable.string());
  if (!exec) return std::move(exec).take_error();
  std::string mime;
  for (const auto& scheme : handler.schemes) mime += "x-scheme-handler/" + scheme + ";";
  // Only an opener of links: it stays out of the application menus.
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName={}\nExec={} %u\nTerminal=false\nNoDisplay=true\nMimeType={}\n",
      handler.name, *exec, mime);
}

std::optional<std::string> mimeapps_with_defaults(std::string_view text, const std::vector<std::string>& mime_types,
                                                  std::string_view desktop_id) {
  auto lines = split_lines(text);
  bool changed = false;
  for (const auto& mime : mime_types) {
    std::string wanted = mime + "=" + std::string(desktop_id);
    std::size_t group = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (trim(lines[i]) == kDefaultsGroup) {
        group = i;
        break;
      }
    if (group == lines.size()) {
      if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
      lines.emplace_back(kDefaultsGroup);
      lines.push_back(wanted);
      changed = true;
      continue;
    }
    std::size_t end = group + 1;
    while (end < lines.size() && !is_group(lines[end])) ++end;
    // A repeated key: readers differ on which one wins, so only one is left.
    bool kept = false;
    for (std::size_t i = group + 1; i < end;) {
      auto key = key_of(lines[i]);
      if (!key || *key != mime) {
        ++i;
        continue;
      }
      if (!kept) {
        if (first_app(lines[i]) != desktop_id) {
          lines[i] = wanted;
          changed = true;
        }
        kept = true;
        ++i;
      } else {
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
        --end;
        changed = true;
      }
    }
    if (kept) continue;
    // After the group's last line, before the blank lines that part it from the next.
    std::size_t at = end;
    while (at > group + 1 && trim(lines[at - 1]).empty()) --at;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), wanted);
    changed = true;
  }
  if (!changed) return std::nullopt;
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

Status ensure_scheme_handler(TextFiles& files, const SchemeHandlerFiles& where, const SchemeHandler& handler) {
  auto entry = scheme_handler_entry(handler);
  if (!entry) return std::move(entry).take_error();
  auto current = files.read(where.entry);
  if (!current) return std::move(current).take_error();
  if (*current != *entry)
    if (auto ok = files.write(where.entry, *entry); !ok) return ok;

  auto list = files.read(where.mimeapps);
  if (!list) return std::move(list).take_error();
  std::vector<std::string> mime_types;
  for (const auto& scheme : handler.schemes) mime_types.push_back("x-scheme-handler/" + scheme);
  if (auto updated = mimeapps_with_defaults(list->value_or(""), mime_types, desktop_file_id(handler.identifier)))
    return files.write(where.mimeapps, *updated);
  return ok_status();
}

}  // namespace sorvel_desktop_lib::platform
