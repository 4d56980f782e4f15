# Shared by the scaled-display smoke tests: the real binary on an X screen
# whose device pixels Qt scales by QT_SCALE_FACTOR, as on a high-density
# laptop. The layout stays 1440 x 900 units; the preview and the viewer must
# show the screen's own pixels. Sourced, not run.

# run_scaled_display SCALE DEVICE_WIDTH DEVICE_HEIGHT, where the device size
# is 1440 x 900 units times SCALE.
run_scaled_display() {
  local scale=$1 width=$2 height=$3
  local tool
  for tool in Xvfb openbox xdotool wmctrl xwininfo convert compare import; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
  source "$(dirname "${BASH_SOURCE[0]}")/x_session.bash"
  local binary=$BINARY
  start_x "${width}x${height}"
  unset QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR QT_DEVICE_PIXEL_RATIO QT_ENABLE_HIGHDPI_SCALING
  export QT_SCALE_FACTOR=$scale
  unit() { awk -v u="$1" -v s="$scale" 'BEGIN { printf "%d", u * s }'; }  # whole units to device pixels

  # The preview picture: random one-pixel detail at the preview's device
  # size, each pixel doubled, so the smooth 2 : 1 reduction that the preview
  # must make gives back exactly the detail (and a preview made at 320 x 240
  # and blown up gives blocks).
  local pw ph
  pw=$(unit 320) ph=$(unit 240)
  convert -size "${pw}x${ph}" xc: +noise Random -alpha off -depth 8 "PNG24:$SMOKE_TMP/detail.png"
  convert "$SMOKE_TMP/detail.png" -scale 200% -depth 8 "PNG24:$SMOKE_TMP/preview.png"
  # The viewer picture: random detail at the screen's own size, fitted to
  # 1440 x 900 units, so the viewer must show it pixel for pixel.
  convert -size "${width}x${height}" xc: +noise Random -alpha off -depth 8 "PNG24:$SMOKE_TMP/viewer.png"

  "$binary" >"$SMOKE_TMP/app.log" 2>&1 &
  APP_PID=$!
  local about main
  about=$(wait_window "About") || fail "no About box"
  main=$(wait_window "Velmora") || fail "no main window"
  xdotool key Return
  wait_gone "$about" || fail "the About box did not go away"
  local mx my ww wh
  read -r ww wh < <(client_size "$main")
  [ "$ww" = "$(unit 520)" ] && [ "$wh" = "$(unit 310)" ] || fail "main window is ${ww}x${wh} pixels, not 520 x 310 units"
  read -r mx my < <(client_origin "$main")

  open_picture() {  # open_picture PATH TITLE
    xdotool mousemove $((mx + $(unit 170))) $((my + $(unit 280)))
    sleep 0.2
    xdotool click 1
    wait_window "Load an image" >/dev/null || fail "no open-file requester"
    sleep 0.5
    xdotool type --delay 5 "$1"
    xdotool key Return
    wait_window "$2 - Velmora" >/dev/null || fail "$2 did not open"
    sleep 0.5
  }

  open_picture "$SMOKE_TMP/preview.png" preview.png
  import -window root "$SMOKE_TMP/screen.png"
  # The picture lies inside the gadget's 2-unit border at (10, 10).
  convert "$SMOKE_TMP/screen.png" -crop "${pw}x${ph}+$((mx + $(unit 12)))+$((my + $(unit 12)))" +repage \
    "$SMOKE_TMP/preview_shown.png"
  local differing
  differing=$(compare -metric AE -fuzz 1% "$SMOKE_TMP/preview_shown.png" "$SMOKE_TMP/detail.png" null: 2>&1 || true)
  [ "$differing" = 0 ] || fail "the preview is not the smooth reduction at ${pw}x${ph} pixels: $differing pixels differ"

  open_picture "$SMOKE_TMP/viewer.png" viewer.png
  # 1440 x 900 units fit the preview at 320 x 200; double-click its middle.
  xdotool mousemove $((mx + $(unit 172))) $((my + $(unit 112)))
  sleep 0.2
  xdotool click --repeat 2 --delay 60 1
  local viewer
  viewer=$(wait_viewer "$main" "$width" "$height") || exit 1
  sleep 0.5
  import -window root "$SMOKE_TMP/screen.png"
  differing=$(compare -metric AE "$SMOKE_TMP/screen.png" "$SMOKE_TMP/viewer.png" null: 2>&1 || true)
  [ "$differing" = 0 ] || fail "the viewer does not show the picture at the screen's pixels: $differing pixels differ"

  xdotool mousemove $((width / 2)) $((height / 2))
  sleep 0.2
  xdotool click 1
  wait_gone "$viewer" || fail "a click on the picture did not close the viewer"
  wait_active "$main" || fail "the main window did not get the focus back"

  close_and_expect_status_zero "$main"
  echo "PASS"
}
