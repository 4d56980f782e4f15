#!/usr/bin/env bash
# Device pixel ratio 2 (a 2880 x 1800 screen shown as 1440 x 900 units): the
# preview and the viewer show the screen's own pixels.
BINARY=$1
source "$(dirname "$0")/scaled_display.bash"
run_scaled_display 2 2880 1800
