// The libsodium functions the host uses, forwarded to libsodium.so.23 once it
// is loaded: the HTTP client, the cookie jar, update checks and the machine
// fingerprint are all first asked for by the page, after start.
//
// Without the library every call fails as libsodium reports failure, except
// two that must not: wiping memory still wipes it, and random bytes still come
// from the kernel, so no caller can ever be handed a predictable key or nonce.
#define SODIUM_STATIC  // plain declarations: the definitions below must stay hidden
#include <sodium.h>

#include "platform/linux/lazy_library.h"

#include <stdlib.h>
#include <string.h>

#define SORVEL_REAL(name) \
  static auto* const real = sorvel_desktop_lib::platform::sodium_library().function<decltype(name)>(#name)

// Hidden: the executable is linked with --export-dynamic, and exported these
// would stand in for the library's own functions wherever it calls them itself.
#pragma GCC visibility push(hidden)
extern "C" {

int sodium_init(void) {
  SORVEL_REAL(sodium_init);
  return real ? real() : -1;
}

void sodium_memzero(void* const pnt, const size_t len) {
  SORVEL_REAL(sodium_memzero);
  if (real) return real(pnt, len);
  explicit_bzero(pnt, len);
}

void randombytes_buf(void* const buf, const size_t size) {
  SORVEL_REAL(randombytes_buf);
  if (real) return real(buf, size);
  arc4random_buf(buf, size);  // the kernel's generator; aborts rather than fail
}

size_t sodium_base64_encoded_len(const size_t bin_len, const int variant) {
  SORVEL_REAL(sodium_base64_encoded_len);
  // Only arithmetic, and what callers size their buffers with.
  return real ? real(bin_len, variant) : sodium_base64_ENCODED_LEN(bin_len, variant);
}

char* sodium_bin2base64(char* const b64, const size_t b64_maxlen, const unsigned char* const bin, const size_t bin_len,
                        const int variant) {
  SORVEL_REAL(sodium_bin2base64);
  if (real) return real(b64, b64_maxlen, bin, bin_len, variant);
  if (b64_maxlen > 0) b64[0] = '\0';
  return nullptr;
}

int sodium_base642bin(unsigned char* const bin, const size_t bin_maxlen, const char* const b64, const size_t b64_len,
                      const char* const ignore, size_t* const bin_len, const char** const b64_end,
                      const int variant) {
  SORVEL_REAL(sodium_base642bin);
  if (real) return real(bin, bin_maxlen, b64, b64_len, ignore, bin_len, b64_end, variant);
  if (bin_len) *bin_len = 0;
  if (b64_end) *b64_end = b64;
  return -1;
}

int crypto_hash_sha256(unsigned char* out, const unsigned char* in, unsigned long long inlen) {
  SORVEL_REAL(crypto_hash_sha256);
  if (real) return real(out, in, inlen);
  memset(out, 0, crypto_hash_sha256_BYTES);
  return -1;
}

int crypto_generichash(unsigned char* out, size_t outlen, const unsigned char* in, unsigned long long inlen,
                       const unsigned char* key, size_t keylen) {
  SORVEL_REAL(crypto_generichash);
  if (real) return real(out, outlen, in, inlen, key, keylen);
  memset(out, 0, outlen);
  return -1;
}

int crypto_secretbox_easy(unsigned char* c, const unsigned char* m, unsigned long long mlen, const unsigned char* n,
                          const unsigned char* k) {
  SORVEL_REAL(crypto_secretbox_easy);
  return real ? real(c, m, mlen, n, k) : -1;
}

int crypto_secretbox_open_easy(unsigned char* m, const unsigned char* c, unsigned long long clen,
                               const unsigned char* n, const unsigned char* k) {
  SORVEL_REAL(crypto_secretbox_open_easy);
  return real ? real(m, c, clen, n, k) : -1;
}

// A signature never checks without the library: updates are refused.
int crypto_sign_verify_detached(const unsigned char* sig, const unsigned char* m, unsigned long long mlen,
                                const unsigned char* pk) {
  SORVEL_REAL(crypto_sign_verify_detached);
  return real ? real(sig, m, mlen, pk) : -1;
}

}  // extern "C"
#pragma GCC visibility pop
