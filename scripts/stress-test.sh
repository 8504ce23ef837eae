#!/usr/bin/env bash
# Runs the test suites N times in a row while a busy loop spins on every core,
# then prints each run's result, time and the load average it ended under.
# Proves that no test depends on the machine's speed.
#   scripts/stress-test.sh                # `make test` 3 times under load
#   scripts/stress-test.sh 10 e2e         # the e2e suite 10 times under load
#   LOAD=0 scripts/stress-test.sh 10 e2e  # the same on a quiet machine
#   LOAD=16 scripts/stress-test.sh 3      # 16 busy loops instead of one per core
#   FRESH=1 scripts/stress-test.sh        # in a fresh clone of HEAD, as a new contributor would
# Every run's output is kept in $LOGS (a fresh folder under /tmp by default).
# Exit status: 0 when every run passed.
set -uo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
shift $(($# > 0 ? 1 : 0))
case $runs in '' | *[!0-9]*) echo "usage: $0 [RUNS] [SUITES...]" >&2; exit 2 ;; esac
load=${LOAD:-$(nproc)}
LOGS=${LOGS:-$(mktemp -d /tmp/sorvel-stress.XXXXXX)}
mkdir -p "$LOGS"

# A fresh clone of what is committed: nothing built, installed or left over
# from this checkout (dependencies are installed by the first build).
if [ "${FRESH:-0}" = 1 ]; then
  git clone -q "$PWD" "$LOGS/tree" || { echo "cannot clone into $LOGS/tree" >&2; exit 1; }
  cd "$LOGS/tree"
  echo "fresh clone of $(git rev-parse --short HEAD) in $LOGS/tree"
fi

# Build first, outside the timed runs.
make --no-print-directory build >"$LOGS/build.log" 2>&1 || { echo "build failed: $LOGS/build.log" >&2; exit 1; }

spinners=()
stop_load() {
  for pid in "${spinners[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${spinners[@]}"; do wait "$pid" 2>/dev/null; done
  spinners=()
}
trap stop_load EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
for ((i = 0; i < load; i++)); do
  bash -c 'while :; do :; done' &
  spinners+=($!)
done
echo "load: $load busy loops on $(nproc) cores; logs in $LOGS"

now_ms() { date +%s%3N; }
secs() { printf '%d.%01ds' $(($1 / 1000)) $(($1 % 1000 / 100)); }
results=()
passed=0
for ((run = 1; run <= runs; run++)); do
  log="$LOGS/run-$run.log"
  echo "=== run $run/$runs (log: $log)"
  t0=$(now_ms)
  if [ $# -eq 0 ]; then
    make --no-print-directory test >"$log" 2>&1
  else
    scripts/test-all.sh "$@" >"$log" 2>&1
  fi
  rc=$?
  took=$(($(now_ms) - t0))
  avg=$(cut -d' ' -f1-3 /proc/loadavg)
  if [ $rc -eq 0 ]; then result=passed; passed=$((passed + 1)); else result="FAILED (exit $rc): $(grep '^FAILED suites' "$log" | head -1)"; fi
  line=$(printf 'run %-3d %9s  load %s  %s' "$run" "$(secs $took)" "$avg" "$result")
  echo "$line"
  # Each suite's own time, from the runner's summary.
  sed -n '/^=== summary/,$p' "$log" | sed '1d;/^all suites passed/d;/^FAILED suites/d'
  results+=("$line")
done
stop_load

echo "=== stress summary: $passed of $runs runs passed under $load busy loops"
printf '%s\n' "${results[@]}"
[ "$passed" -eq "$runs" ]
