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
