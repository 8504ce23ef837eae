// Ducking on Windows: the master volume scalar of the default render endpoint
// (console role). Each helper initialises COM for its own call.
#include "platform/hresult_text.h"
#include "platform/master_volume.h"

#include <windows.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>

#include <algorithm>
#include <optional>
#include <string>

namespace sorvel_desktop_lib::platform {

namespace {

// The system's message for `hr` and the code.
std::string describe(HRESULT hr) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (n > 0 && buffer) {
    int size = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    message.resize(static_cast<std::size_t>(std::max(size, 0)));
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), message.data(), size, nullptr, nullptr);
  }
  if (buffer) LocalFree(buffer);
  return hresult_text(message, static_cast<std::uint32_t>(hr));
}

Error failed(const char* step, HRESULT hr) { return errf("audio ducking: {} failed: {}", step, describe(hr)); }

// CoInitializeEx for the call; a thread already in another apartment is used as it is.
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  Status status() const {
    if (SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE) return ok_status();
    return errf("audio ducking: CoInitializeEx failed: {}", hresult_code_text(static_cast<std::uint32_t>(hr_)));
  }

 private:
  HRESULT hr_;
};

template <class T>
struct Released {
  T* p = nullptr;
  ~Released() {
    if (p) p->Release();
  }
};

// Runs `use` on the default endpoint's volume interface.
template <class Use>
auto with_endpoint(Use use) -> decltype(use(static_cast<IAudioEndpointVolume*>(nullptr))) {
  ComScope com;
  if (auto ok = com.status(); !ok) return std::move(ok).take_error();
  Released<IMMDeviceEnumerator> enumerator;
  HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(&enumerator.p));
  if (FAILED(hr)) return failed("CoCreateInstance MMDeviceEnumerator", hr);
  Released<IMMDevice> device;
  hr = enumerator.p->GetDefaultAudioEndpoint(eRender, eConsole, &device.p);
  if (FAILED(hr)) return failed("GetDefaultAudioEndpoint", hr);
  Released<IAudioEndpointVolume> volume;
  hr = device.p->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&volume.p));
  if (FAILED(hr)) return failed("Activate IAudioEndpointVolume", hr);
  return use(volume.p);
}

Status set_scalar(float level) {
  float clamped = std::clamp(level, 0.0f, 1.0f);
  return with_endpoint([&](IAudioEndpointVolume* volume) -> Status {
    GUID context{};
    HRESULT hr = volume->SetMasterVolumeLevelScalar(clamped, &context);
    if (FAILED(hr)) return failed("SetMasterVolumeLevelScalar", hr);
    return ok_status();
  });
}

class CoreAudioMasterVolume : public MasterVolume {
 public:
  Result<VolumeReading> read() override {
    return with_endpoint([](IAudioEndpointVolume* volume) -> Result<VolumeReading> {
      float level = 0.0f;
      HRESULT hr = volume->GetMasterVolumeLevelScalar(&level);
      if (FAILED(hr)) return failed("GetMasterVolumeLevelScalar", hr);
      VolumeReading reading;
      reading.level = level;
      return reading;
    });
  }
  Status set_level(const VolumeReading&, float level) override { return set_scalar(level); }
  Status put_back(const VolumeReading& reading) override { return set_scalar(reading.level); }
  Status set_default_level(float level) override { return set_scalar(level); }
  // Readings name no device here: everything is the default endpoint.
  Status set_device_level(const std::string&, float level) override { return set_scalar(level); }
  Result<bool> has_device(const std::string&) override { return true; }
  Result<std::optional<VolumeReading>> read_device(const std::string&) override {
    auto reading = read();
    if (!reading) return std::move(reading).take_error();
    return std::optional<VolumeReading>(std::move(reading).value());
  }
};

}  // namespace

std::shared_ptr<MasterVolume> system_master_volume() {
  static auto volume = std::make_shared<CoreAudioMasterVolume>();
  return volume;
}

}  // namespace sorvel_desktop_lib::platform
