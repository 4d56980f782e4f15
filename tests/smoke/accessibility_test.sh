#!/usr/bin/env bash
# The real binary read as a screen reader reads it: over AT-SPI, on the
# accessibility bus of a private D-Bus session, with Qt's bridge always on.
# The checks themselves are in accessibility.py.
source "$(dirname "$0")/x_session.bash"
run_atspi_check "$(dirname "$0")/accessibility.py" "$1"
