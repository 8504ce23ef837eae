#!/usr/bin/env bash
# Runs every suite; fails if any fails, but runs them all first, then prints
# each suite's result and time.
#   scripts/test-all.sh                 # every suite
#   scripts/test-all.sh native browser  # only these
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
wanted=" $* "
for w in "$@"; do
  case $w in native|web|typecheck|windows|browser|e2e) ;; *) echo "unknown suite: $w (native web typecheck windows browser e2e)" >&2; exit 2 ;; esac
done
failed=()
summary=()
now_ms() { date +%s%3N; }
secs() { printf '%d.%01ds' $(($1 / 1000)) $(($1 % 1000 / 100)); }
started=$(now_ms)

step() {
  local name=$1; shift
  [ "$wanted" = "  " ] || [[ "$wanted" == *" $name "* ]] || return 0
  echo "=== $name"
  local t0 rc=0
  t0=$(now_ms)
  "$@" || rc=$?
  local took=$(($(now_ms) - t0))
  local result=ok
  if [ $rc -ne 0 ]; then result="FAILED (exit $rc)"; failed+=("$name"); fi
  echo "=== $name: $result in $(secs $took)"
  summary+=("$(printf '  %-10s %8s  %s' "$name" "$(secs $took)" "$result")")
}

step native ctest --test-dir "$BUILD" --output-on-failure --no-tests=error -j"$(nproc)"
step web npx vitest run
step typecheck npx tsc --noEmit -p tsconfig.json
[ -x scripts/check-windows.sh ] && step windows env BUILD="$BUILD" scripts/check-windows.sh
# The history and profiles checks bring their own dev server and backend stand-in.
[ -f tests/browser/run.mjs ] && step browser sh -c 'node tests/browser/run.mjs && node tests/browser/history-profiles.mjs'
if compgen -G "tests/e2e/*.test.mjs" >/dev/null; then
  # WebKit's helper processes can still be writing Mesa's shader cache into a test's
  # folder after the app exits, and removing that folder then retries for over
  # a minute; each test starts with an empty cache anyway.
  MESA_SHADER_CACHE_DISABLE=true step e2e tests/desktop/session.sh node --test --test-concurrency=1 tests/e2e/
fi

echo "=== summary"
printf '%s\n' "${summary[@]}"
echo "  total      $(secs $(($(now_ms) - started)))"
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
