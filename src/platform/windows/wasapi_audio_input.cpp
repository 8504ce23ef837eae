// WASAPI capture in shared mode with event-driven buffers. Devices are named
// by their endpoint friendly names; streams deliver the mix format as it is
// (the worker converts F32, I16 and U16 and refuses the rest).
#include "platform/audio_input.h"

#include <fmt/format.h>

#include <windows.h>
// Defines the property key and format GUIDs below here: no import library
// carries the device's friendly-name key, so without it the body cannot link.
#include <initguid.h>
#include <audioclient.h>
#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace sorvel_desktop_lib::platform {

namespace {

template <class T>
class Com {
 public:
  Com() = default;
  ~Com() { reset(); }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  Com(Com&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Com& operator=(Com&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T** out() {
    reset();
    return &p_;
  }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

std::string narrow(const wchar_t* w) {
  if (!w) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  if (n <= 1) return {};
  std::wstring out(static_cast<std::size_t>(n - 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, out.data(), n);
  return out;
}

// A privacy refusal must say "permission" so the page classifies it as such.
std::string hr_text(HRESULT hr) {
  if (hr == E_ACCESSDENIED) return "microphone permission denied by the Windows privacy settings";
  char* buffer = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
  std::string text = n && buffer ? std::string(buffer, n) : std::string();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return fmt::format("{}HRESULT 0x{:08X}", text.empty() ? "" : text + " ", static_cast<unsigned>(hr));
}

struct ComScope {
  HRESULT hr;
  ComScope() : hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

SampleFormat format_of(const WAVEFORMATEX* wf) {
  WORD tag = wf->wFormatTag;
  bool is_float = tag == WAVE_FORMAT_IEEE_FLOAT;
  bool is_pcm = tag == WAVE_FORMAT_PCM;
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wf);
    is_float = IsEqualGUID(ext->SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
    is_pcm = IsEqualGUID(ext->SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
  }
  if (is_float) return wf->wBitsPerSample == 64 ? SampleFormat::F64 : SampleFormat::F32;
  if (is_pcm) {
    switch (wf->wBitsPerSample) {
      case 8: return SampleFormat::U8;
      case 16: return SampleFormat::I16;
      case 24: return SampleFormat::I24;
      case 32: return SampleFormat::I32;
      default: return SampleFormat::I64;
    }
  }
  return SampleFormat::U32;
}

class WasapiStream : public InputStream {
 public:
  WasapiStream(Com<IAudioClient> client, Com<IAudioCaptureClient> capture, HANDLE event, unsigned channels,
               StreamCallbacks callbacks)
      : client_(std::move(client)),
        capture_(std::move(capture)),
        event_(event),
        channels_(channels),
        callbacks_(std::move(callbacks)) {}
  ~WasapiStream() override { close(); }

  Status play() override {
    HRESULT hr = client_->Start();
    if (FAILED(hr)) return err(hr_text(hr));
    thread_ = CreateThread(nullptr, 0, &WasapiStream::thread_main, this, 0, nullptr);
    if (!thread_) {
      client_->Stop();
      return errf("capture thread: error {}", static_cast<unsigned>(GetLastError()));
    }
    return ok_status();
  }

  void close() override {
    if (closed_.exchange(true)) return;
    stopping_.store(true);
    if (event_) SetEvent(event_);
    if (thread_) {
      WaitForSingleObject(thread_, INFINITE);
      CloseHandle(thread_);
      thread_ = nullptr;
    }
    if (client_) client_->Stop();
    capture_.reset();
    client_.reset();
    if (event_) CloseHandle(event_);
    event_ = nullptr;
  }

 private:
  static DWORD WINAPI thread_main(LPVOID self) {
    static_cast<WasapiStream*>(self)->run();
    return 0;
  }

  void run() {
    ComScope com;
    while (!stopping_.load()) {
      if (WaitForSingleObject(event_, 200) == WAIT_FAILED) {
        fail("wait for capture buffer failed");
        return;
      }
      if (stopping_.load()) return;
      for (;;) {
        UINT32 packet = 0;
        HRESULT hr = capture_->GetNextPacketSize(&packet);
        if (FAILED(hr)) return fail(hr_text(hr));
        if (packet == 0) break;
        BYTE* data = nullptr;
        UINT32 frames = 0;
        DWORD flags = 0;
        hr = capture_->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
        if (FAILED(hr)) return fail(hr_text(hr));
        if (callbacks_.on_data && frames > 0) {
          if (flags & AUDCLNT_BUFFERFLAGS_SILENT) {
            // Silent packets carry no samples; the worker still needs their length.
            silence_.assign(static_cast<std::size_t>(frames) * channels_ * 8, 0);
            data = silence_.data();
          }
          callbacks_.on_data(InputBuffer{data, static_cast<std::size_t>(frames) * channels_});
        }
        capture_->ReleaseBuffer(frames);
      }
    }
  }

  void fail(const std::string& cause) {
    if (reported_.exchange(true)) return;
    if (callbacks_.on_error) callbacks_.on_error(cause);
  }

  Com<IAudioClient> client_;
  Com<IAudioCaptureClient> capture_;
  HANDLE event_ = nullptr;
  HANDLE thread_ = nullptr;
  unsigned channels_;
  StreamCallbacks callbacks_;
  std::vector<BYTE> silence_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> closed_{false};
  std::atomic<bool> reported_{false};
};

class WasapiSession : public AudioSession {
 public:
  WasapiSession(std::unique_ptr<ComScope> com, Com<IMMDeviceEnumerator> e)
      : com_(std::move(com)), enumerator_(std::move(e)) {}

  Result<std::optional<InputDevice>> default_device() override {
    Com<IMMDevice> device;
    HRESULT hr = enumerator_->GetDefaultAudioEndpoint(eCapture, eConsole, device.out());
    if (hr == static_cast<HRESULT>(0x80070490) /* E_NOTFOUND */) return std::optional<InputDevice>();
    if (FAILED(hr)) return err(hr_text(hr));
    return std::optional<InputDevice>(describe(device.get()));
  }

  Result<std::vector<InputDevice>> devices() override {
    Com<IMMDeviceCollection> all;
    HRESULT hr = enumerator_->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, all.out());
    if (FAILED(hr)) return err(hr_text(hr));
    UINT count = 0;
    all->GetCount(&count);
    std::vector<InputDevice> out;
    for (UINT i = 0; i < count; ++i) {
      Com<IMMDevice> device;
      if (SUCCEEDED(all->Item(i, device.out()))) out.push_back(describe(device.get()));
    }
    return out;
  }

  Result<InputConfig> default_config(const InputDevice& device) override {
    Com<IAudioClient> client;
    if (auto s = activate(device, client); !s) return std::move(s).take_error();
    WAVEFORMATEX* mix = nullptr;
    HRESULT hr = client->GetMixFormat(&mix);
    if (FAILED(hr)) return err(hr_text(hr));
    InputConfig config;
    config.channels = mix->nChannels;
    config.sample_rate = mix->nSamplesPerSec;
    config.format = format_of(mix);
    CoTaskMemFree(mix);
    return config;
  }

  Result<std::unique_ptr<InputStream>> build_stream(const InputDevice& device, const InputConfig& config,
                                                    StreamCallbacks callbacks) override {
    Com<IAudioClient> client;
    if (auto s = activate(device, client); !s) return std::move(s).take_error();
    WAVEFORMATEX* mix = nullptr;
    HRESULT hr = client->GetMixFormat(&mix);
    if (FAILED(hr)) return err(hr_text(hr));
    // The event still comes every device period; the buffer is what holds the
    // input while this thread is held up (a busy machine, a slow callback). A
    // buffer of one period lost everything that came during a 150 ms stall.
    const REFERENCE_TIME half_a_second = 5000000;  // in 100 ns units
    hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, half_a_second, 0, mix, nullptr);
    CoTaskMemFree(mix);
    if (FAILED(hr)) return err(hr_text(hr));
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!event) return errf("CreateEvent failed: {}", static_cast<unsigned>(GetLastError()));
    hr = client->SetEventHandle(event);
    Com<IAudioCaptureClient> capture;
    if (SUCCEEDED(hr)) hr = client->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(capture.out()));
    if (FAILED(hr)) {
      CloseHandle(event);
      return err(hr_text(hr));
    }
    return std::unique_ptr<InputStream>(
        std::make_unique<WasapiStream>(std::move(client), std::move(capture), event, config.channels, std::move(callbacks)));
  }

 private:
  static InputDevice describe(IMMDevice* device) {
    InputDevice out;
    LPWSTR id = nullptr;
    if (SUCCEEDED(device->GetId(&id))) {
      out.id = narrow(id);
      CoTaskMemFree(id);
    }
    Com<IPropertyStore> props;
    if (SUCCEEDED(device->OpenPropertyStore(STGM_READ, props.out()))) {
      PROPVARIANT value;
      PropVariantInit(&value);
      if (SUCCEEDED(props->GetValue(PKEY_Device_FriendlyName, &value)) && value.vt == VT_LPWSTR)
        out.name = narrow(value.pwszVal);
      PropVariantClear(&value);
    }
    return out;
  }

  Status activate(const InputDevice& device, Com<IAudioClient>& client) {
    Com<IMMDevice> endpoint;
    std::wstring id = widen(device.id);
    HRESULT hr = enumerator_->GetDevice(id.c_str(), endpoint.out());
    if (SUCCEEDED(hr))
      hr = endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(client.out()));
    if (FAILED(hr)) return err(hr_text(hr));
    return ok_status();
  }

  std::unique_ptr<ComScope> com_;  // outlives the enumerator
  Com<IMMDeviceEnumerator> enumerator_;
};

class WasapiBackend : public AudioInputBackend {
 public:
  Result<std::unique_ptr<AudioSession>> connect() override {
    // COM is initialised per thread; the session keeps it for the worker thread
    // that connects, sets up and closes.
    auto com = std::make_unique<ComScope>();
    Com<IMMDeviceEnumerator> enumerator;
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                  reinterpret_cast<void**>(enumerator.out()));
    if (FAILED(hr)) return err(hr_text(hr));
    return std::unique_ptr<AudioSession>(std::make_unique<WasapiSession>(std::move(com), std::move(enumerator)));
  }
};

}  // namespace

std::shared_ptr<AudioInputBackend> system_audio_input() {
  static auto backend = std::make_shared<WasapiBackend>();
  return backend;
}

}  // namespace sorvel_desktop_lib::platform
