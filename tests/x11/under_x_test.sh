#!/usr/bin/env bash
# Runs an application test binary in a private X server with a window
# manager, for what only a real X server shows: pings, exposes, real input.
source "$(dirname "$0")/../smoke/x_session.bash"
start_x 1024x768
status=0
"$@" || status=$?
exit "$status"
