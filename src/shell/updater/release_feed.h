// The release feed: GET <feed>/{target}/{arch}/{current_version} answers 204
// when nothing is newer, or 200 with {version, notes, pub_date, url,
// signature}. Nothing in that answer is trusted until the signature's
// trusted comment confirms the file name and version.
#pragma once

#include "core/result.h"
#include "shell/updater/minisign.h"

#include <optional>
#include <string>
#include <string_view>

namespace sorvel_desktop_lib::shell::updater {

struct Release {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // base64 of the signature file
};

// The template with {{target}}, {{arch}} and {{current_version}} filled in.
std::string feed_url(std::string_view endpoint_template, std::string_view target, std::string_view arch,
                     std::string_view current_version);

// "MAJOR.MINOR.PATCH" with an optional "-pre.release" and "+build" tail.
struct Version {
  long major = 0, minor = 0, patch = 0;
  std::string pre;
};
Result<Version> parse_version(std::string_view text);

// Semantic-version precedence: <0, 0 or >0. Build metadata is ignored.
int compare_versions(const Version& a, const Version& b);

// Whether `url` may be fetched: absolute http(s), https only when asked.
Status check_transfer_url(std::string_view url, bool https_only);

// What the feed's answer means for `current_version`: a newer release, none
// (204, or a version that is not newer), or an error.
Result<std::optional<Release>> read_feed_answer(long status, std::string_view body, std::string_view current_version,
                                                bool https_only);

// The last path segment of a URL, percent-decoded.
std::string file_name_of(std::string_view url);

// The signed trusted comment must name the file the URL fetches and the
// version offered, so the feed can neither rename a release nor replay an old one.
Status check_binding(const Signature& signature, const Release& release);

}  // namespace sorvel_desktop_lib::shell::updater
