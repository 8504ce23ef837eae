/*
 * Asks the release feed for a newer version and, given a release, downloads, verifies and installs
 * it. The caller passes the Release from check_for_update on to download_and_install, which
 * repeats the version and address checks because it takes that release as a plain argument. Both
 * refuse to start without a public key, and both build their transfer limits with rules_for. The
 * signature can be verified only once the whole file is staged, so the checks that need no
 * download come first.
 */
#include "shell/updater/install.h"

#include "shell/updater/minisign.h"
#include "shell/updater/transfer.h"

namespace sorvel_desktop_lib::shell::updater {

std::string_view feed_target() {
#if defined(_WIN32)
  return "windows";
#else
  return "linux";
#endif
}

std::string_view feed_arch() {
#if defined(__aarch64__)
  return "aarch64";
#else
  return "x86_64";
#endif
}

namespace {

template <class R>
Error fail(std::string_view step, const R& result) {
  return errf("{}: {}", step, result.error());
}

TransferRules rules_for(const UpdaterSettings& settings, std::uint64_t cap, long timeout) {
  TransferRules rules;
  rules.https_only = settings.https_only;
  rules.max_bytes = cap;
  rules.total_timeout_s = timeout;
  rules.user_agent = "Sorvel/" + settings.current_version;
  rules.cancel = settings.cancel;
  return rules;
}

}  // namespace

Result<std::optional<Release>> check_for_update(const UpdaterSettings& settings) {
  // Nothing found could be verified, so nothing is offered.
  if (settings.public_key.empty()) return err("check: updates are not set up for this build (no update key)");
  auto url = feed_url(settings.endpoint_template, feed_target(), feed_arch(), settings.current_version);
  if (auto ok = check_transfer_url(url, settings.https_only); !ok) return fail("check", ok);
  // The feed's answer is limited to 1 MiB (1 << 20 bytes) and 30 seconds.
  auto answer = get_text(url, rules_for(settings, 1u << 20, 30));
  if (!answer) return fail("check", answer);
  return read_feed_answer(answer->status, answer->body, settings.current_version, settings.https_only).context("check");
}

Result<platform::InstallOutcome> download_and_install(const UpdaterSettings& settings, const Release& release,
                                                      const DownloadEvents& events) {
  if (settings.public_key.empty()) return err("update: no update key is configured, so nothing can be verified");
  auto key = parse_public_key(settings.public_key);
  if (!key) return fail("update", key);
  auto signature = parse_signature(release.signature);
  if (!signature) return fail("update", signature);
  // Cheap refusals before anything is fetched; the signature is checked once the bytes are in.
  if (auto ok = check_binding(*signature, release); !ok) return fail("update", ok);
  auto offered = parse_version(release.version);
  auto current = parse_version(settings.current_version);
  // An equal version is refused too: with 1.2.0 installed, neither 1.2.0 nor 1.1.9 goes through. A
  // version that does not parse ends in the same message.
  if (!offered || !current || compare_versions(*offered, *current) <= 0)
    return errf("update: version \"{}\" is not newer than {}", release.version.substr(0, 200), settings.current_version);
  if (auto ok = check_transfer_url(release.url, settings.https_only); !ok) return fail("download", ok);

  auto staged = platform::StagedUpdate::create_beside(settings.installed);
  if (!staged) return fail("download", staged);
  auto& file = **staged;

  DownloadSink sink;
  sink.started = [&](std::optional<std::uint64_t> length) {
    if (events.started) events.started(length);
  };
  // A failed append is returned to the transfer. Progress gets the size of each chunk after it is
  // written, not a running total.
  sink.write = [&](std::string_view bytes) -> Status {
    if (auto ok = file.append(bytes); !ok) return ok;
    if (events.progress) events.progress(bytes.size());
    return ok_status();
  };
  auto got = download(release.url, rules_for(settings, settings.max_download, 0), sink);
  if (!got) return fail("download", got);
  // Signals the end of the transfer only; the update can still be refused below.
  if (events.finished) events.finished();

  // Verifies what the staging file holds, not the chunks as they arrived, since the file is what
  // gets installed.
  auto bytes = file.read_back();
  if (!bytes) return fail("download", bytes);
  if (auto ok = verify(*key, *signature, *bytes); !ok) return fail("update", ok);
  return file.install_over(settings.installed);
}

}  // namespace sorvel_desktop_lib::shell::updater
