#include "platform/linux/lazy_library.h"

#include <dlfcn.h>

namespace sorvel_desktop_lib::platform {

void LazyLibrary::open() {
  std::call_once(once_, [this] {
    // Lazy binding and local symbols, as the loader would have bound it at
    // start; nothing else in the process resolves against it by name.
    handle_ = ::dlopen(soname_.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle_) {
      const char* text = ::dlerror();
      error_ = text ? text : soname_ + ": cannot be opened";
    }
  });
}

bool LazyLibrary::available() {
  open();
  return handle_ != nullptr;
}

const std::string& LazyLibrary::error() {
  open();
  return error_;
}

void* LazyLibrary::symbol(const char* name) {
  if (!available()) return nullptr;
  return ::dlsym(handle_, name);
}

// Each opened by the first call that needs it.
LazyLibrary& appindicator_library() {
  static LazyLibrary library("libayatana-appindicator3.so.1");
  return library;
}

LazyLibrary& curl_library() {
  static LazyLibrary library("libcurl.so.4");
  return library;
}

LazyLibrary& notify_library() {
  static LazyLibrary library("libnotify.so.4");
  return library;
}

LazyLibrary& pulse_library() {
  static LazyLibrary library("libpulse.so.0");
  return library;
}

LazyLibrary& sodium_library() {
  static LazyLibrary library("libsodium.so.23");
  return library;
}

LazyLibrary& soxr_library() {
  static LazyLibrary library("libsoxr.so.0");
  return library;
}

LazyLibrary& xtest_library() {
  static LazyLibrary library("libXtst.so.6");
  return library;
}

void open_dictation_libraries() {
  for (LazyLibrary* library : {&pulse_library(), &soxr_library(), &curl_library(), &sodium_library()})
    (void)library->available();
}

}  // namespace sorvel_desktop_lib::platform
