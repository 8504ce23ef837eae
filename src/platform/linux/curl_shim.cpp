// libcurl's functions as the host uses them, forwarded to libcurl.so.4 once it
// is loaded (its TLS, LDAP, Kerberos and ssh dependencies cost ~19 ms at start
// otherwise). The variadic ones read their argument with the type the option
// or info class says and forward it with that type.
#define CURL_DISABLE_TYPECHECK  // the checking macros would hide the definitions below
#include <curl/curl.h>

#include "platform/linux/lazy_library.h"

#include <cstdarg>

namespace {

char kUnavailable[] = "libcurl is not available";

}  // namespace

#define SORVEL_REAL(name) \
  static auto* const real = sorvel_desktop_lib::platform::curl_library().function<decltype(name)>(#name)

// Hidden: the executable is linked with --export-dynamic, and exported these
// would stand in for the library's own functions wherever it calls them itself.
#pragma GCC visibility push(hidden)
extern "C" {

CURLcode curl_global_init(long flags) {
  SORVEL_REAL(curl_global_init);
  return real ? real(flags) : CURLE_FAILED_INIT;
}

char* curl_version(void) {
  SORVEL_REAL(curl_version);
  return real ? real() : kUnavailable;
}

void curl_free(void* p) {
  SORVEL_REAL(curl_free);
  if (real) real(p);
}

const char* curl_easy_strerror(CURLcode code) {
  SORVEL_REAL(curl_easy_strerror);
  return real ? real(code) : kUnavailable;
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* data) {
  SORVEL_REAL(curl_slist_append);
  return real ? real(list, data) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
  SORVEL_REAL(curl_slist_free_all);
  if (real) real(list);
}

CURL* curl_easy_init(void) {
  SORVEL_REAL(curl_easy_init);
  return real ? real() : nullptr;
}

CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  SORVEL_REAL(curl_easy_setopt);
  if (!real) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = real(curl, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = real(curl, option, va_arg(args, void*));  // objects, strings, lists, callback data
  } else if (option < CURLOPTTYPE_OFF_T) {
    result = real(curl, option, va_arg(args, void (*)(void)));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = real(curl, option, va_arg(args, curl_off_t));
  } else {
    result = real(curl, option, va_arg(args, struct curl_blob*));
  }
  va_end(args);
  return result;
}

CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  SORVEL_REAL(curl_easy_getinfo);
  if (!real) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  CURLcode result;
  switch (info & CURLINFO_TYPEMASK) {
    case CURLINFO_STRING: result = real(curl, info, va_arg(args, char**)); break;
    case CURLINFO_LONG: result = real(curl, info, va_arg(args, long*)); break;
    case CURLINFO_DOUBLE: result = real(curl, info, va_arg(args, double*)); break;
    case CURLINFO_SLIST: result = real(curl, info, va_arg(args, void*)); break;  // lists and other pointers
    case CURLINFO_SOCKET: result = real(curl, info, va_arg(args, curl_socket_t*)); break;
    case CURLINFO_OFF_T: result = real(curl, info, va_arg(args, curl_off_t*)); break;
    default: result = real(curl, info); break;  // unknown: refused before any argument is read
  }
  va_end(args);
  return result;
}

CURLcode curl_easy_perform(CURL* curl) {
  SORVEL_REAL(curl_easy_perform);
  return real ? real(curl) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* curl) {
  SORVEL_REAL(curl_easy_cleanup);
  if (real) real(curl);
}

CURLM* curl_multi_init(void) {
  SORVEL_REAL(curl_multi_init);
  return real ? real() : nullptr;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
  SORVEL_REAL(curl_multi_add_handle);
  return real ? real(multi, easy) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
  SORVEL_REAL(curl_multi_remove_handle);
  return real ? real(multi, easy) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running_handles) {
  SORVEL_REAL(curl_multi_perform);
  return real ? real(multi, running_handles) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra_fds[], unsigned int extra_nfds, int timeout_ms,
                          int* ret) {
  SORVEL_REAL(curl_multi_poll);
  return real ? real(multi, extra_fds, extra_nfds, timeout_ms, ret) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
  SORVEL_REAL(curl_multi_wakeup);
  return real ? real(multi) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* msgs_in_queue) {
  SORVEL_REAL(curl_multi_info_read);
  if (real) return real(multi, msgs_in_queue);
  if (msgs_in_queue) *msgs_in_queue = 0;
  return nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  SORVEL_REAL(curl_multi_cleanup);
  return real ? real(multi) : CURLM_INTERNAL_ERROR;
}

CURLSH* curl_share_init(void) {
  SORVEL_REAL(curl_share_init);
  return real ? real() : nullptr;
}

CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  SORVEL_REAL(curl_share_setopt);
  if (!real) return CURLSHE_NOT_BUILT_IN;
  va_list args;
  va_start(args, option);
  CURLSHcode result;
  switch (option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE: result = real(share, option, va_arg(args, int)); break;
    case CURLSHOPT_LOCKFUNC: result = real(share, option, va_arg(args, curl_lock_function)); break;
    case CURLSHOPT_UNLOCKFUNC: result = real(share, option, va_arg(args, curl_unlock_function)); break;
    case CURLSHOPT_USERDATA: result = real(share, option, va_arg(args, void*)); break;
    default: result = real(share, option); break;  // unknown: refused before any argument is read
  }
  va_end(args);
  return result;
}

CURLSHcode curl_share_cleanup(CURLSH* share) {
  SORVEL_REAL(curl_share_cleanup);
  return real ? real(share) : CURLSHE_NOT_BUILT_IN;
}

CURLU* curl_url(void) {
  SORVEL_REAL(curl_url);
  return real ? real() : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
  SORVEL_REAL(curl_url_cleanup);
  if (real) real(handle);
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  SORVEL_REAL(curl_url_get);
  return real ? real(handle, what, part, flags) : CURLUE_BAD_HANDLE;
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  SORVEL_REAL(curl_url_set);
  return real ? real(handle, what, part, flags) : CURLUE_BAD_HANDLE;
}

}  // extern "C"
#pragma GCC visibility pop
