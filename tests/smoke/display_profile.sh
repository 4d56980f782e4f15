#!/usr/bin/env bash
# The screen's published colour profile, on a real 1280 x 800 X screen: the
# preview and the full-size viewer are shown in the colours of the profile on
# the root window, as lcms converts the picture's sRGB values (a red/green
# swap, a wide-gamut matrix, a panel described by tables alone), and follow
# every change of the property while the program runs; without a profile,
# with sRGB's, or with a damaged one they show the picture's values bit for
# bit; and the saved file is the same whatever the screen. A screen profile
# that would take minutes to prepare holds up nothing: the window appears and
# answers, showing sRGB values, and the screen's colours follow once it is
# gone.
source "$(dirname "$0")/x_session.bash"
binary=$1
helper=$2
for tool in convert import identify; do
  command -v "$tool" >/dev/null || skip "ImageMagick is not installed"
done
start_x 1280x800

cd "$SMOKE_TMP"
# A 320 x 200 gradient doubled into 2 x 2 blocks: the preview (320 x 200, an
# exact area average) shows the gradient itself, the viewer (1280 x 800) each
# of its pixels as 4 x 4.
"$helper" picture gradient.ppm picture.ppm || fail "no test picture"
convert picture.ppm -strip -depth 8 PNG24:picture.png
for kind in swapped wide tables srgb damaged hostile; do "$helper" profile "$kind" "$kind.icc" || fail "no $kind profile"; done

# Before the program starts: a wide-gamut profile for every screen, and for
# the first screen its own, hostile one, which wins.
"$helper" set _ICC_PROFILE wide.icc
"$helper" set _ICC_PROFILE_0 hostile.icc

# The window appears, and answers, while that profile is prepared or refused.
start_app "$binary"
read -r mx my < <(client_origin "$main")

click_at $((mx + 170)) $((my + 280))
wait_window "Load an image" >/dev/null || fail "no open-file requester"
sleep 0.5
xdotool type --delay 5 "$SMOKE_TMP/picture.png"
xdotool key Return
wait_window "picture.png - Velmora" >/dev/null || fail "the picture did not open"

# The preview's picture sits inside the gadget's 2-unit border at (10, 10).
shows() {  # shows PROFILE|none preview|viewer: the screen shows it, within a few seconds
  local crop scale
  if [ "$2" = preview ]; then crop="320x200+$((mx + 12))+$((my + 12))"; scale=1; else crop="1280x800+0+0"; scale=4; fi
  for _ in $(seq 1 20); do
    import -window root -crop "$crop" +repage -depth 8 "ppm:shot.ppm"
    if "$helper" compare "$1" gradient.ppm shot.ppm "$scale" >compare.log; then
      echo "$2, $1: $(cat compare.log)"
      return 0
    fi
    sleep 0.2
  done
  cat compare.log >&2
  return 1
}

shows none preview || fail "with a hostile screen profile the preview does not show the picture's own values"
"$helper" unset _ICC_PROFILE_0
shows wide.icc preview || fail "the preview is not in the wide-gamut screen's colours"
"$helper" unset _ICC_PROFILE
shows none preview || fail "without a profile the preview does not show the picture's own values"

save_as() {  # save_as NAME
  click_at $((mx + 400)) $((my + 280))
  wait_window "Save image" >/dev/null || fail "no save requester"
  sleep 0.5
  xdotool type --delay 5 "$SMOKE_TMP/$1"
  xdotool key Return
  for _ in $(seq 1 50); do [ -s "$SMOKE_TMP/$1.png" ] && break; sleep 0.1; done
  wait_active "$main" || fail "the main window is not active after saving"
  sleep 0.5
}
save_as plain

"$helper" set _ICC_PROFILE swapped.icc
shows swapped.icc preview || fail "the preview did not follow the profile set while the program runs"
"$helper" set _ICC_PROFILE tables.icc
shows tables.icc preview || fail "the preview is not in the colours of a profile of tables"
# The first screen's own profile wins over every screen's, even when it
# changes nothing or cannot be used.
"$helper" set _ICC_PROFILE_0 srgb.icc
shows none preview || fail "an sRGB screen profile changed the preview"
"$helper" set _ICC_PROFILE_0 damaged.icc
shows none preview || fail "a damaged screen profile changed the preview"
"$helper" set _ICC_PROFILE_0 wide.icc
shows wide.icc preview || fail "the screen's own profile does not win"
"$helper" unset _ICC_PROFILE_0
shows tables.icc preview || fail "without the screen's own profile, every screen's does not count again"
save_as profiled
cmp plain.png profiled.png || fail "the saved file depends on the screen's profile"

# The viewer, and a change while it is open.
"$helper" set _ICC_PROFILE swapped.icc
shows swapped.icc preview || fail "the preview did not follow the profile"
click_at $((mx + 170)) $((my + 110)) 2
viewer=$(wait_viewer "$main" 1280 800) || exit 1
shows swapped.icc viewer || fail "the viewer is not in the swapped screen's colours"
"$helper" set _ICC_PROFILE wide.icc
shows wide.icc viewer || fail "the open viewer did not follow the profile"
"$helper" unset _ICC_PROFILE
shows none viewer || fail "without a profile the viewer does not show the picture's own values"
click_at 640 400
wait_gone "$viewer" || fail "a click on the picture did not close the viewer"

close_and_expect_status_zero "$main"
echo "PASS"
