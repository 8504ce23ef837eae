// PulseAudio capture over its threaded main loop (never the GTK loop, which a
// blocking capture-mix start holds). Streams ask for float32 at the source's
// own rate and channel count, in 10 ms fragments (the server's default is
// about 2 s; a warm start waits for the next fragment), 2 ms ones while a stop
// waits for the end of its tail, pinned to their source so an unplugged
// microphone is reported rather than silently replaced.
#include "platform/audio_input.h"

#include "platform/linux/lazy_library.h"
#include "platform/linux/pulse_owners.h"

#include <fmt/format.h>
#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace sorvel_desktop_lib::platform {

namespace {

constexpr pa_usec_t kWaitLimitUsec = 5'000'000;
constexpr pa_usec_t kFragmentUsec = 10'000;
constexpr pa_usec_t kShortFragmentUsec = 2'000;

class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

class PulseConnection {
 public:
  static Result<std::shared_ptr<PulseConnection>> open() {
    auto conn = std::shared_ptr<PulseConnection>(new PulseConnection());
    if (!conn->loop_) {
      // The library is loaded only now; a system without it has no capture.
      if (!pulse_library().available())
        return errf("the sound server library cannot be loaded: {}", pulse_library().error());
      return err("pa_threaded_mainloop_new failed");
    }
    conn->context_.reset(pa_context_new(pa_threaded_mainloop_get_api(conn->loop()), "Sorvel"));
    if (!conn->context_) return err("pa_context_new failed");
    pa_context_set_state_callback(conn->context(), &PulseConnection::on_context_state, conn.get());
    if (pa_threaded_mainloop_start(conn->loop()) < 0) return err("pa_threaded_mainloop_start failed");
    conn->started_ = true;

    LoopLock lock(conn->loop());
    if (pa_context_connect(conn->context(), nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) return err(conn->error_text());
    bool in_time = conn->wait_locked([&] {
      auto s = pa_context_get_state(conn->context());
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    if (pa_context_get_state(conn->context()) != PA_CONTEXT_READY)
      return err(in_time ? conn->error_text() : std::string("audio server did not answer"));
    return conn;
  }

  ~PulseConnection() {
    if (loop_ && started_) {
      {
        LoopLock lock(loop());
        if (context_) {
          pa_context_set_state_callback(context(), nullptr, nullptr);
          pa_context_disconnect(context());
        }
      }
      pa_threaded_mainloop_stop(loop());  // joins the loop thread
    }
    // The context goes before its loop.
    context_.reset();
  }

  pa_threaded_mainloop* loop() const { return loop_.get(); }
  pa_context* context() const { return context_.get(); }
  std::string error_text() const { return pa_strerror(pa_context_errno(context())); }
  void signal() { pa_threaded_mainloop_signal(loop(), 0); }

  // With the loop lock held: waits until `done` holds, the context fails or the
  // bound passes; true when `done` held.
  template <class Pred>
  bool wait_locked(Pred done, pa_usec_t limit = kWaitLimitUsec) {
    struct Timer {
      bool fired = false;
      PulseConnection* conn = nullptr;
    } timer{false, this};
    PulseTimeEventOwner event(pa_threaded_mainloop_get_api(loop()), pa_context_rttime_new(
        context(), pa_rtclock_now() + limit,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
          auto* t = static_cast<Timer*>(user);
          t->fired = true;
          t->conn->signal();
        },
        &timer));
    while (!done() && !timer.fired) {
      auto s = pa_context_get_state(context());
      if (s != PA_CONTEXT_UNCONNECTED && !PA_CONTEXT_IS_GOOD(s)) break;
      pa_threaded_mainloop_wait(loop());
    }
    event.reset();
    return done();
  }

  // With the loop lock held: runs an operation to its end within the bound.
  bool finish_locked(PulseOperationOwner op) {
    if (!op) return false;
    bool ended = wait_locked([&] { return pa_operation_get_state(op.get()) != PA_OPERATION_RUNNING; });
    if (!ended) pa_operation_cancel(op.get());
    return ended;
  }

  // The stream of this connection, told when the server connection breaks.
  std::function<void(std::string)> on_broken;

 private:
  PulseConnection() : loop_(pa_threaded_mainloop_new()) {}

  static void on_context_state(pa_context* c, void* user) {
    auto* self = static_cast<PulseConnection*>(user);
    auto s = pa_context_get_state(c);
    if (s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED) {
      if (self->on_broken) self->on_broken(pa_strerror(pa_context_errno(c)));
    }
    self->signal();
  }

  PulseThreadedLoopOwner loop_;
  PulseContextOwner context_;
  bool started_ = false;
};

struct SourceFacts {
  std::string name;
  std::optional<std::string> description;
  pa_sample_spec spec{};
  bool monitor = false;  // the monitor of a sink: what the speakers play
};

pa_buffer_attr buffer_attr(const pa_sample_spec& spec, pa_usec_t fragment) {
  pa_buffer_attr attr;
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragment, &spec));
  return attr;
}

class PulseStream : public InputStream {
 public:
  PulseStream(std::shared_ptr<PulseConnection> conn, StreamCallbacks callbacks)
      : conn_(std::move(conn)), callbacks_(std::move(callbacks)) {}
  ~PulseStream() override { close(); }

