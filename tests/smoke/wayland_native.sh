#!/usr/bin/env bash
# The program as a native Wayland client of a real compositor: a headless
# weston (pixman renderer, so that its screenshots hold what it drew) with a
# 1440 x 900 output at the given scale, and an X server reachable beside it
# as XWayland would be. wayland_driver drives the program in-process and
# compares the compositor's screenshots; the client's protocol trace shows
# what it asked the compositor for; nothing may appear on the X server.
#
#   wayland_native.sh SCALE DRIVER [DOCS_DIR]
set -euo pipefail
scale=$1 driver=$2 docs=${3:-}
for tool in weston weston-screenshooter Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
compgen -G "/usr/lib/*/qt6/plugins/platforms/libqwayland-*.so" >/dev/null ||
  { echo "SKIP: Qt's Wayland plugin (qt6-wayland) is not installed"; exit 77; }

work=$(mktemp -d)
cleanup() {
  [ -n "${DRIVER_PID:-}" ] && kill "$DRIVER_PID" 2>/dev/null || true
  [ -n "${WESTON_PID:-}" ] && kill "$WESTON_PID" 2>/dev/null || true
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  grep -v '^\[' "$work/driver.log" 2>/dev/null | tail -n 20 >&2 || true
  exit 1
}

exec 3<> "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -auth /dev/null >"$work/xvfb.log" 2>&1 &
XVFB_PID=$!
number=""
for _ in $(seq 1 100); do
  number=$(head -n1 "$work/displayfd" 2>/dev/null || true)
  [ -n "$number" ] && break
  sleep 0.1
done
[ -n "$number" ] || fail "Xvfb did not start"

export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The desktop shell without its panel: weston 14 (Debian 13) now and then
# maps a window that asked to be full screen before its first frame 32 units
# down, under the panel, though it configured it full screen at the
# output's size. Without the panel nothing is above the viewer, and the
# full-screen state is still checked, from the configure and the trace.
printf '[shell]\npanel-position=none\n' >"$work/weston.ini"
weston --backend=headless-backend.so --use-pixman --width=1440 --height=900 --scale="$scale" \
  --socket=wayland-velmora --idle-time=0 --config="$work/weston.ini" --debug >"$work/weston.log" 2>&1 &
WESTON_PID=$!
for _ in $(seq 1 100); do
  [ -S "$XDG_RUNTIME_DIR/wayland-velmora" ] && break
  sleep 0.1
done
[ -S "$XDG_RUNTIME_DIR/wayland-velmora" ] || fail "weston did not start: $(tail -n 5 "$work/weston.log")"
sleep 0.5  # the desktop shell's background comes up

mkdir "$work/driver"
env -u QT_QPA_PLATFORM -u QT_SCALE_FACTOR -u QT_SCREEN_SCALE_FACTORS -u XDG_SESSION_TYPE \
  DISPLAY=":$number" WAYLAND_DISPLAY=wayland-velmora WAYLAND_DEBUG=client \
  "$driver" "$scale" "$work/driver" ${docs:+"$docs"} >"$work/driver.log" 2>&1 &
DRIVER_PID=$!
status=0
wait "$DRIVER_PID" || status=$?
DRIVER_PID=""
grep -v '^\[' "$work/driver.log" | grep -v '^ *$' | tail -n 30
[ "$status" = 0 ] || fail "the driver's checks failed (status $status)"

# What the client asked of the compositor (extended regular expressions). An
# object is written wl_output@10 by libwayland 1.21 (Debian 12) and
# wl_output#10 by 1.23 (Debian 13).
trace() { grep -q -E "$1" "$work/driver.log" || fail "the protocol trace shows no $1"; }
trace 'set_app_id\("io\.github\.velmora\.Velmora"\)'
trace 'set_fullscreen\(wl_output[@#][0-9]+'
trace 'set_parent\(xdg_toplevel[@#][0-9]+'
[ "$scale" = 1 ] || trace "set_buffer_scale\\($scale\\)"
# Nothing on the X server that XWayland would be.
[ -z "$(DISPLAY=":$number" xdotool search --name '.' 2>/dev/null)" ] || fail "a window appeared on the X server"
echo "PASS"
