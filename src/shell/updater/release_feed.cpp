/*
 * Builds the feed's address, reads its answer into a Release and decides whether that release is
 * newer than the running version. read_feed_answer ties the parts together: JSON fields, version
 * parsing and comparison, then the download address. check_binding is a separate step that
 * compares the release with the file name and version in the signature's trusted comment. It does
 * no cryptography, so its result counts only together with a successful verify.
 */
#include "shell/updater/release_feed.h"

#include "core/json.h"

#include <cctype>
#include <tuple>
#include <vector>

namespace sorvel_desktop_lib::shell::updater {
namespace {

// Searching resumes behind the inserted value, so a value that contains the token is not expanded
// again. The token must not be empty, or the loop would not end.
void replace_all(std::string& text, std::string_view token, std::string_view value) {
  for (auto pos = text.find(token); pos != std::string::npos; pos = text.find(token, pos + value.size()))
    text.replace(pos, token.size(), value);
}

// Keeps empty parts: "a..b" gives "a", "" and "b", and empty text gives one empty part. The
// identifier check in parse_version relies on this to refuse "1.2.3-".
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

int compare_pre(std::string_view a, std::string_view b) {
  // A version without a pre-release ranks above one with it.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  auto pa = split_dots(a), pb = split_dots(b);
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    bool na = all_digits(pa[i]), nb = all_digits(pb[i]);
    if (na && nb) {
      // Digits are compared as text, so their length cannot overflow a number: the longer one
      // ranks higher, and equal lengths compare character by character. "rc.9" is thus below
      // "rc.10".
      if (pa[i].size() != pb[i].size()) return pa[i].size() < pb[i].size() ? -1 : 1;
      if (int c = pa[i].compare(pb[i]); c != 0) return c < 0 ? -1 : 1;
    } else if (na != nb) {
      // An identifier of digits ranks below one with letters: "1" comes before "alpha".
      return na ? -1 : 1;
    } else if (int c = pa[i].compare(pb[i]); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
  // When all shared parts are equal, the one with more parts ranks higher: "rc" is below "rc.1".
  return pa.size() == pb.size() ? 0 : (pa.size() < pb.size() ? -1 : 1);
}

Result<std::string> text_field(const Json& body, const char* name, bool required) {
  auto it = body.find(name);
  // null counts as absent: an error for a required field, an empty string for an optional one. Any
  // other type than a string is an error for both.
  if (it == body.end() || it->is_null()) {
    if (required) return errf("the feed's answer has no \"{}\"", name);
    return std::string();
  }
  if (!it->is_string()) return errf("the feed's \"{}\" is not a text", name);
  return it->get<std::string>();
}

}  // namespace

std::string feed_url(std::string_view endpoint_template, std::string_view target, std::string_view arch,
                     std::string_view current_version) {
  std::string url(endpoint_template);
  replace_all(url, "{{target}}", target);
  replace_all(url, "{{arch}}", arch);
  replace_all(url, "{{current_version}}", current_version);
  return url;
}

// Consumes `rest` from the front, piece by piece; whatever is left that does not fit the next
// piece makes the whole version invalid.
Result<Version> parse_version(std::string_view text) {
  Version v;
  std::string_view rest = text;
  auto bad = [&] { return errf("version \"{}\" is not MAJOR.MINOR.PATCH", text.substr(0, 200)); };
  auto number = [&](long& out) {
    std::size_t i = 0;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && i < 10) ++i;
    // Refuses a missing number and a leading zero, so "1.02.3" fails while "1.0.3" passes.
    if (i == 0 || (i > 1 && rest[0] == '0') || (i < rest.size() && rest[i] >= '0' && rest[i] <= '9')) return false;
    out = std::stol(std::string(rest.substr(0, i)));
    rest.remove_prefix(i);
    return true;
  };
  auto dot = [&] {
    if (rest.empty() || rest[0] != '.') return false;
    rest.remove_prefix(1);
    return true;
  };
  if (!number(v.major) || !dot() || !number(v.minor) || !dot() || !number(v.patch)) return bad();
  auto identifiers = [](std::string_view part) {
    for (auto id : split_dots(part)) {
      if (id.empty()) return false;
      for (char c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    return true;
  };
  if (!rest.empty() && rest[0] == '-') {
    // The pre-release part ends at the plus sign: "1.2.3-rc.1+b5" gives pre "rc.1" and leaves
    // "+b5" for the check below.
    auto end = rest.find('+');
    auto pre = rest.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
    if (!identifiers(pre)) return bad();
    v.pre = std::string(pre);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  }
  // Build metadata is checked for form but not kept, so "1.2.3+a" and "1.2.3+b" compare as equal
  // and neither is an update of the other.
  if (!rest.empty() && (rest[0] != '+' || !identifiers(rest.substr(1)))) return bad();
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  return compare_pre(a.pre, b.pre);
}

Status check_transfer_url(std::string_view url, bool https_only) {
  // The scheme is matched in lower case only; plain http passes only when https_only is off.
  bool https = url.rfind("https://", 0) == 0;
  bool http = url.rfind("http://", 0) == 0;
  if (!https && !(http && !https_only)) return errf("\"{}\" is not an https address", url.substr(0, 200));
  auto host = url.substr(url.find("://") + 3);
  // Cuts the host off at the path, query or fragment, so an @ is refused before that point but
  // allowed in a path.
  host = host.substr(0, host.find_first_of("/?#"));
  if (host.empty() || host.find('@') != std::string_view::npos)
    return errf("\"{}\" is not an absolute address without user info", url.substr(0, 200));
  // Covers the whole address. The cast matters where char is signed: bytes above 0x7f would be
  // negative there and be taken for control characters.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return err("the address holds a control character or space");
  return ok_status();
}

Result<std::optional<Release>> read_feed_answer(long status, std::string_view body, std::string_view current_version,
                                                bool https_only) {
  // 204 is the feed's way to say there is no update: a success with no release, unlike other
  // statuses than 200, which are errors.
  if (status == 204) return std::optional<Release>{};
  if (status != 200) return errf("the feed answered {}", status);
  auto parsed = parse_json(body);
  if (!parsed) return errf("the feed's answer is not JSON: {}", parsed.error());
  if (!parsed->is_object()) return err("the feed's answer is not an object");
  Release release;
  // Fills the release through pointers to its members and stops at the first bad field; only notes
  // and pub_date may be missing.
  for (auto [field, name, required] : {std::tuple{&release.version, "version", true}, {&release.url, "url", true},
                                       {&release.signature, "signature", true}, {&release.notes, "notes", false},
                                       {&release.pub_date, "pub_date", false}}) {
    auto value = text_field(*parsed, name, required);
    if (!value) return std::move(value).take_error();
    *field = std::move(*value);
  }
  auto offered = parse_version(release.version);
  if (!offered) return errf("the feed offers {}", offered.error());
  auto current = parse_version(current_version);
  if (!current) return errf("this build's {}", current.error());
  // The feed is unsigned: an older or equal version is never taken for an update.
  if (compare_versions(*offered, *current) <= 0) return std::optional<Release>{};
  // Comes after the version test, so a bad address matters only in an answer that offers a newer
  // version.
  if (auto ok = check_transfer_url(release.url, https_only); !ok) return std::move(ok).take_error();
  return std::optional<Release>{std::move(release)};
}

std::string file_name_of(std::string_view url) {
  auto scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));
  auto slash = rest.rfind('/');
  std::string_view segment = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    // Decoding follows the split, so an encoded slash becomes part of the name and not a
    // separator. An incomplete escape such as the end of "app%2" is kept as it is.
    if (segment[i] == '%' && i + 2 < segment.size() && std::isxdigit(static_cast<unsigned char>(segment[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(segment[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(segment.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += segment[i];
    }
  }
  return out;
}

Status check_binding(const Signature& signature, const Release& release) {
  auto file = trusted_field(signature.trusted_comment, "file");
  auto version = trusted_field(signature.trusted_comment, "version");
  auto name = file_name_of(release.url);
  // The empty test is needed because an absent field and an address without a file name both read
  // as empty and would otherwise match.
  if (file.empty() || file != name)
    return errf("the signature is for the file \"{}\", not \"{}\"", file.substr(0, 200), name.substr(0, 200));
  // Compared as exact text, build metadata included: a signature for "1.2.0" does not fit a
  // release named "1.2.0+b1".
  if (version.empty() || version != release.version)
    return errf("the signature is for version \"{}\", not \"{}\"", version.substr(0, 200), release.version.substr(0, 200));
  return ok_status();
}

}  // namespace sorvel_desktop_lib::shell::updater
