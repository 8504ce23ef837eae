#!/usr/bin/env bash
# `make run`: starts every local stand-in under tests/peers/, points the
# development build at them and starts the app. With no display it runs inside
# a private headless desktop, waits for the main page and saves a screenshot.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BIN=${SORVEL_BINARY:-$ROOT/build/sorvel}
[ -x "$BIN" ] || { echo "run: $BIN is missing; run 'make build' first" >&2; exit 1; }

if [ -z "${DISPLAY:-}" ] && [ "${_SORVEL_RUN_INNER:-}" != 1 ]; then
  echo "run: no DISPLAY, starting a virtual one"
  export _SORVEL_RUN_INNER=1
  exec tests/desktop/session.sh "$0" "$@"
fi

LOGS=$(mktemp -d /tmp/sorvel-run.XXXXXX)
PIDS=()
cleanup() {
  for ((i=${#PIDS[@]}-1; i>=0; i--)); do kill "${PIDS[$i]}" 2>/dev/null || true; done
  for ((i=${#PIDS[@]}-1; i>=0; i--)); do wait "${PIDS[$i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Which variable each stand-in's first line (its base address) feeds.
declare -A VARS=(
  [backend]="SORVEL_API_BASE SORVEL_LANDING_BASE"
  [anthropic]=SORVEL_ANTHROPIC_BASE
  [soniox]=SORVEL_SONIOX_WS
  [soniox-rest]=SORVEL_SONIOX_REST
  [feed]=SORVEL_FEED_BASE
  [updater]=SORVEL_FEED_BASE
)

start_peer() {
  local name=$1 log="$LOGS/$1.log" base=""
  local extra=()
  # A signed-up demo account, so the app can be used at once (see README).
  [ "$name" = backend ] && extra=(--demo)
  tests/peers/run "$name" "${extra[@]}" >"$log" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 200); do
    base=$(head -n1 "$log" 2>/dev/null || true)
    [ -n "$base" ] && break
    kill -0 "${PIDS[-1]}" 2>/dev/null || break
    sleep 0.05
  done
  case "$base" in
    http://127.0.0.1:*|ws://127.0.0.1:*) ;;
    *) echo "run: stand-in $name did not start (see $log)" >&2; return 0 ;;
  esac
  local vars=${VARS[$name]:-}
  if [ -z "$vars" ]; then echo "run: stand-in $name at $base (no address to point at it)"; return 0; fi
  for var in $vars; do
    local value=$base
    [ "$name" = soniox ] && value="${base%/}/transcribe-websocket"
    export "$var=$value"
    echo "run: $var=$value ($name)"
  done
  if [ "$name" = backend ]; then
    export SORVEL_GOOGLE_AUTH_URL="${base%/}/google/authorize"
    echo "run: SORVEL_GOOGLE_AUTH_URL=$SORVEL_GOOGLE_AUTH_URL (backend)"
  fi
}

for main in tests/peers/*/main.mjs; do
  start_peer "$(basename "$(dirname "$main")")"
done

if [ "${_SORVEL_RUN_INNER:-}" != 1 ]; then
  echo "run: starting $BIN"
  "$BIN" "$@" &
  PIDS+=($!)
  wait "${PIDS[-1]}"
  exit $?
fi

# Headless: wait for the main page, then photograph the windows.
SHOT=${SORVEL_RUN_SCREENSHOT:-$ROOT/build/run-screenshot.png}
mkdir -p "$(dirname "$SHOT")"
READY="$LOGS/ready.js"
echo "document.addEventListener('DOMContentLoaded', () => console.log('@@RUN-READY ' + location.pathname));" >"$READY"
SORVEL_TEST_SCRIPT=$READY SORVEL_CONSOLE_STDOUT=1 "$BIN" "$@" >"$LOGS/app.log" 2>&1 &
APP=$!
PIDS+=($APP)
for _ in $(seq 600); do
  grep -qE '@@RUN-READY /(index\.html)?$' "$LOGS/app.log" && break
  kill -0 $APP 2>/dev/null || { echo "run: the app ended early:" >&2; tail -20 "$LOGS/app.log" >&2; exit 1; }
  sleep 0.05
done
grep -qE '@@RUN-READY /(index\.html)?$' "$LOGS/app.log" || { echo "run: the main page did not load in 30 s" >&2; tail -20 "$LOGS/app.log" >&2; exit 1; }
sleep "${SORVEL_RUN_SETTLE:-2}"   # let the first paint and fonts settle
import -window root "$SHOT"
echo "run: main page loaded; screenshot of the windows saved to $SHOT"
echo "run: logs in $LOGS"
kill -TERM $APP 2>/dev/null || true
wait $APP 2>/dev/null || true
