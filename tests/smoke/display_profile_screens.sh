#!/usr/bin/env bash
# The screen's published colour profile with two screens side by side (an
# X server with two 800 x 600 outputs): the preview is shown in the colours of
# the screen the main window is on, `_ICC_PROFILE_<n>` for the n-th screen
# where it is set and `_ICC_PROFILE` otherwise, and is made again when the
# window moves to the other screen. Xvfb has a single output, so this runs
# the X.Org server with its dummy video driver.
source "$(dirname "$0")/x_session.bash"
binary=$1
helper=$2
for tool in Xorg openbox xdotool wmctrl xwininfo xrandr import; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
driver=$(find /usr/lib/xorg/modules/drivers -name 'dummy_drv.so' 2>/dev/null | head -n1)
[ -n "$driver" ] || skip "the X.Org dummy video driver is not installed"
[ "$(id -u)" = 0 ] || skip "the X.Org server takes a configuration file of the test's own only from root"

cd "$SMOKE_TMP"
cat >xorg.conf <<'CONF'
Section "Device"
  Identifier "card"
  Driver "dummy"
  VideoRam 16384
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "800x600" 40.00 800 840 968 1056 600 601 605 628 +hsync +vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "card"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "800x600"
    Virtual 1600 600
  EndSubSection
EndSection
CONF
exec 3<> displayfd
Xorg -displayfd 3 -config "$SMOKE_TMP/xorg.conf" -logfile "$SMOKE_TMP/xorg.log" -nolisten tcp -noreset \
  -auth /dev/null >xorg.out 2>&1 &
XVFB_PID=$!
number=""
for _ in $(seq 1 100); do
  number=$(head -n1 displayfd 2>/dev/null || true)
  [ -n "$number" ] && break
  sleep 0.1
done
[ -n "$number" ] || { cat xorg.out >&2; fail "the X server did not start"; }
export DISPLAY=":$number"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
# The second output to the right of the first, which stays the primary.
xrandr --addmode DUMMY1 800x600 && xrandr --output DUMMY1 --mode 800x600 --right-of DUMMY0 ||
  fail "no second screen"
openbox --sm-disable >openbox.log 2>&1 &
WM_PID=$!
for _ in $(seq 1 100); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done
wmctrl -m >/dev/null 2>&1 || fail "the window manager did not start"

"$helper" picture gradient.ppm picture.ppm || fail "no test picture"
convert picture.ppm -strip -depth 8 PNG24:picture.png
for kind in swapped wide; do "$helper" profile "$kind" "$kind.icc" || fail "no $kind profile"; done
# Only the second screen has a profile.
"$helper" set _ICC_PROFILE_1 swapped.icc

start_app "$binary"
read -r mx my < <(client_origin "$main")
xdotool mousemove $((mx + 170)) $((my + 280)) && sleep 0.2 && xdotool click 1
wait_window "Load an image" >/dev/null || fail "no open-file requester"
sleep 0.5
xdotool type --delay 5 "$SMOKE_TMP/picture.png"
xdotool key Return
wait_window "picture.png - Velmora" >/dev/null || fail "the picture did not open"

shows() {  # shows PROFILE|none: the preview, where the main window is now
  read -r mx my < <(client_origin "$main")
  for _ in $(seq 1 20); do
    import -window root -crop "320x200+$((mx + 12))+$((my + 12))" +repage -depth 8 "ppm:shot.ppm"
    if "$helper" compare "$1" gradient.ppm shot.ppm 1 >compare.log; then
      echo "preview at ($mx, $my), $1: $(cat compare.log)"
      return 0
    fi
    sleep 0.2
  done
  cat compare.log >&2
  return 1
}

move_to() {  # move_to X: the main window's left edge, through the window manager
  xdotool windowmove "$main" "$1" 100
  for _ in $(seq 1 30); do
    read -r mx my < <(client_origin "$main")
    [ $((mx >= 800)) = $(($1 >= 800)) ] && return 0
    sleep 0.1
  done
  fail "the main window did not move to x $1"
}

shows none || fail "the first screen, without a profile, changed the preview"
move_to 1000
shows swapped.icc || fail "on the second screen the preview is not in its profile's colours"
"$helper" set _ICC_PROFILE wide.icc
move_to 100
shows wide.icc || fail "back on the first screen the preview is not in every screen's profile's colours"
move_to 1000
shows swapped.icc || fail "the second screen's own profile does not win over every screen's"

close_and_expect_status_zero "$main"
echo "PASS"
