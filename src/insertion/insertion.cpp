#include "insertion/insertion.h"

namespace sorvel_desktop_lib::insertion {

Status insertion_simulate_paste(AppHandle&) { return err("simulate paste: not available in this build yet"); }
Status insertion_insert_at_cursor(AppHandle&, const std::string&, std::optional<std::uint32_t>) {
  return err("insert at cursor: not available in this build yet");
}

}  // namespace sorvel_desktop_lib::insertion
