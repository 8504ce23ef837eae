/*
 * Performs blocking GETs with libcurl, either into a string or piece by piece into a sink. Both
 * public functions fill a job record and hand it to one shared routine, which sets the options and
 * runs the transfer. The callbacks libcurl makes on the way enforce the size cap, pass data on and
 * notice a request to stop. When a callback ends the transfer it leaves its reason in the job, and
 * that reason is reported ahead of libcurl's own code.
 */
#include "shell/updater/transfer.h"

#include "platform/linux/curl_owners.h"

namespace sorvel_desktop_lib::shell::updater {
namespace {

// State of one transfer, living on the caller's stack until the blocking call returns. Either text
// or sink is set, and a cap of 0 means no limit.
struct Job {
  CURL* curl = nullptr;
  std::uint64_t cap = 0;
  std::uint64_t received = 0;
  bool started = false;
  const DownloadSink* sink = nullptr;
  std::string* text = nullptr;
  std::string failure;  // set when we stopped the transfer ourselves
  const std::atomic<bool>* cancel = nullptr;
};

// The static runs the global setup once, even with several threads arriving together, and a
// failure is remembered rather than tried again.
bool ensure_global() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// Returning a count other than the one received makes libcurl abort, so each refusal stores its
// reason and returns 0.
size_t on_body(char* data, size_t size, size_t count, void* raw) {
  auto& job = *static_cast<Job*>(raw);
  std::size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(job.curl, CURLINFO_RESPONSE_CODE, &status);
  if (!job.started) {
    job.started = true;
    curl_off_t length = -1;
    // Stays negative when the server gave no length, in which case the cap can be checked only
    // against the bytes that arrive.
    curl_easy_getinfo(job.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (job.cap && length > 0 && static_cast<std::uint64_t>(length) > job.cap) {
      job.failure = fmt::format("the answer is {} bytes, more than the {} allowed", static_cast<long long>(length), job.cap);
      return 0;
    }
    if (job.sink && job.sink->started && status / 100 == 2)
      job.sink->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
  }
  // Tested before the chunk is passed on: with a cap of 1000 and 900 received, a chunk of 200 is
  // dropped whole.
  if (job.cap && job.received + n > job.cap) {
    job.failure = fmt::format("the answer is more than the {} bytes allowed", job.cap);
    return 0;
  }
  job.received += n;
  if (job.text) {
    // Text is kept for every status, while the sink gets only 2xx bodies, so an error page never
    // lands in the downloaded file.
    job.text->append(data, n);
  } else if (job.sink && status / 100 == 2) {
    if (auto ok = job.sink->write(std::string_view(data, n)); !ok) {
      job.failure = ok.error();
      return 0;
    }
  }
  return n;
}

// libcurl calls this even while no data moves, so a stalled transfer can be stopped too. A nonzero
// return aborts it.
int on_progress(void* raw, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& job = *static_cast<Job*>(raw);
  if (job.cancel && job.cancel->load()) {
    job.failure = "stopped: the program is closing";
    return 1;
  }
  return 0;
}

Result<long> perform(const std::string& url, const TransferRules& rules, Job& job) {
  if (!ensure_global()) return err("libcurl did not start");
  platform::EasyOwner curl(curl_easy_init());
  if (!curl) return err("libcurl did not start");
  job.curl = curl.get();
  job.cap = rules.max_bytes;
  const char* protocols = rules.https_only ? "https" : "http,https";
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // Keeps libcurl from using signals for timeouts, which is unsafe in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, rules.connect_timeout_s);
  if (rules.total_timeout_s > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, rules.total_timeout_s);
  // A peer that stops sending ends the transfer instead of holding it forever.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, rules.user_agent.c_str());
  // Refuses a declared length over the cap early; on_body catches a body that declares none.
  if (rules.max_bytes) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(rules.max_bytes));
  job.cancel = rules.cancel;
  if (rules.cancel) {
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &job);
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &job);
  CURLcode code = curl_easy_perform(c);
  // Checked first, since libcurl would report only a general write error or callback abort.
  if (!job.failure.empty()) return err(job.failure);
  if (code == CURLE_FILESIZE_EXCEEDED) return errf("the answer is more than the {} bytes allowed", rules.max_bytes);
  if (code == CURLE_UNSUPPORTED_PROTOCOL) return err("refused a plain http address or redirect");
  if (code != CURLE_OK) return errf("{}", curl_easy_strerror(code));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace

// Any HTTP status counts as success here, 204 and 404 included; the caller decides what it means.
Result<TextAnswer> get_text(const std::string& url, const TransferRules& rules) {
  TextAnswer answer;
  Job job;
  job.text = &answer.body;
  auto status = perform(url, rules, job);
  if (!status) return std::move(status).take_error();
  answer.status = *status;
  return answer;
}

Result<std::uint64_t> download(const std::string& url, const TransferRules& rules, const DownloadSink& sink) {
  Job job;
  job.sink = &sink;
  auto status = perform(url, rules, job);
  if (!status) return std::move(status).take_error();
  // Stricter than the 2xx test in on_body, so the sink may already hold bytes when this error is
  // returned.
  if (*status != 200) return errf("the download answered {}", *status);
  // An empty body may never reach on_body, so the start is reported here with length 0.
  if (!job.started && sink.started) sink.started(std::uint64_t{0});
  return job.received;
}

}  // namespace sorvel_desktop_lib::shell::updater
