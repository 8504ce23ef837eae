#include "microphone/microphone.h"

namespace sorvel_desktop_lib::microphone {

class Worker {};

MicrophoneState::MicrophoneState() = default;
MicrophoneState::~MicrophoneState() = default;

Status microphone_start(AppHandle&, MicrophoneState&, std::uint32_t, std::optional<std::string>,
                        shell::ChannelPtr) {
  return err("microphone: capture is not available in this build yet");
}

Status microphone_stop(AppHandle&, MicrophoneState&, bool) { return ok_status(); }

Result<std::string> microphone_request_permission(AppHandle&) { return std::string("granted"); }

}  // namespace sorvel_desktop_lib::microphone
