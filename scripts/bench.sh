#!/usr/bin/env bash
# `make bench`: figures for this build, not pass/fail tests.
#  - command round trip page → host → page, timed natively in the host
#  - process start → main page DOMContentLoaded
#  - idle resident and proportional memory of the host and its web-view processes
#  - microphone_start → first chunk (cold, warm) and the pipeline's CPU cost
#  - typing throughput and correctness of text insertion
#  - dictation latency: key press → first audio chunk on the speech socket
#    (cold and warm), key release → first character in the focused window
#  - CPU of the idle island (ambient pill shown, no dictation) over 30 s
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
export SORVEL_BINARY=${SORVEL_BINARY:-$BUILD/sorvel}

echo "=== command round trip (native timing, 500 sequential calls)"
if [ -x "$BUILD/sorvel_bench" ]; then
  tests/desktop/session.sh "$BUILD/sorvel_bench" --benchmark_counters_tabular=true 2>&1 | grep -v '^\*\*\*WARNING' || true
else
  echo "(skipped: $BUILD/sorvel_bench was not built; install libbenchmark-dev)"
fi

echo "=== text insertion (XTest into a GTK text view, with a window manager)"
if [ -x "$BUILD/sorvel_insertion_bench" ]; then
  WM=1 SESSION_NO_AUDIO=1 SESSION_NO_KEYRING=1 tests/desktop/session.sh "$BUILD/sorvel_insertion_bench" || true
else
  echo "(skipped: $BUILD/sorvel_insertion_bench was not built)"
fi

echo "=== microphone start and capture pipeline (private PulseAudio with a spoken feed)"
bench/audio.sh "$BUILD" || true

echo "=== start-up and idle memory"
tests/desktop/session.sh node bench/startup_memory.mjs || true

echo "=== dictation latency (stand-ins answer at once)"
tests/desktop/session.sh node bench/dictation.mjs 2>&1 | grep -v -e 'preloaded using link preload' -e 'a11y bus' || true

echo "=== idle island CPU (shown as the ambient pill, no dictation; then hidden, for comparison)"
tests/desktop/session.sh node bench/island_idle.mjs 2>&1 | grep -v -e 'preloaded using link preload' -e 'a11y bus' || true
