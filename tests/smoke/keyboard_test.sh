#!/usr/bin/env bash
# The real binary driven from the keyboard with real key events (xdotool),
# its focus read over AT-SPI on the accessibility bus of a private D-Bus
# session. The checks themselves are in keyboard.py.
source "$(dirname "$0")/x_session.bash"
run_atspi_check "$(dirname "$0")/keyboard.py" "$1"
