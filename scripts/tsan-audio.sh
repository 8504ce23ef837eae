#!/usr/bin/env bash
# The capture worker's races under ThreadSanitizer: a separate instrumented
# build of the native tests, running the microphone, processing, capture-mix
# and PulseAudio suites. Slow (a full build); CI runs it on its own.
#   scripts/tsan-audio.sh [BUILD_DIR]   (default: build-tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-tsan}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1 -g" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$BUILD" --target sorvel_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  "$BUILD/sorvel_tests" --gtest_filter='Microphone*:Processor*:CaptureMix*:MixFramer*:PulseServer*'
