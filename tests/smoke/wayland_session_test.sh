#!/usr/bin/env bash
# On a Wayland desktop that also offers XWayland, the program must run on the
# X server (xcb), where it can place and activate its windows, unless the user
# names a Qt platform. A headless Weston is the Wayland desktop and the
# private Xvfb stands in for XWayland. Without Weston or Qt's Wayland plugin,
# only a Wayland display that does not exist is tried.
source "$(dirname "$0")/x_session.bash"
binary=$1
start_x 1024x768
unset QT_QPA_PLATFORM

compositor=yes
command -v weston >/dev/null || compositor="no weston"
compgen -G "/usr/lib/*/qt6/plugins/platforms/libqwayland-*.so" >/dev/null || compositor="no qt6-wayland"
if [ "$compositor" = yes ]; then
  # wayland-0 in a private runtime folder: the name Qt falls back to when
  # only XDG_SESSION_TYPE says Wayland.
  export XDG_RUNTIME_DIR="$SMOKE_TMP/runtime"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  weston --backend=headless-backend.so --socket=wayland-0 --idle-time=0 --no-config \
    >"$SMOKE_TMP/weston.log" 2>&1 &
  WESTON_PID=$!
  trap '[ -n "${WESTON_PID:-}" ] && kill "$WESTON_PID" 2>/dev/null; cleanup_session' EXIT
  for _ in $(seq 1 100); do
    [ -S "$XDG_RUNTIME_DIR/wayland-0" ] && break
    sleep 0.1
  done
  [ -S "$XDG_RUNTIME_DIR/wayland-0" ] || fail "weston did not start: $(tail -n 5 "$SMOKE_TMP/weston.log")"
  wayland=wayland-0
else
  echo "NOTE: $compositor; trying an absent Wayland display only"
  wayland=wayland-velmora-absent
fi

# Both ways a Wayland session shows itself: its display, or only the session type.
for session in "WAYLAND_DISPLAY=$wayland XDG_SESSION_TYPE=wayland" "WAYLAND_DISPLAY=$wayland" \
               "XDG_SESSION_TYPE=wayland"; do
  env -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE $session "$binary" >"$SMOKE_TMP/app.log" 2>&1 &
  APP_PID=$!
  about=$(wait_window "About") || { cat "$SMOKE_TMP/app.log" >&2; fail "$session: no About box on the X server"; }
  main=$(wait_window "Velmora") || fail "$session: no main window"
  xdotool key Return
  wait_gone "$about" || fail "$session: the About box did not go away"
  wait_active "$main" || fail "$session: the main window is not active"
  close_and_expect_status_zero "$main"
done

# A platform the user names wins: asked for Wayland, the program opens its
# About box on the Wayland desktop, and nothing on the X server.
[ "$compositor" = yes ] || { echo "PASS (without a Wayland compositor)"; exit 0; }
WAYLAND_DEBUG=client WAYLAND_DISPLAY=$wayland QT_QPA_PLATFORM=wayland "$binary" >"$SMOKE_TMP/app.log" 2>&1 &
APP_PID=$!
for _ in $(seq 1 150); do
  grep -q 'set_title("About")' "$SMOKE_TMP/app.log" && break
  kill -0 "$APP_PID" 2>/dev/null || break
  sleep 0.1
done
grep -q 'set_title("About")' "$SMOKE_TMP/app.log" ||
  fail "QT_QPA_PLATFORM=wayland: no About box on Weston: $(grep -v '^\[' "$SMOKE_TMP/app.log" | tail -n 5)"
[ -z "$(xdotool search --name '^(About|Velmora)$' 2>/dev/null)" ] ||
  fail "QT_QPA_PLATFORM=wayland: a window appeared on the X server"
echo "PASS"
