#!/usr/bin/env bash
# The program as a native Wayland client at a fractional scale: a headless
# sway (pixman renderer, so that grim's screenshots hold what it drew) with
# one output of 1440 x 900 units at the given scale, 2160 x 1350 pixels at
# 1.5. wayland_driver drives the program in-process and compares grim's
# screenshots: the preview must hold its 320 x 240 units' own device pixels
# (480 x 360 at 1.5) one to one, and the viewer must cover the output at its
# device size, pixel for pixel.
#
# That takes wp_fractional_scale_v1 from the compositor (sway 1.8 and later)
# and from Qt's Wayland plugin (Qt 6.5 and later). Where either lacks it
# (Debian 12: sway 1.7, Qt 6.4, which draw at the next whole scale and
# reduce) the test says so as not applicable, and passes.
#
#   wayland_fractional.sh SCALE DRIVER
set -euo pipefail
scale=$1 driver=$2
name="smoke.wayland_fractional_scale$scale"
for tool in sway swaymsg grim; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
compgen -G "/usr/lib/*/qt6/plugins/platforms/libqwayland-*.so" >/dev/null ||
  { echo "SKIP: Qt's Wayland plugin (qt6-wayland) is not installed"; exit 77; }

work=$(mktemp -d)
runtime=$(mktemp -d)
cleanup() {
  [ -n "${DRIVER_PID:-}" ] && kill "$DRIVER_PID" 2>/dev/null || true
  [ -n "${SWAY_PID:-}" ] && kill "$SWAY_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work" "$runtime"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  grep -v '^ *\[' "$work/driver.log" 2>/dev/null | tail -n 20 >&2 || true
  exit 1
}
not_applicable() {
  echo "[ NOT APPLICABLE ] $name: $*"
  [ -z "${VELMORA_NOT_APPLICABLE_LOG:-}" ] || echo "$name: $*" >>"$VELMORA_NOT_APPLICABLE_LOG"
  echo "PASS (not applicable)"
  exit 0
}

# Everything private to the test: run as root in a bare root there is no
# session, no D-Bus and no runtime directory. sway 1.7 refuses to run as
# root, so there it runs as nobody, owning the runtime directory; the
# clients, root, may still connect to its sockets.
export XDG_RUNTIME_DIR="$runtime"
chmod 700 "$XDG_RUNTIME_DIR"
as_compositor=()
if [ "$(id -u)" = 0 ]; then
  as_compositor=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups)
  chown nobody: "$XDG_RUNTIME_DIR"
fi
width=$(awk -v s="$scale" 'BEGIN { printf "%d", 1440 * s }')
height=$(awk -v s="$scale" 'BEGIN { printf "%d", 900 * s }')
# No borders or title bars from sway, and the program's fixed-size windows
# (which sway floats) at the output's corner: at a fractional scale the
# compositor rounds a window's place and size to its output's pixels, and
# only from a corner whose place is a whole number of pixels does a buffer
# of 520 x 310 units at 1.25 (650 x 387.5, so 388 rows) keep all its rows.
cat >"$XDG_RUNTIME_DIR/config" <<EOF
output HEADLESS-1 mode ${width}x${height} scale $scale position 0 0
xwayland disable
default_border none
default_floating_border none
for_window [app_id="io.github.velmora.Velmora"] move position 0 0
EOF
env -u WAYLAND_DISPLAY -u DISPLAY -u SWAYSOCK -u DBUS_SESSION_BUS_ADDRESS \
  WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
  "${as_compositor[@]}" sway --config "$XDG_RUNTIME_DIR/config" >"$work/sway.log" 2>&1 &
SWAY_PID=$!
socket=""
for _ in $(seq 1 100); do
  socket=$(find "$XDG_RUNTIME_DIR" -maxdepth 1 -type s -name 'wayland-*' -printf '%f\n' | head -n1)
  [ -n "$socket" ] && break
  kill -0 "$SWAY_PID" 2>/dev/null || break
  sleep 0.1
