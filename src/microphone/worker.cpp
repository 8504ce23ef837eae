#include "microphone/worker.h"

#include <fmt/format.h>

#include <system_error>
#include <thread>

namespace sorvel_desktop_lib::microphone {

namespace {

class SteadyClock : public Clock {
 public:
  MonoClock::time_point now() const override { return MonoClock::now(); }
  void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  MonoClock::time_point deadline) override {
    cv.wait_until(lock, deadline);
  }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
  static auto clock = std::make_shared<SteadyClock>();
  return clock;
}

Result<OpenStream> mic_stream_setup(const WorkerSpec& spec, std::shared_ptr<WorkerQueue> commands) {
  using platform::SampleFormat;
  const CaptureConfig& config = spec.config;

  auto connected = spec.backend->connect();
  if (!connected) {
    // Without a reachable audio server there is, to the user, no microphone.
    if (!config.device_label) return errf("no input device: {}", connected.error());
    return errf("enumerate devices failed: {}", connected.error());
  }
  OpenStream open;
  open.session = std::move(connected).value();

  platform::InputDevice device;
  if (!config.device_label) {
    auto named = open.session->default_input_name();
    if (named) open.default_at_open = std::move(named).value();
    auto found = open.session->default_device();
    if (!found) return errf("no input device: {}", found.error());
    if (!found.value()) return err("no input device");
    device = std::move(*found.value());
  } else {
    auto listed = open.session->devices();
    if (!listed) return errf("enumerate devices failed: {}", listed.error());
    bool matched = false;
    for (auto& candidate : listed.value()) {
      if (candidate.name && *candidate.name == *config.device_label) {
        device = std::move(candidate);
        matched = true;
        break;
      }
    }
    if (!matched) return errf("device not found: {}", *config.device_label);
  }

  open.device_id = device.id;
  auto native = open.session->default_config(device);
  if (!native) return errf("config unsupported: {}", native.error());
  const platform::InputConfig input = native.value();

  std::unique_ptr<Resampler> resampler;
  if (input.sample_rate != config.sample_rate_hz) {
    auto made = make_resampler(input.sample_rate, config.sample_rate_hz);
    if (!made) return errf("resampler init failed: {}", made.error());
    resampler = std::move(made).value();
  }

  switch (input.format) {
    case SampleFormat::F32:
    case SampleFormat::I16:
    case SampleFormat::U16:
      break;
    default:
      return errf("unsupported sample format {}", platform::sample_format_name(input.format));
  }

  // Room for about 100 ms at the device rate, so steady-state buffers never allocate.
  std::size_t expected = std::max<std::size_t>(2048, input.sample_rate / 10);
  // Chunks of about 10 ms go on, however short the driver's buffers are.
  auto processor = std::make_shared<CaptureProcessor>(config.flags, spec.callbacks, input.channels,
                                                      std::move(resampler), spec.flush, expected,
                                                      std::max<std::size_t>(1, input.sample_rate / 100));
  auto clock = spec.clock;
  platform::StreamCallbacks callbacks;
  const SampleFormat format = input.format;
  callbacks.on_data = [processor, clock, format](const platform::InputBuffer& buffer) {
    auto now = clock->now();
    switch (format) {
      case SampleFormat::F32:
        processor->on_data_f32({static_cast<const float*>(buffer.data), buffer.samples}, now);
        break;
      case SampleFormat::I16:
        processor->on_data_i16({static_cast<const std::int16_t*>(buffer.data), buffer.samples}, now);
        break;
      case SampleFormat::U16:
        processor->on_data_u16({static_cast<const std::uint16_t*>(buffer.data), buffer.samples}, now);
        break;
      default:
        break;
    }
  };
  std::weak_ptr<WorkerQueue> weak_commands = commands;
  callbacks.on_error = [weak_commands](std::string cause) {
    if (auto queue = weak_commands.lock()) queue->send(WorkerCommand::stream_error("stream error: " + cause));
  };

  auto built = open.session->build_stream(device, input, std::move(callbacks));
  if (!built) return errf("build input stream failed: {}", built.error());
  open.stream = std::move(built).value();
  open.resume = [processor] { processor->resume(); };
  return open;
}

void mic_worker_run(const WorkerSpec& spec, WorkerQueue& commands, const std::function<void()>& resume,
                    const std::function<void(bool)>& short_buffers) {
  const CaptureFlags& flags = spec.config.flags;
  std::optional<MonoClock::time_point> deadline;
  bool short_now = false;
  for (;;) {
    auto command = commands.receive(deadline);
    if (!command) break;  // keep-warm expired or the queue was closed
    using Kind = WorkerCommand::Kind;
    if (command->kind == Kind::Stop) break;
    if (command->kind == Kind::Park) {
      // The stop already asked for the reset when it parked us; asking again
      // here, later, would empty the converter after it was primed.
      flags.enabled->store(false);
      deadline = spec.clock->now() + spec.keep_warm;
      // Parked, nobody waits for a buffer: the usual ones cost less.
      if (short_now && short_buffers) short_buffers(false);
      short_now = false;
    } else if (command->kind == Kind::ShortBuffers) {
      if (!short_now && short_buffers) short_buffers(true);
      short_now = true;
    } else if (command->kind == Kind::Resume) {
      if (resume) resume();
      else flags.enabled->store(true);
      deadline.reset();
      if (command->resumed) command->resumed->send(true);
    } else if (command->kind == Kind::StreamError) {
      if (flags.enabled->exchange(false) && spec.callbacks.on_error) spec.callbacks.on_error(command->text);
      break;
    }
  }
  // Later sends fail, and a queued Resume is dropped so its sender starts afresh.
  commands.close();
  flags.enabled->store(false);
}

namespace {

void run_worker(WorkerSpec spec, WorkerLinks& links) {
  auto opened = mic_stream_setup(spec, links.commands);
  if (!opened) {
    links.commands->close();
    links.ack.send(opened.error());
  } else {
    OpenStream open = std::move(opened).value();
    auto release = [&open] {
      open.stream->close();
      open.stream.reset();
      open.session.reset();
    };
    Status played = open.stream->play();
    if (!played) {
      links.commands->close();
      // The device is free again by the time the caller hears of the failure.
      release();
      links.ack.send("stream play failed: " + played.error());
    } else {
      if (spec.opened) {
        spec.opened->session = open.session;
        spec.opened->device_id = open.device_id;
        spec.opened->default_at_open = open.default_at_open;
      }
      if (!links.ack.send(std::string())) {
        // The command gave up waiting; nobody could ever stop this stream.
        links.commands->close();
        spec.config.flags.enabled->store(false);
      } else {
        mic_worker_run(spec, *links.commands, open.resume,
                       [stream = open.stream.get()](bool on) { stream->set_short_buffers(on); });
      }
      release();
    }
  }
}

void worker_thread_main(WorkerSpec spec, WorkerLinks links, std::shared_ptr<std::atomic<bool>> finished) {
  // The spec's callbacks hold the caller's sinks; they are gone before the
  // caller hears "done", so a caller that waits for it may tear them down.
  run_worker(std::move(spec), links);
  links.commands.reset();
  links.done.send(true);
  if (links.on_exit) links.on_exit();
  links.on_exit = nullptr;
  finished->store(true, std::memory_order_release);
}

}  // namespace

WorkerThread& WorkerThread::operator=(WorkerThread&& other) noexcept {
  if (this != &other) {
    stop_and_join();
    thread_ = std::move(other.thread_);
    commands_ = std::move(other.commands_);
    finished_ = std::move(other.finished_);
  }
  return *this;
}

void WorkerThread::stop() {
  if (commands_) commands_->send(WorkerCommand::stop());
}

void WorkerThread::stop_and_join() {
  if (!thread_.joinable()) return;
  stop();
  // The worker's own exit can drop the last owner of its thread (with the
  // state it was kept in); it is past every call into anything by then.
  if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
  else thread_.join();
}

Result<WorkerThread> spawn_worker(WorkerSpec spec, WorkerLinks links) {
  auto commands = links.commands;
  auto finished = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread(worker_thread_main, std::move(spec), std::move(links), finished);
    return WorkerThread(std::move(thread), std::move(commands), std::move(finished));
  } catch (const std::system_error& e) {
    return errf("spawn capture thread failed: {}", e.what());
  }
}

}  // namespace sorvel_desktop_lib::microphone
