// The volume of the default output device, for ducking other applications'
// sound while the user dictates. Linux speaks to PulseAudio; Windows to Core
// Audio; tests use a fake.
#pragma once

#include "core/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvel_desktop_lib::platform {

// What was read from a device, enough to put it back exactly.
struct VolumeReading {
  // The loudest channel as a fraction of the normal level; PulseAudio allows
  // more than 1.0 (software boost).
  float level = 0.0f;
  // Which device it was read from ("" where the backend has no names).
  std::string device;
  // The raw per-channel volumes, so the balance survives (empty where the
  // backend has a single scalar).
  std::vector<std::uint32_t> channels;
};

class MasterVolume {
 public:
  virtual ~MasterVolume() = default;
  // The current default output device.
  virtual Result<VolumeReading> read() = 0;
  // Sets the device of `base` so its loudest channel is at `level` (0..1),
  // keeping the balance `base` had.
  virtual Status set_level(const VolumeReading& base, float level) = 0;
  // Puts `reading` back on the device it came from, channel by channel.
  virtual Status put_back(const VolumeReading& reading) = 0;
  // Sets the current default output to `level` (0..1), keeping its balance.
  virtual Status set_default_level(float level) = 0;
  // Sets the named device to `level` (0..1), keeping its balance.
  virtual Status set_device_level(const std::string& device, float level) = 0;
  // Whether the system still has the named device (unplugged headphones are
  // gone); an error when the sound server cannot be asked.
  virtual Result<bool> has_device(const std::string& device) = 0;
  // What the named device is set to now, none when the system no longer has
  // it; an error when the sound server cannot be asked.
  virtual Result<std::optional<VolumeReading>> read_device(const std::string& device) = 0;
};

// The system's; one instance for the process.
std::shared_ptr<MasterVolume> system_master_volume();

}  // namespace sorvel_desktop_lib::platform
