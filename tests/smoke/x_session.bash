# Shared by the smoke tests: a private X server with a window manager, and
# small helpers to wait for windows. Sourced, not run.
set -euo pipefail

SMOKE_TMP=$(mktemp -d)
cleanup_session() {
  [ -n "${APP_PID:-}" ] && kill "$APP_PID" 2>/dev/null || true
  [ -n "${WM_PID:-}" ] && kill "$WM_PID" 2>/dev/null || true
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$SMOKE_TMP"
}
trap cleanup_session EXIT

# ctest reads this status as "skipped" (SKIP_RETURN_CODE), never as a pass.
SKIP_STATUS=77
skip() {
  echo "SKIP: $*"
  exit "$SKIP_STATUS"
}

fail() {
  echo "FAIL: $*" >&2
  if [ -n "${DISPLAY:-}" ] && command -v import >/dev/null; then
    import -window root "$SMOKE_TMP/failure.png" 2>/dev/null && echo "screenshot: $SMOKE_TMP/failure.png" >&2
  fi
  exit 1
}

start_x() {  # start_x WIDTHxHEIGHT
  for tool in Xvfb openbox xdotool wmctrl xwininfo; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
  exec 3<> "$SMOKE_TMP/displayfd"
  Xvfb -displayfd 3 -screen 0 "${1}x24" -nolisten tcp -auth /dev/null >"$SMOKE_TMP/xvfb.log" 2>&1 &
  XVFB_PID=$!
  local number=""
  for _ in $(seq 1 100); do
    number=$(head -n1 "$SMOKE_TMP/displayfd" 2>/dev/null || true)
    [ -n "$number" ] && break
    sleep 0.1
  done
  [ -n "$number" ] || fail "Xvfb did not start"
  export DISPLAY=":$number"
  unset WAYLAND_DISPLAY
  export QT_QPA_PLATFORM=xcb
  openbox --sm-disable >"$SMOKE_TMP/openbox.log" 2>&1 &
  WM_PID=$!
  for _ in $(seq 1 100); do
    wmctrl -m >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "the window manager did not start"
}

wait_window() {  # wait_window EXACT_TITLE -> window id
  for _ in $(seq 1 150); do
    local id
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1 || true)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.1
  done
  return 1
}

wait_gone() {  # wait_gone WINDOW_ID
  for _ in $(seq 1 100); do
    xwininfo -id "$1" 2>/dev/null | grep -q "IsViewable" || return 0
    sleep 0.1
  done
  return 1
}

client_size() {  # client_size WINDOW_ID -> "W H"
  xwininfo -id "$1" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w, h}'
}

client_origin() {  # client_origin WINDOW_ID -> "X Y" on the screen
  xwininfo -id "$1" | awk '/Absolute upper-left X:/{x=$4} /Absolute upper-left Y:/{y=$4} END{print x, y}'
}

active_window() { xdotool getactivewindow 2>/dev/null || true; }

wait_exit() {  # wait_exit PID SECONDS -> exit status, or fails on time-out
  for _ in $(seq 1 $(($2 * 10))); do
    if ! kill -0 "$1" 2>/dev/null; then
      local status=0
      wait "$1" || status=$?
      APP_PID=""
      return "$status"
    fi
    sleep 0.1
  done
  fail "the program did not end"
}

# The viewer: a window other than MAIN that takes the focus and covers the
# whole WIDTH x HEIGHT screen from its top-left corner; fails otherwise.
wait_viewer() {  # wait_viewer MAIN_ID WIDTH HEIGHT -> window id
  local active vw vh vx vy viewer=""
  for _ in $(seq 1 50); do
    active=$(active_window)
    if [ -n "$active" ] && [ "$active" != "$1" ]; then
      read -r vw vh < <(client_size "$active")
      [ "$vw" = "$2" ] && [ "$vh" = "$3" ] && { viewer=$active; break; }
    fi
    sleep 0.1
  done
  [ -n "$viewer" ] || fail "no viewer window covering the ${2}x${3} screen has the focus"
  read -r vx vy < <(client_origin "$viewer")
  [ "$vx" = 0 ] && [ "$vy" = 0 ] || fail "viewer at ($vx, $vy), not (0, 0)"
  echo "$viewer"
}

wait_active() {  # wait_active WINDOW_ID -> fails unless it becomes the active window
  for _ in $(seq 1 30); do
    [ "$(active_window)" = "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# The close button, through the window manager as a person's click would go;
# the program must end by itself with status 0.
close_and_expect_status_zero() {  # close_and_expect_status_zero WINDOW_ID
  wmctrl -i -c "$1"
  local status=0
  wait_exit "$APP_PID" 15 || status=$?
  [ "$status" = 0 ] || fail "exit status $status"
}

# Starts the program with its output in app.log, answers the About box it
# shows at start, and leaves the main window's id in `main`.
start_app() {  # start_app BINARY
  "$1" >"$SMOKE_TMP/app.log" 2>&1 &
  APP_PID=$!
  local about
  about=$(wait_window "About") || fail "no About box"
  main=$(wait_window "Velmora") || fail "no main window"
  xdotool key Return
  wait_gone "$about" || fail "the About box did not go away"
}

click_at() {  # click_at X Y [REPEAT]
  xdotool mousemove "$1" "$2"
  sleep 0.2
  xdotool click --repeat "${3:-1}" --delay 60 1
}

# Runs a Python check of the real binary on a 1024 x 768 X screen, with the
# accessibility bus of a private D-Bus session, as a screen reader meets it.
run_atspi_check() {  # run_atspi_check SCRIPT.py BINARY
  command -v convert >/dev/null || skip "ImageMagick is not installed"
  command -v dbus-run-session >/dev/null || skip "dbus-run-session (dbus-daemon) is not installed"
  [ -x /usr/libexec/at-spi-bus-launcher ] || skip "at-spi2-core is not installed"
  # Debian's own Python, where python3-pyatspi lives, whatever python3 the
  # PATH finds first; -B keeps it from writing its byte code into the tree.
  /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed"
  start_x 1024x768
  dbus-run-session -- /usr/bin/python3 -B "$1" "$2"
}
