// A shared library opened on first use instead of by the loader at start:
// those the host needs only after its first window is loading (HTTP, the tray,
// typing, sound, resampling, notifications, sodium) then cost nothing before it. Opened at most once and never closed, since what
// it registers (GTypes, TLS state, threads) cannot be unloaded.
#pragma once

#include <mutex>
#include <string>

namespace sorvel_desktop_lib::platform {

class LazyLibrary {
 public:
  explicit LazyLibrary(std::string soname) : soname_(std::move(soname)) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // Opens the library on the first call, from any thread.
  bool available();
  // The loader's text when the library could not be opened; empty otherwise.
  const std::string& error();
  // Null when the library or the symbol is missing.
  void* symbol(const char* name);

  template <typename Function>
  Function* function(const char* name) {
    return reinterpret_cast<Function*>(symbol(name));
  }

 private:
  void open();

  std::string soname_;
  std::once_flag once_;
  void* handle_ = nullptr;
  std::string error_;
};

// The libraries loaded on first use. Their functions are defined in the
// *_shim.cpp beside this file under their own names, so callers keep the
// plain API; without the library each returns its failure value.
LazyLibrary& curl_library();
LazyLibrary& appindicator_library();
LazyLibrary& xtest_library();
LazyLibrary& pulse_library();
LazyLibrary& soxr_library();
LazyLibrary& notify_library();
LazyLibrary& sodium_library();

// Opens, on the calling thread, the libraries a dictation needs (capture,
// resampling, HTTP and its keys), so that the first press does not wait for
// the loader. Start-up calls it off the main thread once the first screen is up.
void open_dictation_libraries();

}  // namespace sorvel_desktop_lib::platform
