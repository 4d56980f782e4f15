#!/usr/bin/env bash
# The real binary on a real 1440 x 900 X screen: open a picture through the
# requester, double-click the preview, check that the viewer covers the
# screen with the picture placed by the fit rule, click it away and find the
# main window active again; then save the result through the real save
# requester, typing a name without ".png".
source "$(dirname "$0")/x_session.bash"
binary=$1
command -v convert >/dev/null || skip "ImageMagick is not installed"
start_x 1440x900

picture="$SMOKE_TMP/red.png"
convert -size 640x480 xc:'#ff0000' "$picture"

start_app "$binary"
read -r mx my < <(client_origin "$main")

# "Load an image", then type the path into the requester.
click_at $((mx + 170)) $((my + 280))
dialog=$(wait_window "Load an image") || fail "no open-file requester"
sleep 0.5
xdotool type --delay 5 "$picture"
xdotool key Return
wait_window "red.png - Velmora" >/dev/null || fail "the picture did not open"

# The preview hugs its 320 x 240 picture at (10, 10) of the window.
click_at $((mx + 170)) $((my + 130)) 2
viewer=$(wait_viewer "$main" 1440 900) || exit 1

sleep 0.5
import -window root "$SMOKE_TMP/viewer.png"
pixel() { convert "$SMOKE_TMP/viewer.png" -format "%[fx:int(255*p{$1,$2}.r)],%[fx:int(255*p{$1,$2}.g)]" info:; }
# 640 x 480 on 1440 x 900: 1200 x 900 at (120, 0).
[ "$(pixel 119 450)" = "0,0" ] || fail "left of the picture is not black: $(pixel 119 450)"
[ "$(pixel 120 450)" = "255,0" ] || fail "the picture does not start at x 120: $(pixel 120 450)"
[ "$(pixel 1319 0)" = "255,0" ] || fail "the picture does not reach x 1319 at the top: $(pixel 1319 0)"
[ "$(pixel 1320 899)" = "0,0" ] || fail "right of the picture is not black: $(pixel 1320 899)"

# A click beside the picture leaves the viewer open; one on it closes it.
click_at 60 450
sleep 0.5
xwininfo -id "$viewer" 2>/dev/null | grep -q IsViewable || fail "a click on the black area closed the viewer"
click_at 720 450
wait_gone "$viewer" || fail "a click on the picture did not close the viewer"
wait_active "$main" || fail "the main window did not get the focus back"

click_at $((mx + 400)) $((my + 280))
wait_window "Save image" >/dev/null || fail "no save requester"
sleep 0.5
xdotool type --delay 5 "$SMOKE_TMP/saved"
xdotool key Return
for _ in $(seq 1 50); do [ -s "$SMOKE_TMP/saved.png" ] && break; sleep 0.1; done
[ "$(head -c 8 "$SMOKE_TMP/saved.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] ||
  fail "saved.png is not a PNG file"
[ "$(identify -format '%w %h' "$SMOKE_TMP/saved.png")" = "640 480" ] || fail "the saved picture is not full size"

close_and_expect_status_zero "$main"
echo "PASS"
