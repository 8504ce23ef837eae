// The codes a failure carries to the page beside its text. The page branches
// on these, never on the words of the text, so a text can be reworded freely.
// web/shell/host-error.ts lists the same codes (a web test compares the two).
#pragma once

namespace sorvel_desktop_lib::error_code {

// Every failure nobody branches on; what err(text) gives.
inline constexpr const char* kFailed = "failed";
// microphone_start, start_capture_mix: a capture with these arguments is
// already delivering, and it is not the caller's to stop.
inline constexpr const char* kAlreadyRunning = "already_running";
// insertion_insert_at_cursor: typing stopped part-way; data {typed, total},
// code points of the text sent, so the caller pastes only the rest.
inline constexpr const char* kPartlyTyped = "partly_typed";
// insertion_insert_at_cursor, insertion_simulate_paste: nothing was sent, and
// pasting instead would fare no better: the insertion was called off, the
// program is quitting, or our own shortcut stayed held past the wait's bound.
inline constexpr const char* kNotTyped = "not_typed";
// secrets_get, secrets_set, secrets_delete: a keyring is locked (the user's
// to unlock), as opposed to a missing key or a fault; data {entry}: true when
// the entry itself is seen there, locked, false when one may be hidden.
inline constexpr const char* kKeyringLocked = "keyring_locked";
// opener|open_url, opener|reveal_item_in_dir, store|load: refused by the
// facility's rules (a scheme, scope, path or store name), never tried.
inline constexpr const char* kNotAllowed = "not_allowed";

}  // namespace sorvel_desktop_lib::error_code
