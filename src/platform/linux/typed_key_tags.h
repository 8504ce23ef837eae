// Where synthetic keys went. While a grab of ours is active, X hands every
// key event to the grab's connection, synthetic ones too, and a key pressed
// under a modifier someone holds is a shortcut, not text. The typist sends a
// tag after each character's keys to a window of every grab connection; the
// server puts it in that connection's stream after the keys, so the
// connection, reading its events in order, tells for each tag whether the
// character's press came to it or met a modifier the typist did not press.
// Linux only; between x11_key_grabs.cpp and x11_keyboard_synth.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace sorvel_desktop_lib::platform::typed_key_tags {

// The ClientMessage type of a tag. Its data: [0] the tag, [1] the keycode
// of the character's press (0: a fresh start, nothing typed before it
// counts), [2] the modifiers the typist itself held for it.
inline constexpr const char* kAtom = "_SORVEL_TYPED_KEYS";

// The modifiers that turn a key into a shortcut instead of its text:
// Control, Alt and Super. (Shift and the third level give other text, not
// none; typing begins with them up.)
inline constexpr unsigned kDisturbing = (1u << 2) | (1u << 3) | (1u << 6);

// The tag windows of the grab connections open now.
std::vector<unsigned long> windows();
// A tag not handed out before.
std::uint32_t next_tag();
// Until every connection of `windows` still open has read `tag`, or `until`.
bool wait_read(const std::vector<unsigned long>& windows, std::uint32_t tag,
               std::chrono::steady_clock::time_point until);
// Whether `tag`'s character was lost; only once it was read.
bool lost(std::uint32_t tag);
// Until no grab of ours is active and nobody holds a disturbing modifier
// down, or no connection of `windows` is open any more.
void wait_keyboard_free(const std::vector<unsigned long>& windows);

// The grab connection's side, main thread.
void opened(unsigned long window);
void closed(unsigned long window);
void read(unsigned long window, std::uint32_t tag, bool lost);
// Held-down modifiers (locked ones left out) seen on the connection.
void modifiers_now(unsigned long window, unsigned mods);

}  // namespace sorvel_desktop_lib::platform::typed_key_tags