  Status open(const InputDevice& device, const InputConfig& config) {
    LoopLock lock(conn_->loop());
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
    if (!pa_sample_spec_valid(&spec)) return err("invalid sample specification");
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_.reset(pa_stream_new(conn_->context(), "Dictation", &spec, &map));
    if (!stream_) return err(conn_->error_text());
    pa_stream_set_state_callback(stream_.get(), &PulseStream::on_state, this);
    pa_stream_set_read_callback(stream_.get(), &PulseStream::on_read, this);
    conn_->on_broken = [this](std::string cause) { report(std::move(cause)); };

    pa_buffer_attr attr = buffer_attr(spec, kFragmentUsec);
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_.get(), device.id.c_str(), &attr, flags) < 0) return err(conn_->error_text());
    bool ready = conn_->wait_locked([&] {
      auto s = pa_stream_get_state(stream_.get());
      return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
    });
    if (pa_stream_get_state(stream_.get()) != PA_STREAM_READY)
      return err(ready ? conn_->error_text() : std::string("audio server did not answer"));
    opened_ = true;
    return ok_status();
  }

  Status play() override {
    LoopLock lock(conn_->loop());
    if (!stream_) return err("stream closed");
    struct Outcome {
      bool done = false;
      int success = 0;
      PulseConnection* conn;
    } outcome{false, 0, conn_.get()};
    PulseOperationOwner op(pa_stream_cork(
        stream_.get(), 0,
        [](pa_stream*, int success, void* user) {
          auto* o = static_cast<Outcome*>(user);
          o->done = true;
          o->success = success;
          o->conn->signal();
        },
        &outcome));
    bool started = static_cast<bool>(op);
    if (!conn_->finish_locked(std::move(op)))
      return err(started ? std::string("audio server did not answer") : conn_->error_text());
    if (!outcome.success) return err(conn_->error_text());
    return ok_status();
  }

  void set_short_buffers(bool on) override {
    LoopLock lock(conn_->loop());
    if (!stream_ || !opened_) return;
    const pa_sample_spec* spec = pa_stream_get_sample_spec(stream_.get());
    if (!spec) return;
    pa_buffer_attr attr = buffer_attr(*spec, on ? kShortFragmentUsec : kFragmentUsec);
    // Nobody waits for the server's answer: the next buffers are shorter or they are not.
    PulseOperationOwner unanswered(pa_stream_set_buffer_attr(stream_.get(), &attr, nullptr, nullptr));
  }

  void close() override {
    if (!conn_) return;
    {
      LoopLock lock(conn_->loop());
      closing_ = true;
      conn_->on_broken = nullptr;
      if (stream_) {
        pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
        pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
        if (opened_) pa_stream_disconnect(stream_.get());
        stream_.reset();
      }
    }
    // The last owner stops and joins the loop thread.
    conn_.reset();
  }

 private:
  void report(std::string cause) {
    if (closing_ || reported_) return;
    reported_ = true;
    if (callbacks_.on_error) callbacks_.on_error(std::move(cause));
  }

  static void on_state(pa_stream* s, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    auto state = pa_stream_get_state(s);
    if (self->opened_ && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
      int code = pa_context_errno(pa_stream_get_context(s));
      self->report(code ? pa_strerror(code) : std::string("stream terminated"));
    }
    self->conn_->signal();
  }

  static void on_read(pa_stream* s, std::size_t, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    for (;;) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      // A hole (data missing) carries no samples: skip it.
      if (data && self->callbacks_.on_data) self->callbacks_.on_data(InputBuffer{data, bytes / sizeof(float)});
      pa_stream_drop(s);
    }
  }

  std::shared_ptr<PulseConnection> conn_;
  StreamCallbacks callbacks_;
  PulseStreamOwner stream_;
  bool opened_ = false;
  bool closing_ = false;
  bool reported_ = false;
};

