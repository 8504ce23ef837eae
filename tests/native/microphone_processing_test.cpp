#include "core/json.h"
#include "microphone/processing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sorvel_desktop_lib::microphone {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> bytes_of(std::vector<float> samples) { return encode_pcm_s16le(samples); }

TEST(PcmEncoding, ConvertsEachFormatAndClampsToSymmetricRange) {
  struct Case {
    const char* name;
    float sample;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"i16 max", sample_to_f32(std::int16_t{32767}), {255, 127}},
      {"i16 min clamps to -32767", sample_to_f32(std::int16_t{-32768}), {1, 128}},
      {"u16 zero is -1", sample_to_f32(std::uint16_t{0}), {1, 128}},
      {"u16 max is +1", sample_to_f32(std::uint16_t{65535}), {255, 127}},
      {"f32 +0.5 truncates", 0.5f, {0xff, 0x3f}},   // 16383
      {"f32 -0.5 truncates", -0.5f, {0x01, 0xc0}},  // -16383
      {"above full scale", 3.0f, {255, 127}},
      {"below full scale", -7.0f, {1, 128}},
      {"NaN is silence", std::numeric_limits<float>::quiet_NaN(), {0, 0}},
      {"zero", 0.0f, {0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(bytes_of({c.sample}), c.bytes) << c.name;
  EXPECT_FLOAT_EQ(sample_to_f32(std::uint16_t{0}), -1.0f);
  EXPECT_FLOAT_EQ(sample_to_f32(std::uint16_t{65535}), 1.0f);
  EXPECT_FLOAT_EQ(sample_to_f32(std::int16_t{32767}), 1.0f);
}

TEST(PcmEncoding, ChunkMessageIsCompactJsonOfEveryByte) {
  EXPECT_EQ(pcm_chunk_json(std::vector<std::uint8_t>{1, 0, 254, 255}), "[1,0,254,255]");
  EXPECT_EQ(pcm_chunk_json(std::vector<std::uint8_t>{}), "[]");
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  Json parsed = Json::parse(pcm_chunk_json(all));
  ASSERT_EQ(parsed.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(parsed[i].get<int>(), i);
  // Appending keeps what was there.
  std::string text = "x";
  append_pcm_chunk_json(std::vector<std::uint8_t>{7}, text);
  EXPECT_EQ(text, "x[7]");
}

TEST(Downmix, AveragesWholeFramesAndDropsPartialOnes) {
  struct Case {
    const char* name;
    std::vector<float> in;
    unsigned channels;
    std::vector<float> out;
  };
  const std::vector<Case> cases = {
      {"stereo cancels", {0.5f, -0.5f}, 2, {0.0f}},
      {"stereo odd trailing sample dropped", {0.2f, 0.4f, 0.9f}, 2, {0.3f}},
      {"mono passes through", {0.1f, -0.2f, 0.3f}, 1, {0.1f, -0.2f, 0.3f}},
      {"zero channels passes through", {0.25f}, 0, {0.25f}},
      {"six channels averaged", {0.6f, 0.6f, 0.0f, 0.0f, 0.0f, 0.0f, 1, 1, 1, 1, 1, 1}, 6, {0.2f, 1.0f}},
      {"six channels, short frame dropped", {1, 1, 1, 1, 1}, 6, {}},
  };
  for (const auto& c : cases) {
    std::vector<float> out;
    downmix(std::span<const float>(c.in), c.channels, out);
    ASSERT_EQ(out.size(), c.out.size()) << c.name;
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.out[i], 1e-6) << c.name;
  }
  std::vector<std::int16_t> i16 = {32767, 32767, -32767, -32767};
  std::vector<float> out;
  downmix(std::span<const std::int16_t>(i16), 2, out);
  EXPECT_EQ(out, (std::vector<float>{1.0f, -1.0f}));
}

TEST(LevelMeter, IsTheTrueRmsAndPeak) {
  MicLevel a = measure_level(std::vector<float>{0.6f, 0.8f});
  EXPECT_NEAR(a.rms, std::sqrt(0.5f), 1e-6);
  EXPECT_FLOAT_EQ(a.peak, 0.8f);
  MicLevel b = measure_level(std::vector<float>{std::numeric_limits<float>::quiet_NaN(), 0.0f});
  EXPECT_FLOAT_EQ(b.peak, 1.0f);
  EXPECT_NEAR(b.rms, std::sqrt(0.5f), 1e-6);
  MicLevel c = measure_level(std::vector<float>{-4.0f});
  EXPECT_FLOAT_EQ(c.peak, 1.0f);
  EXPECT_FLOAT_EQ(c.rms, 1.0f);
  MicLevel empty = measure_level({});
  EXPECT_EQ(empty.rms, 0.0f);
  EXPECT_EQ(empty.peak, 0.0f);
}

// Drives a processor the way the driver thread does, recording what leaves it.
struct Rig {
  std::shared_ptr<std::atomic<bool>> muted = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> enabled = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<bool>> reset = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::vector<std::uint8_t>> chunks;
  std::vector<MicLevel> levels;
  std::vector<std::string> errors;
  std::shared_ptr<FlushGate> gate = std::make_shared<FlushGate>();
  std::unique_ptr<CaptureProcessor> proc;
  MonoTime t{std::chrono::seconds(50)};

  Rig(unsigned channels, std::uint32_t device_rate, std::uint32_t out_rate,
      std::unique_ptr<Resampler> custom = nullptr, std::size_t chunk_frames = 0) {
    std::unique_ptr<Resampler> r = std::move(custom);
    if (!r && device_rate != out_rate) r = std::move(make_resampler(device_rate, out_rate)).value();
    proc = std::make_unique<CaptureProcessor>(
        CaptureFlags{muted, enabled, reset},
        CaptureCallbacks{[this](std::span<const std::uint8_t> b) { chunks.emplace_back(b.begin(), b.end()); },
                         [this](MicLevel l) { levels.push_back(l); },
                         [this](std::string e) { errors.push_back(std::move(e)); }},
        channels, std::move(r), gate, 2048, chunk_frames);
  }
  void feed(const std::vector<float>& interleaved, std::chrono::nanoseconds step = 10ms) {
    proc->on_data_f32(interleaved, t);
    t += step;
  }
  std::size_t out_samples() const {
    std::size_t n = 0;
    for (auto& c : chunks) n += c.size() / 2;
    return n;
  }
  std::vector<std::int16_t> samples() const {
    std::vector<std::int16_t> s;
    for (auto& c : chunks)
      for (std::size_t i = 0; i + 1 < c.size(); i += 2)
        s.push_back(static_cast<std::int16_t>(c[i] | (c[i + 1] << 8)));
    return s;
  }
};

std::vector<float> sine(std::size_t frames, unsigned channels, double rate, double freq, std::size_t& phase,
                        float amp = 0.5f) {
  std::vector<float> out(frames * channels);
  for (std::size_t f = 0; f < frames; ++f, ++phase)
    for (unsigned c = 0; c < channels; ++c)
      out[f * channels + c] = amp * static_cast<float>(std::sin(2 * M_PI * freq * phase / rate));
  return out;
}

int zero_crossings(const std::vector<std::int16_t>& s, std::size_t from) {
  int n = 0;
  for (std::size_t i = from + 1; i < s.size(); ++i)
    if ((s[i - 1] < 0) != (s[i] < 0)) ++n;
  return n;
}

TEST(Processor, SameRateSendsEveryBufferAtOnceEvenWhenEmpty) {
  Rig rig(2, 16000, 16000);
  EXPECT_FALSE(rig.proc->has_resampler());
  rig.feed({0.5f, 0.5f, -0.5f, -0.5f, 0.25f});
  ASSERT_EQ(rig.chunks.size(), 1u);
  EXPECT_EQ(rig.chunks[0], (std::vector<std::uint8_t>{0xff, 0x3f, 0x01, 0xc0}));
  rig.feed({});
  ASSERT_EQ(rig.chunks.size(), 2u);
  EXPECT_TRUE(rig.chunks[1].empty());
}

// Rates into 16 kHz in 10 ms driver buffers, channel counts as the devices have them.
TEST(Processor, ConvertsRatesKeepingLengthAndPitch) {
  struct Case {
    std::uint32_t rate;
    unsigned channels;
  };
  for (Case c : {Case{48000, 1}, Case{48000, 2}, Case{44100, 6}, Case{16000, 2}, Case{8000, 1}}) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz x" << c.channels);
    Rig rig(c.channels, c.rate, 16000);
    const std::size_t frames = c.rate / 100;
    std::size_t phase = 0;
    // A fresh converter fills its delay line first, then every buffer's
    // conversion leaves with that buffer.
    std::size_t buffers = 0;
    std::size_t first = 0;  // the buffer that brought the first chunk, from 1
    while (phase < c.rate * 2) {
      rig.feed(sine(frames, c.channels, c.rate, 1000, phase));
      ++buffers;
      if (first == 0 && !rig.chunks.empty()) first = buffers;
      if (first != 0) {
        ASSERT_EQ(rig.chunks.size(), buffers - first + 1) << "buffer " << buffers;
      }
    }
    EXPECT_GE(first, 1u);
    EXPECT_LE(first, 4u);
    const double expected = phase * 16000.0 / c.rate;
    // Short of the input by the converter's delay only: about 30 ms at most.
    EXPECT_LE(rig.out_samples(), expected + 1);
    EXPECT_GE(rig.out_samples(), expected - 500);
    // 1 kHz stays 1 kHz: about 2 crossings per period over the settled part.
    auto s = rig.samples();
    ASSERT_GT(s.size(), 8000u);
    int crossings = zero_crossings(s, s.size() - 8000);  // the last 0.5 s
    EXPECT_NEAR(crossings, 1000, 12);
    EXPECT_TRUE(rig.errors.empty());
  }
}

TEST(Processor, FlushDeliversTheTailSoNothingIsLost) {
  Rig rig(1, 48000, 16000);
  std::size_t phase = 0;
  for (int i = 0; i < 100; ++i) rig.feed(sine(480, 1, 48000, 440, phase));  // 1 s
  EXPECT_LT(rig.out_samples(), 16000u);
  std::thread stopper([&] { EXPECT_TRUE(rig.gate->request_and_wait(2s)); });
  while (!rig.gate->wanted()) std::this_thread::yield();
  rig.feed(sine(480, 1, 48000, 440, phase));  // the buffer that carries the flush
  stopper.join();
  EXPECT_NEAR(static_cast<double>(rig.out_samples()), 101 * 160.0, 2.0);
  // Held after the flush until the stop's reset.
  auto before = rig.chunks.size();
  rig.feed(sine(480, 1, 48000, 440, phase));
  EXPECT_EQ(rig.chunks.size(), before);
  rig.reset->store(true);
  for (int i = 0; i < 10; ++i) rig.feed(sine(480, 1, 48000, 440, phase));
  EXPECT_GT(rig.chunks.size(), before);
}

// The release's tail: the flush waits for the first buffer that arrives at or
// after the tail's end; hurried, for the next one whatever its time.
TEST(Processor, AFlushWithATimeWaitsForTheBufferAtItsTimeUnlessHurried) {
  for (bool hurried : {false, true}) {
    SCOPED_TRACE(hurried ? "hurried" : "on time");
    Rig rig(1, 48000, 16000);
    std::size_t phase = 0;
    rig.feed(sine(480, 1, 48000, 440, phase));
    const auto request = rig.gate->request(rig.t + 35ms);
    for (int i = 0; i < 3; ++i) rig.feed(sine(480, 1, 48000, 440, phase));  // 0, 10 and 20 ms before the end
    if (hurried) rig.gate->hurry();
    else rig.feed(sine(480, 1, 48000, 440, phase));  // 5 ms before
    EXPECT_TRUE(rig.gate->wanted());
    rig.feed(sine(480, 1, 48000, 440, phase));  // on or past the end, or the next after the hurry
    EXPECT_FALSE(rig.gate->wanted());
    EXPECT_TRUE(rig.gate->wait(request, std::chrono::steady_clock::now()));
    const int buffers = hurried ? 5 : 6;
    EXPECT_NEAR(static_cast<double>(rig.out_samples()), buffers * 160.0, 2.0);
  }
}

// Short buffers while a stop waits for its tail go on in chunks of about
// 10 ms, and the flush sends what was gathered; otherwise each is its own chunk.
TEST(Processor, ShortBuffersAreGatheredOnlyWhileAStopWaitsForItsTail) {
  Rig rig(1, 48000, 16000, nullptr, 480);
  std::size_t phase = 0;
  for (int i = 0; i < 10; ++i) rig.feed(sine(480, 1, 48000, 440, phase));  // the converter under way
  std::size_t before = rig.chunks.size();
  for (int i = 0; i < 4; ++i) rig.feed(sine(96, 1, 48000, 440, phase), 2ms);
  EXPECT_EQ(rig.chunks.size(), before + 4);
  rig.gate->request(rig.t + 1h);
  before = rig.chunks.size();
  for (int i = 0; i < 10; ++i) rig.feed(sine(96, 1, 48000, 440, phase), 2ms);
  EXPECT_EQ(rig.chunks.size(), before + 2);  // four buffers of 2 ms each
  rig.gate->hurry();
  rig.feed(sine(96, 1, 48000, 440, phase), 2ms);  // two gathered, this one, and the converter's tail
  EXPECT_EQ(rig.chunks.size(), before + 3);
  EXPECT_FALSE(rig.gate->wanted());
  EXPECT_NEAR(static_cast<double>(rig.out_samples()), (10 * 480 + 15 * 96) / 3.0, 2.0);
}

TEST(Processor, FlushWithoutBuffersTimesOut) {
  FlushGate gate;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(gate.request_and_wait(30ms));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 30ms);
  EXPECT_FALSE(gate.wanted());
}

