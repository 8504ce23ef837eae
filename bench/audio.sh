#!/usr/bin/env bash
# Audio figures: pipeline CPU per second of audio and microphone_start → first
# chunk, cold and warm, against the private PulseAudio server of the test
# desktop. Prints figures only; never fails on timing.
#   bench/audio.sh [BUILD_DIR]   (default: build)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-${BUILD:-$ROOT/build}}
BENCH="$BUILD/sorvel_bench"
if [ ! -x "$BENCH" ]; then
  echo "audio bench: $BENCH is missing (build it with cmake --build $BUILD --target sorvel_bench)" >&2
  exit 0
fi
filter='BM_PipelineOneSecond|BM_ChunkJson|BM_StartToFirstChunk'
# The virtual microphone is fed while the figures run, so the capture hears sound.
SESSION_NO_KEYRING=1 "$ROOT/tests/desktop/session.sh" bash -c '
  set -u
  if command -v espeak-ng >/dev/null; then
    ( while :; do espeak-ng -v en -s 150 --stdout "Sorvel measures its microphone path." 2>/dev/null | paplay --device=micfeed 2>/dev/null || sleep 1; done ) &
    feeder=$!
    trap "kill $feeder 2>/dev/null || true" EXIT
  fi
  "$0" --benchmark_filter="$1" --benchmark_counters_tabular=true
' "$BENCH" "$filter" || echo "audio bench: the run did not complete" >&2
echo "(goals: microphone_start → first chunk warm ≤ 15 ms, cold ≤ 150 ms)"
