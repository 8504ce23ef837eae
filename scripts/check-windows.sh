#!/usr/bin/env bash
# Compiles every Windows body under src/platform/windows/ with mingw-w64, links
# them with tests/windows/probe.cpp into a Windows program, and runs the
# Windows suite (tests/windows/bodies_test.cpp, built by CMake) with it under
# Wine inside the test desktop. Without Wine the bodies are only compiled.
#   BUILD=build scripts/check-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}

CXX=${MINGW_CXX:-x86_64-w64-mingw32-g++}
if ! command -v "$CXX" >/dev/null 2>&1; then
  echo "check-windows: $CXX not found (install g++-mingw-w64-x86-64)" >&2
  exit 1
fi
LAUNCHER=()
command -v ccache >/dev/null 2>&1 && LAUNCHER=(ccache)

# Only the header-only libraries are shared with the Linux build; the rest of
# /usr/include belongs to glibc and must not leak into a Windows compile.
out="$BUILD/windows"
rm -rf "$out"
mkdir -p "$out/shim" "$out/obj"
ln -s /usr/include/fmt "$out/shim/fmt"
ln -s /usr/include/nlohmann "$out/shim/nlohmann"

shopt -s nullglob globstar
bodies=(src/platform/windows/**/*.cpp)
if [ ${#bodies[@]} -eq 0 ]; then
  echo "check-windows: nothing to compile"
  exit 0
fi
# The probe also needs the platform's pure rules, which both systems share.
sources=("${bodies[@]}" src/platform/autostart_rules.cpp src/platform/island_geometry.cpp tests/windows/probe.cpp)

compile() {
  local f=$1 obj
  obj="$out/obj/$(echo "$f" | tr '/' '_').o"
  if "${LAUNCHER[@]}" "$CXX" -std=c++20 -c -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers \
      -DFMT_HEADER_ONLY -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX -D_WIN32_WINNT=0x0A00 \
      -Isrc -isystem "$out/shim" -o "$obj" "$f"; then
    echo "ok      $f"
  else
    echo "FAILED  $f"
    return 1
  fi
}
export -f compile
export out CXX
export LAUNCHER_TEXT="${LAUNCHER[*]}"
failed=0
printf '%s\0' "${sources[@]}" |
  xargs -0 -P "${JOBS:-4}" -I{} bash -c 'LAUNCHER=($LAUNCHER_TEXT); compile "$1"' _ {} || failed=1
[ $failed -eq 0 ] || exit 1

# Static, so Wine needs none of the compiler's own libraries.
if ! "$CXX" -static -municode -o "$out/probe.exe" "$out"/obj/*.o \
    -ladvapi32 -lole32 -luser32 -lpsapi -luuid -lksuser; then
  echo "FAILED  linking the Windows probe"
  exit 1
fi
echo "ok      $out/probe.exe"

wine=$(command -v wine64 || command -v /usr/lib/wine/wine64 || command -v wine || true)
if [ -z "$wine" ]; then
  echo "check-windows: SKIPPED running the Windows bodies: Wine is not installed (install wine64)"
  exit 0
fi
if [ ! -x "$BUILD/sorvel_windows_tests" ]; then
  echo "check-windows: $BUILD/sorvel_windows_tests is missing (run make build first)" >&2
  exit 1
fi
SORVEL_WINDOWS_PROBE="$PWD/$out/probe.exe" SESSION_NO_KEYRING=1 SESSION_NO_TRAY=1 \
  tests/desktop/session.sh "$BUILD/sorvel_windows_tests"