class PulseSession : public AudioSession {
 public:
  explicit PulseSession(std::shared_ptr<PulseConnection> conn) : conn_(std::move(conn)) {}

  Result<std::string> default_input_name() override {
    LoopLock lock(conn_->loop());
    struct Query {
      std::string name;
      PulseConnection* conn;
    } q{{}, conn_.get()};
    PulseOperationOwner op(pa_context_get_server_info(
        conn_->context(),
        [](pa_context*, const pa_server_info* info, void* user) {
          auto* q = static_cast<Query*>(user);
          if (info && info->default_source_name) q->name = info->default_source_name;
          q->conn->signal();
        },
        &q));
    if (!conn_->finish_locked(std::move(op))) return err(conn_->error_text());
    return std::move(q.name);
  }

  // With no microphone the server falls back to a speaker's monitor as its
  // default; recording that would capture whatever the computer plays.
  Result<std::optional<InputDevice>> default_device() override {
    auto name = default_input_name();
    if (!name) return std::move(name).take_error();
    if (!name.value().empty()) {
      auto facts = source(name.value());
      if (facts && !facts->monitor) return std::optional<InputDevice>(InputDevice{facts->name, facts->description});
    }
    auto listed = devices();
    if (!listed) return std::move(listed).take_error();
    if (listed.value().empty()) return std::optional<InputDevice>();
    return std::optional<InputDevice>(std::move(listed.value().front()));
  }

  Result<std::vector<InputDevice>> devices() override {
    LoopLock lock(conn_->loop());
    struct Query {
      std::vector<InputDevice> list;
      PulseConnection* conn;
    } q{{}, conn_.get()};
    PulseOperationOwner op(pa_context_get_source_info_list(
        conn_->context(),
        [](pa_context*, const pa_source_info* info, int eol, void* user) {
          auto* q = static_cast<Query*>(user);
          if (eol == 0 && info && info->monitor_of_sink == PA_INVALID_INDEX) {
            InputDevice d;
            d.id = info->name ? info->name : "";
            if (info->description) d.name = info->description;
            q->list.push_back(std::move(d));
          }
          if (eol != 0) q->conn->signal();
        },
        &q));
    if (!conn_->finish_locked(std::move(op))) return err(conn_->error_text());
    return std::move(q.list);
  }

  Result<InputConfig> default_config(const InputDevice& device) override {
    auto facts = source(device.id);
    if (!facts) return std::move(facts).take_error();
    InputConfig config;
    config.channels = facts->spec.channels;
    config.sample_rate = facts->spec.rate;
    config.format = SampleFormat::F32;  // the server converts whatever the source delivers
    return config;
  }

  Result<std::unique_ptr<InputStream>> build_stream(const InputDevice& device, const InputConfig& config,
                                                    StreamCallbacks callbacks) override {
    auto stream = std::make_unique<PulseStream>(conn_, std::move(callbacks));
    if (auto opened = stream->open(device, config); !opened) {
      stream->close();
      return std::move(opened).take_error();
    }
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  Result<SourceFacts> source(const std::string& name) {
    LoopLock lock(conn_->loop());
    struct Query {
      std::optional<SourceFacts> facts;
      PulseConnection* conn;
    } q{std::nullopt, conn_.get()};
    PulseOperationOwner op(pa_context_get_source_info_by_name(
        conn_->context(), name.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* user) {
          auto* q = static_cast<Query*>(user);
          if (eol == 0 && info) {
            SourceFacts f;
            f.name = info->name ? info->name : "";
            if (info->description) f.description = info->description;
            f.spec = info->sample_spec;
            f.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
            q->facts = std::move(f);
          }
          if (eol != 0) q->conn->signal();
        },
        &q));
    if (!conn_->finish_locked(std::move(op))) return err(conn_->error_text());
    if (!q.facts) return err(conn_->error_text());
    return std::move(*q.facts);
  }

  std::shared_ptr<PulseConnection> conn_;
};

class PulseBackend : public AudioInputBackend {
 public:
  Result<std::unique_ptr<AudioSession>> connect() override {
    auto conn = PulseConnection::open();
    if (!conn) return std::move(conn).take_error();
    return std::unique_ptr<AudioSession>(std::make_unique<PulseSession>(std::move(conn).value()));
  }
};

}  // namespace

std::shared_ptr<AudioInputBackend> system_audio_input() {
  static auto backend = std::make_shared<PulseBackend>();
  return backend;
}

}  // namespace sorvel_desktop_lib::platform
