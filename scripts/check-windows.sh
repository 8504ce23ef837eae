#!/usr/bin/env bash
# Compiles every Windows body under src/platform/windows/ with mingw-w64, so
# they stay buildable although this machine cannot run them.
set -euo pipefail
cd "$(dirname "$0")/.."

CXX=${MINGW_CXX:-x86_64-w64-mingw32-g++}
if ! command -v "$CXX" >/dev/null 2>&1; then
  echo "check-windows: $CXX not found (install g++-mingw-w64-x86-64)" >&2
  exit 1
fi

# Only the header-only libraries are shared with the Linux build; the rest of
# /usr/include belongs to glibc and must not leak into a Windows compile.
shim=$(mktemp -d)
out=$(mktemp -d)
trap 'rm -rf "$shim" "$out"' EXIT
ln -s /usr/include/fmt "$shim/fmt"
ln -s /usr/include/nlohmann "$shim/nlohmann"

shopt -s nullglob globstar
files=(src/platform/windows/**/*.cpp)
if [ ${#files[@]} -eq 0 ]; then
  echo "check-windows: nothing to compile"
  exit 0
fi

failed=0
for f in "${files[@]}"; do
  obj="$out/$(echo "$f" | tr '/' '_').o"
  if "$CXX" -std=c++20 -c -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers \
      -DFMT_HEADER_ONLY -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX -D_WIN32_WINNT=0x0A00 \
      -Isrc -isystem "$shim" -o "$obj" "$f"; then
    echo "ok      $f"
  else
    echo "FAILED  $f"
    failed=1
  fi
done
exit $failed
