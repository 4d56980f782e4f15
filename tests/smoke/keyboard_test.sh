#!/usr/bin/env bash
# The real binary driven from the keyboard with real key events (xdotool),
# its focus read over AT-SPI on the accessibility bus of a private D-Bus
# session. The checks themselves are in keyboard.py.
source "$(dirname "$0")/x_session.bash"
binary=$1
command -v convert >/dev/null || skip "ImageMagick is not installed"
command -v dbus-run-session >/dev/null || skip "dbus-run-session (dbus-daemon) is not installed"
[ -x /usr/libexec/at-spi-bus-launcher ] || skip "at-spi2-core is not installed"
# Debian's own Python, where python3-pyatspi lives, whatever python3 the PATH finds
# first; -B keeps it from writing its byte code into the source tree.
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed"
start_x 1024x768
dbus-run-session -- /usr/bin/python3 -B "$(dirname "$0")/keyboard.py" "$binary"
