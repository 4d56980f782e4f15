#!/usr/bin/env bash
# The real binary's choice of window system. On a Wayland session it is a
# native client of the compositor, even when an X server is reachable too (as
# XWayland is); it falls back to X when the compositor cannot be reached or
# Qt's Wayland plugin is missing; a platform the user names wins; and with
# no display at all it says so in one line and exits with status 1. A
# headless weston is the Wayland desktop and the private Xvfb stands in for
# XWayland.
source "$(dirname "$0")/x_session.bash"
binary=$1
command -v weston >/dev/null || skip "weston is not installed"
compgen -G "/usr/lib/*/qt6/plugins/platforms/libqwayland-*.so" >/dev/null || skip "qt6-wayland is not installed"
start_x 1024x768
unset QT_QPA_PLATFORM

# wayland-0 in a private runtime folder: the name Qt falls back to when only
# XDG_SESSION_TYPE says Wayland.
export XDG_RUNTIME_DIR="$SMOKE_TMP/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
weston --backend=headless-backend.so --use-pixman --socket=wayland-0 --idle-time=0 --no-config \
  >"$SMOKE_TMP/weston.log" 2>&1 &
WESTON_PID=$!
trap '[ -n "${WESTON_PID:-}" ] && kill "$WESTON_PID" 2>/dev/null; cleanup_session' EXIT
for _ in $(seq 1 100); do
  [ -S "$XDG_RUNTIME_DIR/wayland-0" ] && break
  sleep 0.1
done
[ -S "$XDG_RUNTIME_DIR/wayland-0" ] || fail "weston did not start: $(tail -n 5 "$SMOKE_TMP/weston.log")"

# Each case writes a log of its own, made empty before the program starts, so
# that no wait below can read what an earlier case wrote.
new_log() { mktemp "$SMOKE_TMP/app.XXXXXX.log"; }

# On weston: the protocol trace shows the About box's title, and nothing
# appears on the X server. A headless compositor has no input to close the
# program with, so it is ended by its id.
expect_on_weston() {  # expect_on_weston DESCRIPTION ENV...
  local what=$1 log
  shift
  log=$(new_log)
  env -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE "$@" WAYLAND_DEBUG=client "$binary" >"$log" 2>&1 &
  APP_PID=$!
  for _ in $(seq 1 150); do
    grep -q 'set_title("About")' "$log" && break
    kill -0 "$APP_PID" 2>/dev/null || break
    sleep 0.1
  done
  grep -q 'set_title("About")' "$log" ||
    fail "$what: no About box on weston: $(grep -v '^\[' "$log" | tail -n 5)"
  sleep 0.5
  [ -z "$(xdotool search --name '^(About|Velmora)$' 2>/dev/null)" ] || fail "$what: a window appeared on the X server"
  kill "$APP_PID"
  wait "$APP_PID" 2>/dev/null || true
  APP_PID=""
}

# On X: the About box, dismissed with Return, then the main window closed by
# its close button; the program ends with status 0.
expect_on_x() {  # expect_on_x DESCRIPTION COMMAND ENV...
  local what=$1 command=$2 log
  shift 2
  log=$(new_log)
  env -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE "$@" "$command" >"$log" 2>&1 &
  APP_PID=$!
  local about main
  about=$(wait_window "About") || { cat "$log" >&2; fail "$what: no About box on the X server"; }
  main=$(wait_window "Velmora") || fail "$what: no main window"
  xdotool key Return
  wait_gone "$about" || fail "$what: the About box did not go away"
  wait_active "$main" || fail "$what: the main window is not active"
  close_and_expect_status_zero "$main"
}

# Both ways a Wayland session shows itself: its display, or only the session type.
expect_on_weston "WAYLAND_DISPLAY and XDG_SESSION_TYPE" WAYLAND_DISPLAY=wayland-0 XDG_SESSION_TYPE=wayland
expect_on_weston "WAYLAND_DISPLAY" WAYLAND_DISPLAY=wayland-0
expect_on_weston "XDG_SESSION_TYPE" XDG_SESSION_TYPE=wayland

# The fallbacks: a compositor that is not there, and Qt without its Wayland
# plugin (a copy of the program whose qt.conf shows Qt only the xcb plugin).
expect_on_x "an absent compositor" "$binary" WAYLAND_DISPLAY=wayland-velmora-absent XDG_SESSION_TYPE=wayland
mkdir -p "$SMOKE_TMP/noplugin/bin" "$SMOKE_TMP/noplugin/plugins/platforms"
cp "$binary" "$SMOKE_TMP/noplugin/bin/velmora"
xcb_plugin=$(compgen -G "/usr/lib/*/qt6/plugins/platforms/libqxcb.so" | head -n1)
ln -s "$xcb_plugin" "$SMOKE_TMP/noplugin/plugins/platforms/"
printf '[Paths]\nPlugins = %s\n' "$SMOKE_TMP/noplugin/plugins" >"$SMOKE_TMP/noplugin/bin/qt.conf"
expect_on_x "no Wayland plugin" "$SMOKE_TMP/noplugin/bin/velmora" WAYLAND_DISPLAY=wayland-0 XDG_SESSION_TYPE=wayland

# A platform the user names wins over the session.
expect_on_x "QT_QPA_PLATFORM=xcb" "$binary" WAYLAND_DISPLAY=wayland-0 QT_QPA_PLATFORM=xcb

# No display at all, or none that answers: one line naming both variables,
# status 1, and no abort. The runtime folder is an empty one here, so that
# the session type alone finds no compositor.
mkdir -m 700 "$SMOKE_TMP/empty-runtime"
for session in "" "WAYLAND_DISPLAY=wayland-velmora-absent DISPLAY=:9999" "XDG_SESSION_TYPE=wayland DISPLAY=unix:9999.0"; do
  status=0
  env -u WAYLAND_DISPLAY -u DISPLAY -u XDG_SESSION_TYPE XDG_RUNTIME_DIR="$SMOKE_TMP/empty-runtime" $session \
    timeout 20 "$binary" >"$SMOKE_TMP/out.log" 2>"$SMOKE_TMP/err.log" || status=$?
  [ "$status" = 1 ] || fail "no display ($session): exit status $status"
  [ "$(wc -l <"$SMOKE_TMP/err.log")" = 1 ] || fail "no display ($session): $(cat "$SMOKE_TMP/err.log")"
  grep -q WAYLAND_DISPLAY "$SMOKE_TMP/err.log" && grep -q -w DISPLAY "$SMOKE_TMP/err.log" ||
    fail "no display ($session): the line does not name WAYLAND_DISPLAY and DISPLAY: $(cat "$SMOKE_TMP/err.log")"
  [ ! -s "$SMOKE_TMP/out.log" ] || fail "no display ($session): wrote to standard output"
done
echo "PASS"
