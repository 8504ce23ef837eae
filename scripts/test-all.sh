#!/usr/bin/env bash
# Runs every suite; fails if any fails, but runs them all first.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
failed=()
step() { local name=$1; shift; echo "=== $name"; "$@" || failed+=("$name"); }

step native ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)"
step web npx vitest run
step typecheck npx tsc --noEmit -p tsconfig.json
[ -x scripts/check-windows.sh ] && step windows scripts/check-windows.sh
[ -f tests/browser/run.mjs ] && step browser node tests/browser/run.mjs
if compgen -G "tests/e2e/*.test.mjs" >/dev/null; then
  step e2e tests/desktop/session.sh node --test --test-concurrency=1 tests/e2e/
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
