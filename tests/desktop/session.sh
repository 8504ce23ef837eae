#!/usr/bin/env bash
# tests/desktop/session.sh CMD [ARGS...]: runs CMD inside a private headless
# desktop: Xvfb (-noreset, free display), a private session bus that activates
# nothing by itself, an unlocked secret keyring, a PulseAudio server with a null
# speaker and a virtual microphone, and notification / tray-watcher stand-ins.
# Everything is torn down by PID afterwards; CMD's exit code is returned.
#
# Inside CMD: DISPLAY, DBUS_SESSION_BUS_ADDRESS, PULSE_SERVER, HOME, XDG_* point
# into $SORVEL_SESSION_ROOT. Feed the microphone with
#   paplay --device=micfeed file.wav
# Notifications are recorded as JSON lines in $SORVEL_NOTIFICATIONS_LOG, tray
# registrations in $SORVEL_TRAY_LOG. SESSION_NO_AUDIO=1 / SESSION_NO_KEYRING=1
# skip those services, SESSION_NO_TRAY=1 the tray watcher (a desktop without a
# tray, as stock GNOME); SESSION_KEEP=1 keeps the folder for inspection.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
[ $# -gt 0 ] || { echo "usage: $0 CMD [ARGS...]" >&2; exit 2; }

if [ "${_SORVEL_SESSION_INNER:-}" != 1 ]; then
  ROOT=$(mktemp -d /tmp/sorvel-session.XXXXXX)
  mkdir -p "$ROOT"/{home,xdg,pulse,dbus-services,logs,data,config,cache}
  chmod 700 "$ROOT" "$ROOT/xdg"
  PIDS=()
  cleanup() {
    local rc=$?
    for ((i=${#PIDS[@]}-1; i>=0; i--)); do kill "${PIDS[$i]}" 2>/dev/null || true; done
    for ((i=${#PIDS[@]}-1; i>=0; i--)); do wait "${PIDS[$i]}" 2>/dev/null || true; done
    if [ "${SESSION_KEEP:-0}" = 1 ]; then echo "session folder kept: $ROOT" >&2; else rm -rf "$ROOT"; fi
    exit $rc
  }
  trap cleanup EXIT
  trap 'exit 143' TERM
  trap 'exit 130' INT

  # -displayfd picks a free display number itself; no races between suites.
  Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp -noreset 5>"$ROOT/display" >"$ROOT/logs/xvfb.log" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 200); do [ -s "$ROOT/display" ] && break; sleep 0.025; done
  [ -s "$ROOT/display" ] || { echo "Xvfb did not start: $(cat "$ROOT/logs/xvfb.log")" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$ROOT/display")"
  for _ in $(seq 200); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.025; done

  if [ "${WM:-0}" = 1 ] && command -v openbox >/dev/null; then
    openbox --sm-disable >"$ROOT/logs/openbox.log" 2>&1 &
    PIDS+=($!)
    for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.05; done
  fi

  # Only our own service folder: nothing is D-Bus-activated behind our back.
  cat >"$ROOT/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$ROOT</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
  <servicedir>$ROOT/dbus-services</servicedir>
</busconfig>
CONF

  export HOME="$ROOT/home" XDG_RUNTIME_DIR="$ROOT/xdg" XDG_CONFIG_HOME="$ROOT/config"
  export XDG_DATA_HOME="$ROOT/data" XDG_CACHE_HOME="$ROOT/cache" XDG_STATE_HOME="$ROOT/home/.local/state"
  export NO_AT_BRIDGE=1 GTK_A11Y=none PULSE_SERVER="unix:$ROOT/pulse/native"
  export SORVEL_SESSION_ROOT="$ROOT" SORVEL_NOTIFICATIONS_LOG="$ROOT/logs/notifications.jsonl" SORVEL_TRAY_LOG="$ROOT/logs/tray.jsonl"
  unset DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER WAYLAND_DISPLAY
  export _SORVEL_SESSION_INNER=1
  set +e
  dbus-run-session --config-file="$ROOT/session.conf" -- "$0" "$@" 2> >(grep --line-buffered -v 'Failed to set fd limit' >&2)
  rc=$?
  set -e
  exit $rc
fi

# Inside the private bus.
unset _SORVEL_SESSION_INNER
ROOT=$SORVEL_SESSION_ROOT
PIDS=()
cleanup_inner() {
  for ((i=${#PIDS[@]}-1; i>=0; i--)); do kill "${PIDS[$i]}" 2>/dev/null || true; done
  for ((i=${#PIDS[@]}-1; i>=0; i--)); do wait "${PIDS[$i]}" 2>/dev/null || true; done
}
trap cleanup_inner EXIT

if [ "${SESSION_NO_AUDIO:-0}" != 1 ] && command -v pulseaudio >/dev/null; then
  cat >"$ROOT/pulse/session.pa" <<PA
load-module module-native-protocol-unix socket=$ROOT/pulse/native auth-anonymous=1
load-module module-null-sink sink_name=spk sink_properties=device.description=TestSpeaker
load-module module-null-sink sink_name=micfeed rate=48000 channels=1 sink_properties=device.description=MicFeed
load-module module-virtual-source source_name=vmic master=micfeed.monitor source_properties=device.description=TestVirtualMic
set-default-sink spk
set-default-source vmic
PA
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=false -F "$ROOT/pulse/session.pa" \
    --log-target=stderr >"$ROOT/logs/pulse.log" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 200); do pactl info >/dev/null 2>&1 && break; sleep 0.025; done
  # A low-latency reader keeps the monitor warm; the first capture buffer would otherwise take ~2 s.
  parec -d micfeed.monitor --latency-msec=10 >/dev/null 2>&1 &
  PIDS+=($!)
fi

if [ "${SESSION_NO_KEYRING:-0}" != 1 ] && command -v gnome-keyring-daemon >/dev/null; then
  printf 'session-pass' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$ROOT/logs/keyring.log" 2>&1 &
  PIDS+=($!)
fi

/usr/bin/python3 "$HERE/notifications_standin.py" >"$ROOT/logs/notifications-standin.log" 2>&1 &
PIDS+=($!)
if [ "${SESSION_NO_TRAY:-0}" != 1 ]; then
  /usr/bin/python3 "$HERE/tray_watcher_standin.py" >"$SORVEL_TRAY_LOG" 2>"$ROOT/logs/tray-standin.log" &
  PIDS+=($!)
fi

wait_name() { gdbus wait --session --timeout 10 "$1" || echo "session: $1 did not appear" >&2; }
[ "${SESSION_NO_KEYRING:-0}" != 1 ] && wait_name org.freedesktop.secrets
wait_name org.freedesktop.Notifications
[ "${SESSION_NO_TRAY:-0}" != 1 ] && wait_name org.kde.StatusNotifierWatcher

set +e
"$@"
rc=$?
set -e
exit $rc
