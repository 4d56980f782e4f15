#!/usr/bin/env bash
# Takes main_window.png: the real binary on a private X screen with openbox,
# a drawn sunset opened through Ctrl+O and the Sepia filter chosen with the
# arrow keys, the window cut out with its frame.
#   docs/screenshots/main_window.sh build/velmora
source "$(dirname "$0")/../../tests/smoke/x_session.bash"
binary=$(realpath "$1")
out="$(cd "$(dirname "$0")" && pwd)/main_window.png"
start_x 1024x768

picture="$SMOKE_TMP/sunset.png"
convert -size 640x480 gradient:'#ffb347'-'#6a3093' \
  \( -size 640x480 xc:none -fill '#fff3b0' -draw 'circle 420,250 420,190' \) -composite \
  -fill '#2e4a3f' -draw 'path "M 0,360 Q 160,280 320,350 T 640,330 L 640,480 L 0,480 Z"' \
  -fill '#1d3029' -draw 'path "M 0,420 Q 200,360 420,410 T 640,400 L 640,480 L 0,480 Z"' "$picture"

start_app "$binary"
sleep 0.5
xdotool key ctrl+o
wait_window "Load an image" >/dev/null || fail "no open-file requester"
sleep 0.5
xdotool type --delay 5 "$picture"
xdotool key Return
wait_window "sunset.png - Velmora" >/dev/null || fail "the picture did not open"
# Sepia is the 26th row; the list has the focus.
for _ in $(seq 1 25); do xdotool key Down; sleep 0.05; done
sleep 1
import -frame -window "$main" "$out"
xdotool key ctrl+q
wait_exit "$APP_PID" 10
echo "$out"
