// Capture pipeline costs: the per-buffer work on the driver thread (mono,
// rate conversion, encoding, the channel's JSON text), and, against a running
// PulseAudio server, the time from microphone_start to the first chunk, cold
// and warm (a worker resumed after a parked period, as between dictations).
// Goals: warm at most 15 ms, cold at most 150 ms.
#include "../../tests/native/fakes/fake_app.h"
#include "microphone/microphone.h"
#include "microphone/processing.h"
#include "platform/audio_input.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace sorvel_desktop_lib::microphone {
namespace {

using namespace std::chrono_literals;

// One second of audio in driver buffers of range(2) ms (the PulseAudio stream
// asks for 10 ms), through everything up to the text a channel sends.
void BM_PipelineOneSecond(benchmark::State& state) {
  const unsigned channels = static_cast<unsigned>(state.range(0));
  const std::uint32_t rate = static_cast<std::uint32_t>(state.range(1));
  const int buffer_ms = static_cast<int>(state.range(2));
  auto muted = std::make_shared<std::atomic<bool>>(false);
  auto enabled = std::make_shared<std::atomic<bool>>(true);
  auto reset = std::make_shared<std::atomic<bool>>(false);
  std::size_t sent = 0;
  std::unique_ptr<Resampler> resampler;
  if (rate != 16000) resampler = std::move(make_resampler(rate, 16000)).value();
  CaptureProcessor proc(CaptureFlags{muted, enabled, reset},
                        CaptureCallbacks{[&](std::span<const std::uint8_t> b) {
                                           std::string text = pcm_chunk_json(b);
                                           sent += text.size();
                                           benchmark::DoNotOptimize(text.data());
                                         },
                                         [](MicLevel) {}, [](std::string) {}},
                        channels, std::move(resampler));
  const std::size_t frames = rate * static_cast<std::size_t>(buffer_ms) / 1000;
  std::vector<float> buffer(frames * channels);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
  MonoTime t{};
  for (auto _ : state) {
    for (int b = 0; b < 1000 / buffer_ms; ++b) {
      proc.on_data_f32(buffer, t);
      t += std::chrono::milliseconds(buffer_ms);
    }
  }
  state.counters["audio_s_per_cpu_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["json_bytes_per_s_audio"] = static_cast<double>(sent) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PipelineOneSecond)
    ->Args({2, 48000, 10})
    ->Args({2, 48000, 5})
    ->Args({1, 44100, 10})
    ->Args({1, 16000, 10})
    ->Unit(benchmark::kMicrosecond);

void BM_ChunkJson(benchmark::State& state) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37);
  for (auto _ : state) {
    std::string text = pcm_chunk_json(bytes);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ChunkJson)->Arg(682)->Arg(3200);

// Waits for the first message on a channel.
class FirstChunk : public shell::Channel {
 public:
  void send(const Json&) override { arrived(); }
  void send_serialized(std::string) override { arrived(); }
  bool closed() const override { return false; }
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return got_; });
  }

 private:
  void arrived() {
    std::lock_guard lock(mutex_);
    got_ = true;
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool got_ = false;
};

bool server_available() {
  static bool available = static_cast<bool>(platform::system_audio_input()->connect());
  return available;
}

// Times start → first chunk; each stop parks the worker when `keep_warm`, so the
// next start resumes it instead of opening the device. A parked period comes
// before each warm start, as between two dictations: the converter is fed
// while parked, which a start right after the stop would not show.
void measure_first_chunks(benchmark::State& state, bool keep_warm) {
  if (!server_available()) {
    state.SkipWithError("no PulseAudio server (run through bench/audio.sh)");
    return;
  }
  testing::FakeApp app;
  auto& mic = app.states().microphone;
  if (keep_warm) {
    auto first = std::make_shared<FirstChunk>();
    if (!microphone_start(app, mic, 16000, std::nullopt, first) || !first->wait(5s)) {
      state.SkipWithError("no chunk");
      return;
    }
    (void)microphone_stop(app, mic, true);
  }
  for (auto _ : state) {
    auto channel = std::make_shared<FirstChunk>();
    auto started = microphone_start(app, mic, 16000, std::nullopt, channel);
    if (!started || !channel->wait(5s)) {
      state.SkipWithError("no chunk");
      break;
    }
    state.PauseTiming();
    (void)microphone_stop(app, mic, keep_warm);
    if (keep_warm) std::this_thread::sleep_for(200ms);
    state.ResumeTiming();
  }
  if (keep_warm) (void)microphone_stop(app, mic, false);
}

void BM_StartToFirstChunkCold(benchmark::State& state) { measure_first_chunks(state, false); }
BENCHMARK(BM_StartToFirstChunkCold)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_StartToFirstChunkWarm(benchmark::State& state) { measure_first_chunks(state, true); }
BENCHMARK(BM_StartToFirstChunkWarm)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace
}  // namespace sorvel_desktop_lib::microphone
