// The libsoxr functions the resampler uses, forwarded to libsoxr.so.0 once
// it is loaded; it brings libgomp, and nothing resamples before a recording.
#include <soxr.h>

#include "platform/linux/lazy_library.h"

#include <string>

namespace {

constexpr const char* kUnavailable = "libsoxr is not available";

// What soxr_create reports: the resampler's callers pass its error text on as it is.
const char* cannot_load() {
  static const std::string text =
      "the resampler cannot be loaded: " + sorvel_desktop_lib::platform::soxr_library().error();
  return text.c_str();
}

}  // namespace

#define SORVEL_REAL(name) \
  static auto* const real = sorvel_desktop_lib::platform::soxr_library().function<decltype(name)>(#name)

// Hidden: the executable is linked with --export-dynamic, and exported these
// would stand in for the library's own functions wherever it calls them itself.
#pragma GCC visibility push(hidden)
extern "C" {

// The specs are plain structures; without the library they stay zero and
// soxr_create below refuses them anyway.
soxr_io_spec_t soxr_io_spec(soxr_datatype_t itype, soxr_datatype_t otype) {
  SORVEL_REAL(soxr_io_spec);
  return real ? real(itype, otype) : soxr_io_spec_t{};
}

soxr_quality_spec_t soxr_quality_spec(unsigned long recipe, unsigned long flags) {
  SORVEL_REAL(soxr_quality_spec);
  return real ? real(recipe, flags) : soxr_quality_spec_t{};
}

soxr_runtime_spec_t soxr_runtime_spec(unsigned num_threads) {
  SORVEL_REAL(soxr_runtime_spec);
  return real ? real(num_threads) : soxr_runtime_spec_t{};
}

soxr_t soxr_create(double input_rate, double output_rate, unsigned num_channels, soxr_error_t* error,
                   soxr_io_spec_t const* io, soxr_quality_spec_t const* quality, soxr_runtime_spec_t const* runtime) {
  SORVEL_REAL(soxr_create);
  if (real) return real(input_rate, output_rate, num_channels, error, io, quality, runtime);
  if (error) *error = cannot_load();
  return nullptr;
}

soxr_error_t soxr_process(soxr_t resampler, soxr_in_t in, size_t ilen, size_t* idone, soxr_out_t out, size_t olen,
                          size_t* odone) {
  SORVEL_REAL(soxr_process);
  if (real) return real(resampler, in, ilen, idone, out, olen, odone);
  if (idone) *idone = 0;
  if (odone) *odone = 0;
  return kUnavailable;
}

soxr_error_t soxr_clear(soxr_t resampler) {
  SORVEL_REAL(soxr_clear);
  return real ? real(resampler) : kUnavailable;
}

void soxr_delete(soxr_t resampler) {
  SORVEL_REAL(soxr_delete);
  if (real) real(resampler);
}

}  // extern "C"
#pragma GCC visibility pop