done
[ -n "$socket" ] || fail "sway did not start: $(tail -n 5 "$work/sway.log")"
export WAYLAND_DISPLAY=$socket
export SWAYSOCK
SWAYSOCK=$(find "$XDG_RUNTIME_DIR" -maxdepth 1 -type s -name 'sway-ipc.*' | head -n1)
# The output as configured, or the pixel sizes below mean nothing.
for _ in $(seq 1 50); do
  swaymsg -t get_outputs 2>/dev/null | grep -q "\"scale\": $scale\b" && break
  sleep 0.1
done
outputs=$(swaymsg -t get_outputs)
grep -q "\"scale\": $scale\b" <<<"$outputs" || fail "sway's output is not at scale $scale: $outputs"
grep -q "\"width\": $width," <<<"$outputs" || fail "sway's output is not $width pixels wide: $outputs"

run_client() {  # run_client LOG ARGUMENT...
  local log=$1
  shift
  env -u QT_QPA_PLATFORM -u QT_SCALE_FACTOR -u QT_SCREEN_SCALE_FACTORS -u QT_SCALE_FACTOR_ROUNDING_POLICY \
    -u QT_ENABLE_HIGHDPI_SCALING -u XDG_SESSION_TYPE -u DISPLAY \
    WAYLAND_DEBUG=client VELMORA_SCREENSHOTS=grim "$driver" "$@" >"$log" 2>&1
}

# Whether the compositor offers the protocol, and whether Qt takes it up.
run_client "$work/probe.log" --probe || fail "the driver could not connect to sway: $(tail -n 5 "$work/probe.log")"
offered() { grep -Eq "global\(.*\"$1\"" "$work/probe.log"; }
bound() { grep -Eq "bind\(.*\"$1\"" "$work/probe.log"; }
offered wl_compositor || fail "the probe's protocol trace lists no globals"
lacking=()
offered wp_fractional_scale_manager_v1 ||
  lacking+=("$(sway --version | sed 's/ version / /') offers no wp_fractional_scale_v1")
if ! bound wp_fractional_scale_manager_v1 && offered wp_fractional_scale_manager_v1; then
  lacking+=("Qt's Wayland plugin does not speak wp_fractional_scale_v1")
elif ! bound wp_fractional_scale_manager_v1; then
  # Nothing offered to bind; Qt's own part is told from its library.
  qt=$(compgen -G "/usr/lib/*/libQt6WaylandClient.so.6" | head -n1 || true)
  if [ -z "$qt" ] || ! grep -qa wp_fractional_scale_manager_v1 "$qt"; then
    lacking+=("Qt's Wayland plugin does not speak wp_fractional_scale_v1")
  fi
fi
if [ ${#lacking[@]} -gt 0 ]; then
  not_applicable "$(IFS=';'; echo "${lacking[*]}" | sed 's/;/; /g') (drawn at the next whole scale and reduced by the compositor)"
fi

mkdir "$work/driver"
status=0
run_client "$work/driver.log" "$scale" "$work/driver" || status=$?
grep -v '^ *\[' "$work/driver.log" | grep -v '^ *$' | tail -n 30
[ "$status" = 0 ] || fail "the driver's checks failed (status $status)"

# What the client asked of the compositor and was told by it: the window's
# own scale in 120ths, and buffers of device pixels shown over the window's
# units through the viewport rather than a whole buffer scale.
trace() { grep -Eq "$1" "$work/driver.log" || fail "the protocol trace shows no $2"; }
preferred=$(awk -v s="$scale" 'BEGIN { printf "%d", s * 120 }')
trace 'bind\(.*"wp_viewporter"' "binding of wp_viewporter"
trace "preferred_scale\\($preferred\\)" "preferred scale of $preferred/120"
trace 'set_destination\([0-9]+, [0-9]+\)' "viewport destination"
trace 'set_app_id\("io\.github\.velmora\.Velmora"\)' "app id"
trace 'set_fullscreen\(wl_output' "full-screen request"
! grep -Eq 'set_buffer_scale\([2-9]' "$work/driver.log" || fail "a buffer was drawn at a whole scale above 1"
echo "PASS"
