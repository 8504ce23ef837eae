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

void open_dictation_libraries() {
  for (LazyLibrary* library : {&pulse_library(), &soxr_library(), &curl_library(), &sodium_library()})
    (void)library->available();
}

}  // namespace sorvel_desktop_lib::platform
