#!/usr/bin/env bash
# `cmake --install` into a staging folder (DESTDIR), then the installed
# binary on a real X server: it shows the About box, its windows carry the
# icon, and its WM_CLASS is the StartupWMClass of the installed desktop entry,
# which is how a dock ties the window to the entry and its icon.
cmake=$1 build=$2 id=$3
for tool in Xvfb openbox xdotool wmctrl xwininfo xprop; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
source "$(dirname "$0")/../smoke/x_session.bash"

stage="$SMOKE_TMP/stage"
DESTDIR="$stage" "$cmake" --install "$build" --prefix /usr >"$SMOKE_TMP/install.log" 2>&1 ||
  { cat "$SMOKE_TMP/install.log"; fail "cmake --install"; }
binary="$stage/usr/bin/velmora"
entry="$stage/usr/share/applications/$id.desktop"
[ -x "$binary" ] || fail "no $binary"
[ -f "$entry" ] || fail "no $entry"
[ -x "$stage/usr/libexec/velmora/velmora-loader" ] || fail "no loader under libexec"
[ -z "$(find "$stage" -mindepth 1 -maxdepth 1 ! -name usr)" ] || fail "installed outside the prefix"

start_x 1024x768
# Away from the build tree, with no icon theme that knows the program.
(cd / && exec "$binary") >"$SMOKE_TMP/app.log" 2>&1 &
APP_PID=$!
about=$(wait_window "About") || { cat "$SMOKE_TMP/app.log" >&2; fail "no About box"; }
main=$(wait_window "Velmora") || fail "no main window behind the About box"
# The installed program found the installed loader: its spare waits as the
# program's child, started from the staged libexec.
spare=$(pgrep -P "$APP_PID" -x velmora-loader | head -n1)
[ -n "$spare" ] || fail "no spare loader beside the staged program"
exe=$(readlink "/proc/$spare/exe" 2>/dev/null || true)
[ -z "$exe" ] || [ "$exe" = "$stage/usr/libexec/velmora/velmora-loader" ] || fail "the spare loader is $exe"
[ "$(active_window)" = "$about" ] || fail "the About box is not the active window"

wm_class=$(xprop -id "$main" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "\(.*\)", "\(.*\)"$/\2/p')
startup_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
[ -n "$wm_class" ] && [ "$wm_class" = "$startup_class" ] ||
  fail "WM_CLASS class '$wm_class' is not the entry's StartupWMClass '$startup_class'"

# The window icon in the sizes a title bar and a task switcher ask for.
for window in "$main" "$about"; do
  icons=$(xprop -len 1000000 -id "$window" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ')
  for size in 16 32 48; do
    [[ "$icons" == *"Icon ($size x $size)"* ]] || fail "window $window has no $size px icon (has: ${icons:-none})"
  done
done

xdotool key Return
wait_gone "$about" || fail "the About box did not go away"
close_and_expect_status_zero "$main"
echo "PASS"
