#include "shell/http/cookie_jar.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sorvel_desktop_lib::shell::http {
namespace {

constexpr char kMagic[4] = {'S', 'V', 'C', 'J'};
constexpr unsigned char kVersion = 1;

Status ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return errf("create {}: {}", dir.string(), ec.message());
  if (::chmod(dir.c_str(), 0700) != 0) return errf("chmod {}: {}", dir.string(), std::strerror(errno));
  return ok_status();
}

}  // namespace

CookieJar::CookieJar(std::filesystem::path dir, std::unique_ptr<JarKeys> keys)
    : dir_(std::move(dir)), file_(dir_ / "cookies.jar"), keys_(std::move(keys)) {
  if (sodium_init() < 0) {
    // key() then fails: load and save do nothing and cookies stay in memory.
  }
  share_.reset(curl_share_init());
  CURLSH* share = share_.get();
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  // Every transfer is to the API base: share its connections, TLS sessions and
  // name lookups too, so a burst of calls does not pay a handshake each.
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &CookieJar::lock_cb);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &CookieJar::unlock_cb);
  curl_share_setopt(share, CURLSHOPT_USERDATA, this);
}

CookieJar::~CookieJar() {
  share_.reset();
  sodium_memzero(key_.data(), key_.size());
}

void CookieJar::lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<CookieJar*>(self)->locks_[data].lock();
}

void CookieJar::unlock_cb(CURL*, curl_lock_data data, void* self) {
  static_cast<CookieJar*>(self)->locks_[data].unlock();
}

void CookieJar::attach(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_SHARE, share_.get());
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // turns the engine on without reading a file
}

Result<std::string> CookieJar::key() {
  if (!key_.empty()) return key_;
  // Before any key is made or read: without libsodium (loaded on first use)
  // the stored jar is left as it is rather than dropped as undecryptable.
  if (sodium_init() < 0) return err("libsodium did not start");
  if (!keys_) return err("no key store");
  std::error_code ignored;
  auto made = keys_->key(crypto_secretbox_KEYBYTES, std::filesystem::exists(file_, ignored));
  if (!made) return std::move(made).take_error();
  key_ = std::move(made).value();
  return key_;
}

Status CookieJar::clear() {
  {
    platform::EasyOwner easy(curl_easy_init());
    curl_easy_setopt(easy.get(), CURLOPT_SHARE, share_.get());
    curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, "ALL");
  }
  return save();
}

std::vector<std::string> CookieJar::lines() {
  std::vector<std::string> out;
  platform::EasyOwner easy(curl_easy_init());
  curl_easy_setopt(easy.get(), CURLOPT_SHARE, share_.get());
  curl_slist* raw = nullptr;  // a variadic call: an out() owner cannot stand in
  const bool read = curl_easy_getinfo(easy.get(), CURLINFO_COOKIELIST, &raw) == CURLE_OK;
  platform::HeaderListOwner list(raw);
  if (read) {
    for (auto* item = list.get(); item; item = item->next) out.emplace_back(item->data);
  }
  return out;
}

Status CookieJar::load() {
  std::lock_guard guard(save_mutex_);
  if (auto made = ensure_private_dir(dir_); !made) return std::move(made).context("cookie jar");
  std::ifstream in(file_, std::ios::binary);
  if (!in) return ok_status();
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string data = buffer.str();

  const std::size_t head = sizeof(kMagic) + 1 + crypto_secretbox_NONCEBYTES;
  if (data.size() < head + crypto_secretbox_MACBYTES || std::memcmp(data.data(), kMagic, sizeof(kMagic)) != 0 ||
      static_cast<unsigned char>(data[sizeof(kMagic)]) != kVersion) {
    std::filesystem::remove(file_);
    return err("cookie jar: unreadable file dropped");
  }
  auto k = key();
  if (!k) return errf("cookie jar: {}", k.error());
  const auto* nonce = reinterpret_cast<const unsigned char*>(data.data() + sizeof(kMagic) + 1);
  const auto* cipher = reinterpret_cast<const unsigned char*>(data.data() + head);
  std::size_t cipher_len = data.size() - head;
  std::string plain(cipher_len - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), cipher, cipher_len, nonce,
                                 reinterpret_cast<const unsigned char*>(k->data())) != 0) {
    std::filesystem::remove(file_);
    return err("cookie jar: stored cookies could not be decrypted and were dropped");
  }

  platform::EasyOwner easy(curl_easy_init());
  curl_easy_setopt(easy.get(), CURLOPT_SHARE, share_.get());
  std::istringstream stream(plain);
  std::string line;
  while (std::getline(stream, line)) {
    if (line.empty()) continue;
    curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, line.c_str());
  }
  sodium_memzero(plain.data(), plain.size());
  return ok_status();
}

Status CookieJar::save() {
  std::lock_guard guard(save_mutex_);
  if (auto made = ensure_private_dir(dir_); !made) return std::move(made).context("cookie jar");
  auto k = key();
  if (!k) return errf("cookie jar: {}", k.error());

  std::string plain;
  for (auto& line : lines()) {
    plain += line;
    plain += '\n';
  }
  std::string out(sizeof(kMagic) + 1 + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  std::memcpy(out.data(), kMagic, sizeof(kMagic));
  out[sizeof(kMagic)] = static_cast<char>(kVersion);
  auto* nonce = reinterpret_cast<unsigned char*>(out.data() + sizeof(kMagic) + 1);
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  int sealed = crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                                     reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                                     reinterpret_cast<const unsigned char*>(k->data()));
  sodium_memzero(plain.data(), plain.size());
  // Never write what was not sealed: the file on disk stays the last good one.
  if (sealed != 0) return err("cookie jar: the cookies could not be encrypted");

  std::string tmp = file_.string() + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errf("cookie jar: open: {}", std::strerror(errno));
  ::fchmod(fd, 0600);
  bool written = ::write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(tmp.c_str(), file_.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return err("cookie jar: write failed");
  }
  return ok_status();
}

}  // namespace sorvel_desktop_lib::shell::http
