#!/usr/bin/env bash
# `make bench`: figures for this build, not pass/fail tests.
#  - the release build beside its web-view floor (bench/floor/), in turns:
#    start → main page DOMContentLoaded, idle memory (anonymous PSS), idle CPU,
#    command round trip page → host → page (median, p99) beside the floor's relay
#  - microphone_start → first chunk (cold, warm) natively and in the real
#    executable, and the pipeline's CPU cost
#  - typing throughput and correctness of text insertion
#  - dictation latency: key press → first audio chunk on the speech socket
#    (cold and warm), key release → first character in the focused window
#  - memory per dictation (host and web process), per dictation and per second of audio
#  - CPU of the idle island (ambient pill shown, no dictation) over 20 s
#  - the time to read a page call of 100,000 keys, and the island's calls meanwhile
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
RELEASE_BUILD=${RELEASE_BUILD:-$BUILD-release}
export SORVEL_BINARY=${SORVEL_BINARY:-$BUILD/sorvel}

# The release build embeds the same built pages as $BUILD.
pages=$(sed -n 's/^SORVEL_DIST_DIR:PATH=//p' "$BUILD/CMakeCache.txt" 2>/dev/null)
pages=${pages:-$PWD/dist}
# Measured only, never shipped: built without updates, whatever the key.
if [ ! -f "$RELEASE_BUILD/build.ninja" ] || ! grep -q '^SORVEL_UPDATES_OFF:BOOL=ON' "$RELEASE_BUILD/CMakeCache.txt"; then
  cmake -S . -B "$RELEASE_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSORVEL_UPDATES_OFF=ON -DSORVEL_DIST_DIR="$pages" >/dev/null
fi
release_targets=(sorvel sorvel_floor)
grep -q 'build sorvel_bench:' "$RELEASE_BUILD/build.ninja" && release_targets+=(sorvel_bench)
echo "=== building the release build in $RELEASE_BUILD"
cmake --build "$RELEASE_BUILD" --target "${release_targets[@]}" | tail -n 1 || { echo "release build failed" >&2; exit 1; }
round_trip=()
[ -x "$RELEASE_BUILD/sorvel_bench" ] || echo "(no round trip of the app: libbenchmark-dev is missing)"
[ -x "$RELEASE_BUILD/sorvel_bench" ] && round_trip=("$RELEASE_BUILD/sorvel_bench")

echo "=== the release build beside its web-view floor"
SESSION_NO_KEYRING=1 tests/desktop/session.sh node bench/floor.mjs "$RELEASE_BUILD/sorvel" "$RELEASE_BUILD/sorvel_floor" "$pages" "${round_trip[@]}" \
  2>&1 | grep -v -e '^\*\*\*WARNING' -e 'a11y bus' || true

echo "=== text insertion (XTest into a GTK text view, with a window manager)"
if [ -x "$BUILD/sorvel_insertion_bench" ]; then
  WM=1 SESSION_NO_AUDIO=1 SESSION_NO_KEYRING=1 tests/desktop/session.sh "$BUILD/sorvel_insertion_bench" || true
else
  echo "(skipped: $BUILD/sorvel_insertion_bench was not built)"
fi

echo "=== microphone start and capture pipeline (private PulseAudio with a spoken feed)"
bench/audio.sh "$RELEASE_BUILD" || true

echo "=== microphone start → first chunk in the real executable (debug build, as the page sees it)"
SESSION_NO_KEYRING=1 tests/desktop/session.sh node bench/microphone.mjs 2>&1 | grep -v -e 'preloaded using link preload' -e 'a11y bus' || true

echo "=== dictation latency (stand-ins answer at once)"
tests/desktop/session.sh node bench/dictation.mjs 2>&1 | grep -v -e 'preloaded using link preload' -e 'a11y bus' || true

echo "=== memory per dictation, 110 dictations (host and main web process; goal 0 after the warm-up)"
tests/desktop/session.sh node bench/memory.mjs 2>&1 | grep -v -e 'preloaded using link preload' -e 'a11y bus' -e '^\[GC<' -e '^GC END' || true

echo "=== reading a page call of 100,000 keys on the main loop (release; goal ≤ 100 ms)"
if [ -x "$RELEASE_BUILD/sorvel_bench" ]; then
  "$RELEASE_BUILD/sorvel_bench" --benchmark_filter=BM_PageCallOfManyKeys --benchmark_format=json 2>/dev/null \
    | node -e 'const b = JSON.parse(require("fs").readFileSync(0, "utf8")).benchmarks[0];
      console.log(`page call of 100,000 keys (${(b.bytes / 1e6).toFixed(1)} MB): ${b.real_time.toFixed(1)} ms (goal ≤ 100 ms)`)' || true
else
  echo "(skipped: no $RELEASE_BUILD/sorvel_bench)"
fi

echo "=== the island's calls while the host answers a burst of large replies or parses a page call of 100,000 keys (goal: each within 100 ms)"
tests/desktop/session.sh node --test --test-name-pattern='the island is answered during' tests/e2e/busy-host.test.mjs 2>&1 \
  | sed -n 's/^# \\# //p' || true

echo "=== idle island CPU (shown as the ambient pill, no dictation; then hidden, for comparison)"
tests/desktop/session.sh node bench/island_idle.mjs 2>&1 | grep -v -e 'preloaded using link preload' -e 'a11y bus' || true
