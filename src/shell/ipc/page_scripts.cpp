/*
 * Places four JavaScript files in the program's read-only data with the assembler's .incbin and
 * hands each out as a view of the bytes between its start and end symbols. The views allocate
 * nothing and stay valid as long as the program runs, but promise no terminating NUL, so readers
 * must go by the size.
 */
#include "shell/ipc/page_scripts.h"

#ifndef SORVEL_SOURCE_DIR
#error "SORVEL_SOURCE_DIR must name the source tree (set by CMakeLists.txt for this file)"
#endif

// The scripts are copied in byte for byte at build time; each is followed by
// its end marker so that the size needs no terminator.
#define SORVEL_EMBED(sym, file)                                  \
  __asm__(".section .rodata\n"                                   \
          ".global " #sym "_start\n"                             \
          ".global " #sym "_end\n"                               \
          ".balign 16\n" #sym "_start:\n"                        \
          ".incbin \"" SORVEL_SOURCE_DIR "/src/shell/" file "\"\n" \
          #sym "_end:\n"                                         \
          ".previous\n");                                        \
  extern "C" const char sym##_start[];                           \
  extern "C" const char sym##_end[];

// Each use emits the bytes and declares the matching symbols. They are global, so the first
// argument must be unique in the whole link.
SORVEL_EMBED(sorvel_bridge_js, "ipc/bridge.js")
SORVEL_EMBED(sorvel_relay_js, "ipc/relay.js")
SORVEL_EMBED(sorvel_dialog_js, "dialog/dialog.js")
SORVEL_EMBED(sorvel_links_js, "opener/links.js")

namespace sorvel_desktop_lib::shell::ipc {

// The length is the distance between the markers, so an empty script gives an empty view.
std::string_view bridge_script() { return {sorvel_bridge_js_start, size_t(sorvel_bridge_js_end - sorvel_bridge_js_start)}; }
std::string_view relay_script() { return {sorvel_relay_js_start, size_t(sorvel_relay_js_end - sorvel_relay_js_start)}; }
std::string_view dialog_script() { return {sorvel_dialog_js_start, size_t(sorvel_dialog_js_end - sorvel_dialog_js_start)}; }
std::string_view links_script() { return {sorvel_links_js_start, size_t(sorvel_links_js_end - sorvel_links_js_start)}; }

}  // namespace sorvel_desktop_lib::shell::ipc