TEST(Processor, MeterThrottlesToThirtyPerSecondAndAveragesUpToThreeReadings) {
  Rig rig(1, 16000, 16000);
  rig.feed({0.6f, 0.8f}, 33'333'999ns);
  ASSERT_EQ(rig.levels.size(), 1u);
  EXPECT_NEAR(rig.levels[0].rms, std::sqrt(0.5f), 1e-6);
  EXPECT_FLOAT_EQ(rig.levels[0].peak, 0.8f);
  rig.feed({0.2f}, 1ns);  // 33,333,999 ns after the first: held back
  ASSERT_EQ(rig.levels.size(), 1u);
  rig.feed({0.4f}, 40ms);  // exactly 33,334,000 ns: sent, mean of the three
  ASSERT_EQ(rig.levels.size(), 2u);
  EXPECT_NEAR(rig.levels[1].peak, (0.8f + 0.2f + 0.4f) / 3, 1e-6);
  rig.feed({1.0f}, 40ms);  // ring of three: the 0.8 reading has dropped out
  rig.feed({1.0f}, 40ms);
  ASSERT_EQ(rig.levels.size(), 4u);
  EXPECT_NEAR(rig.levels[3].peak, (0.4f + 1.0f + 1.0f) / 3, 1e-6);
}

TEST(Processor, MuteZeroesChunksSendsOneSilentReadingThenNoneUntilUnmuted) {
  Rig rig(1, 16000, 16000);
  rig.feed({0.5f}, 100ms);
  ASSERT_EQ(rig.levels.size(), 1u);
  rig.muted->store(true);
  rig.feed({0.5f, 0.5f}, 100ms);
  ASSERT_EQ(rig.levels.size(), 2u);
  EXPECT_EQ(rig.levels[1].rms, 0.0f);
  EXPECT_EQ(rig.levels[1].peak, 0.0f);
  EXPECT_EQ(rig.chunks.back(), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  for (int i = 0; i < 5; ++i) rig.feed({0.5f}, 100ms);
  EXPECT_EQ(rig.levels.size(), 2u);
  EXPECT_EQ(rig.chunks.size(), 7u);  // chunks keep flowing while muted
  rig.muted->store(false);
  rig.feed({0.5f}, 1ns);  // immediate, whatever the last emit time
  ASSERT_EQ(rig.levels.size(), 3u);
  EXPECT_FLOAT_EQ(rig.levels[2].peak, 0.5f);
}

TEST(Processor, StartingMutedSendsOneSilentReading) {
  Rig rig(1, 16000, 16000);
  rig.muted->store(true);
  rig.feed({0.9f});
  ASSERT_EQ(rig.levels.size(), 1u);
  EXPECT_EQ(rig.levels[0].peak, 0.0f);
}

TEST(Processor, ResetRestartsTheMeterEvenWhileDisabled) {
  for (std::uint32_t rate : {48000u, 16000u}) {
    SCOPED_TRACE(rate);
    Rig rig(1, rate, 16000);
    std::size_t phase = 0;
    rig.feed(sine(900, 1, rate, 440, phase), 1ms);
    EXPECT_EQ(rig.levels.size(), 1u);
    const std::size_t chunks = rig.chunks.size();
    rig.enabled->store(false);
    rig.reset->store(true);
    rig.feed(sine(480, 1, rate, 440, phase), 1ms);  // not delivered, but the reset is consumed
    EXPECT_FALSE(rig.reset->load());
    EXPECT_EQ(rig.chunks.size(), chunks);
    EXPECT_EQ(rig.levels.size(), 1u);
    rig.enabled->store(true);
    rig.feed(sine(200, 1, rate, 440, phase), 1ms);
    EXPECT_EQ(rig.levels.size(), 2u);  // 2 ms after the last, still sent at once
  }
}

// While parked the converter keeps taking the live input, so the first buffer
// of a resumed capture comes out with that buffer; what comes out holds the
// last moments before the press, never the capture before the park.
TEST(Processor, AParkedConverterStaysPrimedAndKeepsNothingFromBeforeThePark) {
  Rig rig(2, 48000, 16000);
  std::size_t phase = 0;
  for (int i = 0; i < 20; ++i) rig.feed(sine(480, 2, 48000, 440, phase, 0.9f));  // the earlier dictation
  ASSERT_FALSE(rig.chunks.empty());
  rig.enabled->store(false);
  rig.reset->store(true);
  const std::size_t levels = rig.levels.size();
  rig.chunks.clear();
  // Parked: half loud at first, then quieter for longer than a 1024-sample block.
  for (int i = 0; i < 10; ++i) rig.feed(sine(480, 2, 48000, 440, phase, 0.6f));
  for (int i = 0; i < 3; ++i) rig.feed(sine(480, 2, 48000, 440, phase, 0.1f));
  EXPECT_TRUE(rig.chunks.empty());
  EXPECT_EQ(rig.levels.size(), levels);
  rig.enabled->store(true);
  rig.feed(sine(480, 2, 48000, 440, phase, 0.1f));
  ASSERT_EQ(rig.chunks.size(), 1u);
  EXPECT_NEAR(static_cast<double>(rig.out_samples()), 160.0, 40.0);
  for (int i = 0; i < 10; ++i) rig.feed(sine(480, 2, 48000, 440, phase, 0.1f));
  EXPECT_EQ(rig.chunks.size(), 11u);
  int loudest = 0;
  for (std::int16_t s : rig.samples()) loudest = std::max(loudest, std::abs(static_cast<int>(s)));
  EXPECT_LT(loudest, static_cast<int>(0.2 * 32767));
  EXPECT_GT(loudest, static_cast<int>(0.05 * 32767));
}

// A resume hands over the latest parked buffer at once, and only that one, so
// a warm start need not wait for the driver's next buffer; a reset the driver
// has not taken yet (a stop came since) leaves nothing to hand over.
TEST(Processor, ResumeHandsOverOnlyTheLatestParkedBuffer) {
  for (bool reset_pending : {false, true}) {
    SCOPED_TRACE(reset_pending ? "reset pending" : "parked");
    for (std::uint32_t rate : {48000u, 16000u}) {
      SCOPED_TRACE(rate);
      Rig rig(1, rate, 16000);
      std::size_t phase = 0;
      const std::size_t frames = rate / 100;
      rig.enabled->store(false);
      for (int i = 0; i < 10; ++i) rig.feed(sine(frames, 1, rate, 440, phase, 0.6f));
      for (int i = 0; i < 3; ++i) rig.feed(sine(frames, 1, rate, 440, phase, 0.1f));
      ASSERT_TRUE(rig.chunks.empty());
      if (reset_pending) rig.reset->store(true);
      rig.proc->resume();
      EXPECT_TRUE(rig.enabled->load());
      if (reset_pending) {
        EXPECT_TRUE(rig.chunks.empty());
        continue;
      }
      ASSERT_EQ(rig.chunks.size(), 1u);
      EXPECT_NEAR(static_cast<double>(rig.out_samples()), 160.0, 40.0);
      int loudest = 0;
      for (std::int16_t s : rig.samples()) loudest = std::max(loudest, std::abs(static_cast<int>(s)));
      EXPECT_LT(loudest, static_cast<int>(0.2 * 32767));
      // The driver's next buffer follows it, and the tail is not sent twice.
      rig.feed(sine(frames, 1, rate, 440, phase, 0.1f));
      EXPECT_EQ(rig.chunks.size(), 2u);
    }
  }
}

// Parked and muted: the converter is primed with silence, so unmuting later
// cannot bring back what the muted microphone heard.
TEST(Processor, AParkedMutedConverterIsPrimedWithSilence) {
  Rig rig(1, 48000, 16000);
  std::size_t phase = 0;
  rig.enabled->store(false);
  rig.muted->store(true);
  for (int i = 0; i < 10; ++i) rig.feed(sine(480, 1, 48000, 440, phase, 0.9f));
  rig.muted->store(false);
  rig.enabled->store(true);
  std::vector<float> silence(480, 0.0f);
  rig.feed(silence);
  ASSERT_EQ(rig.chunks.size(), 1u);
  for (std::int16_t s : rig.samples()) ASSERT_EQ(s, 0);
}

TEST(Processor, ResetClearsTheConverterSoOldAudioDoesNotLeak) {
  Rig rig(1, 48000, 16000);
  std::size_t phase = 0;
  for (int i = 0; i < 20; ++i) rig.feed(sine(480, 1, 48000, 440, phase, 0.9f));
  rig.reset->store(true);
  rig.chunks.clear();
  std::vector<float> silence(480, 0.0f);
  for (int i = 0; i < 20; ++i) rig.feed(silence);
  ASSERT_FALSE(rig.chunks.empty());
  for (std::int16_t s : rig.samples()) ASSERT_EQ(s, 0);
}

class FailingResampler : public Resampler {
 public:
  Status process(std::span<const float>, std::vector<float>&) override { return err("bad block"); }
  Status flush(std::span<const float>, std::vector<float>&) override { return err("bad block"); }
  void clear() override {}
};

TEST(Processor, ConverterFailureIsReportedOncePerStreamAndCaptureGoesOn) {
  Rig rig(1, 48000, 16000, std::make_unique<FailingResampler>());
  std::vector<float> block(1024, 0.1f);
  for (int i = 0; i < 5; ++i) rig.feed(block, 40ms);
  EXPECT_EQ(rig.errors, (std::vector<std::string>{"resampler: bad block"}));
  EXPECT_EQ(rig.levels.size(), 5u);
}

TEST(Resampler, RejectsAZeroRate) {
  auto made = make_resampler(48000, 0);
  ASSERT_FALSE(made);
  EXPECT_FALSE(made.error().empty());
}

}  // namespace
}  // namespace sorvel_desktop_lib::microphone
