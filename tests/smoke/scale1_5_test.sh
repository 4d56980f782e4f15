#!/usr/bin/env bash
# Device pixel ratio 1.5 (a 2160 x 1350 screen shown as 1440 x 900 units): the
# preview and the viewer show the screen's own pixels.
BINARY=$1
source "$(dirname "$0")/scaled_display.bash"
run_scaled_display 1.5 2160 1350
