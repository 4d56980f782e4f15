#!/usr/bin/env bash
# The real binary on a real X server: About box first, then a fixed 520 x 310
# "Velmora" window whose close button ends the program with status 0.
source "$(dirname "$0")/x_session.bash"
binary=$1
start_x 1440x900

"$binary" >"$SMOKE_TMP/app.log" 2>&1 &
APP_PID=$!

about=$(wait_window "About") || fail "no About box"
main=$(wait_window "Velmora") || fail "no main window behind the About box"
[ "$(active_window)" = "$about" ] || fail "the About box is not the active window"
xwininfo -id "$about" | grep -q IsViewable || fail "About box not viewable"

xdotool key Return
wait_gone "$about" || fail "the About box did not go away"

read -r width height < <(client_size "$main")
[ "$width" = 520 ] && [ "$height" = 310 ] || fail "main window is ${width}x${height}, not 520x310"
[ "$(xdotool getwindowname "$main")" = "Velmora" ] || fail "title is not Velmora"
wait_active "$main" || fail "the main window is not active after the About box"

close_and_expect_status_zero "$main"
echo "PASS"
